// One running client per user: the first start listens on a local socket in
// the runtime folder; a second start finds it, asks the first to show its
// window, and ends.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static QString socketPath(const QString& runtimeDir);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance answered and was asked to show its window:
    // this process should end. Waits at most `timeoutMs` for it.
    bool handOverToRunning(int timeoutMs = 2000);
    // Becomes the running instance: `onShowRequest` runs for every later
    // start. False (and a log line) when the socket cannot be set up; the
    // program then runs without the guard.
    bool listen(std::function<void()> onShowRequest);

private:
    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onShowRequest;
};
