// Opening the remote side of a proxied connection: directly, or through an
// upstream SOCKS5 or HTTP CONNECT proxy. Time limits are the caller's: it
// closes the socket to abandon a dial.
#pragma once

#include "config.hpp"
#include "net.hpp"

#include <string>

namespace corvane::core {

class Runtime;

struct DialOutcome
{
    std::string error;      // "" on success
    uint8_t socksReply = 1; // the SOCKS5 reply code that fits the failure
    std::string leftover;   // bytes the upstream sent after its handshake
};

task<DialOutcome> dial(Runtime& rt, const OutboundConfig& ob, const std::string& host, uint16_t port,
                       tcp::socket& socket);

} // namespace corvane::core
