// The shared fixture of the core's interop tests: real servers that are not
// ours (Debian's ss-server and trojan) started on loopback with free ports,
// a test certificate authority made with the openssl command, TCP and UDP
// echo origins, our core as a clash-rs process, and blocking clients that
// talk SOCKS5 (CONNECT and UDP ASSOCIATE) or HTTP CONNECT to its mixed port.
// Every wait polls a condition against a generous deadline.
#pragma once

#include "../core/core_test_support.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <netinet/tcp.h>

#include <list>
#include <memory>
#include <vector>

namespace interop {

using coretest::freePort;
using coretest::readFile;
using coretest::waitReady;
using coretest::waitUntil;

// Each starter launches a program and polls until it answers: peers until their TCP port accepts,
// the core until /version returns 200 or the process exits. Process owns each child and stops it
// when destroyed, so tests keep peers and Core on the stack. TcpEcho and UdpEcho run their own
// threads and block only in bounded polls, so they stop soon after destruction begins. Clients use
// raw descriptors held in Fd; openTunnel and UdpAssociation do the proxy handshakes, then
// echoDigest and roundTrip compare what returns. kGenerousMs, 60 seconds, is the default limit for
// every wait.
constexpr int kGenerousMs = 60000;

// Searches only the listed system directories, not PATH; an empty result makes
// INTEROP_REQUIRE_PEER skip the test.
inline QString findPeer(const QString& program)
{
    return QStandardPaths::findExecutable(program, {"/usr/bin", "/usr/sbin", "/usr/local/bin"});
}

#define INTEROP_REQUIRE_PEER(program)                                                                                  \
    do {                                                                                                               \
        if (interop::findPeer(program).isEmpty())                                                                      \
            QSKIP(program " is not installed (scripts/setup installs it)");                                           \
    } while (0)

// True when a loopback TCP connect succeeds within one second; abort drops the connection at once.
inline bool tcpPortAnswers(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = s.waitForConnected(1000);
    s.abort();
    return ok;
}

// A child process, terminated (then killed) at the end of the test.
class Process
{
public:
    // With logPath, stdout and stderr are merged into that file; without it the output stays
    // readable through process(), which Core::failure relies on. Returns false if the program does
    // not start within ten seconds.
    bool start(const QString& program, const QStringList& args, const QString& logPath = {})
    {
        if (!logPath.isEmpty())
            process_->setProcessChannelMode(QProcess::MergedChannels), process_->setStandardOutputFile(logPath);
        process_->start(program, args);
        return process_->waitForStarted(10000);
    }
    QProcess& process() { return *process_; }
    bool running() const { return process_->state() == QProcess::Running; }
    void setEnvironment(const QProcessEnvironment& env) { process_->setProcessEnvironment(env); }
    // Terminates, waits five seconds, then kills; an exited process is left alone.
    ~Process()
    {
        if (process_->state() == QProcess::NotRunning)
            return;
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }

private:
    std::unique_ptr<QProcess> process_ = std::make_unique<QProcess>();
};

// Truncates any earlier file and reports false on a short write.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Debian's Shadowsocks server, TCP and UDP.
inline bool startSsServer(Process& p, const QTemporaryDir& dir, quint16 port, const QString& method,
                          const QString& password)
{
    // File names carry the port so several servers can share dir. Ready means the TCP port
    // accepts; UDP readiness is not checked.
    const QString config = dir.filePath(QString("ss-server-%1.json").arg(port));
    const QJsonObject c{{"server", "127.0.0.1"}, {"server_port", port},   {"password", password},
                        {"method", method},      {"mode", "tcp_and_udp"}, {"timeout", 60}};
    if (!writeFile(config, QJsonDocument(c).toJson()))
        return false;
    return p.start(findPeer("ss-server"), {"-c", config}, dir.filePath(QString("ss-server-%1.log").arg(port))) &&
           waitUntil([&] { return tcpPortAnswers(port); }, kGenerousMs);
}

// A certificate authority of the test's own and a server certificate it
// signed for `name` (and 127.0.0.1).
struct TestCa
{
    QString caCert, serverCert, serverKey;

    // Three openssl runs: a self-signed CA valid two days, a server key and request, then the
    // request signed by the CA with the subjectAltName from the ext file. Any nonzero exit or
    // timeout stops the chain and returns false; the CA key and request stay in dir.
    bool make(const QTemporaryDir& dir, const QString& tag, const QString& name)
    {
        const QString openssl = findPeer("openssl");
        if (openssl.isEmpty())
            return false;
        caCert = dir.filePath(tag + "-ca.pem");
        serverCert = dir.filePath(tag + "-server.pem");
        serverKey = dir.filePath(tag + "-server.key");
        const QString caKey = dir.filePath(tag + "-ca.key"), csr = dir.filePath(tag + "-server.csr"),
                      ext = dir.filePath(tag + "-server.ext");
        if (!writeFile(ext, QString("subjectAltName=DNS:%1,IP:127.0.0.1\n").arg(name).toUtf8()))
            return false;
        auto run = [&](const QStringList& args) {
            QProcess p;
            p.start(openssl, args);
            return p.waitForFinished(kGenerousMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", caCert, "-days", "2",
                    "-subj", "/CN=Corvane test CA " + tag}) &&
               run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", serverKey, "-out", csr, "-subj", "/CN=" + name}) &&
               run({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-out", serverCert,
                    "-days", "2", "-extfile", ext});
    }
};

// Debian's Trojan server; a wrong password is sent on to `fallbackPort`,
// as the protocol wants.
inline bool startTrojanServer(Process& p, const QTemporaryDir& dir, quint16 port, quint16 fallbackPort,
                              const QString& password, const TestCa& ca)
{
    // The password goes in as a one-element list, and remote_addr with remote_port name the
    // fallback target; TLS uses the CA's server certificate and key.
    const QString config = dir.filePath(QString("trojan-%1.json").arg(port));
    const QJsonObject c{{"run_type", "server"},
                        {"local_addr", "127.0.0.1"},
                        {"local_port", port},
                        {"remote_addr", "127.0.0.1"},
                        {"remote_port", fallbackPort},
                        {"password", QJsonArray{password}},
                        {"log_level", 1},
                        {"ssl", QJsonObject{{"cert", ca.serverCert}, {"key", ca.serverKey}}}};
    if (!writeFile(config, QJsonDocument(c).toJson()))
        return false;
    return p.start(findPeer("trojan"), {"-c", config}, dir.filePath(QString("trojan-%1.log").arg(port))) &&
           waitUntil([&] { return tcpPortAnswers(port); }, kGenerousMs);
}

// Debian's V2Ray with one inbound of `protocol` ("vless", ...) whose
// settings are given, over TCP or WebSocket (at `wsPath` when given), with
// TLS (when `ca` is given) or without.
inline bool startV2Ray(Process& p, const QTemporaryDir& dir, quint16 port, const QString& protocol,
                       const QJsonObject& settings, const TestCa* ca, const QString& wsPath = {})
{
    // An empty wsPath means plain TCP and a null ca means no TLS; only otherwise are the
    // wsSettings and tlsSettings blocks added.
    QJsonObject stream{{"network", wsPath.isEmpty() ? "tcp" : "ws"}, {"security", ca ? "tls" : "none"}};
    if (!wsPath.isEmpty())
        stream["wsSettings"] = QJsonObject{{"path", wsPath}};
    if (ca)
        stream["tlsSettings"] = QJsonObject{
            {"certificates", QJsonArray{QJsonObject{{"certificateFile", ca->serverCert}, {"keyFile", ca->serverKey}}}}};
    const QJsonObject c{
        {"log", QJsonObject{{"loglevel", "warning"}}},
        {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"},
                                            {"port", port},
                                            {"protocol", protocol},
                                            {"settings", settings},
                                            {"streamSettings", stream}}}},
        {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}};
    const QString config = dir.filePath(QString("v2ray-%1.json").arg(port));
    if (!writeFile(config, QJsonDocument(c).toJson()))
        return false;
    return p.start(findPeer("v2ray"), {"-config", config}, dir.filePath(QString("v2ray-%1.log").arg(port))) &&
           waitUntil([&] { return tcpPortAnswers(port); }, kGenerousMs);
}

// Our core as a process; `env` adds variables (SSL_CERT_FILE in the TLS tests).
struct Core
{
    Process process;
    QString log;
    // Both ports are drawn when the Core is constructed, before start runs.
    quint16 mixed = freePort(), controller = freePort();

    // A config with a route key gets a mixed inbound appended to its inbounds; any other gets
    // mixed-port. The controller address is always set here, replacing any the caller gave, and
    // the child's environment is the system one plus env.
    bool start(const QTemporaryDir& dir, QJsonObject config, const QProcessEnvironment& env = {})
    {
        const QString name = QString("core-%1").arg(mixed);
        config["external-controller"] = QString("127.0.0.1:%1").arg(controller);
        if (config.contains("route")) {
            auto inbounds = config["inbounds"].toArray();
            inbounds.append(QJsonObject{{"type", "mixed"}, {"listen", "127.0.0.1"}, {"listen_port", mixed}});
            config["inbounds"] = inbounds;
        } else {
            config["mixed-port"] = mixed;
        }
        if (!writeFile(dir.filePath(name + ".json"), QJsonDocument(config).toJson()))
            return false;
        log = dir.filePath(name + ".log");
        QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
        all.insert(env);
        process.setEnvironment(all);
        if (!process.start(CORVANE_BIN_DIR "/clash-rs", {"-c", dir.filePath(name + ".json"), "-l", log}))
            return false;
        // A refused configuration ends the process; no need to wait for it.
        waitUntil(
            [&] {
                return !process.running() ||
                       coretest::httpRequest(controller, "GET", "/version", {}, {}, 1000).status == 200;
            },
            kGenerousMs);
        // running() is checked again so a core that exited during the first wait reports failure;
        // waitReady then confirms the controller.
        return process.running() && waitReady(controller, {}, kGenerousMs);
    }
    // The start failure text clash-rs gives (standard error) once it exits.
    QByteArray failure()
    {
        // Waits for exit first so all of standard error is read; Core starts its Process with no
        // log file, so the stream is still available.
        process.process().waitForFinished(kGenerousMs);
        return process.process().readAllStandardError();
    }
    QByteArray logText() const { return readFile(log); }
};

// ---- origins -------------------------------------------------------------------

inline bool waitFd(int fd, short events, int ms)
{
    // True only when an event is ready within ms; a timeout and an error both give false.
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Echoes every connection until the client's end, a thread per connection.
class TcpEcho
{
public:
    // Any 127.x.y.z address is loopback on Linux; a second one lets a rule
    // tell two origins apart by address.
    // `greeting`, when given, is sent on every connection before anything
    // is read (protocols where the server speaks first).
    explicit TcpEcho(const char* address = "127.0.0.1", QByteArray greeting = {})
        : greeting_(std::move(greeting))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 512);
        // The address was bound with port 0, so getsockname reads back the port the kernel chose.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Polls 50 ms at a time so it notices stop_ soon; each accepted socket gets its own worker
        // thread, added under mutex_.
        accept_ = std::thread([this] {
            while (!stop_) {
                if (!waitFd(fd_, POLLIN, 50))
                    continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                std::lock_guard lock(mutex_);
                workers_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    // stop_ ends the accept loop before the lock is taken, so no worker is added while they are
    // joined; each worker leaves its own poll loop and closes its socket.
    ~TcpEcho()
    {
        stop_ = true;
        accept_.join();
        std::lock_guard lock(mutex_);
        for (auto& w : workers_)
            w.join();
        ::close(fd_);
    }
    quint16 port() const { return port_; }
    // Counts connections that reached serve, including those already closed.
    int connections() const { return connections_; }

private:
    // Counts the connection, sends the greeting once, then echoes each read in full before reading
    // again; a partial send resumes at off, and a closed peer or failed send ends the connection.
    void serve(int c)
    {
        ++connections_;
        if (!greeting_.isEmpty())
            ::send(c, greeting_.constData(), static_cast<std::size_t>(greeting_.size()), MSG_NOSIGNAL);
        std::vector<char> buf(64 * 1024);
        while (!stop_) {
            if (!waitFd(c, POLLIN, 50))
                continue;
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            for (ssize_t off = 0; off < n && !stop_;) {
                const ssize_t m = ::send(c, buf.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                if (m <= 0)
                    break;
                off += m;
            }
        }
        ::close(c);
    }
    QByteArray greeting_;
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread accept_;
    std::mutex mutex_;
    std::list<std::thread> workers_;
};

// Sends every datagram back to where it came from.
class UdpEcho
{
public:
    // Bound to loopback with an ephemeral port; the thread answers each datagram to its sender,
    // and a zero-length one is sent back empty too.
    UdpEcho()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            char buf[65536];
            while (!stop_) {
                if (!waitFd(fd_, POLLIN, 50))
                    continue;
                sockaddr_storage from{};
                socklen_t fl = sizeof from;
                const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n >= 0)
                    ::sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
    ~UdpEcho()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- clients -------------------------------------------------------------------

struct Fd
{
    // Owns one descriptor, -1 when empty; declaring the move constructor leaves it move-only.
    int fd = -1;
    explicit Fd(int f = -1)
        : fd(f)
    {
    }
    Fd(Fd&& o) noexcept
        : fd(std::exchange(o.fd, -1))
    {
    }
    // Swapping hands the old descriptor to o, which closes it when o is destroyed.
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Loops until all n bytes are out, waiting up to ms for writability before each send; false on
// timeout, error or a zero send.
inline bool sendAll(int fd, const char* data, std::size_t n, int ms = kGenerousMs)
{
    for (std::size_t off = 0; off < n;) {
        if (!waitFd(fd, POLLOUT, ms))
            return false;
        const ssize_t m = ::send(fd, data + off, n - off, MSG_NOSIGNAL);
        if (m <= 0)
            return false;
        off += static_cast<std::size_t>(m);
    }
    return true;
}

// Reads until n bytes, a wait of ms without data, or end of stream; never reads past n, so the
// result may be shorter and callers check its size.
inline QByteArray recvExactly(int fd, std::size_t n, int ms = kGenerousMs)
{
    QByteArray out;
    char buf[65536];
    while (static_cast<std::size_t>(out.size()) < n) {
        if (!waitFd(fd, POLLIN, ms))
            break;
        const ssize_t m = ::recv(fd, buf, std::min<std::size_t>(sizeof buf, n - static_cast<std::size_t>(out.size())), 0);
        if (m <= 0)
            break;
        out.append(buf, m);
    }
    return out;
}

// Returns an empty Fd when connect fails; TCP_NODELAY keeps the small handshake writes from being
// held back.
inline Fd tcpConnect(quint16 port)
{
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return Fd();
    int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

enum class Via { Socks5, HttpConnect };

// A tunnel through the mixed port to `host`:`port` (an IPv4 address);
// invalid when the proxy refused it.
inline Fd openTunnel(quint16 mixed, Via via, quint16 port, const char* host = "127.0.0.1")
{
    // host must be dotted IPv4; its four bytes go straight into the SOCKS5 request.
    in_addr ip{};
    ::inet_pton(AF_INET, host, &ip);
    const auto* b = reinterpret_cast<const char*>(&ip);
    Fd s = tcpConnect(mixed);
    if (s.fd < 0)
        return s;
    if (via == Via::Socks5) {
        // SOCKS5 greeting offering only no authentication; any reply but 05 00 fails the tunnel.
        const char hello[] = {5, 1, 0};
        if (!sendAll(s.fd, hello, 3) || recvExactly(s.fd, 2) != QByteArray("\x05\x00", 2))
            return Fd();
        // The port goes in big-endian: 8080 becomes the bytes 0x1f and 0x90.
        const char req[] = {5, 1, 0, 1, b[0], b[1], b[2], b[3], char(port >> 8), char(port & 0xff)};
        if (!sendAll(s.fd, req, sizeof req))
            return Fd();
        const QByteArray r = recvExactly(s.fd, 10);
        // An IPv4 reply is 10 bytes long; a nonzero second byte is a refusal.
        if (r.size() != 10 || r[1] != 0)
            return Fd();
        return s;
    }
    // arg fills the lowest marker first, so port becomes %1 and host %2.
    const QByteArray req = QString("CONNECT %2:%1 HTTP/1.1\r\nHost: %2:%1\r\n\r\n").arg(port).arg(host).toUtf8();
    if (!sendAll(s.fd, req.constData(), req.size()))
        return Fd();
    QByteArray head;
    // Reads one byte at a time so nothing after the blank line ending the header is taken from the
    // tunnel.
    while (!head.endsWith("\r\n\r\n")) {
        const QByteArray c = recvExactly(s.fd, 1);
        if (c.isEmpty())
            return Fd();
        head += c;
    }
    // Only a 200 status keeps the tunnel open.
    return head.startsWith("HTTP/1.1 200") ? std::move(s) : Fd();
}

inline QByteArray randomBytes(int n)
{
    // Rounded up to whole 32-bit words for fillRange, then cut back: n = 10 fills 12 bytes as 3
    // words and keeps 10.
    QByteArray b((n + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
    b.truncate(n);
    return b;
}

inline QByteArray digest(const QByteArray& b)
{
    // Hex SHA-256, so large payloads compare as short readable values in test output.
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex();
}

// Sends `data` through the tunnel while reading the echo; the digest of
// what came back (empty when the tunnel broke).
inline QByteArray echoDigest(const Fd& tunnel, const QByteArray& data)
{
    // Writing from a second thread while this one reads keeps a large payload from stalling once
    // both directions' buffers fill.
    std::atomic<bool> sent{false};
    std::thread writer([&] { sent = sendAll(tunnel.fd, data.constData(), data.size()); });
    const QByteArray back = recvExactly(tunnel.fd, data.size());
    writer.join();
    // Empty when the send failed or fewer bytes came back than were sent.
    return sent && back.size() == data.size() ? digest(back) : QByteArray();
}

// SOCKS5 UDP ASSOCIATE: the control connection and the relay's address.
struct UdpAssociation
{
    Fd control, udp;
    sockaddr_in relay{};

    // Greets without authentication, then asks for UDP ASSOCIATE with a zero address and port. The
    // reply must have status 0 and an IPv4 address; its bytes at offset 4 and 8 become relay's
    // address and port. The local UDP socket is bound to loopback on an ephemeral port.
    bool open(quint16 mixed)
    {
        control = tcpConnect(mixed);
        if (control.fd < 0)
            return false;
        const char hello[] = {5, 1, 0};
        if (!sendAll(control.fd, hello, 3) || recvExactly(control.fd, 2) != QByteArray("\x05\x00", 2))
            return false;
        const char req[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
        if (!sendAll(control.fd, req, sizeof req))
            return false;
        const QByteArray r = recvExactly(control.fd, 10);
        if (r.size() != 10 || r[1] != 0 || r[3] != 1)
            return false;
        relay.sin_family = AF_INET;
        std::memcpy(&relay.sin_addr, r.constData() + 4, 4);
        std::memcpy(&relay.sin_port, r.constData() + 8, 2);
        udp = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(udp.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }

    // Sends to 127.0.0.1:port through the relay until an answer comes (UDP
    // may drop; the first datagram also sets up the server side); true
    // once the same payload came back.
    bool roundTrip(quint16 port, const QByteArray& payload)
    {
        // The relay puts the same 10-byte header on its answers, which the check below skips
        // before comparing the payload.
        QByteArray d("\0\0\0\x01\x7f\0\0\x01", 8);
        d += char(port >> 8);
        d += char(port & 0xff);
        d += payload;
        QDeadlineTimer deadline(kGenerousMs);
        // Resends after each 500 ms of silence until the 60-second deadline passes.
        while (!deadline.hasExpired()) {
            ::sendto(udp.fd, d.constData(), d.size(), 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
            if (!waitFd(udp.fd, POLLIN, 500))
                continue;
            char buf[65536];
            const ssize_t n = ::recv(udp.fd, buf, sizeof buf, 0);
            // A late echo of an earlier resend is not this answer.
            if (n >= 10 && QByteArray(buf + 10, n - 10) == payload)
                return true;
        }
        return false;
    }
};

} // namespace interop
