// Shared pieces of the helper daemon's tests: the daemon as a child process
// on a temporary socket, raw Unix-socket clients that always give up after a
// deadline (usable after fork, as another user). Free ports and polling
// with a deadline come from the core's test support.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "../core/core_test_support.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace helpertest {

inline const QString kCore = QStringLiteral(CORVANE_BIN_DIR "/clash-rs");

// The core as an installation gives it to the helper: a copy in a folder of
// the test's own. The helper refuses to run a core that anyone but root (or
// its own user) could change, and the build folder, or one above it, may
// belong to another user. Callers still name kCore, which the helper accepts
// as a copy with the same content.
inline QString installedCore()
{
    static QTemporaryDir dir(QDir::tempPath() + "/corvane-helper-core-XXXXXX");
    static const QString path = [] {
        const QString copy = dir.filePath("clash-rs");
        return QFile::copy(kCore, copy) ? copy : QString();
    }();
    return path;
}
inline const QString kHelper = QStringLiteral(CORVANE_BIN_DIR "/corvane-helper");
constexpr int kAnswerDeadlineMs = 10000;
constexpr uid_t kNobody = 65534;

using coretest::freePort;
using coretest::waitUntil;

// A blocking Unix-socket client built from system calls only, so it also
// runs in a forked child between fork and _exit.
class RawClient
{
public:
    explicit RawClient(const char* socketPath)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath, sizeof addr.sun_path - 1);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends everything, or gives up at the deadline or when the peer closes.
    bool send(const char* data, size_t size, int ms = kAnswerDeadlineMs)
    {
        size_t done = 0;
        while (done < size) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, ms) <= 0)
                return false;
            const ssize_t w = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }
    void closeWrite() { ::shutdown(m_fd, SHUT_WR); }

    // Reads up to and excluding the first "\n" into out (NUL-terminated).
    // Returns the line length, or -1 when the peer closed or the time ran
    // out first.
    ssize_t readLine(char* out, size_t capacity, int ms = kAnswerDeadlineMs)
    {
        size_t have = 0;
        const long long deadline = nowMs() + ms;
        while (have + 1 < capacity) {
            const long long left = deadline - nowMs();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return -1;
            const ssize_t r = ::recv(m_fd, out + have, 1, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return -1;
            if (out[have] == '\n') {
                out[have] = '\0';
                return static_cast<ssize_t>(have);
            }
            ++have;
        }
        return -1;
    }

    // True when something (data or the peer's close) is waiting right now.
    bool readable()
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // True when the peer has closed the connection: reading gives end of
    // file (within `ms`) and writing fails at once.
    bool closedByPeer(int ms = kAnswerDeadlineMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        char byte;
        if (::poll(&p, 1, ms) <= 0 || ::recv(m_fd, &byte, 1, 0) != 0)
            return false;
        return ::send(m_fd, "x", 1, MSG_NOSIGNAL) < 0 && errno == EPIPE;
    }

    std::optional<QJsonObject> readAnswer(int ms = kAnswerDeadlineMs)
    {
        QByteArray buffer(64 * 1024, '\0');
        const ssize_t n = readLine(buffer.data(), static_cast<size_t>(buffer.size()), ms);
        if (n < 0)
            return std::nullopt;
        const QJsonDocument doc = QJsonDocument::fromJson(buffer.left(n));
        if (!doc.isObject())
            return std::nullopt;
        return doc.object();
    }

private:
    static long long nowMs()
    {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
    }
    int m_fd = -1;
};

// One whole exchange: the bytes as given, then the answer line.
inline std::optional<QJsonObject> exchangeRaw(const QString& socketPath, const QByteArray& bytes,
                                              bool closeWrite = false, int ms = kAnswerDeadlineMs)
{
    RawClient client(socketPath.toLocal8Bit().constData());
    if (!client.connected() || !client.send(bytes.constData(), static_cast<size_t>(bytes.size()), ms))
        return std::nullopt;
    if (closeWrite)
        client.closeWrite();
    return client.readAnswer(ms);
}

inline std::optional<QJsonObject> request(const QString& socketPath, const QJsonObject& body,
                                          int ms = kAnswerDeadlineMs)
{
    return exchangeRaw(socketPath, QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n", false, ms);
}

// Runs `body(out)` in a child process as uid/gid (with the given
// supplementary groups); the child writes its findings to the descriptor
// `out` and returns its exit status. Returns what the child wrote when it
// ended with status 0. The child may use system calls only.
template <class Body>
std::optional<QByteArray> runAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, Body body)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        ::_exit(body(out[1]));
    }
    ::close(out[1]);
    QByteArray written;
    char chunk[4096];
    pollfd p{out[0], POLLIN, 0};
    QDeadlineTimer deadline(kAnswerDeadlineMs);
    while (!deadline.hasExpired() && ::poll(&p, 1, static_cast<int>(deadline.remainingTime())) > 0) {
        const ssize_t r = ::read(out[0], chunk, sizeof chunk);
        if (r <= 0)
            break;
        written.append(chunk, static_cast<int>(r));
    }
    ::close(out[0]);
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        qWarning() << "child as uid" << uid << "ended with status" << status;
        return std::nullopt;
    }
    return written;
}

inline std::optional<QJsonObject> jsonObject(const std::optional<QByteArray>& text)
{
    if (!text)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*text);
    return doc.isObject() ? std::optional(doc.object()) : std::nullopt;
}

// The answer to `line` (nothing is sent when it is empty) from a child
// process running as uid/gid; empty unless the helper also closed the
// connection right after answering, when `requireClose` is set.
inline std::optional<QJsonObject> talkAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                         const QString& socketPath, const QByteArray& line, bool requireClose)
{
    const QByteArray path = socketPath.toLocal8Bit();
    return jsonObject(runAs(uid, gid, groups, [&](int out) {
        char answer[4096];
        RawClient client(path.constData());
        if (!client.connected())
            return 4;
        if (!line.isEmpty() && !client.send(line.constData(), static_cast<size_t>(line.size())))
            return 5;
        const ssize_t n = client.readLine(answer, sizeof answer);
        if (n < 0)
            return 6;
        if (requireClose && !client.closedByPeer())
            return 7;
        [[maybe_unused]] ssize_t w = ::write(out, answer, static_cast<size_t>(n));
        return 0;
    }));
}

inline std::optional<QJsonObject> exchangeAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                             const QString& socketPath, const QByteArray& line)
{
    return talkAs(uid, gid, groups, socketPath, line, false);
}

// What a child running as uid/gid is told on connecting when it sends
// nothing, provided the helper closes the connection at once.
inline std::optional<QJsonObject> greetingAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                             const QString& socketPath)
{
    return talkAs(uid, gid, groups, socketPath, {}, true);
}

// `count` connections opened by a child process running as uid/gid, each
// sending up to `bytesEach` bytes without a line end, and held open until
// this object goes away.
class HeldConnections
{
public:
    HeldConnections(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const QString& socketPath, int count,
                    int bytesEach = 0)
    {
        int report[2], release[2];
        if (::pipe(report) != 0 || ::pipe(release) != 0)
            return;
        const QByteArray path = socketPath.toLocal8Bit();
        const QByteArray payload(bytesEach, 'x');
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            ::close(release[1]);
            // Root may raise its own descriptor limit before becoming the caller.
            const rlimit limit{rlim_t(count + 64), rlim_t(count + 64)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgroups(groups.size(), groups.data()) != 0 ||
                ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
            int opened = 0;
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
                if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                    break;
                if (!payload.isEmpty()) [[maybe_unused]]
                    ssize_t w = ::send(fd, payload.constData(), static_cast<size_t>(payload.size()),
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
                ++opened;
            }
            [[maybe_unused]] ssize_t w = ::write(report[1], &opened, sizeof opened);
            char byte;
            while (::read(release[0], &byte, 1) > 0) {}
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(release[0]);
        m_release = release[1];
        pollfd p{report[0], POLLIN, 0};
        if (m_pid > 0 && ::poll(&p, 1, kAnswerDeadlineMs) > 0) [[maybe_unused]]
            ssize_t r = ::read(report[0], &m_opened, sizeof m_opened);
        ::close(report[0]);
    }
    ~HeldConnections() { release(); }
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;

    int opened() const { return m_opened; }

    // Closes them all (the child exits).
    void release()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_pid > 0 && !waitUntil([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; })) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    int m_opened = 0;
};

// corvane-helper as a child process on a socket in its own temporary folder.
class HelperDaemon
{
public:
    HelperDaemon()
    {
        // Reachable by the other users the tests switch to.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    }
    ~HelperDaemon() { stop(); }

    QString socketPath() const { return m_dir.filePath("helper.sock"); }
    QString logPath() const { return m_dir.filePath("helper.log"); }
    QString stateDir() const { return m_dir.filePath("state"); }
    QString dir() const { return m_dir.path(); }

    bool start(const QStringList& extraArgs, const QString& core = installedCore())
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kHelper, QStringList{"--socket", socketPath(), "--core", core, "--log", logPath(),
                                             "--state-dir", stateDir()} +
                                     extraArgs);
        if (!m_process.waitForStarted(kAnswerDeadlineMs))
            return false;
        // Ready once it answers.
        return waitUntil([this] {
                   if (m_process.state() != QProcess::Running)
                       return true;
                   RawClient c(socketPath().toLocal8Bit().constData());
                   return c.connected();
               }) &&
               m_process.state() == QProcess::Running;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(kAnswerDeadlineMs)) {
            m_process.kill();
            m_process.waitForFinished(kAnswerDeadlineMs);
        }
    }

    bool running() const { return m_process.state() == QProcess::Running; }

    // How many descriptors the daemon holds open right now.
    int openDescriptors() const
    {
        return QDir(QString("/proc/%1/fd").arg(m_process.processId()))
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
            .size();
    }

    QByteArray log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The log with every rotated file, oldest first.
    QByteArray allLogs() const
    {
        QByteArray all;
        for (int n = 9; n >= 1; --n) {
            QFile f(logPath() + "." + QString::number(n));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all + log();
    }

    // The cores' own folders in the state folder.
    QStringList coreFolders() const { return QDir(stateDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    std::optional<QJsonObject> ping() const { return request(socketPath(), {{"id", "ping"}, {"action", "ping"}}); }

    // Still serving: a ping gets its answer.
    bool serving() const
    {
        const auto answer = ping();
        return answer && answer->value("ok").toBool() && answer->value("id").toString() == "ping";
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + "/corvane-helper-XXXXXX"};
    QProcess m_process;
};

} // namespace helpertest
