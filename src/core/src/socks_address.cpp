/*
 * Converts between the SOCKS5 address form and host text plus port. parseSocksAddress reads a type
 * byte, the address and a big-endian port, checks every length against the bytes given, and
 * reports in size how many bytes it used so callers can find what follows. socksAddress writes the
 * same form, choosing IPv4, IPv6 or a name by whether the host parses as an address.
 * parseSocksUdpHeader requires the three zero bytes of a UDP header before the address and adds
 * them to size.
 */
#include "socks_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace corvane::core {

std::optional<SocksAddress> parseSocksAddress(std::string_view b)
{
    if (b.empty())
        return std::nullopt;
    SocksAddress out;
    std::size_t at = 1;
    const auto type = static_cast<uint8_t>(b[0]);
    // Type 1 needs 4 address bytes plus 2 port bytes after the type, so the shortest accepted
    // input is 7 bytes.
    if (type == 1) {
        if (b.size() < at + 4 + 2)
            return std::nullopt;
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3]), uint8_t(b[4]));
        out.host = text;
        at += 4;
    } else if (type == 4) {
        if (b.size() < at + 16 + 2)
            return std::nullopt;
        static const char* hex = "0123456789abcdef";
        // Writes all eight groups as four lowercase hex digits without shortening runs of zeros,
        // so the loopback address comes out as 0000:0000:0000:0000:0000:0000:0000:0001.
        for (int i = 0; i < 16; i += 2) {
            if (i)
                out.host += ':';
            for (int j = 0; j < 2; ++j) {
                const auto v = uint8_t(b[at + i + j]);
                out.host += hex[v >> 4];
                out.host += hex[v & 15];
            }
        }
        at += 16;
    } else if (type == 3) {
        if (b.size() < 2)
            return std::nullopt;
        const std::size_t len = uint8_t(b[1]);
        // A name of length 0 is refused; otherwise the type, the length byte, the name and the
        // port must all be present, e.g. "a.b" needs 1+1+3+2 = 7 bytes and sets at to 5.
        if (len == 0 || b.size() < 2 + len + 2)
            return std::nullopt;
        out.host.assign(b.data() + 2, len);
        at = 2 + len;
    } else {
        return std::nullopt;
    }
    out.port = static_cast<uint16_t>((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
    out.size = at + 2;
    return out;
}

std::string socksAddress(const std::string& host, uint16_t port)
{
    std::string out;
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) {
        out += '\x01';
        out.append(reinterpret_cast<char*>(bytes), 4);
    } else if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
        out += '\x04';
        out.append(reinterpret_cast<char*>(bytes), 16);
    } else {
        // IPv4 text is tried first, then IPv6; anything else goes out as a name.
        const std::size_t len = std::min<std::size_t>(host.size(), 255);
        out += '\x03';
        out += static_cast<char>(len);
        out.append(host, 0, len);
    }
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xff);
    return out;
}

std::optional<SocksAddress> parseSocksUdpHeader(std::string_view d)
{
    if (d.size() < 3 || d[0] != 0 || d[1] != 0 || d[2] != 0)
        return std::nullopt;
    auto addr = parseSocksAddress(d.substr(3));
    if (addr)
        addr->size += 3;
    return addr;
}

} // namespace corvane::core
