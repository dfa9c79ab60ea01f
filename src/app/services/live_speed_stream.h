// Live speeds from the core's "/traffic" WebSocket stream: a reading for
// every message while the stream stands, kept alive with pings, opened
// again after it ends or fails with delays that grow up to a minute.
#pragma once

#include "bean/traffic.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class QWebSocket;

class ClashCoreClient;

class LiveSpeedStream : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kKeepAlivePing{10'000};
    static constexpr std::chrono::seconds kMaxReconnectDelay{60};

    // `core` tells where its controller listens.
    explicit LiveSpeedStream(ClashCoreClient& core, QObject* parent = nullptr);
    ~LiveSpeedStream() override;

    // `keepAlivePing`: how often a standing connection is pinged.
    void start(std::chrono::milliseconds keepAlivePing = kKeepAlivePing);
    // Also forgets the last reading.
    void stop();

    bool isRunning() const { return m_monitoring; }
    const Traffic& currentTraffic() const { return m_traffic; }
    int reconnectAttempts() const { return m_reconnectAttempt; }
    bool isReconnectPending() const { return m_reconnectTimer.isActive(); }

    static std::chrono::seconds computeReconnectDelay(int attempt);

signals:
    // Every new speed reading, delivered in a later turn of the event loop.
    void trafficStream(const Traffic& traffic);

private:
    ClashCoreClient& m_core;
    void _openTrafficSocket();
    void _onTrafficMessage(const QString& message);
    void _scheduleReconnect();
    void _closeSocket();

    bool m_monitoring = false;
    std::chrono::milliseconds m_keepAlivePing = kKeepAlivePing;
    QPointer<QWebSocket> m_socket;
    QTimer m_reconnectTimer;
    QTimer m_keepAliveTimer;
    int m_reconnectAttempt = 0;
    // The current socket has completed its handshake: a failure before that
    // means the stream could not be started at all.
    bool m_streamUp = false;
    Traffic m_traffic;
};
