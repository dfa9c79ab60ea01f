// The core's configuration model, read from either dialect the client sends:
// the Clash style (top-level "proxies", "rules", "mixed-port" ...) and the
// sing-box style ("inbounds", "outbounds", "route", "experimental").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::core {

struct Credential
{
    std::string username;
    std::string password;
};

struct InboundConfig
{
    enum class Kind { Mixed, Http, Socks };
    std::string tag;
    Kind kind = Kind::Mixed;
    std::string listen = "127.0.0.1";
    uint16_t port = 0;
    std::vector<Credential> users; // empty: no authentication
};

// TLS towards a proxy server (Trojan).
struct TlsOptions
{
    bool enabled = false;
    std::string serverName; // SNI and the name the certificate must carry; "" means the server address
    std::vector<std::string> alpn;
    bool insecure = false; // skip certificate verification: only where the configuration asks for it
};

// WebSocket under a protocol (VLESS).
struct WsOptions
{
    bool enabled = false;
    std::string path = "/";
    std::string host; // the Host header; "" means the server address
};

struct OutboundConfig
{
    enum class Kind { Direct, Reject, Socks5, Http, Select, Shadowsocks, Trojan, Vless };
    std::string tag;
    Kind kind = Kind::Direct;
    std::string server;
    uint16_t port = 0;
    std::optional<Credential> auth;
    std::vector<std::string> members; // Select: members in order, the first is chosen
    std::string cipher;   // Shadowsocks: AEAD method name
    std::string password; // Shadowsocks, Trojan: never logged
    std::string uuid;     // VLESS: the user id, 16 bytes; never logged
    bool udp = false;     // whether datagrams may go through this outbound
    TlsOptions tls;       // Trojan (always on), VLESS
    WsOptions ws;         // VLESS
};

// An IPv4 or IPv6 network; addresses are kept as 16 bytes (IPv4 mapped).
struct Cidr
{
    std::array<uint8_t, 16> bytes{};
    int prefix = 0; // over the 128-bit form
};

struct RuleConfig
{
    std::vector<std::string> domains;
    std::vector<std::string> suffixes;
    std::vector<std::string> keywords;
    std::vector<Cidr> cidrs;
    std::vector<std::string> ruleSets;
    bool matchAll = false;
    std::string target; // an outbound tag
    std::string text;   // how the rule reads in the log
};

struct RuleSetConfig
{
    std::string tag;
    std::string path; // absolute, or relative to the working directory
    std::string format;
};

// Development-only behaviour switches, from the top-level "x-dev-core" object.
struct DevHooks
{
    std::optional<std::string> failStart;
    bool panic = false;
    std::optional<int64_t> panicAfterMs;
    std::optional<int64_t> stopAfterMs;
    std::string stopText;
    bool ignoreShutdown = false;
    int64_t controllerDelayMs = 0;
    std::optional<int> controllerStatus;
    int64_t idleTimeoutMs = 300000;
    int64_t handshakeTimeoutMs = 10000;
    int64_t dialTimeoutMs = 10000;
};

struct CoreConfig
{
    std::string dialect; // "clash" or "sing-box"
    std::vector<InboundConfig> inbounds;
    std::vector<OutboundConfig> outbounds; // always holds "DIRECT" and "REJECT" (Clash) or their sing-box tags
    std::vector<RuleConfig> rules;
    std::string finalTarget;
    std::vector<RuleSetConfig> ruleSets;
    std::string controllerHost = "127.0.0.1";
    uint16_t controllerPort = 9090;
    std::string secret;
    std::map<std::string, std::string> hosts; // lower-case name -> IP text
    bool tunRequested = false;
    DevHooks hooks;

    const OutboundConfig* findOutbound(std::string_view tag) const;
};

struct ParseResult
{
    std::optional<CoreConfig> config;
    std::string error;              // set when config is empty
    std::vector<std::string> notes; // parts accepted but not acted on, for the log
};

// Longest configuration text accepted, and deepest nesting of arrays/objects.
inline constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;
inline constexpr int kMaxConfigDepth = 64;

ParseResult parseConfig(std::string_view text);

// Parses "a.b.c.d/n", "v6/n" or a bare address (full-length prefix).
std::optional<Cidr> parseCidr(std::string_view text);
bool cidrContains(const Cidr& net, const std::array<uint8_t, 16>& address);

} // namespace corvane::core
