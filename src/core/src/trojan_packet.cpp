/*
 * Decodes and encodes Trojan datagram frames. parseTrojanPacket tells a frame still arriving apart
 * from bytes that can never become one, so a reader can call it on whatever it has buffered and
 * either wait, stop, or take size bytes and continue.
 */
#include "trojan_packet.hpp"

namespace corvane::core {

TrojanPacketStatus parseTrojanPacket(std::string_view b, TrojanPacket& out)
{
    if (b.empty())
        return TrojanPacketStatus::NeedMore;
    // The address's own length is known from its first bytes; a parse
    // failure with enough bytes for the longest address is a broken stream.
    auto addr = parseSocksAddress(b);
    if (!addr) {
        const auto type = static_cast<uint8_t>(b[0]);
        // A failed address parse with a known type and a nonzero name length can only mean short
        // input, so the caller should wait for more.
        if (type != 1 && type != 3 && type != 4)
            return TrojanPacketStatus::Invalid;
        if (type == 3 && b.size() >= 2 && uint8_t(b[1]) == 0)
            return TrojanPacketStatus::Invalid;
        return TrojanPacketStatus::NeedMore;
    }
    const std::size_t at = addr->size;
    if (b.size() < at + 4)
        return TrojanPacketStatus::NeedMore;
    // Example: an IPv4 frame with a 5-byte payload has a 7-byte address, 2 length bytes, CRLF and
    // the payload, so size is 16.
    const std::size_t len = (std::size_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
    if (b[at + 2] != '\r' || b[at + 3] != '\n')
        return TrojanPacketStatus::Invalid;
    if (b.size() < at + 4 + len)
        return TrojanPacketStatus::NeedMore;
    out.address = std::move(*addr);
    // payload is a view into b, valid only as long as the caller's buffer is unchanged.
    out.payload = b.substr(at + 4, len);
    out.size = at + 4 + len;
    return TrojanPacketStatus::Complete;
}

std::string trojanPacket(const std::string& host, uint16_t port, std::string_view payload)
{
    std::string out = socksAddress(host, port);
    // Big-endian length; the caller keeps payload within 65535 bytes, since higher bits are lost
    // here.
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
    out += "\r\n";
    out.append(payload.data(), payload.size());
    return out;
}

} // namespace corvane::core
