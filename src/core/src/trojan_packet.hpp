// Trojan's datagram framing inside its TLS stream: the SOCKS5 address, a
// two-byte length, CRLF, the payload. What the server sends is decoded here,
// however the stream splits it.
#pragma once

#include "socks_address.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::core {

struct TrojanPacket
{
    SocksAddress address;
    std::string_view payload;
    std::size_t size = 0; // bytes the whole packet took
};

enum class TrojanPacketStatus { Complete, NeedMore, Invalid };

TrojanPacketStatus parseTrojanPacket(std::string_view bytes, TrojanPacket& out);
std::string trojanPacket(const std::string& host, uint16_t port, std::string_view payload);

} // namespace corvane::core
