/*
 * Runs the UDP socket of one SOCKS5 UDP ASSOCIATE. After open binds it and start spawns
 * receiveLoop, each datagram from the client's address is parsed, routed by host, counted and
 * handed to a relay that relayFor makes once per outbound. Answers come back through answer, which
 * wraps them in the SOCKS5 UDP header and sends them to the client's endpoint. close stops the
 * loop and every relay, and onActivity_ is called on traffic in either direction.
 */
#include "udp_association.hpp"

#include "outbound.hpp"
#include "runtime.hpp"
#include "socks_address.hpp"

namespace corvane::core {

namespace {
// A UDP datagram cannot exceed 65535 bytes, so any one fits in this buffer.
constexpr std::size_t kMaxDatagram = 64 * 1024;
// Caps seen_ so a client sending to many destinations cannot grow it without bound; past 256
// distinct ones, new destinations are not logged.
constexpr std::size_t kMaxLoggedDestinations = 256;
} // namespace

UdpAssociation::UdpAssociation(Runtime& rt, udp::endpoint bindAt, asio::ip::address client,
                               std::function<void()> onActivity)
    : rt_(rt)
    , socket_(rt.io())
    , bindAt_(bindAt)
    , clientAddress_(client)
    , onActivity_(std::move(onActivity))
{
}

UdpAssociation::udp::endpoint UdpAssociation::open(error_code& ec)
{
    // With port 0 in bindAt_ the system chooses a port, and the returned local endpoint reports
    // the chosen one.
    socket_.open(bindAt_.protocol(), ec);
    if (!ec)
        socket_.bind(bindAt_, ec);
    if (ec)
        return {};
    return socket_.local_endpoint(ec);
}

void UdpAssociation::start()
{
    // The coroutine holds a shared pointer, so the association must already be owned by one, and
    // it stays alive until the loop ends.
    asio::co_spawn(
        rt_.io(), [self = shared_from_this()]() { return self->receiveLoop(); }, asio::detached);
}

void UdpAssociation::close()
{
    // Repeated calls do nothing.
    if (closed_)
        return;
    closed_ = true;
    onActivity_ = nullptr; // the session that owns this is going away
    error_code ec;
    socket_.close(ec);
    for (auto& [ob, relay] : relays_)
        if (relay)
            relay->close();
}

std::shared_ptr<DatagramRelay> UdpAssociation::relayFor(const OutboundConfig& ob)
{
    // A null relay is cached too, so the notice is logged once per outbound and later datagrams
    // for it are dropped without asking again.
    if (auto it = relays_.find(&ob); it != relays_.end())
        return it->second;
    auto relay = rt_.outbound(ob).udp();
    if (!relay)
        rt_.log().info("[UDP] \"" + ob.tag + "\" does not carry datagrams (udp is off or the protocol has none); " +
                       "datagrams routed to it are dropped");
    else
        relay->start([weak = weak_from_this()](const std::string& host, uint16_t port, std::string_view payload) {
            if (auto self = weak.lock())
                self->answer(host, port, payload);
        });
    relays_.emplace(&ob, relay);
    return relay;
}

void UdpAssociation::answer(const std::string& host, uint16_t port, std::string_view payload)
{
    if (closed_ || !client_)
        return;
    // Three zero bytes are RSV, RSV and FRAG, then the sender's address, so the client sees where
    // the answer came from.
    std::string datagram = std::string("\0\0\0", 3) + socksAddress(host, port);
    datagram.append(payload.data(), payload.size());
    error_code ec;
    // A blocking send; on failure the answer is dropped and no traffic is counted.
    socket_.send_to(asio::buffer(datagram), *client_, 0, ec);
    if (!ec) {
        rt_.addTraffic(0, payload.size());
        if (onActivity_)
            onActivity_();
    }
}

task<void> UdpAssociation::receiveLoop()
{
    std::string buf(kMaxDatagram, '\0');
    while (!closed_) {
        udp::endpoint from;
        error_code ec;
        const std::size_t n = co_await socket_.async_receive_from(asio::buffer(buf), from, no_throw(ec));
        // connection_refused does not end the loop; that receive is just skipped below. Any other
        // error, or a close, ends it.
        if (closed_ || (ec && ec != asio::error::connection_refused))
            break;
        // Datagrams are taken only from the client's address; the first one fixes the port too,
        // after which other ports from that address are ignored.
        if (ec || from.address() != clientAddress_ || (client_ && from != *client_))
            continue;
        client_ = from;
        const std::string_view datagram(buf.data(), n);
        auto header = parseSocksUdpHeader(datagram);
        if (!header)
            continue; // not a SOCKS5 UDP request, or a fragment
        RouteDecision d = rt_.router().route(header->host);
        const std::string target = authorityOf(header->host, header->port);
        // insert runs only under the cap, so each destination is logged once and at most 256 are.
        if (seen_.size() < kMaxLoggedDestinations && seen_.insert(target).second)
            rt_.log().info("[UDP] " + from.address().to_string() + ":" + std::to_string(from.port()) + " --> " +
                           target + " match " + d.rule + " using " + d.chain);
        if (d.outbound->kind == OutboundConfig::Kind::Reject)
            continue;
        auto relay = relayFor(*d.outbound);
        if (!relay)
            continue;
        if (onActivity_)
            onActivity_();
        const std::size_t payloadSize = n - header->size;
        rt_.addTraffic(payloadSize, 0);
        // Awaited, so the next datagram is read only after the relay's send returns; with Trojan
        // that first send includes connecting.
        co_await relay->send(header->host, header->port, std::string(datagram.substr(header->size)));
    }
}

} // namespace corvane::core
