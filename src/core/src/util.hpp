// Small text helpers shared by the inbound, outbound and controller code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::core {

std::string base64Encode(std::string_view in);
std::optional<std::string> base64Decode(std::string_view in);

// Compares without an early exit, so timing does not reveal how much of a
// secret was right.
bool equalConstantTime(std::string_view a, std::string_view b);

bool iequals(std::string_view a, std::string_view b);

// "host:port" or "[v6]:port"; port defaults to defaultPort when absent
// (and defaultPort is not 0).
bool splitHostPort(std::string_view authority, uint16_t defaultPort, std::string& host, uint16_t& port);

} // namespace corvane::core
