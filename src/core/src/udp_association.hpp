// The datagram side of one SOCKS5 UDP ASSOCIATE: a socket the client sends
// to, each datagram routed by the rules like a connection, and one relay per
// outbound carrying it on and the answers back.
#pragma once

#include "net.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace corvane::core {

class Runtime;
class DatagramRelay;
struct OutboundConfig;

class UdpAssociation : public std::enable_shared_from_this<UdpAssociation>
{
public:
    using udp = asio::ip::udp;
    // Only datagrams from `client` are taken: the association belongs to
    // whoever opened the control connection.
    UdpAssociation(Runtime& rt, udp::endpoint bindAt, asio::ip::address client, std::function<void()> onActivity);
    udp::endpoint open(error_code& ec);
    void start();
    void close();

private:
    task<void> receiveLoop();
    std::shared_ptr<DatagramRelay> relayFor(const OutboundConfig& ob);
    void answer(const std::string& host, uint16_t port, std::string_view payload);

    Runtime& rt_;
    udp::socket socket_;
    udp::endpoint bindAt_;
    asio::ip::address clientAddress_;
    std::optional<udp::endpoint> client_;
    std::function<void()> onActivity_;
    std::map<const OutboundConfig*, std::shared_ptr<DatagramRelay>> relays_;
    std::set<std::string> seen_; // destinations already logged
    bool closed_ = false;
};

} // namespace corvane::core
