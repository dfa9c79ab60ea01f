/*
 * Rewrites credential texts inside a JSON core configuration. injectNodeAuthToken swaps the
 * placeholder for the password, and redactNodeAuthForDisk swaps the placeholder or the secret for
 * the redaction marker. Each first does a cheap check and returns the input as it is when there is
 * nothing to do. Otherwise it passes a mapping to _rewriteProxyAuthFields, which applies it only
 * to the direct text members of the objects in the "proxies" and "outbounds" arrays.
 */
#include "services/node_auth.h"

#include "common/json_fields.h"

namespace node_auth_detail {

QString _rewriteProxyAuthFields(const QString& config, const std::function<QString(const QString&)>& mapping)
{
    // Parses without exceptions: input that is not JSON, or not an object, is returned unchanged.
    Json root = Json::parse(config.toStdString(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return config;
    bool changed = false;
    // "outbounds" carries the same credentials in the other dialect; leaving
    // it out would put a node password into the file copy in the clear.
    for (const char* listKey : {"proxies", "outbounds"}) {
        auto list = root.find(listKey);
        if (list == root.end() || !list->is_array())
            continue;
        for (Json& entry : *list) {
            if (!entry.is_object())
                continue;
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                // Only direct text members are mapped; nested objects and arrays inside an entry
                // are not visited.
                if (!it->is_string())
                    continue;
                const QString value = QString::fromStdString(it->get<std::string>());
                const QString mapped = mapping(value);
                // The mapping compares whole values, so a member that merely contains the
                // placeholder is left alone.
                if (mapped != value) {
                    *it = mapped.toStdString();
                    changed = true;
                }
            }
        }
    }
    return changed ? QString::fromStdString(root.dump()) : config;
}

} // namespace node_auth_detail

bool configContainsNodeAuthPlaceholder(const QString& config)
{
    // A plain substring test anywhere in the text. It can be true where the rewrite then finds no
    // whole member to change, and the input comes back unchanged.
    return config.contains(kNodeAuthPlaceholder);
}

QString injectNodeAuthToken(const QString& config, const QString& password)
{
    // With an empty password the placeholder stays in the configuration.
    if (password.isEmpty() || !configContainsNodeAuthPlaceholder(config))
        return config;
    return node_auth_detail::_rewriteProxyAuthFields(
        config, [&](const QString& v) { return v == kNodeAuthPlaceholder ? password : v; });
}

QString redactNodeAuthForDisk(const QString& config, const std::optional<QString>& secret)
{
    const bool hasSecret = secret && !secret->isEmpty();
    if (!hasSecret && !configContainsNodeAuthPlaceholder(config))
        return config;
    return node_auth_detail::_rewriteProxyAuthFields(config, [&](const QString& v) {
        if (v == kNodeAuthPlaceholder || (hasSecret && v == *secret))
            return kNodeAuthRedacted;
        return v;
    });
}
