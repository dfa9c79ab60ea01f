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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace helpertest {

inline const QString kCore = QStringLiteral(CORVANE_BIN_DIR "/clash-rs");
inline const QString kHelper = QStringLiteral(CORVANE_BIN_DIR "/corvane-helper");
constexpr int kAnswerDeadlineMs = 10000;
constexpr uid_t kNobody = 65534;

using coretest::freePort;
using coretest::waitUntil;

// A blocking Unix-socket client built from system calls only, so it also
// runs in a forked child between fork and _exit.
class RawClient {
public:
    explicit RawClient(const char* socketPath)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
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
            pollfd p {m_fd, POLLOUT, 0};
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
            pollfd p {m_fd, POLLIN, 0};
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
        pollfd p {m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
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
        timespec ts {};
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

// The answer to `line` from a child process running as uid/gid (with the
// given supplementary groups). The child uses system calls only.
inline std::optional<QJsonObject> exchangeAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                             const QString& socketPath, const QByteArray& line)
{
    const QByteArray path = socketPath.toLocal8Bit();
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        char answer[4096];
        RawClient client(path.constData());
        if (!client.connected())
            ::_exit(4);
        if (!client.send(line.constData(), static_cast<size_t>(line.size())))
            ::_exit(5);
        const ssize_t n = client.readLine(answer, sizeof answer);
        if (n < 0)
            ::_exit(6);
        [[maybe_unused]] ssize_t w = ::write(out[1], answer, static_cast<size_t>(n));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray answer;
    char chunk[4096];
    pollfd p {out[0], POLLIN, 0};
    QDeadlineTimer deadline(kAnswerDeadlineMs);
    while (!deadline.hasExpired() && ::poll(&p, 1, static_cast<int>(deadline.remainingTime())) > 0) {
        const ssize_t r = ::read(out[0], chunk, sizeof chunk);
        if (r <= 0)
            break;
        answer.append(chunk, static_cast<int>(r));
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
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    return doc.isObject() ? std::optional(doc.object()) : std::nullopt;
}

// corvane-helper as a child process on a socket in its own temporary folder.
class HelperDaemon {
public:
    HelperDaemon()
    {
        // Reachable by the other users the tests switch to.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    }
    ~HelperDaemon() { stop(); }

    QString socketPath() const { return m_dir.filePath("helper.sock"); }
    QString logPath() const { return m_dir.filePath("helper.log"); }
    QString dir() const { return m_dir.path(); }

    bool start(const QStringList& extraArgs, const QString& core = kCore)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kHelper, QStringList {"--socket", socketPath(), "--core", core, "--log", logPath()} + extraArgs);
        if (!m_process.waitForStarted(kAnswerDeadlineMs))
            return false;
        // Ready once it answers.
        return waitUntil([this] {
            if (m_process.state() != QProcess::Running)
                return true;
            RawClient c(socketPath().toLocal8Bit().constData());
            return c.connected();
        }) && m_process.state() == QProcess::Running;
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

    QByteArray log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::optional<QJsonObject> ping() const { return request(socketPath(), {{"id", "ping"}, {"action", "ping"}}); }

    // Still serving: a ping gets its answer.
    bool serving() const
    {
        const auto answer = ping();
        return answer && answer->value("ok").toBool() && answer->value("id").toString() == "ping";
    }

private:
    QTemporaryDir m_dir {QDir::tempPath() + "/corvane-helper-XXXXXX"};
    QProcess m_process;
};

} // namespace helpertest
