// The plain outbounds: direct, an upstream SOCKS5 proxy and an upstream HTTP
// CONNECT proxy. Their streams are the socket itself, so the relay keeps its
// kernel fast path.
#include "outbound.hpp"
#include "outbound_kinds.hpp"
#include "runtime.hpp"
#include "util.hpp"

namespace corvane::core {

namespace {

// Client side of SOCKS5 on a connected socket: method choice, the optional user name and password
// step, CONNECT, then the bound address is read and dropped. out.stream stays empty here; dial
// attaches it when error is empty.
task<DialOutcome> socks5Handshake(const OutboundConfig& ob, const std::string& host, uint16_t port, tcp::socket& s)
{
    DialOutcome out;
    error_code ec;
    const std::string via = "upstream SOCKS5 proxy \"" + ob.tag + "\"";
    // With credentials, both no authentication (0) and user name/password (2) are offered; without
    // them only method 0.
    std::string hello = ob.auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    co_await asio::async_write(s, asio::buffer(hello), no_throw(ec));
    uint8_t reply[4];
    if (!ec)
        co_await asio::async_read(s, asio::buffer(reply, 2), no_throw(ec));
    if (ec) {
        out.error = via + ": " + ec.message();
        co_return out;
    }
    // Method 0 is always accepted and method 2 only when credentials were configured; 0xFF,
    // meaning no acceptable method, and any other choice fail.
    if (reply[0] != 5 || (reply[1] != 0 && !(reply[1] == 2 && ob.auth))) {
        out.error = via + " accepts none of our authentication methods";
        co_return out;
    }
    if (reply[1] == 2) {
        // Subnegotiation version 1: each field is preceded by its length in one byte.
        std::string auth("\x01", 1);
        auth += static_cast<char>(ob.auth->username.size());
        auth += ob.auth->username;
        auth += static_cast<char>(ob.auth->password.size());
        auth += ob.auth->password;
        co_await asio::async_write(s, asio::buffer(auth), no_throw(ec));
        if (!ec)
            co_await asio::async_read(s, asio::buffer(reply, 2), no_throw(ec));
        if (ec || reply[1] != 0) {
            out.error = via + " refused the user name or password";
            // Reply 2 is SOCKS5 "connection not allowed", which the inbound passes on to its
            // client.
            out.socksReply = 2;
            co_return out;
        }
    }
    std::string req("\x05\x01\x00", 3);
    req += socksAddress(host, port);
    co_await asio::async_write(s, asio::buffer(req), no_throw(ec));
    if (!ec)
        co_await asio::async_read(s, asio::buffer(reply, 4), no_throw(ec));
    if (ec) {
        out.error = via + ": " + ec.message();
        co_return out;
    }
    if (reply[1] != 0) {
        out.error = via + " could not reach " + authorityOf(host, port) + " (reply " + std::to_string(reply[1]) + ")";
        // The upstream's own reply code goes to the inbound client unchanged.
        out.socksReply = reply[1];
        co_return out;
    }
    // The bound address must be consumed so that it does not reach the relayed data: IPv4 is 4+2
    // bytes, IPv6 16+2, a domain its length byte and then length+2, e.g. a 9-byte name means 11
    // more bytes; skip holds the largest, 255+2.
    std::size_t rest = reply[3] == 1 ? 4 + 2 : reply[3] == 4 ? 16 + 2 : 0;
    if (reply[3] == 3) {
        uint8_t len = 0;
        co_await asio::async_read(s, asio::buffer(&len, 1), no_throw(ec));
        rest = std::size_t(len) + 2;
    }
    char skip[260];
    if (!ec && rest > 0)
        co_await asio::async_read(s, asio::buffer(skip, rest), no_throw(ec));
    if (ec)
        out.error = via + ": " + ec.message();
    co_return out;
}

task<DialOutcome> httpConnectHandshake(const OutboundConfig& ob, const std::string& host, uint16_t port, tcp::socket& s)
{
    DialOutcome out;
    error_code ec;
    const std::string via = "upstream HTTP proxy \"" + ob.tag + "\"";
    const std::string authority = authorityOf(host, port);
    std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (ob.auth)
        req += "Proxy-Authorization: Basic " + base64Encode(ob.auth->username + ":" + ob.auth->password) + "\r\n";
    req += "\r\n";
    co_await asio::async_write(s, asio::buffer(req), no_throw(ec));
    std::string in;
    std::size_t n = 0;
    if (!ec)
        n = co_await asio::async_read_until(s, asio::dynamic_buffer(in, 16 * 1024), "\r\n\r\n", no_throw(ec));
    if (ec) {
        out.error = via + ": " + (ec == asio::error::not_found ? std::string("answer too long") : ec.message());
        co_return out;
    }
    const auto lineEnd = in.find("\r\n");
    const std::string statusLine = in.substr(0, lineEnd);
    int status = 0;
    if (statusLine.rfind("HTTP/1.", 0) == 0 && statusLine.size() >= 12)
        status = std::atoi(statusLine.c_str() + 9);
    if (status < 200 || status > 299) {
        out.error = via + (status == 407 ? " refused the user name or password (407)"
                                         : " answered \"" + statusLine.substr(0, 80) + "\"");
        // 407 and 403 map to SOCKS reply 2 (not allowed), any other non-2xx to 5 (refused).
        out.socksReply = status == 407 || status == 403 ? 2 : 5;
        co_return out;
    }
    // Bytes after the header block may already come from the destination; they belong to the
    // tunnel and go back as leftover.
    out.leftover = in.substr(n);
    co_return out;
}


// Connects to the proxy server (or, direct, to the destination) and runs the
// handshake, if any.
class PlainOutbound : public Outbound
{
public:
    PlainOutbound(Runtime& rt, const OutboundConfig* ob)
        : rt_(rt)
        , ob_(ob)
    {
    }

    task<DialOutcome> dial(const std::string& host, uint16_t port, tcp::socket& socket) override
    {
        DialOutcome out;
        // Direct connects to the destination itself; a proxy kind connects to its server and then
        // asks it for host:port.
        const std::string& server = ob_ ? ob_->server : host;
        const uint16_t serverPort = ob_ ? ob_->port : port;
        error_code ec = co_await connectTcp(rt_, server, serverPort, socket);
        if (ec) {
            out.error = "cannot connect to " + authorityOf(server, serverPort) + ": " + ec.message();
            out.socksReply = socksReplyFor(ec);
            co_return out;
        }
        if (ob_ && ob_->kind == OutboundConfig::Kind::Socks5)
            out = co_await socks5Handshake(*ob_, host, port, socket);
        else if (ob_ && ob_->kind == OutboundConfig::Kind::Http)
            out = co_await httpConnectHandshake(*ob_, host, port, socket);
        if (out.error.empty())
            out.stream = std::make_unique<SocketStream>(socket);
        co_return out;
    }

    // Only direct carries datagrams; the proxy kinds here return null.
    std::shared_ptr<DatagramRelay> udp() override { return ob_ ? nullptr : makeDirectUdp(rt_); }

private:
    Runtime& rt_;
    const OutboundConfig* ob_; // null: direct
};

} // namespace

std::unique_ptr<Outbound> makeDirectOutbound(Runtime& rt)
{
    return std::make_unique<PlainOutbound>(rt, nullptr);
}

std::unique_ptr<Outbound> makeSocks5Outbound(Runtime& rt, const OutboundConfig& ob)
{
    return std::make_unique<PlainOutbound>(rt, &ob);
}

std::unique_ptr<Outbound> makeHttpOutbound(Runtime& rt, const OutboundConfig& ob)
{
    return std::make_unique<PlainOutbound>(rt, &ob);
}

} // namespace corvane::core
