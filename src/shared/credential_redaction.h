// The copies of a core configuration that stay on disk (the client's own
// "config.json", the helper's copy in the caller's folder) are there to be
// read by people, never to be run: the core always gets the real text. Both
// copies go through this one list, so a credential hidden in one is hidden in
// the other. Header-only and free of Qt, like the other shared pieces.
//
// A credential is the text of a credential member (below) wherever it sits:
// a proxy's password, an inbound user's password, the controller secret, the
// top-level "authentication" list, a WireGuard peer's pre-shared key, and so
// on, in both configuration dialects. Every such text becomes the redaction
// marker, and so does every other text of the configuration that equals one
// of them or a secret the caller knows (the node credential the client
// injected also sits in members such as "username").
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace credential_redaction {

// What the service puts where the node credential belongs, and what the
// copies on disk hold in place of every credential.
inline constexpr std::string_view kNodeAuthPlaceholder = "CORV_NODE_AUTH_TOKEN";
inline constexpr std::string_view kRedacted = "CORV_NODE_AUTH_REDACTED";

// Member names compared without case, "-" and "_": "pre_shared_key",
// "pre-shared-key" and "preSharedKey" are one name.
inline std::string normalisedMemberName(std::string_view key)
{
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        if (c == '-' || c == '_')
            continue;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// Members whose texts are credentials, in either dialect, normalised. Some
// ("key", "auth") are broad on purpose: over-hiding in a copy for reading
// costs nothing, a credential left in the clear does.
// clang-format off
inline constexpr std::array<std::string_view, 22> kCredentialMembers{
    "password", "uuid", "psk", "secret", "authentication", "auth", "authstr", "token",
    "privatekey", "presharedkey", "key", "obfspassword", "privatekeypassphrase", "passphrase",
    "authorization", "proxyauthorization", "externalcontrollersecret", "clientsecret",
    "apikey", "apitoken", "accesskeysecret", "secretaccesskey"};
// clang-format on

inline bool isCredentialMember(std::string_view key)
{
    const std::string name = normalisedMemberName(key);
    for (std::string_view member : kCredentialMembers)
        if (name == member)
            return true;
    return false;
}

// A listener's "users" may be a map of user name to password.
inline bool isUserPasswordMap(std::string_view key, const nlohmann::ordered_json& value)
{
    return value.is_object() && normalisedMemberName(key) == "users";
}

namespace detail {

using Json = nlohmann::ordered_json;

inline bool isHideable(const Json& value)
{
    return value.is_string() && !value.get_ref<const std::string&>().empty() &&
           value.get_ref<const std::string&>() != kRedacted;
}

// Every text at or under `value`.
inline void collectTexts(const Json& value, std::set<std::string>& out)
{
    if (isHideable(value))
        out.insert(value.get<std::string>());
    else if (value.is_structured())
        for (const Json& child : value)
            collectTexts(child, out);
}

inline void collectCredentials(const Json& value, std::set<std::string>& out)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isCredentialMember(it.key()))
                collectTexts(it.value(), out);
            else if (isUserPasswordMap(it.key(), it.value()))
                for (const Json& password : it.value())
                    collectTexts(password, out);
            else
                collectCredentials(it.value(), out);
        }
    } else if (value.is_array()) {
        for (const Json& child : value)
            collectCredentials(child, out);
    }
}

// Member names are left alone: they are the configuration's shape, and a
// user name that keys a password map is not the password.
inline bool hideSecrets(Json& value, const std::set<std::string>& secrets)
{
    if (isHideable(value)) {
        if (!secrets.count(value.get_ref<const std::string&>()))
            return false;
        value = std::string(kRedacted);
        return true;
    }
    bool changed = false;
    if (value.is_structured())
        for (Json& child : value)
            changed = hideSecrets(child, secrets) || changed;
    return changed;
}

} // namespace detail

// The copy of `text` (already parsed, through bounded_json, as `parsed`) to
// keep on disk: `text` byte for byte when it holds nothing to hide, compact
// JSON otherwise. `knownSecrets` are hidden too wherever a whole text equals
// one; the placeholder always is. Not an object: `text` unchanged.
inline std::string redactedCopy(const std::string& text, const nlohmann::ordered_json& parsed,
                                std::set<std::string> knownSecrets = {})
{
    if (!parsed.is_object())
        return text;
    knownSecrets.insert(std::string(kNodeAuthPlaceholder));
    knownSecrets.erase(std::string());
    detail::collectCredentials(parsed, knownSecrets);
    nlohmann::ordered_json copy = parsed;
    if (!detail::hideSecrets(copy, knownSecrets))
        return text;
    // Texts were valid UTF-8 when parsed, so the dump cannot fail.
    return copy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace credential_redaction
