/*
 * Swaps the node-auth placeholder for a real password inside proxy entries, and redacts
 * credentials from the copy written to disk. It also reads credentials tolerantly from service
 * JSON and keeps the usable ones per node. Injection goes through _rewriteProxyAuthFields, which
 * leaves the input untouched unless some value actually changed. NodeAuthStore drops an entry when
 * a lookup finds it empty or due for refresh.
 */
#include "channel/node_auth.h"

#include "common/clock.h"
#include "common/json_fields.h"

#include "credential_redaction.h"

#include <set>

namespace node_auth_detail {

QString _rewriteProxyAuthFields(const QString& config, const std::function<QString(const QString&)>& mapping)
{
    Json root = jsonf::parseOutside(config);
    // Text that is not a JSON object comes back unchanged, so any placeholder in it stays in
    // place.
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
            // Only top-level text members of each entry are mapped; nested objects and arrays are
            // left as they are.
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                if (!it->is_string())
                    continue;
                const QString value = QString::fromStdString(it->get<std::string>());
                const QString mapped = mapping(value);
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
    return config.contains(kNodeAuthPlaceholder);
}

QString injectNodeAuthToken(const QString& config, const QString& password)
{
    // A plain text search skips parsing when no placeholder appears anywhere, and an empty
    // password never replaces it.
    if (password.isEmpty() || !configContainsNodeAuthPlaceholder(config))
        return config;
    return node_auth_detail::_rewriteProxyAuthFields(
        config, [&](const QString& v) { return v == kNodeAuthPlaceholder ? password : v; });
}

QString redactNodeAuthForDisk(const QString& config, const std::optional<QString>& secret)
{
    const std::string text = config.toStdString();
    std::set<std::string> known;
    if (secret && !secret->isEmpty())
        known.insert(secret->toStdString());
    const std::string copy = credential_redaction::redactedCopy(text, jsonf::parseOutside(text), std::move(known));
    // When nothing was redacted the original QString is returned without converting the text back.
    return copy == text ? config : QString::fromStdString(copy);
}

namespace {

// An integer, a truncated number, or decimal text; anything else is none.
std::optional<qint64> tolerantInt(const Json& obj, const char* key, const char* fallbackKey)
{
    // The camelCase key wins; the snake_case key is read only when the first is absent.
    const Json* v = jsonf::member(obj, key);
    if (!v)
        v = jsonf::member(obj, fallbackKey);
    if (!v)
        return std::nullopt;
    if (v->is_number())
        return jsonf::intFromJsonTolerant(v);
    if (v->is_string()) {
        bool ok = false;
        // Text such as " 42 " is trimmed and gives 42; "4.2" or "x" fail and give none.
        const qint64 n = QString::fromStdString(v->get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

QString textOrEmpty(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

NodeAuthCredential NodeAuthCredential::fromJson(const Json& value)
{
    NodeAuthCredential c;
    if (!value.is_object())
        return c;
    // A missing or unreadable node id becomes 0, so all such credentials share node 0 in the
    // store.
    c.nodeId = tolerantInt(value, "nodeId", "node_id").value_or(0);
    c.password = textOrEmpty(value, "password");
    c.username = textOrEmpty(value, "username");
    const std::optional<qint64> expire = tolerantInt(value, "expireTime", "expire_time");
    // A zero or negative expiry is treated as no expiry, so needsRefresh stays false.
    if (expire && *expire > 0)
        c.expireTimeMs = expire;
    return c;
}

bool NodeAuthCredential::needsRefresh() const
{
    if (!expireTimeMs)
        return false;
    // Refresh is due 300 s before expiry: with expireTimeMs 1,000,000, it starts at 700,000 ms.
    return Clock::nowMs() >= *expireTimeMs - kRefreshMarginSeconds * 1000;
}

QString injectNodeAuthToken(const QString& config, const NodeAuthCredential& credential)
{
    if (!credential.isValid())
        return config;
    return injectNodeAuthToken(config, credential.password);
}

void NodeAuthStore::put(const NodeAuthCredential& credential)
{
    // A credential without a password is ignored and does not replace one already stored for that
    // node.
    if (!credential.password.isEmpty())
        m_byNode[credential.nodeId] = credential;
}

std::optional<NodeAuthCredential> NodeAuthStore::getUsable(qint64 nodeId)
{
    auto it = m_byNode.find(nodeId);
    if (it == m_byNode.end())
        return std::nullopt;
    // A stale entry is erased on lookup, so contains turns false once getUsable has returned none
    // for it.
    if (it->second.password.isEmpty() || it->second.needsRefresh()) {
        m_byNode.erase(it);
        return std::nullopt;
    }
    return it->second;
}
