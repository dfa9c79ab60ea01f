#include "outbound.hpp"

#include "runtime.hpp"
#include "util.hpp"

#include <netdb.h>

#include <atomic>
#include <thread>

namespace corvane::core {

namespace {

uint8_t socksReplyFor(const error_code& ec)
{
    if (ec == asio::error::connection_refused)
        return 5;
    if (ec == asio::error::host_unreachable || ec == asio::error::host_not_found ||
        ec == asio::error::host_not_found_try_again)
        return 4;
    if (ec == asio::error::network_unreachable)
        return 3;
    return 1;
}

// Name lookup on a short-lived thread of its own, so that a slow lookup never
// holds up a stop: the answer is dropped when the loop is already gone.
task<std::vector<tcp::endpoint>> lookup(Runtime& rt, const std::string& host, uint16_t port, error_code& ec)
{
    struct Shared
    {
        std::vector<tcp::endpoint> endpoints;
        error_code ec;
    };
    // Lookups run on threads of their own; a flood of names must not become
    // a flood of threads.
    static std::atomic<int> inFlight{0};
    if (inFlight.load() >= 64) {
        ec = asio::error::no_buffer_space;
        co_return std::vector<tcp::endpoint>{};
    }
    auto shared = std::make_shared<Shared>();
    auto timer = std::make_shared<asio::steady_timer>(rt.io(), asio::steady_timer::time_point::max());
    ++inFlight;
    std::thread([gate = rt.gate(), shared, timer, host, port, executor = rt.io().get_executor()] {
        struct Done
        {
            ~Done() { --inFlight; }
        } done;
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        std::vector<tcp::endpoint> eps;
        error_code ec;
        if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0 || !res) {
            ec = asio::error::host_not_found;
        } else {
            for (auto* ai = res; ai; ai = ai->ai_next) {
                if (ai->ai_family == AF_INET) {
                    auto* sa = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
                    eps.emplace_back(asio::ip::address_v4(ntohl(sa->sin_addr.s_addr)), port);
                } else if (ai->ai_family == AF_INET6) {
                    auto* sa = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
                    asio::ip::address_v6::bytes_type b;
                    std::copy(std::begin(sa->sin6_addr.s6_addr), std::end(sa->sin6_addr.s6_addr), b.begin());
                    eps.emplace_back(asio::ip::address_v6(b, sa->sin6_scope_id), port);
                }
            }
            ::freeaddrinfo(res);
        }
        std::lock_guard lock(gate->mutex);
        if (!gate->open)
            return;
        asio::post(executor, [shared, timer, eps = std::move(eps), ec]() mutable {
            shared->endpoints = std::move(eps);
            shared->ec = ec;
            timer->cancel();
        });
    }).detach();
    error_code waitEc;
    co_await timer->async_wait(no_throw(waitEc));
    ec = shared->ec;
    if (!ec && shared->endpoints.empty())
        ec = asio::error::host_not_found;
    co_return std::move(shared->endpoints);
}

task<error_code> connectTcp(Runtime& rt, const std::string& host, uint16_t port, tcp::socket& socket)
{
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
    std::string target = host;
    if (auto it = rt.config().hosts.find(host); it != rt.config().hosts.end())
        target = it->second;
    auto literal = asio::ip::make_address(target, ec);
    if (!ec)
        endpoints.emplace_back(literal, port);
    else
        endpoints = co_await lookup(rt, target, port, ec);
    if (ec)
        co_return ec;
    for (const auto& ep : endpoints) {
        if (socket.is_open()) {
            error_code ignored;
            socket.close(ignored);
        }
        co_await socket.async_connect(ep, no_throw(ec));
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            co_return error_code{};
        }
        if (ec == asio::error::operation_aborted)
            break;
    }
    co_return ec;
}

std::string authorityOf(const std::string& host, uint16_t port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

task<DialOutcome> socks5Handshake(const OutboundConfig& ob, const std::string& host, uint16_t port, tcp::socket& s)
{
    DialOutcome out;
    error_code ec;
    const std::string via = "upstream SOCKS5 proxy \"" + ob.tag + "\"";
    std::string hello = ob.auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    co_await asio::async_write(s, asio::buffer(hello), no_throw(ec));
    uint8_t reply[4];
    if (!ec)
        co_await asio::async_read(s, asio::buffer(reply, 2), no_throw(ec));
    if (ec) {
        out.error = via + ": " + ec.message();
        co_return out;
    }
    if (reply[0] != 5 || (reply[1] != 0 && !(reply[1] == 2 && ob.auth))) {
        out.error = via + " accepts none of our authentication methods";
        co_return out;
    }
    if (reply[1] == 2) {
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
            out.socksReply = 2;
            co_return out;
        }
    }
    std::string req("\x05\x01\x00", 3);
    error_code parseEc;
    auto addr = asio::ip::make_address(host, parseEc);
    if (!parseEc && addr.is_v4()) {
        req += '\x01';
        auto b = addr.to_v4().to_bytes();
        req.append(b.begin(), b.end());
    } else if (!parseEc) {
        req += '\x04';
        auto b = addr.to_v6().to_bytes();
        req.append(b.begin(), b.end());
    } else {
        req += '\x03';
        req += static_cast<char>(host.size()); // host names are at most 255 bytes
        req += host;
    }
    req += static_cast<char>(port >> 8);
    req += static_cast<char>(port & 0xff);
    co_await asio::async_write(s, asio::buffer(req), no_throw(ec));
    if (!ec)
        co_await asio::async_read(s, asio::buffer(reply, 4), no_throw(ec));
    if (ec) {
        out.error = via + ": " + ec.message();
        co_return out;
    }
    if (reply[1] != 0) {
        out.error = via + " could not reach " + authorityOf(host, port) + " (reply " + std::to_string(reply[1]) + ")";
        out.socksReply = reply[1];
        co_return out;
    }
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
        out.socksReply = status == 407 || status == 403 ? 2 : 5;
        co_return out;
    }
    out.leftover = in.substr(n);
    co_return out;
}

} // namespace

task<DialOutcome> dial(Runtime& rt, const OutboundConfig& ob, const std::string& host, uint16_t port,
                       tcp::socket& socket)
{
    DialOutcome out;
    const bool direct = ob.kind == OutboundConfig::Kind::Direct;
    const std::string& server = direct ? host : ob.server;
    const uint16_t serverPort = direct ? port : ob.port;
    error_code ec = co_await connectTcp(rt, server, serverPort, socket);
    if (ec) {
        out.error = "cannot connect to " + authorityOf(server, serverPort) + ": " + ec.message();
        out.socksReply = socksReplyFor(ec);
        co_return out;
    }
    if (ob.kind == OutboundConfig::Kind::Socks5)
        co_return co_await socks5Handshake(ob, host, port, socket);
    if (ob.kind == OutboundConfig::Kind::Http)
        co_return co_await httpConnectHandshake(ob, host, port, socket);
    co_return out;
}

} // namespace corvane::core
