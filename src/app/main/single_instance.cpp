#include "main/single_instance.h"

#include "common/app_logger.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
}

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

bool SingleInstance::handOverToRunning(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes the connection once it has read the request.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen(std::function<void()> onShowRequest)
{
    m_onShowRequest = std::move(onShowRequest);
    m_server = std::make_unique<QLocalServer>();
    // Only this user may ask the window to show.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered on it, so a socket file left there is from a process
    // that ended without cleaning up.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        AppLogger::ui(QStringLiteral("single-instance socket unavailable: %1").arg(m_server->errorString()),
                      AppLogLevel::warn);
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // One short request line; anything else is ignored.
                if (peer->bytesAvailable() > 64) {
                    peer->disconnectFromServer();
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
    });
    return true;
}
