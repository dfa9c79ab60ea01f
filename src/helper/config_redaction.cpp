#include "config_redaction.h"

#include <set>

namespace corvane::helper {

using nlohmann::ordered_json;

namespace {

constexpr const char* kProxyLists[] = {"proxies", "outbounds"};
// Members in which the two dialects carry a proxy's secret.
const std::set<std::string> kCredentialMembers{"password",    "uuid",           "psk",
                                               "auth-str",    "auth_str",       "private-key",
                                               "private_key", "pre-shared-key", "pre_shared_key"};

template <class Visit>
void forEachProxyEntry(ordered_json& root, Visit visit)
{
    for (const char* listKey : kProxyLists) {
        const auto list = root.find(listKey);
        if (list == root.end() || !list->is_array())
            continue;
        for (ordered_json& entry : *list)
            if (entry.is_object())
                visit(entry);
    }
}

} // namespace

std::string redactNodeAuthForDisk(const std::string& config, const ordered_json& parsed)
{
    if (!parsed.is_object())
        return config;
    ordered_json root = parsed;
    std::set<std::string> secrets{kNodeAuthPlaceholder};
    forEachProxyEntry(root, [&](ordered_json& entry) {
        for (auto it = entry.begin(); it != entry.end(); ++it)
            if (it->is_string() && kCredentialMembers.count(it.key()) && !it->get_ref<const std::string&>().empty())
                secrets.insert(it->get<std::string>());
    });
    bool changed = false;
    forEachProxyEntry(root, [&](ordered_json& entry) {
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (it->is_string() && secrets.count(it->get_ref<const std::string&>()) && *it != kNodeAuthRedacted) {
                *it = kNodeAuthRedacted;
                changed = true;
            }
        }
    });
    // Text members were valid UTF-8 when parsed, so the dump cannot fail.
    return changed ? root.dump(-1, ' ', false, ordered_json::error_handler_t::replace) : config;
}

} // namespace corvane::helper
