// Reading members of the configuration's JSON with errors that name the
// place ("proxies[0].port: ..."): shared by the general configuration reader
// and the protocol outbounds' readers.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::core::configjson {

using json = nlohmann::json;

// Every helper below throws this type with a message of the form "where: what", so callers can
// catch configuration errors apart from other runtime errors.
struct ConfigError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& where, const std::string& what)
{
    throw ConfigError(where + ": " + what);
}

// Casting each byte through unsigned char keeps bytes above 127 from reaching tolower as negative
// values.
inline std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips spaces, tabs, CR and LF from both ends; empty or all-whitespace input gives "".
inline std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

inline const char* typeName(const json& j)
{
    return j.type_name();
}

// A missing key, an explicit JSON null and a non-object obj all give nullptr, so optional members
// may be written as null.
inline const json* member(const json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

inline std::string str(const json& j, const std::string& where)
{
    if (!j.is_string())
        fail(where, std::string("expected text, got ") + typeName(j));
    return j.get<std::string>();
}

inline std::optional<std::string> optStr(const json& obj, const char* key, const std::string& where)
{
    if (auto* m = member(obj, key))
        return str(*m, where + "." + key);
    return std::nullopt;
}

inline bool boolean(const json& j, const std::string& where)
{
    if (!j.is_boolean())
        fail(where, std::string("expected true or false, got ") + typeName(j));
    return j.get<bool>();
}

inline int64_t integer(const json& j, const std::string& where, int64_t lo, int64_t hi)
{
    int64_t v = 0;
    // Unsigned values are checked against hi before the cast, so a value above the int64_t range
    // cannot turn negative and pass the later check.
    if (j.is_number_unsigned()) {
        const auto u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(hi))
            fail(where, "number " + std::to_string(u) + " is out of range");
        v = static_cast<int64_t>(u);
    } else if (j.is_number_integer()) {
        v = j.get<int64_t>();
    } else if (j.is_string()) {
        const auto s = j.get<std::string>();
        if (s.empty() || s.size() > 18 ||
            !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
            fail(where, "expected a whole number, got \"" + s.substr(0, 40) + "\"");
        v = std::stoll(s);
    } else {
        fail(where, std::string("expected a whole number, got ") + typeName(j));
    }
    if (v < lo || v > hi)
        fail(where,
             "number " + std::to_string(v) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

// Zero is refused unless allowZero is set; e.g. 0 with the default fails as out of range 1..65535.
inline uint16_t port(const json& j, const std::string& where, bool allowZero = false)
{
    return static_cast<uint16_t>(integer(j, where, allowZero ? 0 : 1, 65535));
}

// A single string becomes a one-element list; every array element must be text, and an error names
// its index, e.g. "alpn[2]".
inline std::vector<std::string> strList(const json& j, const std::string& where)
{
    std::vector<std::string> out;
    if (j.is_string()) {
        out.push_back(j.get<std::string>());
        return out;
    }
    if (!j.is_array())
        fail(where, std::string("expected text or a list of texts, got ") + typeName(j));
    for (std::size_t i = 0; i < j.size(); ++i)
        out.push_back(str(j[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

} // namespace corvane::core::configjson
