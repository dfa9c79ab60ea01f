// A fresh install end to end: the services and controllers wired as the
// program wires them, the service simulator with its node servers, the
// development core in-process and the fake networksetup.
#include "channel/clash_core_client.h"
#include "channel/mac_helper_rpc_client.h"
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/global_data.h"
#include "common/json_converter_registry.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "main/init_services.h"
#include "main/service_locator.h"
#include "main/ui_feedback.h"

#include <QSignalSpy>

#include "free_port.h"
#include "test_main.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;

namespace {

// Answers every request with a fixed body, so a request through the tunnel
// can be recognised.
class TinyWebServer : public QTcpServer
{
public:
    TinyWebServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\nhello, tunnel");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

QString readState(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TstE2eConnection : public QObject
{
    Q_OBJECT

    QProcess m_sim;
    QTemporaryDir m_work;
    QString m_baseUrl;
    QTimer m_watchdog;

    QString fakeState() const { return m_work.path() + "/networksetup"; }

    void control(const QString& path, const Json& body)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_baseUrl + "/__sim/" + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray::fromStdString(body.dump())));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
    }

    const VpnNode* nodeIn(const QString& area)
    {
        const auto& list = ServiceLocator::find<NodeController>()->nodeList();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const VpnNode& n) { return n.area.value_or("").toUpper() == area; });
        return it == list.end() ? nullptr : &*it;
    }

private slots:
    void initTestCase()
    {
        m_watchdog.setSingleShot(true);
        connect(&m_watchdog, &QTimer::timeout, [] { qFatal("test watchdog: the scenario hung"); });
        m_watchdog.start(240s);

        m_sim.setProcessChannelMode(QProcess::SeparateChannels);
        m_sim.start(QStringLiteral(CORVANE_BIN_DIR "/corvane-service-sim"),
                    {"--port", "0", "--state-dir", m_work.path() + "/sim", "--core", QStringLiteral(CORVANE_BIN_DIR "/clash-rs")});
        QVERIFY(m_sim.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.canReadLine(), 20000);
        m_baseUrl = QString::fromUtf8(m_sim.readLine()).trimmed();
        QVERIFY2(m_baseUrl.startsWith("http://127.0.0.1:"), qPrintable(m_baseUrl));

        qputenv("FAKE_NETWORKSETUP_STATE", fakeState().toUtf8());
        AppConfig config;
        config.serviceBaseUrl = m_baseUrl;
        config.proxyToolPath = QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/networksetup");
        config.helperSocketPath = m_work.path() + "/no-helper.sock";
        // The public lookup sources stay on this machine: a closed port.
        config.geoIpSourceA = config.geoIpSourceB = config.geoIpSourceC = "http://127.0.0.1:1";
        AppConfig::setForTesting(config);

        ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
        QVERIFY(AppLogger::init());
        initJsonConverters();
        GlobalData::instance().init();
        // A free port for the local proxy: the default one may be taken on a shared machine.
        GlobalData::appData().proxyPort = QString::number(freePort());
        QVERIFY(QCoro::waitFor(ClashCoreClient::instance().initBinary()));
        initAppWiring();
    }

    void cleanupTestCase()
    {
        ServiceLocator::closeAll();
        m_sim.terminate();
        m_sim.waitForFinished(10000);
    }

    void freshInstallConnectsAndRestores()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QVERIFY(nodes);
        // Guest sign-in, then the node list.
        QTRY_VERIFY_WITH_TIMEOUT(GlobalData::appData().token.value_or("") != "", 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!nodes->nodeList().empty(), 30000);
        QVERIFY(!nodes->sectionList().empty());

        // A plain node: Clash style, no TUN, not premium.
        const auto& list = nodes->nodeList();
        const auto pick = std::find_if(list.begin(), list.end(), [](const VpnNode& n) {
            return n.level < 3 && n.area.value_or("").toUpper() == "US";
        });
        QVERIFY(pick != list.end());
        nodes->setSelectNode(*pick);
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connected, 60000);

        // The system proxy of every enabled service points at the core.
        const QString port = nodes->proxyPort();
        QTRY_VERIFY_WITH_TIMEOUT(readState(fakeState() + "/svc/Wi-Fi/web").startsWith("Yes\n127.0.0.1\n" + port), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readState(fakeState() + "/svc/Thunderbolt Bridge/socks").startsWith("Yes\n127.0.0.1\n" + port), 20000);

        // A real request through the mixed port reaches a local server via the node server.
        TinyWebServer web;
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(port.toUInt())));
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/hello").arg(web.serverPort())))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("hello, tunnel"));

        // Stop: the original settings come back.
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::disconnected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(readState(fakeState() + "/svc/Wi-Fi/web").startsWith("No\n"), 20000);

        // The attempt's telemetry reached the service.
        QNetworkAccessManager control;
        std::unique_ptr<QNetworkReply> reports(control.get(QNetworkRequest(QUrl(m_baseUrl + "/__sim/reports"))));
        QTRY_VERIFY_WITH_TIMEOUT(reports->isFinished(), 10000);
        QVERIFY(reports->readAll().contains("connect_success"));
    }

    void killSwitchRefuses()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        control("killswitch", {{"useLegacyCore", true}, {"reason", "rollback"}, {"notice", "Back in five minutes"}});
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connectError, 30000);
        QCOMPARE(toasts.last()[0].toString(), QString("Back in five minutes"));
        QCOMPARE(toasts.last()[1].toInt(), 5000);
        control("killswitch", {{"useLegacyCore", false}});
    }

    void tunWithoutHelperFallsBackToSystemProxy()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        const VpnNode* tunNode = nodeIn("UK");
        QVERIFY(tunNode);
        nodes->setSelectNode(*tunNode);
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connected, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!toasts.isEmpty(), 10000);
        QCOMPARE(toasts.last()[0].toString(), QString("TUN unavailable, switched to system proxy mode."));
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::disconnected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(readState(fakeState() + "/svc/Wi-Fi/web").startsWith("No\n"), 20000);
    }

    void unauthorizedFallsBackToGuestSignIn()
    {
        const QString before = GlobalData::appData().token.value_or("");
        QVERIFY(!before.isEmpty());
        control("faults", {{"path", "/v1/user"}, {"count", 1}, {"status", 401}});
        ServiceLocator::find<UserController>()->getData();
        QTRY_VERIFY_WITH_TIMEOUT(!GlobalData::appData().token.value_or("").isEmpty()
                                     && GlobalData::appData().token.value_or("") != before,
                                 30000);
        // The new token works: the node list loads with it.
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QCoro::waitFor(nodes->getDataAsync());
        QVERIFY(!nodes->nodeList().empty());
    }
};

CORVANE_TEST_MAIN(TstE2eConnection)
#include "tst_e2e_connection.moc"
