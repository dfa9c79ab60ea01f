// The connection service against a loopback stand-in of the backend and the
// real development core running in-process.
#include "channel/mac_helper_rpc_client.h"
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "http/app_http.h"
#include "services/ui_feedback.h"
#include "services/vpn_connection_service.h"

#include "app_log_text.h"
#include "free_port.h"
#include "loopback_http_server.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <QSignalSpy>
#include <QTcpServer>

using namespace std::chrono_literals;

namespace {

// Builds a minimal core configuration with one socks5 node. Both the mixed port and the controller
// port come from freePort(), so neither is already in use. With tun set, it adds a TUN section
// with enable true and the system stack; tunWithoutHelperFallsBack later expects that section to
// be written with enable false.
Json nodeConfig(bool tun)
{
    Json c = Json::object();
    c["mixed-port"] = freePort();
    c["external-controller"] = "127.0.0.1:" + std::to_string(freePort());
    c["secret"] = "ctl";
    if (tun)
        c["tun"] = {{"enable", true}, {"stack", "system"}};
    c["proxies"] = Json::array({Json{{"name", "n1"},
                                     {"type", "socks5"},
                                     {"server", "127.0.0.1"},
                                     {"port", 1},
                                     {"username", "u"},
                                     {"password", "CORV_NODE_AUTH_TOKEN"}}});
    // The single MATCH rule sends every connection to n1, the only proxy.
    c["rules"] = Json::array({"MATCH,n1"});
    return c;
}

// Wraps data in the backend's success envelope, code 0 and msg "ok". The config and telemetry
// answers use it; serviceErrorIsShownAndStops builds a failing envelope by hand instead.
QByteArray okEnvelope(const Json& data)
{
    return QByteArray::fromStdString(Json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump());
}

// Level is fixed at 1. That is why the config request body checked in
// connectsWithInjectedCredential carries "level":1.
VpnNode node(qint64 id, const QString& protocol)
{
    VpnNode n;
    n.id = id;
    n.level = 1;
    n.protocolType = protocol;
    return n;
}

} // namespace

class TstVpnConnectionService : public QObject
{
    Q_OBJECT

    LoopbackHttpServer m_backend;
    // Gives a socket path that no helper listens on. initTestCase points the helper RPC client at
    // it, so every test here runs without a helper.
    QTemporaryDir m_sockets;
    // Armed for 90 s in init and stopped in cleanup. A test that blocks longer is reported as "a
    // step hung".
    corvane_test::Watchdog m_watchdog{"a step hung"};

    // Blocks on the coroutine with QCoro::waitFor and returns connect's boolean. Every call passes
    // the same type 2 / "TCP" selection, and that type reappears as "type":2 in the config request
    // body.
    bool runConnect(VpnConnectionService& service, const VpnNode& n)
    {
        return QCoro::waitFor(service.connect(n, Json{{"type", 2}, {"title", "TCP"}}));
    }

    // Keeps only the recorded requests whose path matches exactly, in the order they arrived, so
    // tests can read the bodies the service sent.
    QList<LoopbackHttpServer::Request> requestsTo(const QString& path) const
    {
        QList<LoopbackHttpServer::Request> out;
        for (const auto& r : m_backend.requests())
            if (r.path == path)
                out << r;
        return out;
    }

private slots:
    void initTestCase()
    {
        // Places the support path in the runtime directory; configPath() is later read from there
        // to check what was written to disk.
        ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
        QVERIFY(AppLogger::init());
        AppConfig config;
        config.serviceBaseUrl = m_backend.url();
        AppConfig::setForTesting(config);
        // Three 10 ms retry delays keep retried failures, such as the 404 kill-switch answer, from
        // stretching the test.
        AppHttp::getInstance().retryDelays = {10ms, 10ms, 10ms};
        MacHelperRpcClient::instance().setSocketPathForTesting(m_sockets.path() + "/none.sock");
    }

    void init()
    {
        m_watchdog.start(90s);
        // Each test starts from a reset backend, then gets two default answers: a kill-switch
        // config that allows the new core with a 60 s poll, and an accepted telemetry post.
        m_backend.reset();
        m_backend.setAnswer("/v1/killswitch/config",
                            LoopbackHttpServer::json(R"({"useLegacyCore":false,"nextPollSeconds":60})"));
        m_backend.setAnswer("/v1/user/report_conn_telemetry", LoopbackHttpServer::json(okEnvelope(nullptr)));
        // Helper availability is cached. Clearing it keeps one test's "no helper" answer from
        // carrying into the next.
        MacHelperClient::instance().resetCacheForTesting();
    }

    void cleanup()
    {
        m_watchdog.stop();
        // On failure, the last 4000 bytes of the app log go to stderr to show what the service
        // did.
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "--- app log tail ---\n%s\n", readAppLog().right(4000).constData());
    }

    void wireProtocol_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("wire");
        // clang-format off
        QTest::newRow("blanks and capitals") << "  VLess " << "vless";
        QTest::newRow("blank") << "   " << "auto";
        QTest::newRow("none") << QString() << "auto";
        // clang-format on
    }

    void wireProtocol()
    {
        QFETCH(QString, input);
        QFETCH(QString, wire);
        // A null QString becomes std::nullopt, so the "none" row exercises the absent-protocol
        // path rather than an empty string.
        QCOMPARE(VpnConnectionService::wireProtocol(input.isNull() ? std::nullopt : std::optional<QString>(input)),
                 wire);
    }

    void killSwitchRefuses()
    {
        // The refusal answer gives useLegacyCore as the number 1 and an empty notice. The toast
        // checked below is therefore the service's built-in fallback notice.
        m_backend.setAnswer("/v1/killswitch/config",
                            LoopbackHttpServer::json(R"({"useLegacyCore":1,"reason":"rollback","notice":""})"));
        VpnConnectionService service;
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        QSignalSpy statuses(&service, &VpnConnectionService::statusChanged);
        // The node's protocol " VLESS " must arrive trimmed and lower-cased as "vless" in the
        // kill-switch request body, as checked below.
        QVERIFY(!runConnect(service, node(3, " VLESS ")));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), VpnConnectionService::kKillSwitchFallbackNotice);
        QCOMPARE(toasts[0][1].toInt(), 5000);
        // The refusal happens before the node config is fetched, so that endpoint sees no request.
        QCOMPARE(m_backend.count("/vpn/node/config/v5"), 0);
        const auto ks = requestsTo("/v1/killswitch/config");
        QCOMPARE(ks.size(), 1);
        QCOMPARE(Json::parse(ks[0].body.toStdString())["protocol"].get<std::string>(), std::string("vless"));
        // The refusal answer has no nextPollSeconds, yet the poll is armed with more than 290 s
        // left.
        QVERIFY(service.killSwitchPollArmed());
        QVERIFY(service.killSwitchPollRemaining() > 290s);
        QVERIFY(readAppLog().contains("WARN [VPN] connect blocked by kill-switch: rollback"));
        // Flushing events first means queued statusChanged emissions would be counted. A refused
        // connect must emit none.
        QCoreApplication::processEvents();
        QCOMPARE(statuses.size(), 0);
    }

    void connectsWithInjectedCredential()
    {
        m_backend.setAnswer("/vpn/node/config/v5",
                            LoopbackHttpServer::json(okEnvelope(Json{{"config", nodeConfig(false)}})));
        m_backend.setAnswer("/v1/vpn/node/auth",
                            LoopbackHttpServer::json(R"({"nodeId":12,"password":"issued-secret","username":"u"})"));
        VpnConnectionService service;
        service.onInit();
        QSignalSpy statuses(&service, &VpnConnectionService::statusChanged);
        // A Hysteria2 node with id 12. Its protocol is expected as "hysteria2" in the telemetry.
        QVERIFY(runConnect(service, node(12, "Hysteria2")));
        // Telemetry is posted asynchronously, so QTRY waits for at least one post.
        QTRY_VERIFY(m_backend.count("/v1/user/report_conn_telemetry") >= 1);

        // The configuration request carries the documented body.
        const Json body = Json::parse(requestsTo("/vpn/node/config/v5").first().body.toStdString());
        // clientVersion differs between builds, so the expected text takes it from the body
        // itself. The rest of the body, including key order, must match exactly.
        QCOMPARE(
            QString::fromStdString(body.dump()),
            QString(
                R"({"id":12,"level":1,"appType":"mac","osType":"macos","type":2,"clientVersion":"%1","configVersion":5,"version":5})")
                .arg(QString::fromStdString(body["clientVersion"].get<std::string>())));
        // The auth request carries only the node id.
        QCOMPARE(Json::parse(requestsTo("/v1/vpn/node/auth").first().body.toStdString()).dump(),
                 std::string(R"({"nodeId":12})"));

        // The file copy is redacted; the core runs with the credential.
        QFile file(ClashCoreConst::configPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        // The issued password must not appear in the config file; the file holds
        // CORV_NODE_AUTH_REDACTED instead. The password must not appear in the app log either.
        QVERIFY(!onDisk.contains("issued-secret"));
        QVERIFY(onDisk.contains("CORV_NODE_AUTH_REDACTED"));
        QVERIFY(!readAppLog().contains("issued-secret"));

        // The first telemetry batch lists connect_attempt, then connect_success. The success event
        // carries the lower-cased protocol and a duration.
        const Json payload = Json::parse(requestsTo("/v1/user/report_conn_telemetry").first().body.toStdString());
        QCOMPARE(payload["events"][0]["eventType"].get<std::string>(), std::string("connect_attempt"));
        QCOMPARE(payload["events"][1]["eventType"].get<std::string>(), std::string("connect_success"));
        QCOMPARE(payload["events"][1]["protocol"].get<std::string>(), std::string("hysteria2"));
        QVERIFY(payload["events"][1].contains("durationMs"));

        // A second connect reuses the cached credential.
        QVERIFY(runConnect(service, node(12, "Hysteria2")));
        // The auth endpoint is still at one request, so the second connect issued no new auth
        // call.
        QCOMPARE(m_backend.count("/v1/vpn/node/auth"), 1);

        QCoro::waitFor(service.disconnect());
        // Waits until the last statusChanged emission carries disconnected, not merely any
        // emission.
        QTRY_VERIFY(!statuses.isEmpty() &&
                    statuses.last()[0].value<ClashCoreStatus>() == ClashCoreStatus::disconnected);
        // Closes the service that onInit set up at the start of this test.
        service.onClose();
    }

    void tunWithoutHelperFallsBack()
    {
        m_backend.setAnswer("/vpn/node/config/v5",
                            LoopbackHttpServer::json(okEnvelope(Json{{"config", nodeConfig(true)}})));
        // This auth answer has no username, unlike the one in connectsWithInjectedCredential.
        m_backend.setAnswer("/v1/vpn/node/auth", LoopbackHttpServer::json(R"({"nodeId":4,"password":"pw4"})"));
        VpnConnectionService service;
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // An empty protocol string; per the wireProtocol rows, it is sent as "auto".
        QVERIFY(runConnect(service, node(4, "")));
        // With no helper on the socket, TUN is skipped, and the connect still succeeds in system
        // proxy mode with a 5000 ms toast.
        QVERIFY(readAppLog().contains("WARN [VPN] macOS helper not available, skip TUN"));
        QVERIFY(readAppLog().contains("WARN [VPN] TUN permission denied, fallback to system proxy mode"));
        QCOMPARE(toasts.last()[0].toString(), QString("TUN unavailable, switched to system proxy mode."));
        QCOMPARE(toasts.last()[1].toInt(), 5000);
        QFile file(ClashCoreConst::configPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json written = Json::parse(file.readAll().toStdString());
        // The config written to disk has TUN turned off even though the backend config enabled it.
        QCOMPARE(written["tun"]["enable"], Json(false));
        QCoro::waitFor(service.disconnect());
    }

    void serviceErrorIsShownAndStops()
    {
        m_backend.setAnswer("/vpn/node/config/v5",
                            LoopbackHttpServer::json(R"({"code":5001,"msg":"Node is full","data":null})"));
        VpnConnectionService service;
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        QVERIFY(!runConnect(service, node(8, "tcp")));
        QCOMPARE(toasts.last()[0].toString(), QString("Node is full"));
        QVERIFY(readAppLog().contains("ERROR [VPN] Failed to start VPN: Node is full"));
        QVERIFY(readAppLog().contains("[CORE] Stopping VPN"));
    }

    void unreachableKillSwitchFailsOpen()
    {
        // A 404 from the kill-switch endpoint does not refuse the connect; the log records the
        // fail-open choice.
        m_backend.setAnswer("/v1/killswitch/config", LoopbackHttpServer::json("{}", 404));
        m_backend.setAnswer("/vpn/node/config/v5", LoopbackHttpServer::json(okEnvelope(Json::object())));
        VpnConnectionService service;
        // Node id -1 with an empty config in a success envelope.
        QVERIFY(!runConnect(service, node(-1, "tcp"))); // an empty config: invalid answer, but no refusal
        QVERIFY(readAppLog().contains("kill-switch fetch failed (fail-open, keep new core)"));
        // The config is fetched exactly once, and the auth endpoint is never asked, because the
        // connect fails before a credential is needed.
        QCOMPARE(m_backend.count("/vpn/node/config/v5"), 1);
        QCOMPARE(m_backend.count("/v1/vpn/node/auth"), 0);
    }
};

CORVANE_TEST_MAIN(TstVpnConnectionService)
#include "tst_vpn_connection_service.moc"
