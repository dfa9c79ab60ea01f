/*
 * Text helpers that keep no state: standard base64 with '+' and '/' in both directions, a
 * comparison whose running time depends only on the first string's length, case-insensitive
 * equality through std::tolower, and splitting of "host:port" with bracketed IPv6.
 */
#include "util.hpp"

#include <cctype>
#include <cstdint>

namespace corvane::core {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(std::string_view in)
{
    std::string out;
    // Every started group of three bytes takes four characters, e.g. 4 input bytes reserve 8.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Runs while three whole bytes remain; the one or two left over are padded below.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==".
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        // Example: "Ma" is 0x4D 0x61, giving v = 0x4D6100, whose 6-bit groups 19, 22, 4 encode as
        // "TWE", then one '='.
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view in)
{
    // Any number of '=' at the end is removed unchecked; any other character outside the alphabet,
    // including whitespace and '-' or '_', fails the decode.
    while (!in.empty() && in.back() == '=')
        in.remove_suffix(1);
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // A byte is emitted each time 8 bits have built up; 1 to 7 bits left at the end are
        // dropped, e.g. "TWE" is 18 bits giving "Ma" with 2 unused. Empty input gives an empty
        // string, not nullopt.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

bool equalConstantTime(std::string_view a, std::string_view b)
{
    // A length mismatch makes the result false up front, but the loop still runs over all of a; b
    // is read modulo its size so it is never indexed past its end, and an empty b compares as
    // zeros.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned>(uint8_t(a[i]) ^ uint8_t(b.empty() ? 0 : b[i % b.size()]));
    return diff == 0;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool splitHostPort(std::string_view authority, uint16_t defaultPort, std::string& host, uint16_t& port)
{
    std::string_view portText;
    // "[::1]:8080" gives host "::1" and port 8080; after ']' only nothing or ":port" is accepted.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = std::string(authority.substr(1, close - 1));
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        // rfind and find differ exactly when the authority has two or more colons.
        if (colon != std::string_view::npos && authority.find(':') != colon)
            return false; // bare IPv6 needs brackets
        // With no colon, substr(0, npos) takes the whole authority as the host.
        host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (host.empty() || host.size() > 255)
        return false;
    // Covers both no colon and a trailing colon such as "host:"; a defaultPort of 0 makes the port
    // required.
    if (portText.empty()) {
        port = defaultPort;
        return defaultPort != 0;
    }
    // At most five digits keeps p below 100000 so it cannot overflow; 0 and values above 65535 are
    // refused after the loop.
    if (portText.size() > 5)
        return false;
    uint32_t p = 0;
    for (char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        p = p * 10 + static_cast<uint32_t>(c - '0');
    }
    if (p == 0 || p > 65535)
        return false;
    port = static_cast<uint16_t>(p);
    return true;
}

} // namespace corvane::core
