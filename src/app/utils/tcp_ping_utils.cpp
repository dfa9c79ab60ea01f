/*
 * Measures how long it takes to reach a host in two ways: by TCP connect time or by the system
 * ping tool. ping tries up to kTcpAttempts TCP connections one after another and returns the first
 * time measured. Each attempt in _tcpAttempt waits on the socket's state changes through
 * waitForState. icmpPing runs pingProgram with the arguments from icmpArguments, then reads the
 * first reply time from its output with parseFirstReplyMs. Both return kUnreachable rather than
 * failing.
 */
#include "utils/tcp_ping_utils.h"

#include "common/signal_wait.h"
#include "platform/process_runner.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cmath>
#include <memory>

// A mutable static, so the program that icmpPing runs can be replaced before it is called.
QString TcpPingUtils::pingProgram = QStringLiteral("ping");

namespace {

// Waits until the socket reaches `target` or falls back to unconnected.
QCoro::Task<void> waitForState(QTcpSocket* socket, QAbstractSocket::SocketState target)
{
    // Loops because stateChanged also fires for intermediate states such as host lookup and
    // connecting. It returns at once if the socket is already in the target state or unconnected.
    while (socket->state() != target && socket->state() != QAbstractSocket::UnconnectedState) {
        auto changed = nextSignal(socket, &QAbstractSocket::stateChanged);
        co_await changed;
    }
}

} // namespace

QCoro::Task<std::optional<qint64>> TcpPingUtils::_tcpAttempt(QString host, quint16 port)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The socket is owned by the coroutine frame and destroyed when the attempt ends, whether or
    // not it connected.
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, port);
    auto connecting = waitForState(socket.get(), QAbstractSocket::ConnectedState);
    co_await connecting;
    // Falling back to unconnected means lookup or connection failed, so this attempt yields
    // nothing.
    if (socket->state() != QAbstractSocket::ConnectedState)
        co_return std::nullopt;
    socket->disconnectFromHost();
    auto closing = waitForState(socket.get(), QAbstractSocket::UnconnectedState);
    co_await closing;
    // The time is read after the close completes, so it covers lookup, connect and disconnect.
    co_return elapsed.elapsed();
}

QCoro::Task<qint64> TcpPingUtils::ping(QString host, std::optional<qint64> port)
{
    for (int attempt = 0; attempt < kTcpAttempts; ++attempt) {
        // Not a usable port: the attempt fails without a connection.
        if (!port || *port < 0 || *port > 65535 || host.isEmpty())
            continue;
        auto probe = _tcpAttempt(host, static_cast<quint16>(*port));
        const std::optional<qint64> ms = co_await probe;
        if (ms)
            co_return *ms;
    }
    co_return kUnreachable;
}

QStringList TcpPingUtils::icmpArguments(const QString& host)
{
    const QString count = QString::number(kIcmpCount);
    const QString interval = QString::number(kIcmpInterval.count());
    const QString ttl = QString::number(kIcmpTtl);
#ifdef Q_OS_MACOS
    // macOS: -W is the reply wait in milliseconds, -m the TTL.
    const QString wait = QString::number(std::chrono::milliseconds(kIcmpReplyTimeout).count());
    // Argument order: numeric output, count, interval, reply wait, TTL, and the host last.
    return {QStringLiteral("-n"),
            QStringLiteral("-c"),
            count,
            QStringLiteral("-i"),
            interval,
            QStringLiteral("-W"),
            wait,
            QStringLiteral("-m"),
            ttl,
            host};
#else
    // Linux iputils: -W is the reply wait in seconds, -t the TTL.
    const QString wait = QString::number(kIcmpReplyTimeout.count());
    return {QStringLiteral("-n"),
            QStringLiteral("-c"),
            count,
            QStringLiteral("-i"),
            interval,
            QStringLiteral("-W"),
            wait,
            QStringLiteral("-t"),
            ttl,
            host};
#endif
}

std::optional<qint64> TcpPingUtils::parseFirstReplyMs(const QString& output)
{
    // Matches "time=12.3 ms" as well as "time<1 ms". Only the first match in the output is used.
    static const QRegularExpression reply(QStringLiteral("time[=<]\\s*([0-9]+(?:\\.[0-9]+)?)\\s*ms"));
    const auto match = reply.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double ms = match.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(ms))
        return std::nullopt;
    // Truncates and reports at least 1 ms: "time=0.045 ms" gives 1, "time<1 ms" gives 1, and
    // "time=12.9 ms" gives 12.
    return std::max<qint64>(1, static_cast<qint64>(std::trunc(ms)));
}

QCoro::Task<qint64> TcpPingUtils::icmpPing(QString host)
{
    // The host comes from the backend: one starting with "-" would be read
    // by the tool as an option.
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        co_return kUnreachable;
    try {
        QProcessRunner runner;
        ProcessRequest request;
        request.program = pingProgram;
        request.arguments = icmpArguments(host);
        // A tool that overruns its limit is killed rather than left running.
        request.timeout = kIcmpToolLimit;
        request.killOnTimeout = true;
        auto run = runner.run(std::move(request));
        const ProcessResult result = co_await run;
        // Only standard output is parsed and the exit status is not checked, so any reply line
        // counts even if later packets were lost.
        co_return parseFirstReplyMs(QString::fromUtf8(result.standardOutput)).value_or(kUnreachable);
    } catch (const std::exception&) {
        // Any exception thrown while starting or running the tool also gives kUnreachable.
        co_return kUnreachable;
    }
}
