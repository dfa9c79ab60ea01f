#include "config_members.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <string_view>
#include <vector>

namespace corvane::helper {

using nlohmann::ordered_json;

namespace {

// A word of a member's name that says it names a file, a folder or a
// listener ("log-file", "cache_file", "certificate_path", "external-ui",
// "external-controller-unix", "listeners" ...).
constexpr std::string_view kFileOrListenerWords[] = {
    "path",  "paths",    "file",      "files", "dir",  "dirs",   "directory", "folder", "output",
    "listen", "listener", "listeners", "ui",    "unix", "socket", "sock",      "pipe",
};

// Members that name files or listeners without saying so in a word: inbound
// listeners of the Clash style, the controller's certificate files, and a
// proxy's certificate file.
constexpr std::string_view kTopLevelListenerMembers[] = {"tunnels", "ss-config", "vmess-config", "tuic-server", "tls"};
constexpr std::string_view kFileMembersAnywhere[] = {"ca"};

// The Clash style's listener ports, which the port check reads; any other
// top-level "...port" member would be a listener it does not know.
constexpr std::string_view kCheckedTopLevelPorts[] = {"port", "socks-port", "mixed-port", "redir-port",
                                                      "tproxy-port"};

enum class Handling {
    Checked,  // the helper reads it elsewhere: ports, rule-set files (copied)
    Address,  // an inbound's listen address: an IP address, never a path
    UrlPath,  // the path part of a URL on the remote server
};

struct KnownMember
{
    // Segments of the member's place; "*" stands for any index or name.
    std::vector<std::string_view> place;
    Handling handling;
};

const std::vector<KnownMember>& knownMembers()
{
    static const std::vector<KnownMember> known{
        {{"route", "rule_set", "*", "path"}, Handling::Checked},
        {{"rule-providers", "*", "path"}, Handling::Checked},
        {{"dns", "listen"}, Handling::Checked},
        {{"inbounds", "*", "listen_port"}, Handling::Checked},
        {{"inbounds", "*", "listen"}, Handling::Address},
        {{"proxies", "*", "ws-path"}, Handling::UrlPath},
        {{"proxies", "*", "ws-opts", "path"}, Handling::UrlPath},
        {{"proxies", "*", "h2-opts", "path"}, Handling::UrlPath},
        {{"proxies", "*", "http-opts", "path"}, Handling::UrlPath},
        {{"proxies", "*", "plugin-opts", "path"}, Handling::UrlPath},
        {{"outbounds", "*", "transport", "path"}, Handling::UrlPath},
    };
    return known;
}

// "external-controller-unix" -> external, controller, unix;
// "externalUI" -> external, ui; "cache_file" -> cache, file.
std::vector<std::string> words(std::string_view name)
{
    std::vector<std::string> out;
    std::string word;
    auto flush = [&] {
        if (!word.empty())
            out.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c)) {
            flush();
            continue;
        }
        const bool upper = std::isupper(c);
        const bool afterLower = i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]));
        if (upper && afterLower)
            flush();
        word += static_cast<char>(std::tolower(c));
    }
    flush();
    return out;
}

bool contains(const auto& list, std::string_view value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

enum class Naming {
    Nothing,
    ByWord, // a word of its name says so; an object value holds settings
    Whole,  // the member as a whole is a listener or a file, whatever its value
};

Naming naming(const std::string& name, bool topLevel)
{
    if (contains(kFileMembersAnywhere, name) || (topLevel && contains(kTopLevelListenerMembers, name)))
        return Naming::Whole;
    const std::vector<std::string> parts = words(name);
    if (topLevel && !parts.empty() && parts.back() == "port" && !contains(kCheckedTopLevelPorts, name))
        return Naming::Whole;
    if (std::any_of(parts.begin(), parts.end(), [](const std::string& w) { return contains(kFileOrListenerWords, w); }))
        return Naming::ByWord;
    return Naming::Nothing;
}

struct Segment
{
    std::string name; // empty for an array index
    std::size_t index = 0;
};

std::string placeText(const std::vector<Segment>& place)
{
    std::string text;
    for (const Segment& s : place) {
        if (s.name.empty()) {
            text += "[" + std::to_string(s.index) + "]";
        } else {
            if (!text.empty())
                text += ".";
            text += s.name;
        }
    }
    return text;
}

const KnownMember* knownMember(const std::vector<Segment>& place)
{
    for (const KnownMember& known : knownMembers()) {
        if (known.place.size() != place.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < place.size(); ++i)
            same = known.place[i] == "*" || (!place[i].name.empty() && known.place[i] == place[i].name);
        if (same)
            return &known;
    }
    return nullptr;
}

bool isIpAddress(const std::string& text)
{
    in6_addr v6{};
    in_addr v4{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// Nothing named: an empty text or list.
bool namesNothing(const ordered_json& value)
{
    return (value.is_string() && value.get_ref<const std::string&>().empty()) || (value.is_array() && value.empty());
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string check(const ordered_json& value, std::vector<Segment>& place);

std::string checkMember(const std::string& name, const ordered_json& value, std::vector<Segment>& place)
{
    if (value.is_null())
        return {};
    place.push_back({name, 0});
    std::string problem;
    if (const KnownMember* known = knownMember(place)) {
        if (known->handling == Handling::Address && !(value.is_string() && isIpAddress(value.get<std::string>())))
            problem = quoted(placeText(place)) + " must be an IP address";
    } else if (const Naming how = naming(name, place.size() == 1);
               how == Naming::Whole || (how == Naming::ByWord && !value.is_object())) {
        if (!namesNothing(value))
            problem = quoted(placeText(place)) +
                      " names a file or listener that the helper does not let through to the core";
    } else {
        // A member such as "cache_file" holds settings; its own members are
        // judged one by one.
        problem = check(value, place);
    }
    place.pop_back();
    return problem;
}

std::string check(const ordered_json& value, std::vector<Segment>& place)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (std::string problem = checkMember(it.key(), it.value(), place); !problem.empty())
                return problem;
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            place.push_back({{}, i});
            std::string problem = check(value[i], place);
            place.pop_back();
            if (!problem.empty())
                return problem;
        }
    }
    return {};
}

} // namespace

std::string uncheckedMemberProblem(const ordered_json& config)
{
    std::vector<Segment> place;
    return check(config, place);
}

} // namespace corvane::helper
