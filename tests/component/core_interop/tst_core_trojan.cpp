// Our core against Debian's trojan server: TLS checked against a test
// certificate authority (handed over the standard SSL_CERT_FILE variable),
// a certificate the core must not trust, skip-cert-verify, both dialects,
// and datagrams through SOCKS5 UDP ASSOCIATE.
#include "interop_peers.h"
#include "test_main.h"

using namespace interop;

namespace {

// Tests search the core's log for this string to show the password is never written.
const QString kPassword = "trojan-interop-5c1e";
// Both test authorities issue their certificates for this name.
const QString kServerName = "trojan.test";

// Each field of tls is copied onto the node and overrides any field of the same name. There is no
// proxy group: the only rule sends everything straight to trojan-node.
QJsonObject clashConfig(quint16 serverPort, const QJsonObject& tls)
{
    QJsonObject node{{"name", "trojan-node"}, {"type", "trojan"},     {"server", "127.0.0.1"},
                     {"port", serverPort},    {"password", kPassword}, {"udp", true}};
    for (auto it = tls.begin(); it != tls.end(); ++it)
        node[it.key()] = it.value();
    return {{"proxies", QJsonArray{node}}, {"rules", QJsonArray{"MATCH,trojan-node"}}};
}

QJsonObject singBoxConfig(quint16 serverPort, const QJsonObject& tls)
{
    // "enabled" is forced on, so an empty tls object becomes {"enabled":true}, which verifies the
    // server by its address.
    QJsonObject t = tls;
    t["enabled"] = true;
    return {{"outbounds", QJsonArray{QJsonObject{{"type", "trojan"},
                                                 {"tag", "trojan-node"},
                                                 {"server", "127.0.0.1"},
                                                 {"server_port", serverPort},
                                                 {"password", kPassword},
                                                 {"tls", t}},
                                     QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
            {"route", QJsonObject{{"final", "trojan-node"}}}};
}

// An empty caFile yields an environment with no SSL_CERT_FILE entry.
QProcessEnvironment trusting(const QString& caFile)
{
    QProcessEnvironment env;
    if (!caFile.isEmpty())
        env.insert("SSL_CERT_FILE", caFile);
    return env;
}

} // namespace

class CoreTrojanTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // ca signs the server's certificate. otherCa issues for the same name but is never the
    // server's, so trusting it alone must fail verification.
    TestCa ca, otherCa;
    // Passed to every Trojan server as its fallback port. Successful tests expect it to have
    // received no connections.
    TcpEcho fallback;

    struct Server
    {
        Process process;
        // Each Server picks its own free port as it is constructed.
        quint16 port = freePort();
    };

    bool startServer(Server& s) { return startTrojanServer(s.process, dir, s.port, fallback.port(), kPassword, ca); }

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase skips every test in this class, including the V2Ray one.
        if (findPeer("trojan").isEmpty())
            QSKIP("trojan is not installed (scripts/setup installs it)");
        QVERIFY(ca.make(dir, "good", kServerName));
        QVERIFY(otherCa.make(dir, "other", kServerName));
    }

    void verifiedAgainstTestCa_data()
    {
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<QJsonObject>("tls");
        QTest::newRow("clash sni") << "clash" << QJsonObject{{"sni", kServerName}};
        QTest::newRow("clash servername, alpn")
            << "clash" << QJsonObject{{"servername", kServerName}, {"alpn", QJsonArray{"http/1.1"}}};
        QTest::newRow("sing-box server_name") << "sing-box" << QJsonObject{{"server_name", kServerName}};
        // No server name is given, so verification relies on the address alone.
        QTest::newRow("sing-box by address") << "sing-box" << QJsonObject{};
    }

    void verifiedAgainstTestCa()
    {
        QFETCH(QString, dialect);
        QFETCH(QJsonObject, tls);
        TcpEcho origin;
        Server server;
        QVERIFY(startServer(server));
        Core core;
        QVERIFY(core.start(dir, dialect == "clash" ? clashConfig(server.port, tls) : singBoxConfig(server.port, tls),
                           trusting(ca.caCert)));
        const QByteArray data = randomBytes(1 << 20);
        for (Via via : {Via::Socks5, Via::HttpConnect}) {
            Fd tunnel = openTunnel(core.mixed, via, origin.port());
            QVERIFY(tunnel.fd >= 0);
            QCOMPARE(echoDigest(tunnel, data), digest(data));
        }
        // The Trojan server passed nothing on to the fallback.
        QCOMPARE(fallback.connections(), 0);
        // Verification was on, so no skip-cert-verify message may appear.
        QVERIFY(!core.logText().contains("skip-cert-verify"));
        QVERIFY(!core.logText().contains(kPassword.toUtf8()));
    }

    // A certificate from an authority the core does not trust, or one for
    // another name: no tunnel, and the log says why.
    void untrustedCertificateFails_data()
    {
        QTest::addColumn<bool>("otherAuthority");
        QTest::addColumn<QString>("name");
        // The core trusts otherCa while the server presents a certificate from ca.
        QTest::newRow("unknown authority") << true << kServerName;
        // The right authority is trusted, but the requested name, elsewhere.test, does not match
        // the certificate.
        QTest::newRow("another name") << false << QString("elsewhere.test");
    }

    void untrustedCertificateFails()
    {
        QFETCH(bool, otherAuthority);
        QFETCH(QString, name);
        TcpEcho origin;
        Server server;
        QVERIFY(startServer(server));
        Core core;
        QVERIFY(core.start(dir, clashConfig(server.port, {{"sni", name}}),
                           trusting(otherAuthority ? otherCa.caCert : ca.caCert)));
        Fd tunnel = openTunnel(core.mixed, Via::Socks5, origin.port());
        // -1 means the tunnel was never established.
        QCOMPARE(tunnel.fd, -1);
        QVERIFY(waitUntil([&] { return core.logText().contains("certificate not trusted"); }, kGenerousMs));
        // The origin must never have been reached.
        QCOMPARE(origin.connections(), 0);
    }

    void skipCertVerifyPasses_data()
    {
        QTest::addColumn<QString>("dialect");
        QTest::newRow("clash skip-cert-verify") << "clash";
        QTest::newRow("sing-box insecure") << "sing-box";
    }

    // Only where the configuration says so; the log warns once per start.
    void skipCertVerifyPasses()
    {
        QFETCH(QString, dialect);
        TcpEcho origin;
        Server server;
        QVERIFY(startServer(server));
        Core core;
        const QJsonObject config = dialect == "clash"
                                       ? clashConfig(server.port, {{"sni", kServerName}, {"skip-cert-verify", true}})
                                       : singBoxConfig(server.port, {{"server_name", kServerName}, {"insecure", true}});
        // Only otherCa is trusted, so the tunnel can succeed only because verification is switched
        // off.
        QVERIFY(core.start(dir, config, trusting(otherCa.caCert)));
        const QByteArray data = randomBytes(256 * 1024);
        // Two tunnels through one core, so the warning count below can show one warning per start
        // rather than one per connection.
        for (int i = 0; i < 2; ++i) {
            Fd tunnel = openTunnel(core.mixed, Via::Socks5, origin.port());
            QVERIFY(tunnel.fd >= 0);
            QCOMPARE(echoDigest(tunnel, data), digest(data));
        }
        // Exactly one warning across both connections.
        QCOMPARE(core.logText().count("certificate is not checked"), 1);
    }

    // Another implementation of the server: V2Ray's Trojan inbound.
    void v2rayAsSecondPeer()
    {
        if (findPeer("v2ray").isEmpty())
            QSKIP("v2ray is not installed (scripts/setup installs it)");
        TcpEcho origin;
        Process server;
        const quint16 port = freePort();
        QVERIFY(startV2Ray(server, dir, port, "trojan",
                           {{"clients", QJsonArray{QJsonObject{{"password", kPassword}}}}}, &ca));
        Core core;
        QVERIFY(core.start(dir, clashConfig(port, {{"sni", kServerName}}), trusting(ca.caCert)));
        const QByteArray data = randomBytes(1 << 20);
        // HTTP CONNECT here, since the Shadowsocks suite already drives V2Ray through SOCKS5.
        Fd tunnel = openTunnel(core.mixed, Via::HttpConnect, origin.port());
        QVERIFY(tunnel.fd >= 0);
        QCOMPARE(echoDigest(tunnel, data), digest(data));
    }

    void datagramsThroughUdpAssociate()
    {
        UdpEcho origin;
        Server server;
        QVERIFY(startServer(server));
        Core core;
        QVERIFY(core.start(dir, clashConfig(server.port, {{"sni", kServerName}}), trusting(ca.caCert)));
        UdpAssociation assoc;
        QVERIFY(assoc.open(core.mixed));
        // Sizes from one byte up to 1400. A failure message carries the size that broke.
        for (int size : {1, 700, 1400})
            QVERIFY2(assoc.roundTrip(origin.port(), randomBytes(size)), qPrintable(QString::number(size)));
    }
};

CORVANE_TEST_MAIN(CoreTrojanTest)
#include "tst_core_trojan.moc"
