/*
 * Helpers that every outbound shares. A host is resolved through the configuration's hosts map
 * first, then taken as a literal address, or else looked up by the system on a detached thread. A
 * TCP socket is then connected to the first endpoint that answers, and connect errors are mapped
 * to SOCKS5 reply codes. A protocol's dial calls connectServer, runs its own handshake, then
 * finishDial. makeOutbound picks the factory for an outbound kind.
 */
#include "outbound.hpp"

#include "outbound_kinds.hpp"
#include "runtime.hpp"

#include <netdb.h>

#include <atomic>
#include <thread>

namespace corvane::core {

// Connect failures as SOCKS5 replies: 5 connection refused, 4 host unreachable or unknown, 3
// network unreachable, 1 general failure for anything else.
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
    // The timer is set never to expire; only the lookup thread's cancel, posted to the loop, wakes
    // this coroutine. shared and timer are shared pointers, so the thread can still use them
    // whatever this coroutine does.
    auto timer = std::make_shared<asio::steady_timer>(rt.io(), asio::steady_timer::time_point::max());
    ++inFlight;
    std::thread([gate = rt.gate(), shared, timer, host, port, executor = rt.io().get_executor()] {
        struct Done
        {
            // Decrements the count on every way out of the thread, a dropped answer included.
            ~Done() { --inFlight; }
        } done;
        addrinfo hints{};
        // SOCK_STREAM gives one entry per address instead of one per socket type.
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
                    // ntohl because address_v4 takes the address in host byte order.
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
        // Under the gate's lock the loop cannot go away between the check and the post; once the
        // gate is closed the answer is dropped.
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
    // A lookup that succeeded but gave no IPv4 or IPv6 address is reported as host not found.
    if (!ec && shared->endpoints.empty())
        ec = asio::error::host_not_found;
    co_return std::move(shared->endpoints);
}

task<std::vector<tcp::endpoint>> resolve(Runtime& rt, const std::string& host, uint16_t port, error_code& ec)
{
    std::string target = host;
    // A hosts entry replaces the name before anything else; its value may be a literal address or
    // another name to look up.
    if (auto it = rt.config().hosts.find(host); it != rt.config().hosts.end())
        target = it->second;
    ec = {};
    auto literal = asio::ip::make_address(target, ec);
    if (!ec)
        co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
    co_return co_await lookup(rt, target, port, ec);
}

task<error_code> connectTcp(Runtime& rt, const std::string& host, uint16_t port, tcp::socket& socket)
{
    error_code ec;
    std::vector<tcp::endpoint> endpoints = co_await resolve(rt, host, port, ec);
    if (ec)
        co_return ec;
    for (const auto& ep : endpoints) {
        // The socket is closed before each attempt so that async_connect opens it again for the
        // family of that endpoint.
        if (socket.is_open()) {
            error_code ignored;
            socket.close(ignored);
        }
        co_await socket.async_connect(ep, no_throw(ec));
        if (!ec) {
            // A failure to set no_delay is discarded, and the connection still counts as made.
            socket.set_option(tcp::no_delay(true), ec);
            co_return error_code{};
        }
        // operation_aborted means the caller closed the socket to give up the dial, so the
        // remaining endpoints are not tried.
        if (ec == asio::error::operation_aborted)
            break;
    }
    co_return ec;
}

std::string authorityOf(const std::string& host, uint16_t port)
{
    // Any colon marks an IPv6 literal, which needs brackets, e.g. ("::1", 80) gives "[::1]:80".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

task<bool> connectServer(Runtime& rt, const OutboundConfig& ob, const std::string& via, tcp::socket& socket,
                         DialOutcome& out)
{
    const error_code ec = co_await connectTcp(rt, ob.server, ob.port, socket);
    if (!ec)
        co_return true;
    out.error = "cannot connect to " + via + ": " + ec.message();
    out.socksReply = socksReplyFor(ec);
    co_return false;
}

task<void> finishDial(std::unique_ptr<Stream> stream, const std::string& request, const std::string& via,
                      DialOutcome& out)
{
    error_code ec;
    co_await stream->writeAll(asio::buffer(request), ec);
    if (ec)
        out.error = via + ": " + ec.message();
    else
        out.stream = std::move(stream);
}

std::unique_ptr<Outbound> makeOutbound(Runtime& rt, const OutboundConfig& ob)
{
    switch (ob.kind) {
    case OutboundConfig::Kind::Socks5:
        return makeSocks5Outbound(rt, ob);
    case OutboundConfig::Kind::Http:
        return makeHttpOutbound(rt, ob);
    case OutboundConfig::Kind::Shadowsocks:
        return makeShadowsocksOutbound(rt, ob);
    case OutboundConfig::Kind::Trojan:
        return makeTrojanOutbound(rt, ob);
    case OutboundConfig::Kind::Vless:
        return makeVlessOutbound(rt, ob);
    case OutboundConfig::Kind::Direct:
    case OutboundConfig::Kind::Reject:
    case OutboundConfig::Kind::Select:
        break;
    }
    // Direct, and Reject and Select as well, end here with a direct outbound.
    return makeDirectOutbound(rt);
}

} // namespace corvane::core
