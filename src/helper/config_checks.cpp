/*
 * Reads a parsed core configuration, in both dialects, for two things the helper checks before
 * running the core: listener and controller ports, and rule-set file paths. privilegedPortProblem
 * visits a fixed list of places, reads each one as a port number or as an address with a port, and
 * returns the first refusal it finds. ruleSetPaths collects each rule-set path together with its
 * display key and a JSON pointer to the same place, and stops at the first path that is not text.
 * Members that are absent or null are skipped throughout.
 */
#include "config_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace corvane::helper {

using nlohmann::ordered_json;

namespace {

// The highest valid port number.
constexpr std::uint64_t kLastPort = 65535;
// More than five digits can never be a port, and this limit also keeps stoull within range.
constexpr std::size_t kMaxPortDigits = 5;

// Listener ports of the Clash style; 0 switches one off.
constexpr const char* kClashListenerKeys[] = {"port", "socks-port", "mixed-port", "redir-port", "tproxy-port"};
// Controller addresses as the core and the client read them, in both dialects.
constexpr const char* kControllerKeys[] = {"external-controller", "external_controller", "externalController",
                                           "external-controller-tls"};

std::string quoted(const std::string& key)
{
    return "\"" + key + "\"";
}

// A null member is treated as absent, so "port": null asks for nothing. A value that is not an
// object yields nullptr rather than a lookup.
const ordered_json* member(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    // Strips spaces, tabs and line breaks from both ends; text that is all blank becomes empty.
    return text.substr(begin, text.find_last_not_of(" \t\r\n") + 1 - begin);
}

std::optional<std::uint64_t> portFromText(const std::string& text)
{
    // Only plain digits are read, so signs, spaces and hex are refused. For example, "08080" gives
    // 8080, and "99999" gives 99999, which the range check then refuses.
    if (text.empty() || text.size() > kMaxPortDigits ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoull(text);
}

// A whole number, or its decimal text.
std::optional<std::uint64_t> portValue(const ordered_json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // Negative integers are not ports and give nullopt rather than wrapping around.
        return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    // Text is trimmed first, so " 7890 " reads as 7890.
    if (value.is_string())
        return portFromText(trimmed(value.get<std::string>()));
    return std::nullopt;
}

std::string portProblem(std::optional<std::uint64_t> port, const std::string& key)
{
    // Unreadable values and values above 65535 are refused; 0 passes.
    if (!port || *port > kLastPort)
        return quoted(key) + " is not a port number";
    // For example, port 80 is refused with a message naming 80 and 1024.
    if (*port != 0 && *port < kFirstUnprivilegedPort)
        return quoted(key) + " asks for port " + std::to_string(*port) + "; ports below " +
               std::to_string(kFirstUnprivilegedPort) + " are refused";
    return {};
}

// "host:port", "[v6]:port", ":port" or "http://host:port/"; an empty text
// names no listener.
std::string addressProblem(const ordered_json& value, const std::string& key)
{
    if (!value.is_string())
        return quoted(key) + " is not an address";
    std::string text = trimmed(value.get<std::string>());
    if (text.empty())
        return {};
    if (const auto scheme = text.find("://"); scheme != std::string::npos)
        text.erase(0, scheme + 3);
    if (const auto slash = text.find('/'); slash != std::string::npos)
        text.erase(slash);
    // The port follows the last colon, which keeps IPv6 literals whole. Text that starts with [
    // needs "]:" before the port, so "[::1]" alone has no port, while ":9090" is read as port
    // 9090.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || (text.front() == '[' && (colon == 0 || text[colon - 1] != ']')))
        return quoted(key) + " has no port";
    // An empty port after the colon is not a port number.
    return portProblem(portFromText(text.substr(colon + 1)), key);
}

} // namespace

// When several places are bad, the order of these checks decides which refusal is reported: Clash
// listener ports, controller addresses, dns.listen, sing-box inbound ports, and then the sing-box
// controller.
std::string privilegedPortProblem(const ordered_json& config)
{
    for (const char* key : kClashListenerKeys)
        if (const ordered_json* value = member(config, key))
            if (std::string problem = portProblem(portValue(*value), key); !problem.empty())
                return problem;
    for (const char* key : kControllerKeys)
        if (const ordered_json* value = member(config, key))
            if (std::string problem = addressProblem(*value, key); !problem.empty())
                return problem;
    if (const ordered_json* dns = member(config, "dns"))
        if (const ordered_json* listen = member(*dns, "listen"))
            if (std::string problem = addressProblem(*listen, "dns.listen"); !problem.empty())
                return problem;
    // A non-array inbounds is skipped, as are entries without listen_port; the key names the
    // index, such as inbounds[2].listen_port.
    if (const ordered_json* inbounds = member(config, "inbounds"); inbounds && inbounds->is_array()) {
        for (std::size_t i = 0; i < inbounds->size(); ++i) {
            const ordered_json* port = member((*inbounds)[i], "listen_port");
            const std::string key = "inbounds[" + std::to_string(i) + "].listen_port";
            if (port)
                if (std::string problem = portProblem(portValue(*port), key); !problem.empty())
                    return problem;
        }
    }
    if (const ordered_json* experimental = member(config, "experimental"))
        if (const ordered_json* api = member(*experimental, "clash_api"))
            if (const ordered_json* address = member(*api, "external_controller"))
                if (std::string problem = addressProblem(*address, "experimental.clash_api.external_controller");
                    !problem.empty())
                    return problem;
    return {};
}

std::optional<std::vector<RuleSetPath>> ruleSetPaths(const ordered_json& config, std::string& error)
{
    std::vector<RuleSetPath> paths;
    using Pointer = ordered_json::json_pointer;
    // take records one entry's path. An entry without a path is skipped, and a path that is not
    // text sets error and stops the whole collection.
    auto take = [&](const ordered_json& entry, const std::string& key, const Pointer& at) {
        const ordered_json* path = member(entry, "path");
        if (!path)
            return true;
        if (!path->is_string()) {
            error = quoted(key) + " must be text";
            return false;
        }
        // The pointer is the entry's own place plus /path, such as /route/rule_set/0/path, so the
        // caller can rewrite exactly this member.
        paths.push_back({key, path->get<std::string>(), at / "path"});
        return true;
    };
    if (const ordered_json* route = member(config, "route"))
        if (const ordered_json* sets = member(*route, "rule_set"); sets && sets->is_array())
            for (std::size_t i = 0; i < sets->size(); ++i)
                if (!take((*sets)[i], "route.rule_set[" + std::to_string(i) + "].path", Pointer("/route/rule_set") / i))
                    return std::nullopt;
    if (const ordered_json* providers = member(config, "rule-providers"); providers && providers->is_object())
        for (auto it = providers->begin(); it != providers->end(); ++it)
            if (!take(it.value(), "rule-providers." + it.key() + ".path", Pointer("/rule-providers") / it.key()))
                return std::nullopt;
    // An empty vector means there are no rule-set paths, which is distinct from nullopt on error.
    return paths;
}

} // namespace corvane::helper
