// The one interface every outbound offers: dial(host, port) gives a byte
// stream to the destination, udp() a datagram relay where the protocol
// carries datagrams. The rules engine and the inbounds see only this.
#pragma once

#include "config.hpp"
#include "socks_address.hpp"
#include "stream.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::core {

class Runtime;

struct DialOutcome
{
    std::string error;      // "" on success
    uint8_t socksReply = 1; // the SOCKS5 reply code that fits the failure
    std::string leftover;   // bytes the upstream sent after its handshake
    std::unique_ptr<Stream> stream;
};

// Datagrams to any destination through one outbound, and the answers back.
class DatagramRelay : public std::enable_shared_from_this<DatagramRelay>
{
public:
    using Receiver = std::function<void(const std::string& host, uint16_t port, std::string_view payload)>;
    virtual ~DatagramRelay() = default;
    // Answers go to `receiver` until close().
    virtual void start(Receiver receiver) = 0;
    virtual task<void> send(std::string host, uint16_t port, std::string payload) = 0;
    virtual void close() = 0;
};

class Outbound
{
public:
    virtual ~Outbound() = default;
    // Connects through `socket`, which the caller owns and closes to abandon
    // the dial (time limits are the caller's). The stream refers to it.
    virtual task<DialOutcome> dial(const std::string& host, uint16_t port, tcp::socket& socket) = 0;
    // nullptr when datagrams cannot go this way. Shared: its receiving
    // coroutine keeps it alive until it has seen the close.
    virtual std::shared_ptr<DatagramRelay> udp() { return nullptr; }
};

// The outbound for a leaf entry of the configuration (not a group, not a
// reject). Throws std::runtime_error when it cannot be set up (a TLS
// context, for instance).
std::unique_ptr<Outbound> makeOutbound(Runtime& rt, const OutboundConfig& ob);

// Shared by the outbounds: a TCP connection to host:port (names through the
// configuration's hosts first), and name lookups for datagrams.
task<error_code> connectTcp(Runtime& rt, const std::string& host, uint16_t port, tcp::socket& socket);
task<std::vector<tcp::endpoint>> lookup(Runtime& rt, const std::string& host, uint16_t port, error_code& ec);
task<std::vector<tcp::endpoint>> resolve(Runtime& rt, const std::string& host, uint16_t port, error_code& ec);
uint8_t socksReplyFor(const error_code& ec);
// The start of every protocol's dial: TCP to the outbound's server. False,
// with `out` telling why, when it cannot be reached.
task<bool> connectServer(Runtime& rt, const OutboundConfig& ob, const std::string& via, tcp::socket& socket,
                         DialOutcome& out);
// Ends a protocol's dial: writes its request on the stream and hands the
// stream over in `out`.
task<void> finishDial(std::unique_ptr<Stream> stream, const std::string& request, const std::string& via,
                      DialOutcome& out);
std::string authorityOf(const std::string& host, uint16_t port);

} // namespace corvane::core
