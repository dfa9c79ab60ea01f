// Shared pieces of the core's component tests: loading the library, running
// clash_start on a thread, free loopback ports, a small origin HTTP server
// and blocking clients (HTTP, HTTP through the proxy, SOCKS5) that always
// give up after a deadline.
#pragma once

#include "free_port.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace coretest {

using ::freePort;

// Polls `cond` until it holds or `ms` pass; processes events meanwhile.
inline bool waitUntil(const std::function<bool()>& cond, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    // The deadline is checked only after cond() fails, so a condition that already holds returns
    // true even with ms of 0; qWait keeps the Qt event loop running, so signal-driven state such
    // as socket states and received messages can change between polls.
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Entry points resolved from the core's shared library; CoreRun calls all three, so none may be
// null, which load() reports.
struct CoreLibrary
{
    using StartFn = char* (*)(const char*, const char*, const char*, int32_t);
    using ShutdownFn = int32_t (*)();
    using FreeFn = void (*)(char*);
    void* handle = nullptr;
    StartFn start = nullptr;
    ShutdownFn shutdown = nullptr;
    FreeFn freeString = nullptr;

    bool load()
    {
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than on the first call; RTLD_LOCAL keeps the library's symbols out of the global scope.
        handle = dlopen(CORVANE_BIN_DIR "/libclash_ffi.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        start = reinterpret_cast<StartFn>(dlsym(handle, "clash_start"));
        shutdown = reinterpret_cast<ShutdownFn>(dlsym(handle, "clash_shutdown"));
        freeString = reinterpret_cast<FreeFn>(dlsym(handle, "clash_free_string"));
        // Pointers that were found stay set even when another lookup fails; dlerror then describes
        // the last failure.
        return start && shutdown && freeString;
    }
};

// One clash_start call on its own thread.
class CoreRun
{
public:
    // Config and log path are stored before the thread starts, because the thread reads them
    // through this; nullConfig passes a null config pointer whatever config holds, and an empty
    // log path is passed as null.
    CoreRun(CoreLibrary& lib, QByteArray config, QByteArray logPath = {}, bool nullConfig = false)
        : lib_(lib)
        , config_(std::move(config))
        , log_(std::move(logPath))
    {
        thread_ = std::thread([this, nullConfig] {
            // clash_start blocks until the core ends, by failure or by a stop, so this thread
            // lives as long as the core runs.
            char* r = lib_.start(nullConfig ? nullptr : config_.constData(),
                                 log_.isEmpty() ? nullptr : log_.constData(), nullptr, 1);
            // Results are written under the mutex and done_ is set last, so a waiter woken through
            // cv_ sees isNull_ and text_ complete.
            std::lock_guard lock(mutex_);
            isNull_ = r == nullptr;
            if (r) {
                text_ = QString::fromUtf8(r);
                // The returned text is copied into text_ first, then given back to the library's
                // own release function.
                lib_.freeString(r);
            }
            done_ = true;
            cv_.notify_all();
        });
    }
    // Waits 5 s, then asks the core to stop and waits 5 s more; the thread is joined only once it
    // has finished, because joining a clash_start that never returns would hang the whole test
    // binary.
    ~CoreRun()
    {
        if (!waitDone(5000)) {
            lib_.shutdown();
            waitDone(5000);
        }
        if (done_)
            thread_.join();
        else
            thread_.detach(); // the test has already failed; do not hang it
    }
    // Returns false on timeout; the predicate absorbs spurious wakeups and returns at once when
    // done_ is already true.
    bool waitDone(int ms)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
    }
    bool done()
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // isNull and text read without the mutex, so call them only after waitDone or done has
    // returned true.
    bool isNull() const { return isNull_; }
    QString text() const { return text_; }

private:
    CoreLibrary& lib_;
    QByteArray config_, log_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false, isNull_ = false;
    QString text_;
};

struct HttpAnswer
{
    // Stays 0 when nothing connected, the deadline passed with nothing usable, or the text did not
    // start with an HTTP/1 status line.
    int status = 0; // 0: no answer
    QByteArray headers;
    QByteArray body;
};

// Reads until the peer closes (or the deadline), then splits the answer.
inline HttpAnswer readAnswer(QTcpSocket& s, int ms)
{
    QByteArray all;
    QDeadlineTimer deadline(ms);
    // Reading ends only when the peer leaves the connected state or the deadline passes, so the
    // answer is complete only from servers that close after answering, as the Connection: close
    // requests below ask.
    while (!deadline.hasExpired()) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(50)) {
            if (s.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        all += s.readAll();
    }
    // Picks up bytes still buffered when the loop ended on a state change or on the deadline.
    all += s.readAll();
    HttpAnswer a;
    const int end = all.indexOf("\r\n\r\n");
    if (!all.startsWith("HTTP/1.") || end < 0)
        return a;
    // The status digits sit at offset 9: in "HTTP/1.1 200 OK" bytes 9 to 11 are "200".
    a.status = all.mid(9, 3).toInt();
    // Headers exclude the blank line; the body is everything after it, taken as is, without
    // chunked decoding.
    a.headers = all.left(end);
    a.body = all.mid(end + 4);
    return a;
}

inline bool connectTo(QTcpSocket& s, quint16 port, int ms = 2000)
{
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(ms);
}

// A request with "Connection: close" written to `port` (the controller, an
// origin, or a proxy when `target` is an absolute URI).
inline HttpAnswer httpRequest(quint16 port, const QByteArray& method, const QByteArray& target,
                              const QByteArray& extraHeaders = {}, const QByteArray& body = {}, int ms = 5000)
{
    QTcpSocket s;
    if (!connectTo(s, port))
        return {};
    // Host is fixed to "test"; each line in extraHeaders must end with CRLF, as bearer() output
    // does.
    QByteArray req = method + " " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + extraHeaders;
    // A POST always carries a Content-Length, even 0, so the receiver does not wait for a body;
    // other methods with an empty body send none.
    if (!body.isEmpty() || method == "POST")
        req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    req += "\r\n" + body;
    s.write(req);
    return readAnswer(s, ms);
}

// A complete header line including its CRLF, ready to pass as extraHeaders.
inline QByteArray bearer(const QByteArray& secret)
{
    return "Authorization: Bearer " + secret + "\r\n";
}

inline QJsonObject getJson(quint16 port, const QByteArray& path, const QByteArray& secret = {})
{
    auto a = httpRequest(port, "GET", path, secret.isEmpty() ? QByteArray() : bearer(secret));
    // Any non-200 answer or non-object body gives an empty object, so lookups on it read as
    // undefined instead of failing.
    return a.status == 200 ? QJsonDocument::fromJson(a.body).object() : QJsonObject();
}

// Waits until GET /version answers 200.
inline bool waitReady(quint16 controllerPort, const QByteArray& secret = {}, int ms = 5000)
{
    // Each probe has its own 1 s read deadline, so a controller that hangs costs about a second
    // per try within ms.
    return waitUntil(
        [&] {
            return httpRequest(controllerPort, "GET", "/version", secret.isEmpty() ? QByteArray() : bearer(secret), {},
                               1000)
                       .status == 200;
        },
        ms);
}

// True when nothing accepts within 1 s, so a listener that is slow to accept also counts as
// refusing.
inline bool portRefuses(quint16 port)
{
    QTcpSocket s;
    return !connectTo(s, port, 1000);
}

// Reads exactly n bytes or fails at the deadline.
inline QByteArray readExactly(QTcpSocket& s, int n, int ms = 3000)
{
    QByteArray out;
    QDeadlineTimer deadline(ms);
    while (out.size() < n && !deadline.hasExpired()) {
        // Ends early only when no data arrived and the socket is no longer connected; an empty
        // wait while connected just retries, so the result can be shorter than n and callers
        // compare its size.
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(50) && s.state() != QAbstractSocket::ConnectedState)
            break;
        // Reads at most the missing count, so bytes beyond n stay buffered for the next read.
        out += s.read(n - out.size());
    }
    return out;
}

// SOCKS5 CONNECT to host:port through the proxy on `port`. Returns the reply
// code (0 success), or -1 when the handshake failed before a reply, -2 when
// the proxy refused the credentials.
inline int socks5Connect(QTcpSocket& s, quint16 port, const QByteArray& host, quint16 dstPort,
                         const QByteArray& user = {}, const QByteArray& pass = {})
{
    if (!connectTo(s, port))
        return -1;
    // Credentials are offered only when user is non-empty; a password alone is ignored.
    const bool auth = !user.isEmpty();
    // SOCKS5 greeting: version 5, one method, either username/password or no authentication.
    s.write(auth ? QByteArray("\x05\x01\x02", 3) : QByteArray("\x05\x01\x00", 3));
    QByteArray r = readExactly(s, 2);
    // The reply is version and chosen method; 0xff means the proxy accepted none of the offered
    // methods.
    if (r.size() != 2 || r[0] != 5 || uint8_t(r[1]) == 0xff)
        return -1;
    if (auth) {
        // Username/password subnegotiation: version 1, then user and password, each prefixed by
        // its length.
        s.write(QByteArray("\x01", 1) + char(user.size()) + user + char(pass.size()) + pass);
        r = readExactly(s, 2);
        // Only the status byte is checked; any non-zero value counts as a refused login.
        if (r.size() != 2 || r[1] != 0)
            return -2;
    }
    // CONNECT with a domain-name address, the name prefixed by its length and the port in network
    // order, e.g. 8080 goes out as 0x1f 0x90.
    s.write(QByteArray("\x05\x01\x00\x03", 4) + char(host.size()) + host + char(dstPort >> 8) + char(dstPort & 0xff));
    // Ten bytes is the size of a reply whose bound address is IPv4.
    r = readExactly(s, 10);
    if (r.size() != 10)
        return -1;
    // The reply field: 0 on success, otherwise the proxy's error code, such as the 5 that
    // logWithoutSecrets expects when the onward connection fails.
    return uint8_t(r[1]);
}

// A loopback HTTP/1.1 origin on its own thread: answers every request with
// `responseSize` bytes and counts what it received.
class OriginServer
{
public:
    // Binds loopback with port 0, so the kernel picks a free port, which getsockname reads back
    // into port_.
    explicit OriginServer(int responseSize = 1000)
        : responseSize_(responseSize)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts last, after fd_ and port_ are set.
        thread_ = std::thread([this] { loop(); });
    }
    ~OriginServer()
    {
        // loop and serve re-check stop_ at least every 50 ms of idle polling, so the join returns
        // soon even during a connection.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    quint16 port() const { return port_; }
    int connections() const { return connections_; }
    qint64 bytesReceived() const { return received_; }
    // Body bytes of the last complete request.
    qint64 lastBodySize() const { return lastBody_; }

private:
    // True when poll reports any event on fd, which includes readable data, a pending connection
    // or a hangup.
    static bool waitReadable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // Connections are served one at a time on this thread; a second client waits in the listen
    // backlog until the first is closed.
    void loop()
    {
        while (!stop_) {
            if (!waitReadable(fd_, 50))
                continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            // Counted before serving, so a client that never sends anything still counts.
            ++connections_;
            serve(c);
            ::close(c);
        }
    }
    void serve(int c)
    {
        std::string in;
        char buf[65536];
        // Each connection gets 10 s to deliver its request; after that, or on stop, the server
        // answers with whatever arrived.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // npos until the end of the headers is seen, then the total request length: headers plus
        // blank line plus Content-Length.
        std::size_t need = std::string::npos;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            if (need != std::string::npos && in.size() >= need)
                break;
            if (!waitReadable(c, 50))
                continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            // A peer that closes or errors before the request is complete gets no answer.
            if (n <= 0)
                return;
            received_ += n;
            in.append(buf, static_cast<std::size_t>(n));
            if (need == std::string::npos) {
                auto end = in.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                std::size_t length = 0;
                // Only this exact, case-sensitive spelling is recognised; without it length stays
                // 0 and any body is not waited for.
                auto cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < end)
                    length = std::stoul(in.substr(cl + 16));
                // E.g. headers ending at index 80 with Content-Length 100000 give need = 80 + 4 +
                // 100000 = 100084.
                need = end + 4 + length;
            }
        }
        // Set only when a complete request arrived; it counts every byte after the headers,
        // including any beyond Content-Length.
        if (need != std::string::npos && in.size() >= need)
            lastBody_ = static_cast<qint64>(in.size() - in.find("\r\n\r\n") - 4);
        // Every request gets status 200 and responseSize bytes of 'x', whatever its method or
        // path.
        std::string res = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(responseSize_) +
                          "\r\nConnection: close\r\n\r\n" + std::string(static_cast<std::size_t>(responseSize_), 'x');
        // send can write only part of a large answer, so it loops until all is sent; MSG_NOSIGNAL
        // stops a closed peer from raising SIGPIPE.
        for (std::size_t off = 0; off < res.size();) {
            ssize_t n = ::send(c, res.data() + off, res.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<std::size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        // Let the client read everything before the close.
        while (waitReadable(c, 200) && ::recv(c, buf, sizeof buf, 0) > 0) {}
    }

    int fd_ = -1;
    quint16 port_ = 0;
    int responseSize_;
    std::atomic<bool> stop_{false};
    // These counters are written by the server thread and read by the test thread, hence atomic.
    std::atomic<int> connections_{0};
    std::atomic<qint64> received_{0};
    // -1 until some request has been received completely.
    std::atomic<qint64> lastBody_{-1};
    std::thread thread_;
};

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace coretest
