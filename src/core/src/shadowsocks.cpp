// Shadowsocks (AEAD) outbound: the stream encrypts the destination address
// and the client's bytes into chunks and decrypts the server's; datagrams
// travel one sealed packet each way.
#include "aead.hpp"
#include "outbound_kinds.hpp"
#include "runtime.hpp"
#include "socks_address.hpp"

#include <cstring>

namespace corvane::core {

namespace {

// Ciphertext read size per socket read, 65536 bytes.
constexpr std::size_t kReadBuffer = 64 * 1024;
// How long the destination waits for the client's first bytes to travel
// with them; after that it goes alone (protocols where the server speaks
// first).
constexpr std::chrono::milliseconds kFirstPayloadWait{50};
// Receive buffer size, so the largest datagram fits whole.
constexpr std::size_t kMaxDatagram = 64 * 1024;

// The encrypted address (head_) is held until the first client write, which carries it in the same
// chunk. If readSome's 50 ms wait ends first, it is sent alone.
class ShadowsocksStream : public Stream
{
public:
    // flushDone_ expires at the largest time point, so a wait on it ends only through cancel().
    ShadowsocksStream(tcp::socket& socket, AeadMethod method, const std::string& masterKey, std::string head)
        : socket_(socket)
        , writer_(method, masterKey)
        , reader_(method, masterKey)
        , head_(std::move(head))
        , flushDone_(socket.get_executor(), asio::steady_timer::time_point::max())
    {
    }

    // Waits up to kFirstPayloadWait while the address is pending. writeAll cancels headWait_ when
    // it takes the address, which ends the wait early.
    task<std::size_t> readSome(asio::mutable_buffer buf, error_code& ec) override
    {
        if (!head_.empty()) {
            asio::steady_timer wait(socket_.get_executor(), kFirstPayloadWait);
            // Points at a local timer that lives only during the wait. It is cleared after, so
            // writeAll never cancels a dead timer.
            headWait_ = &wait;
            error_code ignored;
            co_await wait.async_wait(no_throw(ignored));
            headWait_ = nullptr;
            // Rechecked because writeAll may have sent the address during the wait.
            if (!head_.empty()) {
                // The client is waiting for the server: the destination goes
                // alone, and writes that come meanwhile wait their turn.
                std::string alone;
                writer_.write(head_, alone);
                head_.clear();
                // A writeAll arriving now waits on flushDone_ until this write ends, so the two
                // chunks cannot interleave on the socket.
                flushing_ = true;
                co_await asio::async_write(socket_, asio::buffer(alone), no_throw(ec));
                flushing_ = false;
                flushDone_.cancel();
                if (ec)
                    co_return 0;
            }
        }
        // A read may hold only part of a chunk, giving no plaintext, so reading repeats until some
        // is available.
        while (reader_.available().empty()) {
            if (!in_)
                in_ = std::make_unique<char[]>(kReadBuffer);
            const std::size_t n = co_await socket_.async_read_some(asio::buffer(in_.get(), kReadBuffer), no_throw(ec));
            if (ec)
                co_return 0;
            // A failed feed ends the stream with connection_aborted; failureReason() then explains
            // it through reader_.broken().
            if (!reader_.feed(std::string_view(in_.get(), n))) {
                ec = asio::error::connection_aborted;
                co_return 0;
            }
        }
        co_return takeInto(reader_, buf);
    }

    task<void> writeAll(asio::const_buffer buf, error_code& ec) override
    {
        if (flushing_) {
            // Woken by the cancel once the destination has gone out.
            error_code ignored;
            co_await flushDone_.async_wait(no_throw(ignored));
        }
        out_.clear();
        if (!head_.empty()) {
            // The destination and the first bytes in one chunk, as one segment.
            std::string first = std::move(head_);
            // A moved-from string is left valid but unspecified, so it is cleared explicitly.
            head_.clear();
            if (headWait_)
                headWait_->cancel();
            first.append(static_cast<const char*>(buf.data()), buf.size());
            writer_.write(first, out_);
        } else {
            writer_.write(std::string_view(static_cast<const char*>(buf.data()), buf.size()), out_);
        }
        co_await asio::async_write(socket_, asio::buffer(out_), no_throw(ec));
    }

    // Shuts only the send side, so the server's reply can still be read.
    void shutdownSend() override
    {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Returns "" when nothing about the server is to blame. An authentication failure takes
    // precedence over silence.
    std::string failureReason() const override
    {
        if (reader_.broken())
            return "the shadowsocks server's answer failed authentication (wrong password or method?)";
        if (!reader_.sawAnyChunk())
            return "the shadowsocks server closed the connection without answering (wrong password or method, or the "
                   "destination is out of its reach)";
        return {};
    }

private:
    tcp::socket& socket_;
    AeadChunkWriter writer_;
    AeadChunkReader reader_;
    std::unique_ptr<char[]> in_;
    std::string out_;
    std::string head_; // the destination, until it is sent
    asio::steady_timer* headWait_ = nullptr;
    asio::steady_timer flushDone_;
    bool flushing_ = false;
};

// The socket opens on the first send, after the server is resolved. That send also starts the
// receive loop, once.
class ShadowsocksUdp : public DatagramRelay
{
public:
    ShadowsocksUdp(Runtime& rt, const OutboundConfig& ob, AeadMethod method, const std::string& masterKey)
        : rt_(rt)
        , ob_(ob)
        , method_(method)
        , masterKey_(masterKey)
        , socket_(rt.io())
    {
    }

    void start(Receiver receiver) override { receiver_ = std::move(receiver); }

    task<void> send(std::string host, uint16_t port, std::string payload) override
    {
        error_code ec;
        if (!server_) {
            // closed_ is checked because close() may run during the lookup. The first resolved
            // endpoint is used.
            auto eps = co_await resolve(rt_, ob_.server, ob_.port, ec);
            if (ec || closed_) {
                rt_.log().info("[UDP] cannot reach shadowsocks server " + authorityOf(ob_.server, ob_.port) + ": " +
                               ec.message());
                co_return;
            }
            server_ = asio::ip::udp::endpoint(eps.front().address(), eps.front().port());
            socket_.open(server_->protocol(), ec);
            if (ec)
                co_return;
            // The coroutine holds a shared_ptr to the relay so it stays alive until the loop ends.
            // close() ends the loop by closing the socket.
            asio::co_spawn(rt_.io(), [self = shared_from_this(), this]() { return receiveLoop(); }, asio::detached);
        }
        // Each datagram carries the SOCKS-form destination followed by the payload, sealed as one
        // packet.
        const std::string packet = aeadSealPacket(method_, masterKey_, socksAddress(host, port) + payload);
        co_await socket_.async_send_to(asio::buffer(packet), *server_, no_throw(ec));
    }

    void close() override
    {
        closed_ = true;
        error_code ec;
        socket_.close(ec);
    }

private:
    task<void> receiveLoop()
    {
        std::string buf(kMaxDatagram, '\0');
        while (!closed_) {
            asio::ip::udp::endpoint from;
            error_code ec;
            const std::size_t n = co_await socket_.async_receive_from(asio::buffer(buf), from, no_throw(ec));
            if (ec || closed_)
                break;
            // The whole endpoint must match, address and port.
            if (from != *server_)
                continue; // only the server may answer
            auto plain = aeadOpenPacket(method_, masterKey_, std::string_view(buf.data(), n));
            if (!plain) {
                rt_.log().info("[UDP] a packet from shadowsocks server " + ob_.tag +
                               " failed authentication (wrong password or method?), dropped");
                continue;
            }
            auto addr = parseSocksAddress(*plain);
            if (!addr) {
                rt_.log().info("[UDP] a packet from shadowsocks server " + ob_.tag + " has no valid address, dropped");
                continue;
            }
            if (receiver_)
                receiver_(addr->host, addr->port, std::string_view(*plain).substr(addr->size));
        }
    }

    Runtime& rt_;
    const OutboundConfig& ob_;
    AeadMethod method_;
    std::string masterKey_;
    asio::ip::udp::socket socket_;
    std::optional<asio::ip::udp::endpoint> server_;
    Receiver receiver_;
    bool closed_ = false;
};

class ShadowsocksOutbound : public Outbound
{
public:
    // method_ is declared before masterKey_, so it is set first and can size the key. The key is
    // derived once and shared by every stream and relay of this outbound.
    ShadowsocksOutbound(Runtime& rt, const OutboundConfig& ob)
        : rt_(rt)
        , ob_(ob)
        , method_(aeadMethodByName(ob.cipher).value().method)
        , masterKey_(aeadMasterKey(ob.password, aeadKeySize(method_)))
    {
    }

    task<DialOutcome> dial(const std::string& host, uint16_t port, tcp::socket& socket) override
    {
        DialOutcome out;
        const std::string via = "shadowsocks server " + authorityOf(ob_.server, ob_.port);
        // On failure, connectServer leaves the reason in out.
        if (!co_await connectServer(rt_, ob_, via, socket, out))
            co_return out;
        // The destination waits inside the stream for the client's first bytes.
        out.stream = std::make_unique<ShadowsocksStream>(socket, method_, masterKey_, socksAddress(host, port));
        co_return out;
    }

    std::shared_ptr<DatagramRelay> udp() override
    {
        // nullptr when the configuration leaves UDP off.
        if (!ob_.udp)
            return nullptr;
        return std::make_shared<ShadowsocksUdp>(rt_, ob_, method_, masterKey_);
    }

private:
    Runtime& rt_;
    const OutboundConfig& ob_;
    AeadMethod method_;
    std::string masterKey_;
};

} // namespace

std::unique_ptr<Outbound> makeShadowsocksOutbound(Runtime& rt, const OutboundConfig& ob)
{
    return std::make_unique<ShadowsocksOutbound>(rt, ob);
}

} // namespace corvane::core
