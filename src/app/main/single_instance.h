// One running client per user: the first start listens on a local socket in
// the runtime folder; a second start finds it, asks the first to show its
// window, and ends. A socket is taken over only when nobody listens on it.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // A connection gets this long to deliver its one request line. Idle
    // connections held open by any local program would otherwise keep a
    // descriptor each, until the running client cannot accept the next
    // start's hand-over.
    static constexpr std::chrono::milliseconds kIdleConnectionTimeout{2000};
    // How long a second start waits for the running client at each step. A
    // client still loading its screens answers once its event loop runs.
    static constexpr std::chrono::milliseconds kHandOverTimeout{5000};

    enum class HandOver {
        handedOver,  // the running client took the request: end this start
        noneRunning, // nobody listens on the socket: this start is the client
        unanswered,  // someone listens but did not take the request in time
    };
    enum class Listening {
        listening,   // this process is the running client
        taken,       // another client listens on the socket
        unavailable, // no socket could be set up (logged); run without the guard
    };

    static QString socketPath(const QString& runtimeDir);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    HandOver handOverToRunning(std::chrono::milliseconds timeout = kHandOverTimeout);
    // Becomes the running instance: `onShowRequest` runs for every later
    // start. A socket file is replaced only when nobody listens on it.
    Listening listen(std::function<void()> onShowRequest);
    // The line a start that did not become the client ends with.
    static QString notStartedLine(HandOver handOver);

    // Tests may shorten it.
    std::chrono::milliseconds idleConnectionTimeout = kIdleConnectionTimeout;

private:
    void _acceptPending();

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onShowRequest;
};
