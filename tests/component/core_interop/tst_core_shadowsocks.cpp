// Our core against Debian's ss-server: every AEAD method in both
// configuration dialects, through SOCKS5 and HTTP CONNECT on the mixed port,
// datagrams through SOCKS5 UDP ASSOCIATE, a wrong password, many
// connections at once, and entries the core must refuse to start with.
#include "interop_peers.h"
#include "test_main.h"

using namespace interop;

namespace {

const QString kPassword = "interop-secret-7f3a";

// Builds a Clash-dialect configuration with one "ss" proxy on loopback, a "select" group named
// PROXY that holds only that proxy, and a single MATCH rule, so every connection through the mixed
// port reaches ss-node. "udp" is set so the UDP ASSOCIATE test can run on this dialect.
QJsonObject clashConfig(quint16 serverPort, const QString& method, const QString& password)
{
    return {{"proxies", QJsonArray{QJsonObject{{"name", "ss-node"},
                                               {"type", "ss"},
                                               {"server", "127.0.0.1"},
                                               {"port", serverPort},
                                               {"cipher", method},
                                               {"password", password},
                                               {"udp", true}}}},
            {"proxy-groups",
             QJsonArray{QJsonObject{{"name", "PROXY"}, {"type", "select"}, {"proxies", QJsonArray{"ss-node"}}}}},
            {"rules", QJsonArray{"MATCH,PROXY"}}};
}

// The sing-box equivalent: route.final sends everything to the "select" selector, which holds only
// ss-node. The "direct" outbound is listed but no route points at it. No UDP flag is set here, yet
// the datagram test also runs on this dialect.
QJsonObject singBoxConfig(quint16 serverPort, const QString& method, const QString& password)
{
    return {{"outbounds", QJsonArray{QJsonObject{{"type", "selector"},
                                                 {"tag", "select"},
                                                 {"outbounds", QJsonArray{"ss-node"}}},
                                     QJsonObject{{"type", "shadowsocks"},
                                                 {"tag", "ss-node"},
                                                 {"server", "127.0.0.1"},
                                                 {"server_port", serverPort},
                                                 {"method", method},
                                                 {"password", password}},
                                     QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
            {"route", QJsonObject{{"final", "select"}}}};
}

// Any dialect other than exactly "clash" gets the sing-box form, so a misspelt dialect in a data
// row silently tests sing-box.
QJsonObject configFor(const QString& dialect, quint16 serverPort, const QString& method, const QString& password)
{
    return dialect == "clash" ? clashConfig(serverPort, method, password)
                              : singBoxConfig(serverPort, method, password);
}

} // namespace

// Each test starts its own server on a fresh port and its own core. The temporary directory is the
// only thing the tests share.
class CoreShadowsocksTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Every test writes into dir, so a failure here stops the whole test case before any row runs.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // 3 methods × 2 dialects × 2 entry protocols gives 12 rows, named for example "aes-128-gcm
    // clash SOCKS5". The protocol is stored as an int and cast back with Via(via) in the test.
    void mebibyteRoundTrip_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<int>("via");
        for (const char* method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"})
            for (const char* dialect : {"clash", "sing-box"})
                for (const auto& [name, via] : {std::pair{"SOCKS5", Via::Socks5}, {"HTTP CONNECT", Via::HttpConnect}})
                    QTest::addRow("%s %s %s", method, dialect, name) << method << dialect << int(via);
    }

    // 1 MiB of random bytes to an echo origin through the server and back.
    void mebibyteRoundTrip()
    {
        INTEROP_REQUIRE_PEER("ss-server");
        QFETCH(QString, method);
        QFETCH(QString, dialect);
        QFETCH(int, via);
        TcpEcho origin;
        Process server;
        const quint16 serverPort = freePort();
        QVERIFY(startSsServer(server, dir, serverPort, method, kPassword));
        Core core;
        // The server is already listening when the core starts, so the core's first connection has
        // a peer.
        QVERIFY(core.start(dir, configFor(dialect, serverPort, method, kPassword)));

        // 1 << 20 is 1048576 bytes, far more than one AEAD chunk, so many chunks must be framed in
        // order.
        const QByteArray data = randomBytes(1 << 20);
        Fd tunnel = openTunnel(core.mixed, Via(via), origin.port());
        QVERIFY(tunnel.fd >= 0);
        // Only digests are compared, so a failure reports two hashes instead of a megabyte of
        // bytes.
        QCOMPARE(echoDigest(tunnel, data), digest(data));
        // The password must never reach the log.
        QVERIFY(!core.logText().contains(kPassword.toUtf8()));
        // The controller counts what went through.
        QVERIFY(waitUntil([&] {
            const auto totals = coretest::getJson(core.controller, "/connections");
            return totals["uploadTotal"].toInteger() >= data.size() && totals["downloadTotal"].toInteger() >= data.size();
        }));
    }

    // The server cannot read us: the tunnel breaks, the core says why, and
    // after fixing nothing else a good configuration works at once.
    void wrongPasswordFailsCleanly()
    {
        INTEROP_REQUIRE_PEER("ss-server");
        TcpEcho origin, goodOrigin("127.0.0.2");
        Process server;
        const quint16 serverPort = freePort();
        QVERIFY(startSsServer(server, dir, serverPort, "aes-256-gcm", kPassword));
        // The wrong password is kept in the config under the name ss-node, which is still the only
        // member of the PROXY group.
        const QJsonObject wrong = clashConfig(serverPort, "aes-256-gcm", "not-the-password");
        QJsonObject config = wrong;
        auto proxies = config["proxies"].toArray();
        // Takes the one proxy object from a correct configuration and renames it, so both nodes
        // can sit in the same proxies list.
        QJsonObject good = clashConfig(serverPort, "aes-256-gcm", kPassword)["proxies"].toArray()[0].toObject();
        good["name"] = "good-node";
        proxies.append(good);
        config["proxies"] = proxies;
        config["rules"] = QJsonArray{"IP-CIDR,127.0.0.2/32,good-node", "MATCH,PROXY"};
        Core core;
        QVERIFY(core.start(dir, config));

        Fd bad = openTunnel(core.mixed, Via::Socks5, origin.port());
        QVERIFY(bad.fd >= 0); // SOCKS5 answers before the server has spoken
        const QByteArray data = randomBytes(4096);
        // The payload is sent even though the server cannot decrypt it. This is what gives the
        // server a client it cannot read.
        QVERIFY(sendAll(bad.fd, data.constData(), data.size()));
        // The server keeps quiet when it cannot read a client; our end of
        // the stream tells it we are done, and nothing ever comes back.
        ::shutdown(bad.fd, SHUT_WR);
        // An empty result means the stream ended without a single echoed byte.
        QVERIFY(recvExactly(bad.fd, data.size()).isEmpty());
        // kGenerousMs is passed instead of the default wait, because the failure can only be
        // logged after the server has gone quiet.
        QVERIFY(waitUntil([&] { return core.logText().contains("wrong password or method"); }, kGenerousMs));
        QVERIFY(!core.logText().contains("not-the-password"));
        // A failed upstream must not bring the core down. The same process serves the good
        // connection below.
        QVERIFY(core.process.running());

        // The next good connection goes through the same core.
        Fd goodTunnel = openTunnel(core.mixed, Via::Socks5, goodOrigin.port(), "127.0.0.2");
        QVERIFY(goodTunnel.fd >= 0);
        QCOMPARE(echoDigest(goodTunnel, data), digest(data));
    }

    // The destination normally travels with the client's first bytes; when
    // the server speaks first the client has none, and it must go alone.
    void serverSpeaksFirst()
    {
        INTEROP_REQUIRE_PEER("ss-server");
        // This origin sends a 27-byte greeting as soon as a client connects and only then echoes.
        TcpEcho origin("127.0.0.1", "220 hello from the origin\r\n");
        Process server;
        const quint16 serverPort = freePort();
        QVERIFY(startSsServer(server, dir, serverPort, "aes-128-gcm", kPassword));
        Core core;
        QVERIFY(core.start(dir, clashConfig(serverPort, "aes-128-gcm", kPassword)));
        Fd tunnel = openTunnel(core.mixed, Via::Socks5, origin.port());
        QVERIFY(tunnel.fd >= 0);
        // Nothing has been sent on the tunnel yet. If the core held the destination back until
        // client data arrived, the server would never reach the origin and this read would stall.
        QCOMPARE(recvExactly(tunnel.fd, 27), QByteArray("220 hello from the origin\r\n"));
        const QByteArray data = randomBytes(64 * 1024);
        // After the greeting, the same tunnel must still echo normally.
        QCOMPARE(echoDigest(tunnel, data), digest(data));
    }

    void concurrentConnectionsStayApart()
    {
        INTEROP_REQUIRE_PEER("ss-server");
        TcpEcho origin;
        Process server;
        const quint16 serverPort = freePort();
        QVERIFY(startSsServer(server, dir, serverPort, "chacha20-ietf-poly1305", kPassword));
        Core core;
        QVERIFY(core.start(dir, clashConfig(serverPort, "chacha20-ietf-poly1305", kPassword)));

        // 200 threads, each with its own tunnel, all open at once through one core and one server.
        constexpr int kConnections = 200;
        std::vector<QByteArray> sent(kConnections), got(kConnections);
        std::vector<std::thread> clients;
        for (int i = 0; i < kConnections; ++i) {
            // Each connection gets a different length, 16384 + 4·i: connection 0 sends 16384 bytes
            // and connection 199 sends 17180. Streams swapped between connections therefore fail
            // the digest check.
            sent[i] = randomBytes(16 * 1024 + 4 * i);
            // i is captured by value. Each thread writes only its own slot of got, and both
            // vectors are sized before any thread starts, so they never reallocate under the
            // threads.
            clients.emplace_back([&, i] {
                // Odd connections use SOCKS5 and even ones HTTP CONNECT, 100 of each.
                Fd t = openTunnel(core.mixed, i % 2 ? Via::Socks5 : Via::HttpConnect, origin.port());
                // A tunnel that fails to open leaves got[i] empty, which cannot equal a digest and
                // so fails below.
                if (t.fd >= 0)
                    got[i] = echoDigest(t, sent[i]);
            });
        }
        // Every thread must finish before got is read.
        for (auto& c : clients)
            c.join();
        // The checks run on the test thread after all joins, and the message names the failing
        // connection.
        for (int i = 0; i < kConnections; ++i)
            QVERIFY2(got[i] == digest(sent[i]), qPrintable(QString("connection %1").arg(i)));
    }

    // 3 methods × 2 dialects gives 6 rows, without the HTTP CONNECT variant, which has no datagram
    // form.
    void datagramsThroughUdpAssociate_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("dialect");
        for (const char* method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"})
            for (const char* dialect : {"clash", "sing-box"})
                QTest::addRow("%s %s", method, dialect) << method << dialect;
    }

    void datagramsThroughUdpAssociate()
    {
        INTEROP_REQUIRE_PEER("ss-server");
        QFETCH(QString, method);
        QFETCH(QString, dialect);
        UdpEcho origin;
        Process server;
        const quint16 serverPort = freePort();
        QVERIFY(startSsServer(server, dir, serverPort, method, kPassword));
        Core core;
        QVERIFY(core.start(dir, configFor(dialect, serverPort, method, kPassword)));
        UdpAssociation assoc;
        QVERIFY(assoc.open(core.mixed));
        // Sizes from one byte up to 1400. A failure message carries the size that broke.
        for (int size : {1, 512, 1400})
            QVERIFY2(assoc.roundTrip(origin.port(), randomBytes(size)), qPrintable(QString::number(size)));
        // The core must also have logged the datagram traffic as UDP.
        QVERIFY(waitUntil([&] { return core.logText().contains("[UDP]"); }));
    }

    // The core and V2Ray name ChaCha20-Poly1305 differently, so each row carries both names. The
    // two AES names match.
    void v2rayAsSecondPeer_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("v2rayMethod");
        QTest::newRow("aes-128-gcm") << "aes-128-gcm" << "aes-128-gcm";
        QTest::newRow("aes-256-gcm") << "aes-256-gcm" << "aes-256-gcm";
        QTest::newRow("chacha20-ietf-poly1305") << "chacha20-ietf-poly1305" << "chacha20-poly1305";
    }

    // Another implementation of the server: V2Ray's Shadowsocks inbound.
    void v2rayAsSecondPeer()
    {
        INTEROP_REQUIRE_PEER("v2ray");
        QFETCH(QString, method);
        QFETCH(QString, v2rayMethod);
        TcpEcho origin;
        UdpEcho udpOrigin;
        Process server;
        const quint16 serverPort = freePort();
        // The inbound takes the method and password and listens on both TCP and UDP. No
        // certificate authority is passed, unlike for V2Ray's Trojan inbound.
        QVERIFY(startV2Ray(server, dir, serverPort, "shadowsocks",
                           {{"method", v2rayMethod}, {"password", kPassword}, {"network", "tcp,udp"}}, nullptr));
        Core core;
        // Only the Clash dialect is driven against this peer.
        QVERIFY(core.start(dir, clashConfig(serverPort, method, kPassword)));
        const QByteArray data = randomBytes(1 << 20);
        Fd tunnel = openTunnel(core.mixed, Via::Socks5, origin.port());
        QVERIFY(tunnel.fd >= 0);
        QCOMPARE(echoDigest(tunnel, data), digest(data));
        UdpAssociation assoc;
        QVERIFY(assoc.open(core.mixed));
        QVERIFY(assoc.roundTrip(udpOrigin.port(), randomBytes(1200)));
    }

    // Each row holds a configuration and the text stderr must contain. That text names the entry,
    // and where a field is to blame, its JSON path, for example proxies[0].plugin.
    void refusedEntries_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("named");
        // clang-format off
        QTest::newRow("unknown Clash type")
            << QByteArray(R"({"proxies":[{"name":"n1","type":"hysteria","server":"a","port":1}]})")
            << QByteArray("proxy \"n1\": unsupported proxy type \"hysteria\"");
        QTest::newRow("Clash ss plugin")
            << QByteArray(R"({"proxies":[{"name":"n2","type":"ss","server":"a","port":1,"cipher":"aes-128-gcm","password":"p","plugin":"obfs"}]})")
            << QByteArray("proxy \"n2\": proxies[0].plugin: option not supported");
        QTest::newRow("Clash ss stream cipher")
            << QByteArray(R"({"proxies":[{"name":"n3","type":"ss","server":"a","port":1,"cipher":"aes-256-cfb","password":"p"}]})")
            << QByteArray("proxy \"n3\": proxies[0].cipher: method \"aes-256-cfb\" is not supported");
        QTest::newRow("Clash trojan over ws")
            << QByteArray(R"({"proxies":[{"name":"n4","type":"trojan","server":"a","port":1,"password":"p","network":"ws"}]})")
            << QByteArray("proxy \"n4\": proxies[0].network: transport \"ws\" is not supported");
        QTest::newRow("sing-box unknown type")
            << QByteArray(R"({"outbounds":[{"type":"wireguard","tag":"w"}],"route":{}})")
            << QByteArray("outbound \"w\": unsupported outbound type \"wireguard\"");
        QTest::newRow("sing-box shadowsocks multiplex")
            << QByteArray(R"({"outbounds":[{"type":"shadowsocks","tag":"s","server":"a","server_port":1,"method":"aes-128-gcm","password":"p","multiplex":{"enabled":true}}],"route":{}})")
            << QByteArray("outbound \"s\": outbounds[0].multiplex: option not supported");
        QTest::newRow("sing-box trojan without tls")
            << QByteArray(R"({"outbounds":[{"type":"trojan","tag":"t","server":"a","server_port":1,"password":"p"}],"route":{}})")
            << QByteArray("outbound \"t\": outbounds[0].tls: needs \"tls\"");
        QTest::newRow("sing-box trojan utls")
            << QByteArray(R"({"outbounds":[{"type":"trojan","tag":"t2","server":"a","server_port":1,"password":"p","tls":{"enabled":true,"utls":{"enabled":true}}}],"route":{}})")
            << QByteArray("outbound \"t2\": outbounds[0].tls.utls: option not supported");
        // clang-format on
    }

    // Never a silent fallback to direct: the start fails and says where.
    void refusedEntries()
    {
        // No peer is needed: the core must refuse these entries before contacting any server.
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, named);
        QProcess p;
        // The binary is started without arguments and reads its configuration from stdin.
        p.start(CORVANE_BIN_DIR "/clash-rs", {});
        QVERIFY(p.waitForStarted(kGenerousMs));
        p.write(config);
        // Closing stdin ends the input. Without it the core could wait for more and never exit.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(kGenerousMs));
        // Exit code 1 marks a refused start.
        QCOMPARE(p.exitCode(), 1);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains(named), err.constData());
    }
};

CORVANE_TEST_MAIN(CoreShadowsocksTest)
#include "tst_core_shadowsocks.moc"
