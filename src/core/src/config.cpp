/*
 * Turns configuration text into a CoreConfig in one of two JSON dialects: sing-box when a
 * top-level "route" key exists, Clash otherwise. parseConfig checks size and nesting before
 * parsing, reads the x-dev-core hooks and runs the dialect reader. It then applies the top-level
 * controller keys and checks that every name used by a rule, group or final target exists. Readers
 * report problems through fail and ConfigError with a path such as "proxies[3]". parseConfig turns
 * that, or a JSON library exception, into its error text, while skipped rules and simplified
 * groups become notes. Networks are kept as 16 bytes with IPv4 mapped into ::ffff:0:0/96, so one
 * matcher serves both families.
 */
#include "config.hpp"

#include "net.hpp"

#include "bounded_json.h"
#include "config_json.hpp"
#include "protocol_config.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <stdexcept>

namespace corvane::core {

using json = nlohmann::json;

using namespace configjson;

namespace {

// A built-in outbound that needs nothing but its tag and kind.
OutboundConfig plainOutbound(std::string tag, OutboundConfig::Kind kind)
{
    OutboundConfig out;
    out.tag = std::move(tag);
    out.kind = kind;
    return out;
}

// Runs a reader of one proxy entry; its errors also name the entry, since
// "proxies[3]" alone is hard to find in a long subscription.
template <class Read>
bool namingEntry(const char* kind, const std::string& name, Read read)
{
    // Only ConfigError is rewrapped, with the kind and up to 80 characters of the name in front,
    // e.g. proxy "HK 01": <message>. Other exceptions pass unchanged, and the reader's result is
    // returned as is.
    try {
        return read();
    } catch (const ConfigError& e) {
        throw ConfigError(std::string(kind) + " \"" + name.substr(0, 80) + "\": " + e.what());
    }
}

// "127.0.0.1", "::1", "localhost" (loopback) or an empty text (loopback).
std::string listenAddress(const std::string& text, const std::string& where)
{
    const std::string t = trim(text);
    if (t.empty() || lower(t) == "localhost")
        return "127.0.0.1";
    if (t == "*")
        return "0.0.0.0";
    error_code ec;
    auto addr = asio::ip::make_address(t, ec);
    if (ec)
        fail(where, "\"" + t.substr(0, 80) + "\" is not an IP address");
    return addr.to_string();
}

// "host:port", "[v6]:port", ":port" or "http://host:port[/]".
void controllerAddress(std::string text, CoreConfig& cfg, const std::string& where)
{
    // Blank text leaves the controller as it was.
    text = trim(text);
    if (text.empty())
        return;
    const std::string l = lower(text);
    if (l.rfind("https://", 0) == 0)
        fail(where, "https controllers are not supported by the development core");
    if (l.rfind("http://", 0) == 0)
        text = text.substr(7);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    std::string host, portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            fail(where, "expected [address]:port");
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            fail(where, "expected host:port, got \"" + text.substr(0, 80) + "\"");
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    cfg.controllerHost = listenAddress(host, where);
    cfg.controllerPort = port(json(portText), where + " port");
}

Credential credentialFrom(const json& obj, const std::string& where)
{
    Credential c;
    c.username = optStr(obj, "username", where).value_or("");
    c.password = optStr(obj, "password", where).value_or("");
    return c;
}

// Both fields empty means no authentication; a user name without a password, or the reverse, still
// counts as a credential.
std::optional<Credential> optCredential(const json& obj, const std::string& where)
{
    Credential c = credentialFrom(obj, where);
    if (c.username.empty() && c.password.empty())
        return std::nullopt;
    if (c.username.size() > 255 || c.password.size() > 255)
        fail(where, "user name and password must be at most 255 bytes");
    return c;
}

void rejectTls(const json& obj, const std::string& where)
{
    const json* tls = member(obj, "tls");
    if (!tls)
        return;
    // Only an explicit true enables TLS: "tls": true, or an object whose "enabled" is the boolean
    // true. Other types, or an object without that key, count as off.
    bool on = tls->is_boolean() ? tls->get<bool>() : false;
    if (tls->is_object())
        if (auto* e = member(*tls, "enabled"))
            on = e->is_boolean() && e->get<bool>();
    if (on)
        fail(where, "TLS to upstream proxies is not supported by the development core");
}

void readHosts(const json& obj, CoreConfig& cfg, const std::string& where)
{
    if (!obj.is_object())
        fail(where, std::string("expected an object, got ") + typeName(obj));
    // Names are lowercased, so keys differing only in case overwrite one another and the last
    // wins. The IP text is stored as written once it parses.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string ip = str(it.value(), where + "." + it.key());
        error_code ec;
        asio::ip::make_address(ip, ec);
        if (ec)
            fail(where + "." + it.key(), "\"" + ip.substr(0, 80) + "\" is not an IP address");
        cfg.hosts[lower(it.key())] = ip;
    }
}

void readHooks(const json& root, CoreConfig& cfg)
{
    const json* h = member(root, "x-dev-core");
    if (!h)
        return;
    const std::string w = "x-dev-core";
    if (!h->is_object())
        fail(w, std::string("expected an object, got ") + typeName(*h));
    // One day in milliseconds, 86 400 000, caps every delay and time-out below.
    constexpr int64_t day = 24LL * 3600 * 1000;
    DevHooks& d = cfg.hooks;
    if (auto s = optStr(*h, "fail-start", w))
        d.failStart = *s;
    if (auto* m = member(*h, "panic"))
        d.panic = boolean(*m, w + ".panic");
    if (auto* m = member(*h, "panic-after-ms"))
        d.panicAfterMs = integer(*m, w + ".panic-after-ms", 0, day);
    if (auto* m = member(*h, "stop-after-ms"))
        d.stopAfterMs = integer(*m, w + ".stop-after-ms", 0, day);
    // Assigned even when the key is absent, so the text resets to empty.
    d.stopText = optStr(*h, "stop-text", w).value_or("");
    if (auto* m = member(*h, "ignore-shutdown"))
        d.ignoreShutdown = boolean(*m, w + ".ignore-shutdown");
    if (auto* m = member(*h, "controller-delay-ms"))
        d.controllerDelayMs = integer(*m, w + ".controller-delay-ms", 0, day);
    if (auto* m = member(*h, "controller-status"))
        d.controllerStatus = static_cast<int>(integer(*m, w + ".controller-status", 100, 599));
    // Time-outs start at 1 ms, while the delays above may be 0; the status must lie in 100–599.
    if (auto* m = member(*h, "idle-timeout-ms"))
        d.idleTimeoutMs = integer(*m, w + ".idle-timeout-ms", 1, day);
    if (auto* m = member(*h, "handshake-timeout-ms"))
        d.handshakeTimeoutMs = integer(*m, w + ".handshake-timeout-ms", 1, day);
    if (auto* m = member(*h, "dial-timeout-ms"))
        d.dialTimeoutMs = integer(*m, w + ".dial-timeout-ms", 1, day);
    if (auto* m = member(*h, "hosts"))
        readHosts(*m, cfg, w + ".hosts");
}

// The client reads the controller from these top-level keys; so does the core.
void readTopLevelController(const json& root, CoreConfig& cfg)
{
    // For both the address and the secret, the first spelling present wins, in the listed order.
    // Absent keys keep whatever the dialect reader set.
    for (const char* key : {"external-controller", "external_controller", "externalController"}) {
        if (auto* m = member(root, key)) {
            controllerAddress(str(*m, key), cfg, key);
            break;
        }
    }
    for (const char* key :
         {"secret", "external-controller-secret", "external_controller_secret", "externalControllerSecret"}) {
        if (auto* m = member(root, key)) {
            cfg.secret = str(*m, key);
            break;
        }
    }
}

// tags holds every name so far, seeded with the dialect's built-in outbounds, so a proxy called
// DIRECT fails as a duplicate.
void addOutbound(CoreConfig& cfg, OutboundConfig ob, std::set<std::string>& tags, const std::string& where)
{
    if (ob.tag.empty())
        fail(where, "missing name");
    if (!tags.insert(ob.tag).second)
        fail(where, "duplicate name \"" + ob.tag + "\"");
    cfg.outbounds.push_back(std::move(ob));
}

// ---- Clash style ---------------------------------------------------------

void parseClashRule(const std::string& line, std::size_t index, CoreConfig& cfg, std::vector<std::string>& skipped)
{
    const std::string where = "rules[" + std::to_string(index) + "]";
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        // Splits on every comma and trims each part; even an empty line yields one part, so
        // parts[0] exists. Parts after the target are ignored:
        // "DOMAIN-SUFFIX,Example.COM,Proxy,no-resolve" gives value example.com and target Proxy.
        parts.push_back(
            trim(std::string_view(line).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Rule types compare case-insensitively.
    const std::string type = [&] {
        std::string t = parts[0];
        for (auto& c : t)
            c = std::toupper(static_cast<unsigned char>(c));
        return t;
    }();
    RuleConfig r;
    r.text = line.substr(0, 200);
    if (type == "MATCH" || type == "FINAL") {
        if (parts.size() < 2 || parts[1].empty())
            fail(where, "expected MATCH,<target>");
        r.matchAll = true;
        r.target = parts[1];
        cfg.rules.push_back(std::move(r));
        return;
    }
    // Other rule types are collected as skipped and reported later, not rejected.
    if (type != "DOMAIN" && type != "DOMAIN-SUFFIX" && type != "DOMAIN-KEYWORD" && type != "IP-CIDR" &&
        type != "IP-CIDR6") {
        skipped.push_back(r.text);
        return;
    }
    if (parts.size() < 3 || parts[1].empty() || parts[2].empty())
        fail(where, "expected " + type + ",<value>,<target>");
    r.target = parts[2];
    const std::string value = lower(parts[1]);
    if (type == "DOMAIN")
        r.domains.push_back(value);
    else if (type == "DOMAIN-SUFFIX")
        r.suffixes.push_back(value);
    else if (type == "DOMAIN-KEYWORD")
        r.keywords.push_back(value);
    else {
        // IP-CIDR and IP-CIDR6 both accept either address family, since parseCidr reads both.
        auto c = parseCidr(value);
        if (!c)
            fail(where, "\"" + value.substr(0, 80) + "\" is not a network");
        r.cidrs.push_back(*c);
    }
    cfg.rules.push_back(std::move(r));
}

void parseClash(const json& root, CoreConfig& cfg, std::vector<std::string>& notes)
{
    cfg.dialect = "clash";
    std::string listen = "127.0.0.1";
    // Listening beyond loopback needs allow-lan true; bind-address then defaults to "*", which
    // becomes 0.0.0.0.
    if (auto* m = member(root, "allow-lan"); m && boolean(*m, "allow-lan"))
        listen = listenAddress(optStr(root, "bind-address", "").value_or("*"), "bind-address");

    std::vector<Credential> users;
    if (auto* m = member(root, "authentication")) {
        for (const auto& entry : strList(*m, "authentication")) {
            // Split at the first colon, so a password may contain colons.
            const auto colon = entry.find(':');
            if (colon == std::string::npos)
                fail("authentication", "expected \"user:password\" entries");
            users.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
        }
    }
    const std::pair<const char*, InboundConfig::Kind> ports[] = {
        {"mixed-port", InboundConfig::Kind::Mixed},
        {"port", InboundConfig::Kind::Http},
        {"socks-port", InboundConfig::Kind::Socks},
    };
    for (const auto& [key, kind] : ports) {
        if (auto* m = member(root, key)) {
            const uint16_t p = port(*m, key, true);
            if (p == 0)
                continue; // 0 switches the listener off
            // Each listener is tagged with its key name and gets its own copy of the user list.
            cfg.inbounds.push_back({key, kind, listen, p, users});
        }
    }
    if (auto* m = member(root, "hosts"))
        readHosts(*m, cfg, "hosts");
    // tun.enable only records the request; no inbound is made for it.
    if (auto* tun = member(root, "tun"); tun && tun->is_object())
        if (auto* e = member(*tun, "enable"); e && e->is_boolean() && e->get<bool>())
            cfg.tunRequested = true;

    std::set<std::string> tags{"DIRECT", "REJECT", "REJECT-DROP"};
    cfg.outbounds.push_back(plainOutbound("DIRECT", OutboundConfig::Kind::Direct));
    cfg.outbounds.push_back(plainOutbound("REJECT", OutboundConfig::Kind::Reject));
    cfg.outbounds.push_back(plainOutbound("REJECT-DROP", OutboundConfig::Kind::Reject));

    if (auto* proxies = member(root, "proxies")) {
        if (!proxies->is_array())
            fail("proxies", std::string("expected a list, got ") + typeName(*proxies));
        for (std::size_t i = 0; i < proxies->size(); ++i) {
            const json& p = (*proxies)[i];
            std::string where = "proxies[" + std::to_string(i) + "]";
            if (!p.is_object())
                fail(where, std::string("expected an object, got ") + typeName(p));
            OutboundConfig ob;
            ob.tag = optStr(p, "name", where).value_or("");
            const std::string type = lower(optStr(p, "type", where).value_or(""));
            // The protocol reader returns true when it recognised and filled the entry; only
            // otherwise is the type tried as socks5 or http here.
            if (namingEntry("proxy", ob.tag, [&] { return readClashProtocolProxy(p, type, where, ob); })) {
                addOutbound(cfg, std::move(ob), tags, where);
                continue;
            }
            if (type == "socks5")
                ob.kind = OutboundConfig::Kind::Socks5;
            else if (type == "http")
                ob.kind = OutboundConfig::Kind::Http;
            else
                fail(where, "proxy \"" + ob.tag.substr(0, 80) + "\": unsupported proxy type \"" + type.substr(0, 40) +
                                "\" (supported: ss, trojan, socks5, http)");
            rejectTls(p, where);
            ob.server = optStr(p, "server", where).value_or("");
            if (ob.server.empty())
                fail(where, "missing server");
            auto* pp = member(p, "port");
            if (!pp)
                fail(where, "missing port");
            ob.port = port(*pp, where + ".port");
            ob.auth = optCredential(p, where);
            addOutbound(cfg, std::move(ob), tags, where);
        }
    }
    if (auto* groups = member(root, "proxy-groups")) {
        if (!groups->is_array())
            fail("proxy-groups", std::string("expected a list, got ") + typeName(*groups));
        for (std::size_t i = 0; i < groups->size(); ++i) {
            const json& g = (*groups)[i];
            std::string where = "proxy-groups[" + std::to_string(i) + "]";
            if (!g.is_object())
                fail(where, std::string("expected an object, got ") + typeName(g));
            OutboundConfig ob;
            ob.kind = OutboundConfig::Kind::Select;
            ob.tag = optStr(g, "name", where).value_or("");
            // A missing type means select. The other three types are accepted but use their first
            // member, as the note tells the user.
            const std::string type = lower(optStr(g, "type", where).value_or("select"));
            if (type != "select" && type != "url-test" && type != "fallback" && type != "load-balance")
                fail(where, "unsupported group type \"" + type.substr(0, 40) + "\"");
            if (type != "select")
                notes.push_back("group \"" + ob.tag + "\" of type " + type + " uses its first member");
            if (auto* m = member(g, "proxies"))
                ob.members = strList(*m, where + ".proxies");
            if (ob.members.empty())
                fail(where, "a group needs at least one member in \"proxies\"");
            addOutbound(cfg, std::move(ob), tags, where);
        }
    }
    std::vector<std::string> skipped;
    // Targets are not checked here: checkReferences does that once every proxy and group exists,
    // so order within the file does not matter.
    if (auto* rules = member(root, "rules")) {
        if (!rules->is_array())
            fail("rules", std::string("expected a list, got ") + typeName(*rules));
        for (std::size_t i = 0; i < rules->size(); ++i)
            parseClashRule(str((*rules)[i], "rules[" + std::to_string(i) + "]"), i, cfg, skipped);
    }
    for (const auto& s : skipped)
        notes.push_back("rule not supported by the development core, skipped: " + s);
    // In this dialect the final target is always DIRECT.
    cfg.finalTarget = "DIRECT";
}

// ---- sing-box style -------------------------------------------------------

void parseSingBoxInbounds(const json& root, CoreConfig& cfg, std::vector<std::string>& notes)
{
    auto* inbounds = member(root, "inbounds");
    if (!inbounds)
        return;
    if (!inbounds->is_array())
        fail("inbounds", std::string("expected a list, got ") + typeName(*inbounds));
    for (std::size_t i = 0; i < inbounds->size(); ++i) {
        const json& in = (*inbounds)[i];
        const std::string where = "inbounds[" + std::to_string(i) + "]";
        if (!in.is_object())
            fail(where, std::string("expected an object, got ") + typeName(in));
        const std::string type = lower(optStr(in, "type", where).value_or(""));
        // A tun inbound only sets the flag and makes no listener.
        if (type == "tun") {
            cfg.tunRequested = true;
            continue;
        }
        InboundConfig ib;
        if (type == "mixed")
            ib.kind = InboundConfig::Kind::Mixed;
        else if (type == "socks")
            ib.kind = InboundConfig::Kind::Socks;
        else if (type == "http")
            ib.kind = InboundConfig::Kind::Http;
        else
            fail(where, "unsupported inbound type \"" + type.substr(0, 40) + "\" (supported: mixed, socks, http, tun)");
        // The tag defaults to the type, so an untagged mixed inbound is tagged "mixed"; the listen
        // address defaults to loopback.
        ib.tag = optStr(in, "tag", where).value_or(type);
        ib.listen = listenAddress(optStr(in, "listen", where).value_or("127.0.0.1"), where + ".listen");
        auto* lp = member(in, "listen_port");
        if (!lp)
            fail(where, "missing listen_port");
        ib.port = port(*lp, where + ".listen_port");
        if (auto* users = member(in, "users")) {
            if (!users->is_array())
                fail(where + ".users", std::string("expected a list, got ") + typeName(*users));
            for (std::size_t u = 0; u < users->size(); ++u) {
                const std::string uw = where + ".users[" + std::to_string(u) + "]";
                if (!(*users)[u].is_object())
                    fail(uw, "expected an object");
                // Credentials here are stored as read, without the emptiness and 255-byte checks
                // that optCredential applies.
                ib.users.push_back(credentialFrom((*users)[u], uw));
            }
        }
        cfg.inbounds.push_back(std::move(ib));
    }
    (void)notes;
}

void parseSingBoxOutbounds(const json& root, CoreConfig& cfg, std::set<std::string>& tags)
{
    auto* outbounds = member(root, "outbounds");
    if (!outbounds)
        return;
    if (!outbounds->is_array())
        fail("outbounds", std::string("expected a list, got ") + typeName(*outbounds));
    for (std::size_t i = 0; i < outbounds->size(); ++i) {
        const json& o = (*outbounds)[i];
        const std::string where = "outbounds[" + std::to_string(i) + "]";
        if (!o.is_object())
            fail(where, std::string("expected an object, got ") + typeName(o));
        const std::string type = lower(optStr(o, "type", where).value_or(""));
        OutboundConfig ob;
        // The tag defaults to the type, so {"type": "direct"} is tagged "direct".
        ob.tag = optStr(o, "tag", where).value_or(type);
        // The empty branch is deliberate: the protocol reader has already filled ob when it
        // returns true.
        if (namingEntry("outbound", ob.tag, [&] { return readSingBoxProtocolOutbound(o, type, where, ob); }))
            ;
        else if (type == "direct")
            ob.kind = OutboundConfig::Kind::Direct;
        else if (type == "block" || type == "dns")
            ob.kind = OutboundConfig::Kind::Reject;
        else if (type == "socks" || type == "http") {
            ob.kind = type == "socks" ? OutboundConfig::Kind::Socks5 : OutboundConfig::Kind::Http;
            rejectTls(o, where);
            // version, when given, must be the string "5".
            if (auto v = optStr(o, "version", where); v && *v != "5")
                fail(where, "only SOCKS version 5 is supported");
            ob.server = optStr(o, "server", where).value_or("");
            if (ob.server.empty())
                fail(where, "missing server");
            auto* sp = member(o, "server_port");
            if (!sp)
                fail(where, "missing server_port");
            ob.port = port(*sp, where + ".server_port");
            ob.auth = optCredential(o, where);
        } else if (type == "selector" || type == "urltest") {
            ob.kind = OutboundConfig::Kind::Select;
            if (auto* m = member(o, "outbounds"))
                ob.members = strList(*m, where + ".outbounds");
            if (ob.members.empty())
                fail(where, "needs at least one member in \"outbounds\"");
            if (auto d = optStr(o, "default", where)) {
                auto it = std::find(ob.members.begin(), ob.members.end(), *d);
                if (it == ob.members.end())
                    fail(where + ".default", "\"" + *d + "\" is not a member");
                // Moves the default to the front and keeps the rest in order: members [a, b, c]
                // with default c become [c, a, b]. checkReferences follows the front member as the
                // group's choice.
                std::rotate(ob.members.begin(), it, it + 1);
            }
        } else {
            fail(where, "outbound \"" + ob.tag.substr(0, 80) + "\": unsupported outbound type \"" + type.substr(0, 40) +
                            "\" (supported: shadowsocks, trojan, direct, block, dns, socks, http, selector, urltest)");
        }
        addOutbound(cfg, std::move(ob), tags, where);
    }
}

void parseSingBoxRoute(const json& root, CoreConfig& cfg, std::vector<std::string>& notes)
{
    auto* route = member(root, "route");
    if (!route->is_object())
        fail("route", std::string("expected an object, got ") + typeName(*route));
    if (auto* sets = member(*route, "rule_set")) {
        if (!sets->is_array())
            fail("route.rule_set", std::string("expected a list, got ") + typeName(*sets));
        for (std::size_t i = 0; i < sets->size(); ++i) {
            const json& s = (*sets)[i];
            const std::string where = "route.rule_set[" + std::to_string(i) + "]";
            if (!s.is_object())
                fail(where, std::string("expected an object, got ") + typeName(s));
            RuleSetConfig rs;
            rs.tag = optStr(s, "tag", where).value_or("");
            if (rs.tag.empty())
                fail(where, "missing tag");
            // A rule set without a type is local. A remote one is still added, so references to it
            // resolve, but the note says it matches nothing.
            const std::string type = lower(optStr(s, "type", where).value_or("local"));
            rs.format = lower(optStr(s, "format", where).value_or(""));
            if (type == "remote") {
                notes.push_back("remote rule set \"" + rs.tag +
                                "\" is not downloaded by the development core; it matches nothing");
            } else if (type == "local") {
                rs.path = optStr(s, "path", where).value_or("");
                if (rs.path.empty())
                    fail(where, "missing path");
            } else {
                fail(where, "unsupported rule set type \"" + type.substr(0, 40) + "\"");
            }
            cfg.ruleSets.push_back(std::move(rs));
        }
    }
    static const std::set<std::string> supported{"domain",   "domain_suffix", "domain_keyword", "ip_cidr",
                                                 "rule_set", "outbound",      "action",         "type"};
    if (auto* rules = member(*route, "rules")) {
        if (!rules->is_array())
            fail("route.rules", std::string("expected a list, got ") + typeName(*rules));
        for (std::size_t i = 0; i < rules->size(); ++i) {
            const json& r = (*rules)[i];
            const std::string where = "route.rules[" + std::to_string(i) + "]";
            if (!r.is_object())
                fail(where, std::string("expected an object, got ") + typeName(r));
            std::string unsupported;
            // A key outside the supported list, a type other than "default" or an action other
            // than route or reject skips the whole rule with a note. The rule is never partly
            // evaluated.
            for (auto it = r.begin(); it != r.end(); ++it)
                if (!supported.count(it.key()))
                    unsupported += (unsupported.empty() ? "" : ", ") + it.key();
            if (auto t = optStr(r, "type", where); t && *t != "default")
                unsupported += (unsupported.empty() ? "" : ", ") + std::string("type ") + *t;
            const std::string action = optStr(r, "action", where).value_or("route");
            if (action != "route" && action != "reject")
                unsupported += (unsupported.empty() ? "" : ", ") + std::string("action ") + action;
            if (!unsupported.empty()) {
                notes.push_back(where + " uses conditions the development core does not evaluate (" + unsupported +
                                "), skipped");
                continue;
            }
            RuleConfig rc;
            rc.text = r.dump().substr(0, 200);
            if (auto* m = member(r, "domain"))
                for (auto& d : strList(*m, where + ".domain"))
                    rc.domains.push_back(lower(d));
            if (auto* m = member(r, "domain_suffix"))
                for (auto& d : strList(*m, where + ".domain_suffix"))
                    rc.suffixes.push_back(lower(d));
            if (auto* m = member(r, "domain_keyword"))
                for (auto& d : strList(*m, where + ".domain_keyword"))
                    rc.keywords.push_back(lower(d));
            if (auto* m = member(r, "ip_cidr"))
                for (auto& d : strList(*m, where + ".ip_cidr")) {
                    auto c = parseCidr(d);
                    if (!c)
                        fail(where + ".ip_cidr", "\"" + d.substr(0, 80) + "\" is not a network");
                    rc.cidrs.push_back(*c);
                }
            if (auto* m = member(r, "rule_set"))
                rc.ruleSets = strList(*m, where + ".rule_set");
            // reject targets the built-in "(reject)" outbound that parseSingBox adds first.
            if (action == "reject")
                rc.target = "(reject)";
            else {
                rc.target = optStr(r, "outbound", where).value_or("");
                if (rc.target.empty())
                    fail(where, "missing outbound");
            }
            // A rule with no condition at all matches everything.
            rc.matchAll = rc.domains.empty() && rc.suffixes.empty() && rc.keywords.empty() && rc.cidrs.empty() &&
                          rc.ruleSets.empty();
            cfg.rules.push_back(std::move(rc));
        }
    }
    if (auto f = optStr(*route, "final", "route"))
        cfg.finalTarget = *f;
}

void parseSingBox(const json& root, CoreConfig& cfg, std::vector<std::string>& notes)
{
    cfg.dialect = "sing-box";
    parseSingBoxInbounds(root, cfg, notes);
    // (reject) becomes outbound 0, and its name is reserved before any configured outbound is
    // read.
    std::set<std::string> tags{"(reject)"};
    cfg.outbounds.push_back(plainOutbound("(reject)", OutboundConfig::Kind::Reject));
    parseSingBoxOutbounds(root, cfg, tags);
    if (auto* exp = member(root, "experimental"); exp && exp->is_object())
        if (auto* api = member(*exp, "clash_api"); api && api->is_object()) {
            if (auto a = optStr(*api, "external_controller", "experimental.clash_api"))
                controllerAddress(*a, cfg, "experimental.clash_api.external_controller");
            // When a clash_api object exists, a missing secret resets the secret to empty; the
            // top-level keys read later can still override it.
            cfg.secret = optStr(*api, "secret", "experimental.clash_api").value_or("");
        }
    parseSingBoxRoute(root, cfg, notes);
    if (cfg.finalTarget.empty()) {
        // Like sing-box: without "final" the first outbound takes the rest.
        cfg.finalTarget = cfg.outbounds.size() > 1 ? cfg.outbounds[1].tag : "";
        if (cfg.finalTarget.empty()) {
            cfg.outbounds.push_back(plainOutbound("direct", OutboundConfig::Kind::Direct));
            cfg.finalTarget = "direct";
        }
    }
}

// Every target, group member and rule-set reference must exist, and groups
// must not contain themselves.
void checkReferences(const CoreConfig& cfg)
{
    std::set<std::string> ruleSetTags;
    for (const auto& rs : cfg.ruleSets)
        if (!ruleSetTags.insert(rs.tag).second)
            fail("rule_set", "duplicate tag \"" + rs.tag + "\"");
    for (std::size_t i = 0; i < cfg.rules.size(); ++i) {
        const auto& r = cfg.rules[i];
        // Targets such as DIRECT or (reject) resolve because the built-ins sit in outbounds like
        // any other entry.
        if (!cfg.findOutbound(r.target))
            fail("rules[" + std::to_string(i) + "]",
                 "unknown proxy, group or outbound \"" + r.target.substr(0, 80) + "\"");
        for (const auto& t : r.ruleSets)
            if (!ruleSetTags.count(t))
                fail("rules[" + std::to_string(i) + "]", "unknown rule set \"" + t.substr(0, 80) + "\"");
    }
    if (!cfg.findOutbound(cfg.finalTarget))
        fail("final", "unknown outbound \"" + cfg.finalTarget.substr(0, 80) + "\"");
    for (const auto& ob : cfg.outbounds) {
        if (ob.kind != OutboundConfig::Kind::Select)
            continue;
        for (const auto& m : ob.members)
            if (!cfg.findOutbound(m))
                fail("group \"" + ob.tag + "\"", "unknown member \"" + m.substr(0, 80) + "\"");
        // Follow the chosen members; a chain longer than the number of
        // outbounds must loop.
        const OutboundConfig* cur = &ob;
        // Every group has at least one member, because the readers fail otherwise, so front()
        // exists. With groups A and B each selecting the other first among 3 outbounds, steps
        // reaches 4 > 3 and the loop is reported.
        for (std::size_t steps = 0; cur->kind == OutboundConfig::Kind::Select; ++steps) {
            if (steps > cfg.outbounds.size())
                fail("group \"" + ob.tag + "\"", "groups select each other in a loop");
            const std::string& next = cur->members.front();
            // The chain may reach a later group whose own members have not
            // been checked yet.
            const OutboundConfig* found = cfg.findOutbound(next);
            if (!found)
                fail("group \"" + cur->tag + "\"", "unknown member \"" + next.substr(0, 80) + "\"");
            cur = found;
        }
    }
}

} // namespace

// Linear search returning the first match; the returned pointer stays valid only while outbounds
// is not resized.
const OutboundConfig* CoreConfig::findOutbound(std::string_view tag) const
{
    for (const auto& ob : outbounds)
        if (ob.tag == tag)
            return &ob;
    return nullptr;
}

std::optional<Cidr> parseCidr(std::string_view text)
{
    const std::string t = trim(text);
    // Without a slash, substr(0, npos) takes the whole text as the address.
    const auto slash = t.find('/');
    error_code ec;
    auto addr = asio::ip::make_address(t.substr(0, slash), ec);
    if (ec)
        return std::nullopt;
    Cidr c;
    int maxPrefix = 128, offset = 0;
    if (addr.is_v4()) {
        auto v4 = addr.to_v4().to_bytes();
        c.bytes[10] = c.bytes[11] = 0xff;
        std::copy(v4.begin(), v4.end(), c.bytes.begin() + 12);
        maxPrefix = 32;
        offset = 96;
    } else {
        c.bytes = addr.to_v6().to_bytes();
    }
    int prefix = maxPrefix;
    if (slash != std::string::npos) {
        const std::string p = t.substr(slash + 1);
        // The prefix must be 1–3 digits and at most 32 or 128. "/" alone fails, "/008" reads as 8,
        // and without a slash the network is a single address.
        if (p.empty() || p.size() > 3 ||
            !std::all_of(p.begin(), p.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            return std::nullopt;
        prefix = std::stoi(p);
        if (prefix > maxPrefix)
            return std::nullopt;
    }
    c.prefix = prefix + offset;
    return c;
}

bool cidrContains(const Cidr& net, const std::array<uint8_t, 16>& address)
{
    // Whole bytes compare while 8 or more prefix bits remain, then the top bits of one byte.
    // Prefix 20 checks bytes 0 and 1 fully and byte 2 under mask 0xf0, and prefix 0 matches
    // anything. An IPv4 address must be in the same mapped 16-byte form to match.
    int bits = net.prefix;
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
        if ((net.bytes[i] & mask) != (address[i] & mask))
            return false;
    }
    return true;
}

ParseResult parseConfig(std::string_view text)
{
    ParseResult out;
    if (text.size() > kMaxConfigBytes) {
        out.error = "configuration is too large (" + std::to_string(text.size()) + " bytes, limit " +
                    std::to_string(kMaxConfigBytes) + ")";
        return out;
    }
    // Refused before the parser sees it, so no later walk over the tree can
    // be driven arbitrarily deep.
    if (const auto why = bounded_json::refusal(text, kMaxConfigDepth)) {
        out.error = "configuration refused: " + *why;
        return out;
    }
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // Only the position: the parser's own message quotes the text around
        // it, which may be a password.
        const std::size_t at = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        out.error = "configuration is not valid JSON (error at line " + std::to_string(line) + ", byte " +
                    std::to_string(e.byte) + ")";
        return out;
    } catch (const json::out_of_range&) {
        out.error = "configuration is not valid JSON: number overflow";
        return out;
    } catch (const json::exception&) {
        out.error = "configuration is not valid JSON";
        return out;
    }
    if (!root.is_object()) {
        out.error = std::string("configuration must be a JSON object, got ") + root.type_name();
        return out;
    }
    try {
        CoreConfig cfg;
        std::vector<std::string> notes;
        // Hooks are read before the dialect and the controller keys after it, so top-level keys
        // override clash_api. References are checked last, on the finished config.
        readHooks(root, cfg);
        if (member(root, "route"))
            parseSingBox(root, cfg, notes);
        else
            parseClash(root, cfg, notes);
        readTopLevelController(root, cfg);
        checkReferences(cfg);
        // notes and config are filled only when every step succeeded; on any error only error is
        // set.
        out.notes = std::move(notes);
        out.config = std::move(cfg);
    } catch (const ConfigError& e) {
        out.error = std::string("invalid configuration: ") + e.what();
    } catch (const json::exception& e) {
        out.error = std::string("invalid configuration: ") + e.what();
    }
    return out;
}

} // namespace corvane::core
