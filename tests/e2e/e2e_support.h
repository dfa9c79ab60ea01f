// Pieces the end-to-end tests share: the service simulator as a child
// process with its control interface, a tiny web server to reach through the
// tunnel, and the fake networksetup's state files.
#pragma once

#include "channel/clash_core_client.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/json_fields.h"
#include "main/init_services.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"

#include "free_port.h"
#include "sim_fixture.h"
#include "test_watchdog.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <unistd.h>

namespace e2e {

// Answers every request with a fixed body, so a request through the tunnel
// can be recognised.
class TinyWebServer : public QTcpServer
{
public:
    static inline const QByteArray kBody = QByteArrayLiteral("hello, tunnel");

    TinyWebServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n" + kBody);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/hello").arg(serverPort())); }
};

// Serves events until the reply is finished or the time is up; true when finished.
inline bool waitFinished(QNetworkReply* reply, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!reply->isFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    return reply->isFinished();
}

// One GET through the local mixed port; the body, or empty on any failure.
inline QByteArray fetchThroughProxy(quint16 proxyPort, const QUrl& url, int timeoutMs = 20000)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    return waitFinished(reply.get(), timeoutMs) && reply->error() == QNetworkReply::NoError ? reply->readAll()
                                                                                            : QByteArray();
}

inline QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The fake networksetup's web proxy of one service: "Yes\n127.0.0.1\nPORT…"
// while pointed at the core, "No\n…" once restored.
inline QString webProxyState(const QString& stateDir, const QString& service = QStringLiteral("Wi-Fi"))
{
    return readText(stateDir + QStringLiteral("/svc/") + service + QStringLiteral("/web"));
}

// The simulator of the component tests with its node servers, on free
// ports, and the control calls the scenarios use.
class SimProcess
{
public:
    bool start(const QString& stateDir)
    {
        QDir().mkpath(stateDir);
        m_sim = std::make_unique<simtest::Sim>(stateDir);
        // Its own controller port per test, so tests may run side by side.
        m_sim->clientControllerPort = freePort();
        return m_sim->start();
    }

    void stop()
    {
        if (m_sim)
            m_sim->stop();
    }

    QString baseUrl() const { return m_sim ? m_sim->url : QString(); }
    // The simulator's own client: service calls as another device would make them.
    simtest::Sim& sim() const { return *m_sim; }

    // The data of a control call's answer (null when it has none), or a
    // discarded value when the call failed.
    Json post(const QString& path, const Json& body) const { return dataOf(m_sim->ctl("POST", path, body)); }
    Json get(const QString& path) const { return dataOf(m_sim->ctl("GET", path)); }

    // The usage records the simulator accepted (signature checked), oldest first.
    Json trafficReports() const { return get(QStringLiteral("reports")).value("traffic", Json::array()); }
    Json telemetry() const { return get(QStringLiteral("reports")).value("telemetry", Json::array()); }

private:
    static Json dataOf(const simtest::Reply& reply)
    {
        return reply.status == 200 && reply.code() == 0 ? reply.data() : Json(Json::value_t::discarded);
    }

    std::unique_ptr<simtest::Sim> m_sim;
};

// The privileged helper daemon on a socket of its own, allowed to run the
// core for this user. It runs its own copy of the core, as installed: the
// helper runs only a core nobody else can change, and the build folder may
// belong to another user (the program's core_path, the build's copy,
// matches it by content).
class HelperDaemon
{
public:
    HelperDaemon()
        : m_dir(QDir::tempPath() + "/corvane-helper-XXXXXX")
    {
    }
    ~HelperDaemon() { stop(); }

    // True once the daemon listens on socket().
    bool start()
    {
        const QString core = m_dir.filePath("clash-rs");
        if (!QFile::copy(QStringLiteral(CORVANE_BIN_DIR "/clash-rs"), core))
            return false;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(CORVANE_BIN_DIR "/corvane-helper"),
                        {"--socket", socket(), "--core", core, "--allow-uid", QString::number(::getuid()), "--log",
                         m_dir.filePath("helper.log"), "--state-dir", m_dir.filePath("state")});
        if (!m_process.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(socket()) && !deadline.hasExpired())
            QTest::qWait(20);
        return QFile::exists(socket());
    }

    // True when it ended within the time.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        return m_process.waitForFinished(10000);
    }

    QString socket() const { return m_dir.filePath("helper.sock"); }
    QString log() const { return readText(m_dir.filePath("helper.log")); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Every scenario's start: a watchdog that ends a hung run with a clear
// message, the simulator with its state under `workDir`, and the fake
// networksetup keeping its state in `workDir`/networksetup.
inline bool setUpScenario(corvane_test::Watchdog& watchdog, SimProcess& sim, const QString& workDir)
{
    watchdog.start(std::chrono::seconds(270));
    qputenv("FAKE_NETWORKSETUP_STATE", (workDir + QStringLiteral("/networksetup")).toUtf8());
    return sim.start(workDir + QStringLiteral("/sim"));
}

// What the program's entry point does before its window, in its order: the
// runtime folder, the log, the JSON decoders, the stored state, the core
// library, then the services and controllers. `beforeWiring` runs just
// before the wiring (a test's last changes to the stored state).
inline bool startAsTheProgramDoes(const std::function<void()>& beforeWiring = {})
{
    ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
    if (!AppLogger::init())
        return false;
    initJsonConverters();
    GlobalData::instance().init();
    if (!QCoro::waitFor(ClashCoreClient::instance().initBinary()))
        return false;
    if (beforeWiring)
        beforeWiring();
    initAppWiring();
    return true;
}

} // namespace e2e
