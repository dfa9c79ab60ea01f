// Readers for the encrypted protocols' outbound entries (Shadowsocks, Trojan, VLESS)
// in both configuration dialects. An entry that asks for something this core
// does not do fails the start with the entry and the member named: a silent
// fallback would send the user's traffic somewhere they did not choose.
#pragma once

#include "config.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace corvane::core {

// Clash "proxies" entry of `type` ("ss", "trojan", "vless"); false when the type is
// not one of these.
bool readClashProtocolProxy(const nlohmann::json& entry, const std::string& type, const std::string& where,
                            OutboundConfig& ob);

// sing-box "outbounds" entry of `type` ("shadowsocks", "trojan", "vless"); false when
// the type is not one of these.
bool readSingBoxProtocolOutbound(const nlohmann::json& entry, const std::string& type, const std::string& where,
                                 OutboundConfig& ob);

} // namespace corvane::core
