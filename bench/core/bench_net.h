// Loopback plumbing shared by the core's benchmarks: listeners, blocking
// reads and writes, the sink/answer/hold servers, SOCKS5 CONNECT.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Binds to loopback port 0 so the kernel picks a free port, then reads that port back with
// getsockname. The backlog of 4096 lets thousands of connections queue at once.
inline int listenLoopback(uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0)
        throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The port is only known to be free at the moment it is closed; another socket may take it before
// the caller binds.
inline uint16_t freePort()
{
    uint16_t p = 0;
    ::close(listenLoopback(p));
    return p;
}

// Returns -1 if the connection fails. TCP_NODELAY stops Nagle's algorithm from holding back the
// small handshake and one-byte writes that the latency benchmarks time.
inline int connectLoopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops until exactly n bytes have arrived; EOF or an error gives false, even after a partial
// read.
inline bool readN(int fd, char* buf, std::size_t n)
{
    for (std::size_t got = 0; got < n;) {
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

inline bool writeAll(int fd, const char* buf, std::size_t n)
{
    for (std::size_t off = 0; off < n;) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which would end the process.
        ssize_t r = ::send(fd, buf + off, n - off, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        off += static_cast<std::size_t>(r);
    }
    return true;
}

// Loopback servers on their own threads. Sink: reads until EOF, then writes
// the byte count as 8 bytes and closes. Answer: reads one byte, answers one
// byte and closes. Hold: reads until EOF (idle tunnels).
class Server
{
public:
    enum class Mode { Sink, Answer, Hold };
    // expectBytes: a sink answers once that many bytes came, for paths that
    // do not pass a half-close on (Shadowsocks servers close both ways).
    explicit Server(Mode mode, uint64_t expectBytes = 0)
        : mode_(mode)
        , expect_(expectBytes)
    {
        // The listener exists before the accept thread starts, so port() is valid as soon as the
        // constructor returns.
        fd_ = listenLoopback(port_);
        thread_ = std::thread([this] { loop(); });
    }
    ~Server()
    {
        // The accept loop sees stop_ within 50 ms, and idle workers within 100 ms. The accept
        // thread is joined first because only it appends to workers_, so the vector no longer
        // changes once it has ended.
        stop_ = true;
        thread_.join();
        for (auto& t : workers_)
            t.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    void loop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            // Answer connections are served inline on the accept thread, one at a time.
            if (mode_ == Mode::Answer) {
                char b;
                if (readN(c, &b, 1))
                    writeAll(c, &b, 1);
                ::close(c);
                continue;
            }
            // Sink and Hold connections each get their own worker thread, so many idle tunnels can
            // stay open at once.
            workers_.emplace_back([this, c] {
                std::vector<char> buf(256 * 1024);
                uint64_t total = 0;
                while (true) {
                    pollfd p{c, POLLIN, 0};
                    if (::poll(&p, 1, 100) <= 0) {
                        if (stop_)
                            break;
                        continue;
                    }
                    ssize_t r = ::recv(c, buf.data(), buf.size(), 0);
                    if (r <= 0)
                        break;
                    total += static_cast<uint64_t>(r);
                    // With expect_ at 0 the worker reads until EOF or stop; otherwise it stops
                    // once that many bytes have come.
                    if (expect_ && total >= expect_)
                        break;
                }
                // The total goes out as a raw 8-byte integer in host byte order.
                if (mode_ == Mode::Sink)
                    writeAll(c, reinterpret_cast<const char*>(&total), sizeof total);
                ::close(c);
            });
        }
    }
    Mode mode_;
    uint64_t expect_ = 0;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

// Tries 500 times, 10 ms apart, for about 5 s. Each successful probe opens and closes a real
// connection to the listener.
inline bool waitListening(uint16_t port)
{
    for (int i = 0; i < 500; ++i) {
        int fd = connectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling a start, bounded
    }
    return false;
}

inline bool socks5Connect(int fd, uint16_t port)
{
    // Greeting: version 5, one method, no authentication. The 2-byte choice is read but not
    // checked.
    const char hello[] = {5, 1, 0};
    char r[10];
    if (!writeAll(fd, hello, 3) || !readN(fd, r, 2))
        return false;
    const char req[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
    return writeAll(fd, req, sizeof req) && readN(fd, r, 10) && r[1] == 0;
}

} // namespace
