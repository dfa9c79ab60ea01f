/*
 * Talks to the privileged helper over a local socket, one request per connection: connect, write
 * one JSON line, read up to the first newline, then parse it. MacHelperRpcClient reports
 * connection, time-out and stream failures as HelperRpcError with a kind. MacHelperClient builds
 * the ping, start and stop requests on top of it and caches the ping answer. Both are
 * function-local singletons reached through instance().
 */
#include "channel/mac_helper_rpc_client.h"

#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"
#include "common/signal_wait.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <qcoro/qcorolocalsocket.h>

using namespace std::chrono;

HelperRpcError::HelperRpcError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}

MacHelperRpcClient& MacHelperRpcClient::instance()
{
    static MacHelperRpcClient client;
    return client;
}

QString MacHelperRpcClient::socketPath() const
{
    // A path set through setSocketPathForTesting takes precedence over the configured one.
    return m_socketOverride.value_or(AppConfig::get().helperSocketPath);
}

QCoro::Task<HelperRpcResponse> MacHelperRpcClient::request(QString action, Json params,
                                                           std::optional<milliseconds> timeout)
{
    const milliseconds limit = timeout.value_or(kDefaultTimeout);
    // One deadline covers connecting and reading, so each wait gets only what remains of the
    // limit.
    const QDeadlineTimer deadline(limit);
    const Json envelope = buildHelperRequestEnvelope(action, params);

    QLocalSocket socket;
    // A missing or refused socket fails at once; only a slow peer is waited for.
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &socket, &QLocalSocket::connected);
    socket.connectToServer(socketPath());
    if (socket.state() == QLocalSocket::ConnectingState) {
        auto connecting = nextSignal(&socket, &QLocalSocket::connected, limit);
        co_await connecting;
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        // An UnknownSocketError, or any failure once the deadline has passed, is reported as a
        // time-out; any other error is reported as a socket error with Qt's text.
        if (socket.error() == QLocalSocket::UnknownSocketError || deadline.hasExpired())
            throw HelperRpcError(HelperRpcError::Kind::timeout, QStringLiteral("helper connection timed out"));
        throw HelperRpcError(HelperRpcError::Kind::socket,
                             QStringLiteral("helper socket error: ") + socket.errorString());
    }

    // The socket is closed when it goes out of scope, on every path.
    QByteArray line = QByteArray::fromStdString(envelope.dump());
    line += '\n';
    socket.write(line);
    socket.flush();

    // A peer that hangs up should end the wait at once, not at the deadline.
    QObject::connect(&socket, &QLocalSocket::disconnected, &socket, &QLocalSocket::readyRead);
    QByteArray buffer;
    while (!buffer.contains('\n')) {
        // The size is checked before each read, so one read can overshoot the 1 MiB limit; the
        // next pass then rejects it unless a newline has arrived.
        if (buffer.size() > kMaxResponseBytes)
            throw HelperRpcError(HelperRpcError::Kind::stream, QStringLiteral("helper response too long"));
        if (socket.bytesAvailable() > 0) {
            buffer += socket.readAll();
            continue;
        }
        // Reached only when no bytes are buffered, so data sent just before a hang-up is still
        // read first.
        if (socket.state() != QLocalSocket::ConnectedState)
            throw HelperRpcError(HelperRpcError::Kind::stream,
                                 QStringLiteral("helper closed the connection without answering"));
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            throw HelperRpcError(HelperRpcError::Kind::timeout, QStringLiteral("helper did not answer in time"));
        auto readable = nextSignal(&socket, &QLocalSocket::readyRead, milliseconds(remaining));
        co_await readable;
    }
    // The connection is dropped at once after the first full line; anything after the first
    // newline is discarded and never parsed.
    socket.abort();
    co_return HelperRpcResponse::fromJsonLine(QString::fromUtf8(buffer.left(buffer.indexOf('\n'))));
}

MacHelperClient& MacHelperClient::instance()
{
    static MacHelperClient client;
    return client;
}

void MacHelperClient::resetCacheForTesting()
{
    m_cachedAvailable.reset();
    m_checkedAtMs.reset();
}

QCoro::Task<bool> MacHelperClient::isAvailable()
{
    const qint64 now = Clock::nowMs();
    // A cached answer counts for 5 seconds: checked at 1000 ms, a call at 5999 ms reuses it and
    // one at 6000 ms pings again.
    if (m_cachedAvailable && m_checkedAtMs && now - *m_checkedAtMs < kAvailabilityCacheTtl.count())
        co_return *m_cachedAvailable;
    bool answer = false;
    try {
        auto ping = MacHelperRpcClient::instance().request(QStringLiteral("ping"));
        const HelperRpcResponse r = co_await ping;
        // A helper that is reachable but answers ok false counts as unavailable.
        answer = r.ok;
    } catch (const HelperRpcError& e) {
        // No helper installed or running is the usual case: not worth a line.
        if (e.kind() != HelperRpcError::Kind::socket)
            AppLogger::coreError(QStringLiteral("macOS helper availability check failed"), AppLogger::describe(e));
    } catch (const std::exception& e) {
        AppLogger::coreError(QStringLiteral("macOS helper availability check failed"), AppLogger::describe(e));
    }
    // Failures are cached too, so an absent helper is not pinged again within the period. The
    // period runs from before the ping, not from when it answered.
    m_cachedAvailable = answer;
    m_checkedAtMs = now;
    co_return answer;
}

QCoro::Task<void> MacHelperClient::startCore(QString config, QString corePath, QString logPath, QString workDir)
{
    Json params = Json::object();
    params["config"] = config.toStdString();
    params["work_dir"] = workDir.toStdString();
    params["core_path"] = corePath.toStdString();
    // config_path is always the fixed name "config.json", whatever paths are passed.
    params["config_path"] = "config.json";
    params["log_path"] = logPath.toStdString();
    // Start gets the 30-second limit instead of the 2-second default.
    auto call = MacHelperRpcClient::instance().request(QStringLiteral("start"), std::move(params), kStartTimeout);
    const HelperRpcResponse r = co_await call;
    // A refusal without an error text gets a generic message.
    if (!r.ok)
        throw HelperRefusedError(r.error.value_or(QStringLiteral("helper start failed")).toStdString());
}

QCoro::Task<void> MacHelperClient::stopCore(milliseconds timeout)
{
    auto call = MacHelperRpcClient::instance().request(QStringLiteral("stop"), Json::object(), timeout);
    const HelperRpcResponse r = co_await call;
    if (!r.ok)
        throw HelperRefusedError(r.error.value_or(QStringLiteral("helper stop failed")).toStdString());
}
