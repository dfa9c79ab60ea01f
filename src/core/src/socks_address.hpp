// Reading the SOCKS5 address form (type, address, port) that SOCKS5 UDP
// headers, Shadowsocks and Trojan all use: what a server or a client sends,
// so it never trusts a length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::core {

struct SocksAddress
{
    std::string host;     // dotted IPv4, IPv6 text, or the name as sent
    uint16_t port = 0;
    std::size_t size = 0; // bytes the address took
};

std::optional<SocksAddress> parseSocksAddress(std::string_view bytes);

// The SOCKS5 form of a destination; names longer than 255 bytes are cut
// (no such name resolves).
std::string socksAddress(const std::string& host, uint16_t port);

// A SOCKS5 UDP request/answer header: RSV(2) FRAG(1) then the address.
// Fragmented datagrams (FRAG != 0) are refused: nobody sends them.
std::optional<SocksAddress> parseSocksUdpHeader(std::string_view datagram);

} // namespace corvane::core
