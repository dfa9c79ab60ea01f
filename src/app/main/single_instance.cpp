#include "main/single_instance.h"

#include "common/app_logger.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr qint64 kMaxRequestBytes = 64;
// Enough for a listening client to accept a connection; a stale socket file
// refuses at once.
constexpr std::chrono::milliseconds kStaleProbeTimeout{1000};

// Only a refusal proves that nobody listens (the file is left from a process
// that ended without cleaning up). A time-out or any other error may be a
// busy client: its socket is left alone.
bool refusedOrMissing(QLocalSocket::LocalSocketError error)
{
    return error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError;
}

} // namespace

QString SingleInstance::socketPath(const QString& runtimeDir)
{
    return runtimeDir + QStringLiteral("/corvane.sock");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::HandOver SingleInstance::handOverToRunning(std::chrono::milliseconds timeout)
{
    const int ms = static_cast<int>(timeout.count());
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(ms))
        return refusedOrMissing(socket.error()) ? HandOver::noneRunning : HandOver::unanswered;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(ms) && socket.state() == QLocalSocket::ConnectedState)
        return HandOver::unanswered;
    // The running client closes the connection once it has read the request.
    if (socket.state() != QLocalSocket::UnconnectedState && !socket.waitForDisconnected(ms))
        return HandOver::unanswered;
    return HandOver::handedOver;
}

QString SingleInstance::notStartedLine(HandOver handOver)
{
    if (handOver == HandOver::unanswered)
        return QStringLiteral("Corvane is already running but did not answer; this start ends without opening a "
                              "second window. Try again in a moment.");
    return QStringLiteral("Corvane is already running; this start ends without opening a second window.");
}

SingleInstance::Listening SingleInstance::listen(std::function<void()> onShowRequest)
{
    m_onShowRequest = std::move(onShowRequest);
    if (QFileInfo(m_socketPath).exists() || QFileInfo(m_socketPath).isSymLink()) {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(static_cast<int>(kStaleProbeTimeout.count())) || !refusedOrMissing(probe.error())) {
            probe.abort();
            return Listening::taken;
        }
        QLocalServer::removeServer(m_socketPath);
    }
    m_server = std::make_unique<QLocalServer>();
    // Only this user may ask the window to show.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        const bool taken = m_server->serverError() == QAbstractSocket::AddressInUseError;
        if (!taken)
            AppLogger::ui(QStringLiteral("single-instance socket unavailable: %1").arg(m_server->errorString()),
                          AppLogLevel::warn);
        m_server.reset();
        return taken ? Listening::taken : Listening::unavailable;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::_acceptPending);
    return Listening::listening;
}

void SingleInstance::_acceptPending()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // Whatever it has or has not said by then, the connection ends.
        QTimer::singleShot(idleConnectionTimeout, peer, [peer] {
            peer->abort();
            peer->deleteLater();
        });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            // One short request line; anything else is dropped.
            if (peer->bytesAvailable() > kMaxRequestBytes) {
                peer->abort();
                peer->deleteLater();
                return;
            }
            if (!peer->canReadLine())
                return;
            const QByteArray line = peer->readLine();
            peer->disconnectFromServer();
            if (line == kShowRequest && m_onShowRequest)
                m_onShowRequest();
        });
    }
}
