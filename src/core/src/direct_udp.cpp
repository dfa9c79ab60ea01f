// Datagrams sent straight to their destination, one socket per address
// family, answers handed back with the address they came from.
#include "outbound_kinds.hpp"
#include "runtime.hpp"

namespace corvane::core {

namespace {

using udp = asio::ip::udp;
// 65536 bytes is at least the largest UDP payload without jumbograms, so one buffer holds any
// ordinary datagram whole.
constexpr std::size_t kMaxDatagram = 64 * 1024;

class DirectUdp : public DatagramRelay
{
public:
    explicit DirectUdp(Runtime& rt)
        : rt_(rt)
        , v4_(rt.io())
        , v6_(rt.io())
    {
    }

    void start(Receiver receiver) override { receiver_ = std::move(receiver); }

    task<void> send(std::string host, uint16_t port, std::string payload) override
    {
        error_code ec;
        auto eps = co_await resolve(rt_, host, port, ec);
        if (ec || closed_)
            co_return;
        // Only the first resolved address is used, and its family picks the socket; each socket is
        // opened on the first send to that family and then gets its own receive loop.
        const udp::endpoint to(eps.front().address(), port);
        udp::socket& s = to.address().is_v4() ? v4_ : v6_;
        if (!s.is_open()) {
            s.open(to.protocol(), ec);
            if (ec)
                co_return;
            // The loop holds a shared pointer to the relay, so the socket it reads outlives every
            // pending receive; it ends once close() sets closed_ and cancels the read.
            asio::co_spawn(rt_.io(), [self = shared_from_this(), this, &s]() { return receiveLoop(s); }, asio::detached);
        }
        co_await s.async_send_to(asio::buffer(payload), to, no_throw(ec));
    }

    void close() override
    {
        closed_ = true;
        error_code ec;
        v4_.close(ec);
        v6_.close(ec);
    }

private:
    task<void> receiveLoop(udp::socket& s)
    {
        std::string buf(kMaxDatagram, '\0');
        while (!closed_) {
            udp::endpoint from;
            error_code ec;
            const std::size_t n = co_await s.async_receive_from(asio::buffer(buf), from, no_throw(ec));
            // A refused connection is an error reported back from an earlier send and is skipped;
            // any other error or a close ends the loop.
            if (closed_ || (ec && ec != asio::error::connection_refused))
                break;
            if (!ec && receiver_)
                receiver_(from.address().to_string(), from.port(), std::string_view(buf.data(), n));
        }
    }

    Runtime& rt_;
    udp::socket v4_, v6_;
    Receiver receiver_;
    bool closed_ = false;
};

} // namespace

std::shared_ptr<DatagramRelay> makeDirectUdp(Runtime& rt)
{
    return std::make_shared<DirectUdp>(rt);
}

} // namespace corvane::core
