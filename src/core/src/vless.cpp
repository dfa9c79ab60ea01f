// VLESS outbound, over plain TCP or TLS: a request header (version 0, the
// user id, no add-ons, the command and the destination) goes before the
// client's bytes; the server's answer starts with its own short header
// (version, add-on length, add-ons), which the stream takes off.
#include "outbound_kinds.hpp"
#include "runtime.hpp"
#include "tls.hpp"
#include "ws.hpp"

#include <cstring>

namespace corvane::core {

namespace {

constexpr uint8_t kTcp = 1;

std::string request(const std::string& uuid, const std::string& host, uint16_t port)
{
    std::string out(1, '\0'); // version
    out += uuid;
    out += '\0'; // no add-ons
    out += static_cast<char>(kTcp);
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xff);
    // VLESS numbers the address types 1 (IPv4), 2 (name), 3 (IPv6); the
    // SOCKS5 form numbers them 1, 3, 4 and otherwise matches.
    std::string addr = socksAddress(host, port);
    addr.resize(addr.size() - 2);
    addr[0] = addr[0] == 3 ? 2 : addr[0] == 4 ? 3 : 1;
    return out + addr;
}

class VlessStream : public Stream
{
public:
    explicit VlessStream(std::unique_ptr<Stream> inner)
        : inner_(std::move(inner))
    {
    }

    task<std::size_t> readSome(asio::mutable_buffer buf, error_code& ec) override
    {
        while (headerLeft_ != 0) {
            // Version and add-on length, then that many add-on bytes.
            char head[256];
            const std::size_t want = headerLeft_ < 0 ? 2 - std::size_t(-headerLeft_ - 1) : std::size_t(headerLeft_);
            const std::size_t n = co_await inner_->readSome(asio::buffer(head, std::min(want, sizeof head)), ec);
            if (ec)
                co_return 0;
            if (headerLeft_ < 0) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (headerLeft_ == -1) {
                        if (head[i] != 0) {
                            ec = asio::error::connection_aborted;
                            badHeader_ = true;
                            co_return 0;
                        }
                        headerLeft_ = -2;
                    } else {
                        headerLeft_ = uint8_t(head[i]);
                        answered_ = true;
                    }
                }
            } else {
                headerLeft_ -= static_cast<int>(n);
            }
        }
        co_return co_await inner_->readSome(buf, ec);
    }

    task<void> writeAll(asio::const_buffer buf, error_code& ec) override { co_await inner_->writeAll(buf, ec); }
    void shutdownSend() override { inner_->shutdownSend(); }

    std::string failureReason() const override
    {
        if (badHeader_)
            return "the VLESS server answered with an unknown version";
        if (!answered_)
            return "the VLESS server closed the connection without answering (unknown user id?)";
        return {};
    }

private:
    std::unique_ptr<Stream> inner_;
    // -1: the version byte is next, -2: the add-on length, >= 0: add-on
    // bytes still to skip (0: done).
    int headerLeft_ = -1;
    bool answered_ = false, badHeader_ = false;
};

class VlessOutbound : public Outbound
{
public:
    VlessOutbound(Runtime& rt, const OutboundConfig& ob)
        : rt_(rt)
        , ob_(ob)
    {
        if (ob.tls.enabled)
            tls_ = std::make_unique<TlsClient>(ob.tls, ob.server, ob.tag, rt.log());
    }

    task<DialOutcome> dial(const std::string& host, uint16_t port, tcp::socket& socket) override
    {
        DialOutcome out;
        const std::string via = "VLESS server " + authorityOf(ob_.server, ob_.port);
        if (!co_await connectServer(rt_, ob_, via, socket, out))
            co_return out;
        std::unique_ptr<Stream> inner;
        if (tls_) {
            std::string error;
            inner = co_await tls_->connect(socket, error);
            if (!inner) {
                out.error = via + ": " + error;
                co_return out;
            }
        } else {
            inner = std::make_unique<SocketStream>(socket);
        }
        if (ob_.ws.enabled) {
            std::string error;
            inner = co_await wsConnect(std::move(inner), ob_.ws, ob_.server, error);
            if (!inner) {
                out.error = via + ": " + error;
                co_return out;
            }
        }
        co_await finishDial(std::make_unique<VlessStream>(std::move(inner)), request(ob_.uuid, host, port), via, out);
        co_return out;
    }

private:
    Runtime& rt_;
    const OutboundConfig& ob_;
    std::unique_ptr<TlsClient> tls_;
};

} // namespace

std::unique_ptr<Outbound> makeVlessOutbound(Runtime& rt, const OutboundConfig& ob)
{
    return std::make_unique<VlessOutbound>(rt, ob);
}

} // namespace corvane::core
