/*
 * Turns one proxy entry of the configuration JSON into an OutboundConfig of the Shadowsocks,
 * Trojan or VLESS kind. It reads either the dash-keyed format (readClashProtocolProxy) or the
 * underscore-keyed one (readSingBoxProtocolOutbound). Each reader first refuses members it does
 * not know, except connection-tuning ones, then fills in server, port, credentials, UDP, TLS and
 * WebSocket settings. Anything missing, malformed or unsupported goes to fail() under the member's
 * path. A type neither reader handles returns false before ob is touched.
 */
#include "protocol_config.hpp"

#include "aead_ciphers.hpp"
#include "config_json.hpp"

#include <set>

namespace corvane::core {

using namespace configjson;

namespace {

// Members that only tune how the connection is made; leaving them out
// changes nothing the user relies on.
const std::set<std::string> kTuningOnly{"tfo", "mptcp", "interface-name", "routing-mark", "ip-version",
                                        "tcp_fast_open", "tcp_multi_path", "connect_timeout", "bind_interface",
                                        "routing_mark", "domain_strategy"};

// Each key in neither known nor kTuningOnly fails at once, with the key cut to 60 characters, e.g.
// where "p" and key "foo" report "p.foo".
void refuseUnknownMembers(const json& entry, const std::string& where, const std::set<std::string>& known)
{
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!known.count(it.key()) && !kTuningOnly.count(it.key()))
            fail(where + "." + it.key().substr(0, 60), "option not supported by this core");
}

// An absent member and an empty string both count as missing.
std::string required(const json& entry, const char* key, const std::string& where)
{
    auto v = optStr(entry, key, where);
    if (!v || v->empty())
        fail(where, std::string("missing ") + key);
    return *v;
}

void readServer(const json& entry, const char* portKey, const std::string& where, OutboundConfig& ob)
{
    ob.server = required(entry, "server", where);
    auto* p = member(entry, portKey);
    if (!p)
        fail(where, std::string("missing ") + portKey);
    // port() checks the value, and its errors are reported under the member's path, e.g. where +
    // ".server_port".
    ob.port = port(*p, where + "." + portKey);
}

void readCipher(const json& entry, const char* key, const std::string& where, OutboundConfig& ob)
{
    // Method names match in any case, and ob.cipher gets the name from the matched entry.
    const std::string name = lower(required(entry, key, where));
    auto info = aeadMethodByName(name);
    if (!info)
        fail(where + "." + key,
             "method \"" + name.substr(0, 40) + "\" is not supported (supported: " + std::string(kAeadMethodList) + ")");
    ob.cipher = std::string(info->name);
}

bool optBool(const json& entry, const char* key, const std::string& where, bool otherwise)
{
    auto* m = member(entry, key);
    // An absent member gives otherwise; a present one that is not a boolean fails in boolean().
    return m ? boolean(*m, where + "." + key) : otherwise;
}

// A member that may be there only with a value that asks for nothing.
void refuseUnlessOff(const json& entry, const char* key, const std::string& where)
{
    auto* m = member(entry, key);
    if (!m)
        return;
    // Off means false, an empty string, an empty object, or an object whose enabled is false; e.g.
    // {"enabled": false, "x": 1} is off, but true and {"enabled": true} are not.
    const bool off = (m->is_boolean() && !m->get<bool>()) || (m->is_string() && m->get<std::string>().empty()) ||
                     (m->is_object() && member(*m, "enabled") && (*m)["enabled"] == false) ||
                     (m->is_object() && m->empty());
    if (!off)
        fail(where + "." + key, "option not supported by this core");
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into its 16 bytes.
std::string uuidBytes(const std::string& text, const std::string& where)
{
    std::string out;
    int high = -1;
    // Dashes are skipped wherever they are, and hex digits pair into bytes, high digit first: "1f"
    // gives byte 0x1f (31).
    for (char c : text) {
        if (c == '-')
            continue;
        int v = std::isdigit(static_cast<unsigned char>(c))   ? c - '0'
                : (c >= 'a' && c <= 'f')                      ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                      ? c - 'A' + 10
                                                              : -1;
        if (v < 0)
            fail(where, "not a UUID");
        if (high < 0)
            high = v;
        else
            out += static_cast<char>(high * 16 + v), high = -1;
    }
    // 16 bytes, no odd digit left over and 36 characters in all together mean exactly 32 hex
    // digits and 4 dashes, though the dashes may stand anywhere.
    if (out.size() != 16 || high >= 0 || text.size() != 36)
        fail(where, "not a UUID");
    return out;
}

// A flow asks for a different way of carrying TLS inside the stream; none is
// implemented, and ignoring one would break every connection silently.
void refuseFlow(const json& entry, const std::string& where)
{
    if (auto f = optStr(entry, "flow", where); f && !f->empty())
        fail(where + ".flow", "flow \"" + f->substr(0, 40) + "\" is not supported by this core");
}

void readSingBoxTls(const json& o, const std::string& where, OutboundConfig& ob, bool required)
{
    const json* tls = member(o, "tls");
    // TLS is on only for an object whose enabled is true; a tls member that is not an object
    // counts as off.
    const bool on = tls && tls->is_object() && optBool(*tls, "enabled", where + ".tls", false);
    if (!on) {
        if (required)
            fail(where + ".tls", "needs \"tls\": {\"enabled\": true}");
        return;
    }
    refuseUnknownMembers(*tls, where + ".tls", {"enabled", "server_name", "insecure", "alpn"});
    ob.tls.enabled = true;
    // Without server_name, serverName is stored as the empty string.
    ob.tls.serverName = optStr(*tls, "server_name", where + ".tls").value_or("");
    ob.tls.insecure = optBool(*tls, "insecure", where + ".tls", false);
    if (auto* a = member(*tls, "alpn"))
        ob.tls.alpn = strList(*a, where + ".tls.alpn");
}

void readClashTls(const json& p, const std::string& where, OutboundConfig& ob)
{
    // sni wins over servername; with neither, the name is empty.
    ob.tls.serverName = optStr(p, "sni", where).value_or(optStr(p, "servername", where).value_or(""));
    if (auto* a = member(p, "alpn"))
        ob.tls.alpn = strList(*a, where + ".alpn");
    // Read for Trojan, which always enables TLS, and for VLESS whether or not its tls flag is set.
    ob.tls.insecure = optBool(p, "skip-cert-verify", where, false);
}

void readWsHeaders(const json& headers, const std::string& where, WsOptions& ws)
{
    if (!headers.is_object())
        fail(where, "expected an object");
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // Only a Host header is accepted, its name matched in any case; if several spellings
        // appear, the last one read sets ws.host.
        if (lower(it.key()) != "host")
            fail(where + "." + it.key().substr(0, 60), "header not supported by this core (supported: Host)");
        ws.host = str(it.value(), where + "." + it.key());
    }
}

void readClashWs(const json& p, const std::string& where, OutboundConfig& ob)
{
    // WebSocket is on as soon as network is ws, even without ws-opts; path and host then keep what
    // ob already holds.
    ob.ws.enabled = true;
    const json* opts = member(p, "ws-opts");
    if (!opts)
        return;
    refuseUnknownMembers(*opts, where + ".ws-opts", {"path", "headers"});
    // A ws-opts without path gets "/".
    ob.ws.path = optStr(*opts, "path", where + ".ws-opts").value_or("/");
    if (auto* h = member(*opts, "headers"))
        readWsHeaders(*h, where + ".ws-opts.headers", ob.ws);
}

void readSingBoxTransport(const json& o, const std::string& where, OutboundConfig& ob)
{
    const json* t = member(o, "transport");
    // No transport, or an empty object, means plain TCP; anything else must be an object of type
    // ws.
    if (!t || (t->is_object() && t->empty()))
        return;
    if (!t->is_object())
        fail(where + ".transport", "expected an object");
    // A missing type becomes "" and is refused like any other type but ws.
    const std::string type = lower(optStr(*t, "type", where + ".transport").value_or(""));
    if (type != "ws")
        fail(where + ".transport.type", "transport \"" + type.substr(0, 40) + "\" is not supported (supported: ws)");
    refuseUnknownMembers(*t, where + ".transport", {"type", "path", "headers"});
    ob.ws.enabled = true;
    ob.ws.path = optStr(*t, "path", where + ".transport").value_or("/");
    if (auto* h = member(*t, "headers"))
        readWsHeaders(*h, where + ".transport.headers", ob.ws);
}

void refuseClashNetwork(const json& p, const std::string& where)
{
    // An absent network passes; any value but tcp, in any case, is refused.
    if (auto n = optStr(p, "network", where); n && lower(*n) != "tcp")
        fail(where + ".network", "transport \"" + n->substr(0, 40) + "\" is not supported (supported: tcp)");
}

} // namespace

bool readClashProtocolProxy(const json& p, const std::string& type, const std::string& where, OutboundConfig& ob)
{
    // In this format udp is off unless the entry sets it.
    if (type == "ss") {
        refuseUnknownMembers(p, where, {"name", "type", "server", "port", "cipher", "password", "udp"});
        ob.kind = OutboundConfig::Kind::Shadowsocks;
        readServer(p, "port", where, ob);
        readCipher(p, "cipher", where, ob);
        ob.password = required(p, "password", where);
        ob.udp = optBool(p, "udp", where, false);
        return true;
    }
    if (type == "trojan") {
        refuseUnknownMembers(p, where,
                             {"name", "type", "server", "port", "password", "udp", "sni", "servername", "alpn",
                              "skip-cert-verify", "network"});
        refuseClashNetwork(p, where);
        ob.kind = OutboundConfig::Kind::Trojan;
        readServer(p, "port", where, ob);
        ob.password = required(p, "password", where);
        ob.udp = optBool(p, "udp", where, false);
        // Trojan is always over TLS here; a tls member is not in the known list and so is refused.
        ob.tls.enabled = true;
        readClashTls(p, where, ob);
        return true;
    }
    if (type == "vless") {
        refuseUnknownMembers(p, where,
                             {"name", "type", "server", "port", "uuid", "udp", "tls", "sni", "servername", "alpn",
                              "skip-cert-verify", "network", "flow", "packet-encoding", "ws-opts"});
        // ws turns on WebSocket; otherwise any network but tcp is refused.
        if (auto n = optStr(p, "network", where); n && lower(*n) == "ws")
            readClashWs(p, where, ob);
        else
            refuseClashNetwork(p, where);
        refuseFlow(p, where);
        ob.kind = OutboundConfig::Kind::Vless;
        readServer(p, "port", where, ob);
        // The UUID text becomes its 16 raw bytes, errors reported under ".uuid".
        ob.uuid = uuidBytes(required(p, "uuid", where), where + ".uuid");
        ob.udp = optBool(p, "udp", where, false);
        // VLESS runs without TLS unless tls is true.
        ob.tls.enabled = optBool(p, "tls", where, false);
        readClashTls(p, where, ob);
        return true;
    }
    return false;
}

bool readSingBoxProtocolOutbound(const json& o, const std::string& type, const std::string& where, OutboundConfig& ob)
{
    if (type == "shadowsocks") {
        refuseUnknownMembers(o, where,
                             {"type", "tag", "server", "server_port", "method", "password", "network", "plugin",
                              "plugin_opts", "udp_over_tcp", "multiplex"});
        // These members may appear only when switched off, e.g. "plugin": "" passes, "plugin": "x"
        // fails.
        refuseUnlessOff(o, "plugin", where);
        refuseUnlessOff(o, "plugin_opts", where);
        refuseUnlessOff(o, "udp_over_tcp", where);
        refuseUnlessOff(o, "multiplex", where);
        ob.kind = OutboundConfig::Kind::Shadowsocks;
        readServer(o, "server_port", where, ob);
        readCipher(o, "method", where, ob);
        ob.password = required(o, "password", where);
        // sing-box carries both unless "network" names one of them.
        const std::string network = lower(optStr(o, "network", where).value_or(""));
        if (!network.empty() && network != "tcp" && network != "udp")
            fail(where + ".network", "expected tcp or udp");
        // Only "tcp" turns UDP off; "udp" or no network leaves it on.
        ob.udp = network != "tcp";
        return true;
    }
    if (type == "trojan") {
        refuseUnknownMembers(o, where,
                             {"type", "tag", "server", "server_port", "password", "network", "tls", "transport",
                              "multiplex"});
        // Trojan here accepts no transport at all, ws included; only an off value passes.
        refuseUnlessOff(o, "transport", where);
        refuseUnlessOff(o, "multiplex", where);
        ob.kind = OutboundConfig::Kind::Trojan;
        readServer(o, "server_port", where, ob);
        ob.password = required(o, "password", where);
        const std::string network = lower(optStr(o, "network", where).value_or(""));
        if (!network.empty() && network != "tcp" && network != "udp")
            fail(where + ".network", "expected tcp or udp");
        ob.udp = network != "tcp";
        // TLS is required here: without tls.enabled set true the entry fails.
        readSingBoxTls(o, where, ob, true);
        return true;
    }
    if (type == "vless") {
        refuseUnknownMembers(o, where,
                             {"type", "tag", "server", "server_port", "uuid", "flow", "network", "tls", "transport",
                              "multiplex", "packet_encoding"});
        // Sets up WebSocket from transport before the other members are checked.
        readSingBoxTransport(o, where, ob);
        refuseUnlessOff(o, "multiplex", where);
        refuseFlow(o, where);
        ob.kind = OutboundConfig::Kind::Vless;
        readServer(o, "server_port", where, ob);
        ob.uuid = uuidBytes(required(o, "uuid", where), where + ".uuid");
        const std::string network = lower(optStr(o, "network", where).value_or(""));
        if (!network.empty() && network != "tcp" && network != "udp")
            fail(where + ".network", "expected tcp or udp");
        ob.udp = network != "tcp";
        // Unlike Trojan, VLESS may run without TLS, so a missing tls is not an error.
        readSingBoxTls(o, where, ob, false);
        return true;
    }
    // Not one of the three types: ob is left untouched for the caller.
    return false;
}

} // namespace corvane::core
