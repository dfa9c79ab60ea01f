// A fresh install end to end: the services and controllers wired as the
// program wires them, the service simulator with its node servers, the
// development core in-process or under the helper daemon, and the fake
// networksetup.
#include "channel/clash_core_client.h"
#include "channel/mac_helper_rpc_client.h"
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/service_locator.h"
#include "controller/node_controller.h"
#include "controller/qrcode_controller.h"
#include "controller/user_controller.h"
#include "main/init_services.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "services/traffic_monitor_service.h"
#include "services/ui_feedback.h"

#include "../e2e_support.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <set>
#include <unistd.h>

using namespace std::chrono_literals;
using e2e::TinyWebServer;

namespace {

// The core's cumulative byte counters from its controller; {-1, -1} when
// it does not answer.
std::pair<qint64, qint64> coreTotals()
{
    // Asks the core's controller for /connections, sending the controller's headers and waiting up
    // to 10 s for the reply.
    ClashCoreClient& core = ClashCoreClient::instance();
    QNetworkAccessManager manager;
    QNetworkRequest request(core.controllerBaseUri().resolved(QUrl("/connections")));
    const auto headers = core.controllerHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    e2e::waitFinished(reply.get(), 10000);
    // Parsing with exceptions disabled turns an empty or bad reply into a discarded value. That
    // value is not an object, so it yields {-1, -1}.
    const Json j = Json::parse(reply->readAll().toStdString(), nullptr, false);
    if (!j.is_object())
        return {-1, -1};
    return {j.value("uploadTotal", qint64(-1)), j.value("downloadTotal", qint64(-1))};
}

} // namespace

class TstE2eConnection : public QObject
{
    Q_OBJECT

    e2e::SimProcess m_sim;
    QTemporaryDir m_work;
    corvane_test::Watchdog m_watchdog{"the scenario hung"};
    // Kept so that tunThroughTheHelper can swap in a helper socket and then restore this exact
    // config.
    AppConfig m_config;

    // Directory where the networksetup fixture keeps its state; webProxy() reads the web proxy
    // entry from it.
    QString fakeState() const { return m_work.path() + "/networksetup"; }
    QString webProxy() const { return e2e::webProxyState(fakeState()); }

    // Posts a control request to the simulator. A discarded answer fails the current test with the
    // path in the message.
    void control(const QString& path, const Json& body)
    {
        const Json answer = m_sim.post(path, body);
        QVERIFY2(!answer.is_discarded(), qPrintable("control call failed: " + path));
    }

    // Returns the first node whose upper-cased area equals area, which callers pass in upper case.
    // A node without an area compares as "". The pointer refers into the controller's list and is
    // used right away.
    const VpnNode* nodeIn(const QString& area)
    {
        const auto& list = ServiceLocator::find<NodeController>()->nodeList();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const VpnNode& n) { return n.area.value_or("").toUpper() == area; });
        return it == list.end() ? nullptr : &*it;
    }

    // Selects the node, presses start, and waits up to 60 s for connected. A failed QVERIFY
    // returns only from this helper, so callers check currentTestFailed().
    void connectTo(const QString& area)
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        const VpnNode* node = nodeIn(area);
        QVERIFY(node);
        nodes->setSelectNode(*node);
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connected, 60000);
    }

    // A second press stops the connection. The test then waits until the fake networksetup reports
    // the web proxy off ("No" on the first line).
    void disconnectAndCheckRestored()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::disconnected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("No\n"), 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(e2e::setUpScenario(m_watchdog, m_sim, m_work.path()));
        m_config.serviceBaseUrl = m_sim.baseUrl();
        m_config.proxyToolPath = QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/networksetup");
        // Nothing listens on this socket, so TUN nodes fall back to system proxy mode until
        // tunThroughTheHelper installs a running helper.
        m_config.helperSocketPath = m_work.path() + "/no-helper.sock";
        // The public lookup sources stay on this machine: a closed port.
        m_config.geoIpSourceA = m_config.geoIpSourceB = m_config.geoIpSourceC = "http://127.0.0.1:1";
        AppConfig::setForTesting(m_config);

        // A free port for the local proxy: the default one may be taken on a shared machine.
        QVERIFY(e2e::startAsTheProgramDoes([] { GlobalData::appData().proxyPort = QString::number(freePort()); }));
        // Usage readings every second, so records appear within the test.
        ServiceLocator::find<TrafficMonitorService>()->reportInterval = 1s;
    }

    void cleanupTestCase()
    {
        // Closes the services before stopping the simulator they talk to.
        ServiceLocator::closeAll();
        m_sim.stop();
    }

    // Qt runs these slots in declaration order. The later tests rely on the sign-in and node list
    // this one waits for.
    void freshInstallConnectsAndRestores()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QVERIFY(nodes);
        // Guest sign-in, then the node list.
        QTRY_VERIFY_WITH_TIMEOUT(GlobalData::appData().token.value_or("") != "", 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!nodes->nodeList().empty(), 30000);
        QVERIFY(!nodes->sectionList().empty());

        // A plain node: Clash style, no TUN, not premium.
        const VpnNode* us = nodeIn("US");
        // The US node must exist with a level below 3. Its id is read now, to compare with the
        // usage record's nodeId later.
        QVERIFY(us && us->level < 3);
        const qint64 usId = us->id.value_or(0);
        connectTo("US");

        // The system proxy of every enabled service points at the core.
        const QString port = nodes->proxyPort();
        // The fake state holds "Yes", the host and the port on separate lines. Both the web proxy
        // and the Thunderbolt Bridge socks entry must point at the core's port.
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("Yes\n127.0.0.1\n" + port), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            e2e::readText(fakeState() + "/svc/Thunderbolt Bridge/socks").startsWith("Yes\n127.0.0.1\n" + port), 20000);

        // A real request through the mixed port reaches a local server via
        // the node server, and the core counts it.
        TinyWebServer web;
        // The core's upload and download totals are read before and after one fetch through the
        // proxy. Both totals must grow; the failure message prints all four numbers.
        const auto before = coreTotals();
        QCOMPARE(e2e::fetchThroughProxy(quint16(port.toUInt()), web.url()), TinyWebServer::kBody);
        const auto after = coreTotals();
        QVERIFY2(after.first > before.first && after.second > before.second, qPrintable(QString("totals %1/%2 -> %3/%4")
                                                                                            .arg(before.first)
                                                                                            .arg(before.second)
                                                                                            .arg(after.first)
                                                                                            .arg(after.second)));

        // With traffic between readings, a signed usage record reaches the
        // service (it keeps only records whose signature checks out).
        const qint64 userId = GlobalData::appData().userData.id.value_or(0);
        Json record;
        // QTRY re-runs the lambda. Each try makes another fetch so there is traffic between
        // readings, and the newest simulator report is kept once any exists.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                e2e::fetchThroughProxy(quint16(port.toUInt()), web.url());
                const Json reports = m_sim.trafficReports();
                if (!reports.is_array() || reports.empty())
                    return false;
                record = reports.back();
                return true;
            }(),
            30000);
        // The record names the signed-in user and the US node, with non-zero upload and download.
        QCOMPARE(record.value("userId", qint64(0)), userId);
        QCOMPARE(record.value("nodeId", qint64(0)), usId);
        QVERIFY(record.value("upload", qint64(0)) > 0);
        QVERIFY(record.value("download", qint64(0)) > 0);

        disconnectAndCheckRestored();

        // The attempt's telemetry reached the service, all under one session id.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.telemetry().dump().find("connect_success") != std::string::npos, 20000);
        // Collects every batch's sessionId. A batch without one inserts "", which makes either the
        // size check or the emptiness check fail.
        std::set<std::string> sessions;
        for (const Json& batch : m_sim.telemetry())
            sessions.insert(batch.value("sessionId", std::string()));
        QCOMPARE(sessions.size(), size_t(1));
        QVERIFY(!sessions.begin()->empty());
    }

    void bypassedSiteGoesDirect()
    {
        // Direct Connection for one site: the core sends it past the node,
        // and everything else still through it.
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QTRY_VERIFY_WITH_TIMEOUT(!nodes->nodeList().empty(), 20000);
        // The bypass list and bypass type 1 are set before connecting. Both are reset at the end
        // so later tests connect without them.
        GlobalData::appData().bypassSiteList = {QStringLiteral("bypass-check.corvane.test")};
        nodes->setBypasserType(1);
        connectTo("DE");
        // connectTo's failure only returns from connectTo, so the test stops here itself.
        if (QTest::currentTestFailed())
            return;
        const quint16 port = quint16(nodes->proxyPort().toUInt());
        // Port 9 and a 5 s timeout. The fetch results are ignored; only the routing lines the core
        // logs matter.
        e2e::fetchThroughProxy(port, QUrl("http://bypass-check.corvane.test:9/"), 5000);
        e2e::fetchThroughProxy(port, QUrl("http://other-check.corvane.test:9/"), 5000);
        // Scans the core log for the TCP line naming host:9 followed by "match". Returns the first
        // such line, or an empty string if there is none yet.
        const auto routeOf = [](const QString& host) {
            const QString log = e2e::readText(ClashCoreConst::coreLogPath());
            for (const QString& line : log.split(u'\n'))
                if (line.contains("[TCP] ") && line.contains("--> " + host + ":9 match"))
                    return line;
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!routeOf("bypass-check.corvane.test").isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!routeOf("other-check.corvane.test").isEmpty(), 10000);
        // The bypassed host must be routed DIRECT and the other host must not; on failure, the log
        // line is printed.
        QVERIFY2(routeOf("bypass-check.corvane.test").contains("using DIRECT"),
                 qPrintable(routeOf("bypass-check.corvane.test")));
        QVERIFY2(!routeOf("other-check.corvane.test").contains("using DIRECT"),
                 qPrintable(routeOf("other-check.corvane.test")));
        disconnectAndCheckRestored();
        nodes->setBypasserType(0);
        GlobalData::appData().bypassSiteList.clear();
    }

    void killSwitchRefuses()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        // The simulator now refuses with a non-empty notice, and that notice text becomes the
        // toast. With an empty notice, the component test instead saw the service's fallback
        // notice.
        control("killswitch", {{"useLegacyCore", true}, {"reason", "rollback"}, {"notice", "Back in five minutes"}});
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connectError, 30000);
        QCOMPARE(toasts.last()[0].toString(), QString("Back in five minutes"));
        QCOMPARE(toasts.last()[1].toInt(), 5000);
        // Turns the refusal off again for the tests that follow.
        control("killswitch", {{"useLegacyCore", false}});
    }

    void pressingAgainWhileConnectingStops()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QTRY_VERIFY_WITH_TIMEOUT(!nodes->nodeList().empty(), 30000);
        nodes->setSelectNode(*nodeIn("US"));
        nodes->startOrStop();
        // Right after the first press, the status reads connecting.
        QCOMPARE(nodes->vpnStatus(), ClashCoreStatus::connecting);
        // The second press comes while the connect is still in flight.
        nodes->startOrStop();
        // The attempt ends without a connection, and stays so.
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::disconnected ||
                                     nodes->vpnStatus() == ClashCoreStatus::connectError,
                                 30000);
        // A further 3 s wait shows that a late finishing step does not bring the connection up. No
        // proxy remains set and no core worker is left running.
        QTest::qWait(3000);
        QVERIFY2(nodes->vpnStatus() != ClashCoreStatus::connected, qPrintable(clashCoreStatusName(nodes->vpnStatus())));
        QVERIFY(!webProxy().startsWith("Yes"));
        QVERIFY(!ClashCoreClient::instance().ffiRunner().hasWorker());
    }

    void tunWithoutHelperFallsBackToSystemProxy()
    {
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // Connecting to UK ends in the TUN fallback toast, because the configured helper socket
        // has no listener.
        connectTo("UK");
        QTRY_VERIFY_WITH_TIMEOUT(!toasts.isEmpty(), 10000);
        QCOMPARE(toasts.last()[0].toString(), QString("TUN unavailable, switched to system proxy mode."));
        disconnectAndCheckRestored();
    }

    void tunThroughTheHelper()
    {
        e2e::HelperDaemon helper;
        QVERIFY(helper.start());
        AppConfig withHelper = m_config;
        withHelper.helperSocketPath = helper.socket();
        AppConfig::setForTesting(withHelper);
        // The earlier answer "no helper" is remembered for a few seconds.
        MacHelperClient::instance().resetCacheForTesting();

        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        connectTo("UK");
        // No fallback: the helper runs the core with the TUN section on.
        QVERIFY2(helper.log().contains("core started"), qPrintable(helper.log()));
        const QString port = ServiceLocator::find<NodeController>()->proxyPort();
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("Yes\n127.0.0.1\n" + port), 20000);
        TinyWebServer web;
        QCOMPARE(e2e::fetchThroughProxy(quint16(port.toUInt()), web.url()), TinyWebServer::kBody);
        for (const auto& toast : toasts)
            QVERIFY2(!toast[0].toString().contains("switched to system proxy"), qPrintable(toast[0].toString()));

        disconnectAndCheckRestored();
        // After disconnecting, the helper logs that the core stopped. The test then restores the
        // helper-less config and stops the helper.
        QTRY_VERIFY_WITH_TIMEOUT(helper.log().contains("stopped"), 20000);
        AppConfig::setForTesting(m_config);
        QVERIFY(helper.stop());
    }

    void unauthorizedFallsBackToGuestSignIn()
    {
        const QString before = GlobalData::appData().token.value_or("");
        QVERIFY(!before.isEmpty());
        // Tells the simulator to answer the next request to /v1/user once with 401.
        control("faults", {{"path", "/v1/user"}, {"count", 1}, {"status", 401}});
        ServiceLocator::find<UserController>()->getData();
        // Waits for a non-empty token that differs from the one held before the 401.
        QTRY_VERIFY_WITH_TIMEOUT(!GlobalData::appData().token.value_or("").isEmpty() &&
                                     GlobalData::appData().token.value_or("") != before,
                                 30000);
        // The new token works: the node list loads with it.
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QCoro::waitFor(nodes->getDataAsync());
        QVERIFY(!nodes->nodeList().empty());
    }

    void qrSignInConfirmedByAnotherDevice()
    {
        // An e-mail account of the service confirms the code shown here.
        const Json accounts = m_sim.get("accounts").value("accounts", Json::array());
        const auto member = std::find_if(accounts.begin(), accounts.end(),
                                         [](const Json& a) { return !a.value("email", std::string()).empty(); });
        QVERIFY(member != accounts.end());
        const qint64 memberId = member->value("id", qint64(0));
        QVERIFY(GlobalData::appData().userData.id.value_or(0) != memberId);

        QrCodeController qr;
        qr.getData();
        // Waits until a check token is issued. The shown URL must not be the error URL.
        QTRY_VERIFY_WITH_TIMEOUT(!qr.checkToken().isEmpty(), 20000);
        QVERIFY(qr.url() != QrCodeController::kErrorUrl);
        QSignalSpy confirmed(&qr, &QrCodeController::confirmed);
        // Confirms this check token for the member through the simulator, as another device would.
        control("qr/confirm", {{"checkToken", qr.checkToken().toStdString()}, {"userId", memberId}});
        // The signed-in user becomes the member, confirmed fires exactly once, and polling has
        // stopped.
        QTRY_COMPARE_WITH_TIMEOUT(GlobalData::appData().userData.id.value_or(0), memberId, 20000);
        QCOMPARE(confirmed.size(), 1);
        QVERIFY(!qr.isPolling());
        // Signed in as the member: the service knows the new token.
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QCoro::waitFor(nodes->getDataAsync());
        QVERIFY(!nodes->nodeList().empty());
        // The simulator's account list shows at least one session for the member.
        const Json sessions = m_sim.get("accounts").value("accounts", Json::array());
        for (const Json& a : sessions)
            if (a.value("id", qint64(0)) == memberId)
                QVERIFY(a.value("sessions", 0) >= 1);
    }
};

CORVANE_TEST_MAIN(TstE2eConnection)
#include "tst_e2e_connection.moc"
