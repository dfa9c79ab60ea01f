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

void refuseUnknownMembers(const json& entry, const std::string& where, const std::set<std::string>& known)
{
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!known.count(it.key()) && !kTuningOnly.count(it.key()))
            fail(where + "." + it.key().substr(0, 60), "option not supported by this core");
}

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
    ob.port = port(*p, where + "." + portKey);
}

void readCipher(const json& entry, const char* key, const std::string& where, OutboundConfig& ob)
{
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
    return m ? boolean(*m, where + "." + key) : otherwise;
}

// A member that may be there only with a value that asks for nothing.
void refuseUnlessOff(const json& entry, const char* key, const std::string& where)
{
    auto* m = member(entry, key);
    if (!m)
        return;
    const bool off = (m->is_boolean() && !m->get<bool>()) || (m->is_string() && m->get<std::string>().empty()) ||
                     (m->is_object() && member(*m, "enabled") && (*m)["enabled"] == false) ||
                     (m->is_object() && m->empty());
    if (!off)
        fail(where + "." + key, "option not supported by this core");
}

} // namespace

bool readClashProtocolProxy(const json& p, const std::string& type, const std::string& where, OutboundConfig& ob)
{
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
        if (auto n = optStr(p, "network", where); n && lower(*n) != "tcp")
            fail(where + ".network", "transport \"" + n->substr(0, 40) + "\" is not supported (supported: tcp)");
        ob.kind = OutboundConfig::Kind::Trojan;
        readServer(p, "port", where, ob);
        ob.password = required(p, "password", where);
        ob.udp = optBool(p, "udp", where, false);
        ob.tls.serverName = optStr(p, "sni", where).value_or(optStr(p, "servername", where).value_or(""));
        if (auto* a = member(p, "alpn"))
            ob.tls.alpn = strList(*a, where + ".alpn");
        ob.tls.insecure = optBool(p, "skip-cert-verify", where, false);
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
        ob.udp = network != "tcp";
        return true;
    }
    if (type == "trojan") {
        refuseUnknownMembers(o, where,
                             {"type", "tag", "server", "server_port", "password", "network", "tls", "transport",
                              "multiplex"});
        refuseUnlessOff(o, "transport", where);
        refuseUnlessOff(o, "multiplex", where);
        ob.kind = OutboundConfig::Kind::Trojan;
        readServer(o, "server_port", where, ob);
        ob.password = required(o, "password", where);
        const std::string network = lower(optStr(o, "network", where).value_or(""));
        if (!network.empty() && network != "tcp" && network != "udp")
            fail(where + ".network", "expected tcp or udp");
        ob.udp = network != "tcp";
        const json* tls = member(o, "tls");
        if (!tls || !tls->is_object() || !optBool(*tls, "enabled", where + ".tls", false))
            fail(where + ".tls", "Trojan needs \"tls\": {\"enabled\": true}");
        refuseUnknownMembers(*tls, where + ".tls", {"enabled", "server_name", "insecure", "alpn"});
        ob.tls.serverName = optStr(*tls, "server_name", where + ".tls").value_or("");
        ob.tls.insecure = optBool(*tls, "insecure", where + ".tls", false);
        if (auto* a = member(*tls, "alpn"))
            ob.tls.alpn = strList(*a, where + ".tls.alpn");
        return true;
    }
    return false;
}

} // namespace corvane::core
