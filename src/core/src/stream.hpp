// A byte stream to the remote side of a proxied connection, whatever
// protocol and transport carry it. The session relays through this one
// interface; only a plain socket offers the kernel fast path (rawSocket()).
#pragma once

#include "net.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace corvane::core {

class Stream
{
public:
    virtual ~Stream() = default;
    // Reads at least one byte into `buf`; 0 with `ec` set at the end or on a
    // failure.
    virtual task<std::size_t> readSome(asio::mutable_buffer buf, error_code& ec) = 0;
    virtual task<void> writeAll(asio::const_buffer buf, error_code& ec) = 0;
    // Ends the sending direction where the protocol can say so; protocols
    // that cannot keep the stream open until the other direction ends.
    virtual void shutdownSend() {}
    // The plain socket underneath when nothing is added on top of it.
    virtual tcp::socket* rawSocket() { return nullptr; }
    // Why the stream broke, in protocol terms ("" when nothing to add).
    virtual std::string failureReason() const { return {}; }
};

// Hands decoded bytes from a protocol's reader (available() / take()) to a
// read.
template <class Reader>
std::size_t takeInto(Reader& reader, asio::mutable_buffer buf)
{
    const auto avail = reader.available();
    const std::size_t n = std::min(avail.size(), buf.size());
    std::memcpy(buf.data(), avail.data(), n);
    reader.take(n);
    return n;
}

// The socket itself: direct connections and the plain proxies after their
// handshake.
class SocketStream : public Stream
{
public:
    explicit SocketStream(tcp::socket& socket)
        : socket_(socket)
    {
    }
    task<std::size_t> readSome(asio::mutable_buffer buf, error_code& ec) override
    {
        co_return co_await socket_.async_read_some(buf, no_throw(ec));
    }
    task<void> writeAll(asio::const_buffer buf, error_code& ec) override
    {
        co_await asio::async_write(socket_, buf, no_throw(ec));
    }
    void shutdownSend() override
    {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }
    tcp::socket* rawSocket() override { return &socket_; }

private:
    tcp::socket& socket_;
};

} // namespace corvane::core
