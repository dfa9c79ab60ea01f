// Trojan outbound: TLS to the server, then the hex SHA-224 of the password,
// the command and the destination; after that the stream is the
// destination's. Datagrams share one such connection per relay, framed as
// trojan_packet.hpp says.
#include "outbound_kinds.hpp"
#include "runtime.hpp"
#include "tls.hpp"
#include "trojan_packet.hpp"

#include <openssl/evp.h>

#include <deque>
#include <stdexcept>

namespace corvane::core {

namespace {

// Command bytes of the Trojan request: 1 opens a stream to the destination, 3 starts a datagram
// session.
constexpr uint8_t kConnect = 1;
constexpr uint8_t kUdpAssociate = 3;

// SHA-224 gives 28 bytes, written here as 56 lowercase hex characters; a failing digest throws,
// which surfaces from the outbound's constructor.
std::string passwordHash(const std::string& password)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(password.data(), password.size(), digest, &len, EVP_sha224(), nullptr) != 1)
        throw std::runtime_error("SHA-224 is not available");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string request(const std::string& hash, uint8_t command, const std::string& host, uint16_t port)
{
    // Hash, CRLF, command byte, SOCKS5 address with port, CRLF.
    return hash + "\r\n" + static_cast<char>(command) + socksAddress(host, port) + "\r\n";
}

// One datagram session over one TLS connection, opened on the first send; later sends queue behind
// the writer in progress, and a spawned loop decodes what the server sends back and hands each
// datagram to the receiver.
class TrojanUdp : public DatagramRelay
{
public:
    // ob_, tls_ and hash_ are references, so the TrojanOutbound and the configuration that made
    // the relay must outlive it.
    TrojanUdp(Runtime& rt, const OutboundConfig& ob, TlsClient& tls, const std::string& hash)
        : rt_(rt)
        , ob_(ob)
        , tls_(tls)
        , hash_(hash)
        , socket_(rt.io())
    {
    }

    // Answers decoded while receiver_ is empty are dropped, so start must come before the first
    // send.
    void start(Receiver receiver) override { receiver_ = std::move(receiver); }

    task<void> send(std::string host, uint16_t port, std::string payload) override
    {
        // Payloads over 65535 bytes cannot be framed, since the packet length field is two bytes,
        // so they are dropped silently, as is anything after close.
        if (payload.size() > 0xffff || closed_)
            co_return;
        queue_.push_back(trojanPacket(host, port, payload));
        // Only one coroutine writes at a time; while it is suspended connecting or writing, later
        // calls just enqueue, and its loop below sends those too.
        if (writing_)
            co_return; // the running writer takes it
        writing_ = true;
        error_code ec;
        // The connection is opened lazily; if the connect or handshake fails the whole relay
        // closes, dropping everything queued, and later sends return at once.
        if (!stream_) {
            ec = co_await connectTcp(rt_, ob_.server, ob_.port, socket_);
            std::string error;
            if (!ec && !closed_)
                stream_ = co_await tls_.connect(socket_, error);
            if (!stream_) {
                rt_.log().info("[UDP] trojan server " + authorityOf(ob_.server, ob_.port) + ": " +
                               (ec ? ec.message() : error));
                close();
                co_return;
            }
            // The request names a destination, but each packet carries its own.
            queue_.front() = request(hash_, kUdpAssociate, host, port) + queue_.front();
            // The loop holds a shared pointer to the relay, so the relay lives until the loop ends
            // on a read error or close.
            asio::co_spawn(rt_.io(), [self = shared_from_this(), this]() { return receiveLoop(); }, asio::detached);
        }
        while (!queue_.empty() && !closed_) {
            const std::string packet = std::move(queue_.front());
            queue_.pop_front();
            co_await stream_->writeAll(asio::buffer(packet), ec);
            if (ec) {
                close();
                break;
            }
        }
        writing_ = false;
    }

    void close() override
    {
        // Closing the socket cancels pending reads and writes on it, which ends the receive loop
        // and any writer.
        closed_ = true;
        queue_.clear();
        error_code ec;
        socket_.close(ec);
    }

private:
    task<void> receiveLoop()
    {
        std::string buf;
        char chunk[16 * 1024];
        while (!closed_) {
            error_code ec;
            const std::size_t n = co_await stream_->readSome(asio::buffer(chunk), ec);
            if (ec || closed_)
                break;
            // Bytes accumulate until whole packets are there, since TLS reads need not line up
            // with packets.
            buf.append(chunk, n);
            std::size_t at = 0;
            for (;;) {
                TrojanPacket p;
                const auto status = parseTrojanPacket(std::string_view(buf).substr(at), p);
                if (status == TrojanPacketStatus::NeedMore)
                    break;
                if (status == TrojanPacketStatus::Invalid) {
                    rt_.log().info("[UDP] trojan server " + ob_.tag + " sent a malformed datagram, relay closed");
                    close();
                    co_return;
                }
                // p.payload points into buf, so it is only valid during this call; the receiver
                // must copy what it keeps.
                if (receiver_)
                    receiver_(p.address.host, p.address.port, p.payload);
                at += p.size;
            }
            // Only complete packets are erased; a partial one stays at the front of buf for the
            // next read.
            buf.erase(0, at);
        }
    }

    Runtime& rt_;
    const OutboundConfig& ob_;
    TlsClient& tls_;
    const std::string& hash_;
    tcp::socket socket_;
    std::unique_ptr<TlsStream> stream_;
    std::deque<std::string> queue_;
    Receiver receiver_;
    bool writing_ = false;
    bool closed_ = false;
};

class TrojanOutbound : public Outbound
{
public:
    TrojanOutbound(Runtime& rt, const OutboundConfig& ob)
        : rt_(rt)
        , ob_(ob)
        , tls_(ob.tls, ob.server, ob.tag, rt.log())
        , hash_(passwordHash(ob.password))
    {
    }

    task<DialOutcome> dial(const std::string& host, uint16_t port, tcp::socket& socket) override
    {
        DialOutcome out;
        const std::string via = "trojan server " + authorityOf(ob_.server, ob_.port);
        // connectServer fills out on failure, so returning it unchanged passes that error on.
        if (!co_await connectServer(rt_, ob_, via, socket, out))
            co_return out;
        std::string error;
        auto stream = co_await tls_.connect(socket, error);
        if (!stream) {
            out.error = via + ": " + error;
            co_return out;
        }
        co_await finishDial(std::move(stream), request(hash_, kConnect, host, port), via, out);
        co_return out;
    }

    // Each call gives a new relay sharing this outbound's TLS client and hash; null when the
    // configuration turns datagrams off.
    std::shared_ptr<DatagramRelay> udp() override
    {
        if (!ob_.udp)
            return nullptr;
        return std::make_shared<TrojanUdp>(rt_, ob_, tls_, hash_);
    }

private:
    Runtime& rt_;
    const OutboundConfig& ob_;
    TlsClient tls_;
    std::string hash_;
};

} // namespace

std::unique_ptr<Outbound> makeTrojanOutbound(Runtime& rt, const OutboundConfig& ob)
{
    return std::make_unique<TrojanOutbound>(rt, ob);
}

} // namespace corvane::core
