// Our core's VLESS outbound against Debian's V2Ray: plain TCP, TLS checked
// against a test authority, and WebSocket with and without TLS, both
// dialects; an unknown user id fails
// cleanly; a flow the core does not implement refuses the start.
#include "interop_peers.h"
#include "test_main.h"

using namespace interop;

namespace {

// The only client id the V2Ray server accepts, since serverSettings lists no other;
// mebibyteRoundTrip also checks that the core never writes it into its log.
const QString kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
// Used as the TLS server name and as the WebSocket Host header; initTestCase has the test
// authority issue the server's certificate for this same name.
const QString kServerName = "vless.test";

// Both dialects' configurations ask for this WebSocket path, and the server is started with it in
// the WebSocket rows, so the two sides must agree on it.
const QString kWsPath = "/corv-ws";

QJsonObject configFor(const QString& dialect, quint16 port, bool tls, const QString& uuid, bool ws = false)
{
    if (dialect == "clash") {
        QJsonObject node{{"name", "vless-node"}, {"type", "vless"}, {"server", "127.0.0.1"},
                         {"port", port},         {"uuid", uuid},    {"tls", tls}};
        if (tls)
            node["servername"] = kServerName;
        if (ws) {
            node["network"] = "ws";
            node["ws-opts"] = QJsonObject{{"path", kWsPath}, {"headers", QJsonObject{{"Host", kServerName}}}};
        }
        // One MATCH rule routes every connection through the VLESS node, so the echo traffic
        // cannot go out directly.
        return {{"proxies", QJsonArray{node}}, {"rules", QJsonArray{"MATCH,vless-node"}}};
    }
    QJsonObject node{{"type", "vless"}, {"tag", "vless-node"}, {"server", "127.0.0.1"}, {"server_port", port},
                     {"uuid", uuid}};
    if (tls)
        node["tls"] = QJsonObject{{"enabled", true}, {"server_name", kServerName}};
    if (ws)
        node["transport"] =
            QJsonObject{{"type", "ws"}, {"path", kWsPath}, {"headers", QJsonObject{{"Host", kServerName}}}};
    // route.final names the VLESS node and there are no other rules, so the direct outbound is
    // listed but nothing is routed to it.
    return {{"outbounds", QJsonArray{node, QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
            {"route", QJsonObject{{"final", "vless-node"}}}};
}

QJsonObject serverSettings()
{
    // The server side of the VLESS inbound: one client, kUuid, with decryption "none".
    return {{"clients", QJsonArray{QJsonObject{{"id", kUuid}}}}, {"decryption", "none"}};
}

} // namespace

class CoreVlessTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Made once in initTestCase and shared by every row; TLS rows hand it to the server, and its
    // caCert reaches the core through SSL_CERT_FILE.
    TestCa ca;

private slots:
    void initTestCase()
    {
        // Without the peer binary the whole test case is skipped rather than failed.
        if (findPeer("v2ray").isEmpty())
            QSKIP("v2ray is not installed (scripts/setup installs it)");
        QVERIFY(ca.make(dir, "vless", kServerName));
    }

    void mebibyteRoundTrip_data()
    {
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("ws");
        // 2 dialects × 2 transports × 2 security modes give 8 rows, named for example "clash
        // WebSocket TLS" or "sing-box TCP".
        for (const char* dialect : {"clash", "sing-box"})
            for (bool ws : {false, true})
                for (bool tls : {false, true})
                    QTest::addRow("%s %s%s", dialect, ws ? "WebSocket " : "", tls ? "TLS" : "TCP")
                        << QString(dialect) << tls << ws;
    }

    void mebibyteRoundTrip()
    {
        QFETCH(QString, dialect);
        QFETCH(bool, tls);
        QFETCH(bool, ws);
        TcpEcho origin;
        Process server;
        const quint16 port = freePort();
        // A null authority starts the server without TLS, and an empty path starts it without
        // WebSocket, so each flag picks both sides of a row.
        QVERIFY(startV2Ray(server, dir, port, "vless", serverSettings(), tls ? &ca : nullptr, ws ? kWsPath : QString()));
        Core core;
        QProcessEnvironment env;
        // Lets the core verify the server's certificate against the test authority rather than the
        // system's store.
        env.insert("SSL_CERT_FILE", ca.caCert);
        QVERIFY(core.start(dir, configFor(dialect, port, tls, kUuid, ws), env));
        // 1 << 20 = 1,048,576 bytes. The same random mebibyte goes through both the SOCKS5 and the
        // HTTP CONNECT inbound of the core's mixed port.
        const QByteArray data = randomBytes(1 << 20);
        for (Via via : {Via::Socks5, Via::HttpConnect}) {
            Fd tunnel = openTunnel(core.mixed, via, origin.port());
            QVERIFY(tunnel.fd >= 0);
            // Comparing digests keeps a failure message short while still checking every byte that
            // came back through the tunnel.
            QCOMPARE(echoDigest(tunnel, data), digest(data));
        }
        // The id travels in every VLESS request, but the core's log must never show it.
        QVERIFY(!core.logText().contains(kUuid.toUtf8()));
    }

    void unknownUserFailsCleanly()
    {
        TcpEcho origin;
        Process server;
        const quint16 port = freePort();
        QVERIFY(startV2Ray(server, dir, port, "vless", serverSettings(), nullptr));
        Core core;
        // The all-zero id is not in serverSettings' client list, so the server rejects the first
        // request that carries it.
        QVERIFY(core.start(dir, configFor("clash", port, false, "00000000-0000-4000-8000-000000000000")));
        Fd tunnel = openTunnel(core.mixed, Via::Socks5, origin.port());
        QVERIFY(tunnel.fd >= 0);
        const QByteArray data = randomBytes(1000);
        // The id is only sent along with data, so some bytes must go out before the server can
        // reject them.
        QVERIFY(sendAll(tunnel.fd, data.constData(), data.size()));
        // An empty read means the tunnel closed without echoing anything back.
        QVERIFY(recvExactly(tunnel.fd, data.size()).isEmpty());
        // The rejection reaches the core's log; kGenerousMs is the polling limit.
        QVERIFY(waitUntil([&] { return core.logText().contains("unknown user id"); }, kGenerousMs));
        // The origin was never dialled, so the rejection happened before any relaying.
        QCOMPARE(origin.connections(), 0);
        // A rejected user ends only that connection, and the core keeps running.
        QVERIFY(core.process.running());
    }

    void unsupportedFlowRefusesStart()
    {
        // No server is started, and the port does not matter because the start must be refused
        // while the configuration is read.
        QJsonObject config = configFor("clash", 1, true, kUuid);
        auto proxies = config["proxies"].toArray();
        auto node = proxies[0].toObject();
        // QJsonObject and QJsonArray values are copies, so the node, then the array, have to be
        // written back for the flow member to reach config.
        node["flow"] = "xtls-rprx-vision";
        proxies[0] = node;
        config["proxies"] = proxies;
        Core core;
        QVERIFY(!core.start(dir, config));
        // Read only after the failed start; it is also printed if the check on the next line
        // fails.
        const QByteArray err = core.failure();
        // The message has to name both the proxy and the JSON path of the member the core refused.
        QVERIFY2(err.contains("proxy \"vless-node\": proxies[0].flow: flow \"xtls-rprx-vision\" is not supported"),
                 err.constData());
    }
};

CORVANE_TEST_MAIN(CoreVlessTest)
#include "tst_core_vless.moc"
