/*
 * Keeps one WebSocket to the core controller's /traffic path while monitoring is on, and turns
 * each message into a Traffic reading that is emitted later on the event loop. start opens the
 * socket. Its connected handler resets the backoff and starts keep-alive pings. Disconnects,
 * socket errors and failures to build the request all go through _scheduleReconnect, whose
 * single-shot timer reopens the socket after a delay that doubles each time. _closeSocket detaches
 * the old socket's signals before aborting it, so its teardown cannot schedule another attempt;
 * stop clears the monitoring flag so any late callback finds monitoring off.
 */
#include "services/live_speed_stream.h"

#include "channel/clash_core_client.h"
#include "common/app_logger.h"
#include "common/json_fields.h"

#include "bounded_json.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include <cstdint>
#include <stdexcept>

LiveSpeedStream::LiveSpeedStream(ClashCoreClient& core, QObject* parent)
    : QObject(parent)
    , m_core(core)
{
    // Single shot: each scheduled failure arms one attempt, and a failing attempt schedules the
    // next one itself.
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { _openTrafficSocket(); });
    connect(&m_keepAliveTimer, &QTimer::timeout, this, [this] {
        // Pings only once the handshake is done; a tick while still connecting does nothing.
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->ping();
    });
}

LiveSpeedStream::~LiveSpeedStream()
{
    _closeSocket();
}

// The delay doubles with each attempt and is capped. Attempt 0 gives 1 s and attempt 3 gives 8 s.
// Attempt 6 would give 64 s, which is over the 60 s cap, so it gives 60 s.
std::chrono::seconds LiveSpeedStream::computeReconnectDelay(int attempt)
{
    if (attempt < 0)
        attempt = 0;
    // Checked before the shift, because a shift of 64 or more is undefined for a 64-bit value; a
    // negative attempt counts as 0.
    if (attempt > 63)
        return kMaxReconnectDelay;
    const std::uint64_t delay = std::uint64_t{1} << attempt;
    if (delay > static_cast<std::uint64_t>(kMaxReconnectDelay.count()))
        return kMaxReconnectDelay;
    return std::chrono::seconds(static_cast<qint64>(delay));
}

void LiveSpeedStream::start(std::chrono::milliseconds keepAlivePing)
{
    // A second start while running leaves both the ping interval and the attempt count unchanged.
    if (m_monitoring)
        return;
    m_monitoring = true;
    m_keepAlivePing = keepAlivePing;
    m_reconnectAttempt = 0;
    _openTrafficSocket();
}

void LiveSpeedStream::_closeSocket()
{
    m_keepAliveTimer.stop();
    if (!m_socket)
        return;
    QWebSocket* old = m_socket;
    // m_socket is cleared first, so nothing reached from the abort below still sees the old socket
    // as current.
    m_socket.clear();
    // Its closing must not count as the stream ending.
    old->disconnect(this);
    old->abort();
    // Destruction is deferred to the event loop, so a caller that is still inside one of the
    // socket's signals does not lose the object under it.
    old->deleteLater();
}

void LiveSpeedStream::_openTrafficSocket()
{
    // A reconnect timer that fires after stop does nothing.
    if (!m_monitoring)
        return;
    try {
        const QUrl base = m_core.controllerBaseUri();
        if (!base.isValid() || base.host().isEmpty())
            throw std::runtime_error("invalid controller address: " + base.toString().toStdString());
        QUrl url = base;
        // An https controller gets wss; anything else gets plain ws.
        url.setScheme(base.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
        url.setPath(QStringLiteral("/traffic"));

        // Any previous socket is dropped before the new one takes its place in m_socket.
        _closeSocket();
        QNetworkRequest request(url);
        const QMap<QString, QString> headers = m_core.controllerHeaders();
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

        // Parented to the stream, so it is deleted with the stream if it was not deleted before.
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_socket = socket;
        // Reset for each new socket, so an error before this socket's handshake is logged as a
        // failed start.
        m_streamUp = false;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { _onTrafficMessage(text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& data) { _onTrafficMessage(QString::fromUtf8(data)); });
        connect(socket, &QWebSocket::connected, this, [this] {
            // The delays start again at 1 s only once a connection stands.
            m_streamUp = true;
            m_reconnectAttempt = 0;
            m_keepAliveTimer.start(m_keepAlivePing);
        });
        connect(socket, &QWebSocket::disconnected, this, [this] {
            m_keepAliveTimer.stop();
            AppLogger::traffic(QStringLiteral("Traffic stream done"), AppLogLevel::debug);
            _scheduleReconnect();
        });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this, socket](QAbstractSocket::SocketError) {
                    // The socket connects in the background, so a controller that
                    // cannot be reached shows up here rather than as an exception.
                    AppLogger::trafficError(m_streamUp ? QStringLiteral("Traffic stream error")
                                                       : QStringLiteral("Failed to start traffic monitoring"),
                                            socket->errorString());
                    _scheduleReconnect();
                });
        socket->open(request);
    } catch (const std::exception& e) {
        AppLogger::trafficError(QStringLiteral("Failed to start traffic monitoring"), QString::fromUtf8(e.what()));
        _scheduleReconnect();
    }
}

void LiveSpeedStream::_scheduleReconnect()
{
    // A single failure can fire both the error and the disconnected signals. The active timer
    // makes the second call do nothing, so the attempt count grows by one per failure.
    if (!m_monitoring || m_reconnectTimer.isActive())
        return;
    // The count is read before it is incremented: the first delay is 1 s and is logged as attempt
    // 1.
    const std::chrono::seconds delay = computeReconnectDelay(m_reconnectAttempt);
    ++m_reconnectAttempt;
    AppLogger::traffic(QStringLiteral("Traffic stream reconnect scheduled in %1s (attempt %2)")
                           .arg(delay.count())
                           .arg(m_reconnectAttempt),
                       AppLogLevel::debug);
    m_reconnectTimer.start(delay);
}

void LiveSpeedStream::_onTrafficMessage(const QString& message)
{
    if (message.isEmpty())
        return;
    try {
        const Json json = bounded_json::parseOrThrow<Json>(message.toStdString());
        if (!json.is_object())
            throw std::runtime_error("not a JSON object");
        const auto up = json.find("up");
        const auto down = json.find("down");
        // Both members must be numbers. Otherwise the whole message is rejected and the previous
        // reading stays in m_traffic.
        if (up == json.end() || !up->is_number() || down == json.end() || !down->is_number())
            throw std::runtime_error("\"up\" or \"down\" is missing or not a number");
        m_traffic = Traffic::fromCoreRates(up->get<double>(), down->get<double>());
        // The queued emit captures this copy, so it carries this message's value even if a later
        // message changes m_traffic first.
        const Traffic value = m_traffic;
        QMetaObject::invokeMethod(
            this, [this, value] { emit trafficStream(value); }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
        AppLogger::trafficError(QStringLiteral("Traffic parse error"), QString::fromUtf8(e.what()));
    }
}

void LiveSpeedStream::stop()
{
    // The flag is cleared first, so a timer tick or socket callback still in the queue finds
    // monitoring off.
    m_monitoring = false;
    m_reconnectTimer.stop();
    m_reconnectAttempt = 0;
    _closeSocket();
    m_traffic = Traffic();
}
