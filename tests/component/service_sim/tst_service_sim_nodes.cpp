// Nodes on the service simulator: the list, the configuration answers, and
// node servers that accept exactly the credentials issued — also through a
// client core started on a fetched configuration.
#include "sim_fixture.h"
#include "test_main.h"

#include <set>

using namespace simtest;

namespace {

// Polls up to 100 times; each round waits 100 ms for a connection and then 50 ms, so it gives up
// after about 15 seconds. It returns false as soon as `process` has exited, because nothing will
// ever listen on the port after that.
bool waitForPort(quint16 port, QProcess& process)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(100))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return false;
}

// Puts `password` where the placeholder stands, in either dialect.
void inject(Json& config, const std::string& password)
{
    // Both dialects are covered: "proxies" holds the proxy entries in one config shape and
    // "outbounds" in the sing-box shape. Any member whose value is the placeholder gets replaced,
    // whatever its key, and a config holding neither list is left unchanged.
    for (const char* list : {"proxies", "outbounds"})
        if (config.contains(list))
            for (auto& p : config[list])
                for (auto& [key, value] : p.items())
                    if (value == "CORV_NODE_AUTH_TOKEN")
                        value = password;
}

} // namespace

// One simulator is shared by every slot. It is started once in initTestCase, so state such as
// issued credentials and the credential lifetime carries over from slot to slot in declaration
// order. That is why the credential slot puts the lifetime back when it ends.
class TstServiceSimNodes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Sim> m_sim;
    QString m_premium;

    // Returns the raw body without checking the HTTP status. The body may be an envelope with
    // "code", "msg" and "data", or a bare object, so callers pass it through configOf or inspect
    // "code" themselves.
    Json nodeConfigAnswer(qint64 id, const QString& token)
    {
        return m_sim
            ->call("POST", "/vpn/node/config/v5",
                   {{"id", id},
                    {"level", 0},
                    {"appType", "mac"},
                    {"osType", "macos"},
                    {"type", 0},
                    {"clientVersion", "1.0.0"},
                    {"configVersion", 5},
                    {"version", 5}},
                   token)
            .body;
    }
    // An envelope keeps the config under data.config and a bare answer keeps it at the top level.
    // Any answer without "data" is read as bare.
    static Json configOf(const Json& answer)
    {
        return answer.contains("data") ? answer["data"]["config"] : answer["config"];
    }
    // Reads the node table from the simulator's control interface and returns the listening port
    // of the node with this id. It returns 0 when no node matches, so a comparison against it then
    // fails instead of throwing.
    quint16 nodePort(qint64 id)
    {
        const Json nodes = m_sim->ctl("GET", "nodes").data()["nodes"];
        for (const auto& n : nodes)
            if (n["id"] == id)
                return n["port"].get<quint16>();
        return 0;
    }
    // Yields an empty string when the answer has no "password", as happens on a refusal. Callers
    // that need a real credential must check for that.
    std::string issue(qint64 id, const QString& token)
    {
        const Json a = m_sim->call("POST", "/v1/vpn/node/auth", {{"nodeId", id}}, token).body;
        return a.value("password", std::string());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_sim = std::make_unique<Sim>(m_dir.path());
        QVERIFY(m_sim->start());
        // The premium token is signed in with a fixed device name and reused by most slots below.
        m_premium = m_sim->emailToken("premium@corvane.test", kSeedPassword, "dev-premium");
        QVERIFY(!m_premium.isEmpty());
    }
    void cleanupTestCase() { m_sim.reset(); }

    void nodeListShowsEveryKindOfNode()
    {
        const Reply r = m_sim->call("POST", "/v2/vpn/node/list", {{"configVersion", 4}}, m_premium);
        QCOMPARE(r.code(), 0);
        const Json list = r.data()["list"];
        std::set<QString> areas;
        std::set<qint64> levels;
        bool delayed = false, protocolMember = false, protocolInType = false;
        for (const auto& n : list) {
            QString area = QString::fromStdString(n["area"]).toUpper();
            // "UK" is folded into "GB" so the two spellings count as one area toward the five-area
            // minimum.
            areas.insert(area == "UK" ? "GB" : area);
            levels.insert(n["level"].get<qint64>());
            delayed = delayed || n["delay"].get<qint64>() > 0;
            // The list must mix two encodings. In one, a node has a "protocolType" member and a
            // numeric "type". In the other, it has no "protocolType" and the protocol is written
            // as a string in "type".
            protocolMember = protocolMember || (n.contains("protocolType") && n["type"].is_number());
            protocolInType = protocolInType || (!n.contains("protocolType") && n["type"].is_string());
            QCOMPARE(n["connAddress"], "127.0.0.1");
            // Each listed node must point at the port the simulator actually opened for it, as
            // read from the control interface.
            QCOMPARE(n["connPort"].get<quint16>(), nodePort(n["id"]));
        }
        QVERIFY(areas.size() >= 5);
        QVERIFY(levels.count(0) && levels.count(3));
        QVERIFY(delayed && protocolMember && protocolInType);
        // A list request with an unsupported configVersion is refused at the HTTP level with 400,
        // not with a service code.
        QCOMPARE(m_sim->call("POST", "/v2/vpn/node/list", {{"configVersion", 9}}, m_premium).status, 400);
    }

    void configurationsComeInBothShapesAndDialects()
    {
        int envelopes = 0, bare = 0, singBox = 0, tun = 0;
        // Node ids 1 to 7 are assumed to exist. Across them the answers must include both
        // envelopes and bare bodies, exactly one sing-box config and exactly one config with TUN
        // enabled.
        for (qint64 id = 1; id <= 7; ++id) {
            const Json answer = nodeConfigAnswer(id, m_premium);
            if (answer.contains("data")) {
                QCOMPARE(answer["code"], 0);
                ++envelopes;
            } else {
                ++bare;
            }
            const Json config = configOf(answer);
            QVERIFY(config.is_object());
            // A "route" member marks the sing-box dialect, whose proxy entries sit under
            // "outbounds" instead of "proxies".
            const bool sb = config.contains("route");
            singBox += sb;
            tun += config.contains("tun") && config["tun"]["enable"] == true;
            const Json proxies = sb ? config["outbounds"] : config["proxies"];
            int placeholders = 0;
            for (const auto& p : proxies)
                placeholders += p.value("password", std::string()) == "CORV_NODE_AUTH_TOKEN";
            // Exactly one proxy entry per config carries the placeholder password. That is the
            // single spot inject() fills.
            QCOMPARE(placeholders, 1);
        }
        QVERIFY(envelopes > 0 && bare > 0);
        QCOMPARE(singBox, 1);
        QCOMPARE(tun, 1);
    }

    void nodesRefuseWhatTheAccountMayNotUse()
    {
        const QString free = m_sim->emailToken("free@corvane.test", kSeedPassword, "dev-free-nodes");
        Json answer = nodeConfigAnswer(2, free); // premium node, expired plan
        // A refused configuration still comes as an envelope with a non-zero code, a readable
        // message and a "data" member.
        QVERIFY(answer["code"] != 0);
        QVERIFY(!answer["msg"].get<std::string>().empty());
        QVERIFY(answer.contains("data"));
        const Reply auth = m_sim->call("POST", "/v1/vpn/node/auth", {{"nodeId", 2}}, free);
        QCOMPARE(auth.status, 403);
        QVERIFY(!auth.body.contains("password"));
        // An unknown node id gives 404, while a non-numeric id is a malformed request and gives
        // 400.
        QCOMPARE(m_sim->call("POST", "/v1/vpn/node/auth", {{"nodeId", 99}}, m_premium).status, 404);
        QCOMPARE(m_sim->call("POST", "/v1/vpn/node/auth", {{"nodeId", "x"}}, m_premium).status, 400);
    }

    void nodeServerAcceptsExactlyTheIssuedCredentials()
    {
        Json user;
        // Signs in again to get the user record, which the username check needs. This also
        // replaces m_premium for the later slots.
        m_premium = m_sim->emailToken("premium@corvane.test", kSeedPassword, "dev-premium", &user);
        // The issued username is "u" followed by the user id; a user with id 42 would get "u42".
        const QByteArray name = "u" + QByteArray::number(user["id"].get<qint64>());
        const Reply r = m_sim->call("POST", "/v1/vpn/node/auth", {{"nodeId", 1}}, m_premium);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["nodeId"], 1);
        QCOMPARE(r.body["username"], name.toStdString());
        // The credential must stay valid for more than 10 minutes (600000 ms) from now.
        QVERIFY(r.body["expireTime"].get<qint64>() > QDateTime::currentMSecsSinceEpoch() + 600000);
        const QByteArray password = QByteArray::fromStdString(r.body["password"]);
        const quint16 port = nodePort(1);

        QCOMPARE(socksGet(port, name, password, m_sim->port(), "/v1/geoIp"), QStringLiteral("HTTP/1.1 200 OK"));
        QCOMPARE(socksGet(port, name, "wrong-password", m_sim->port(), "/v1/geoIp"),
                 QStringLiteral("credential refused"));
        // A connection offering no credentials is refused before any password check.
        QCOMPARE(socksGet(port, "", "", m_sim->port(), "/v1/geoIp"), QStringLiteral("no-auth refused"));
        // Another node does not take it.
        QCOMPARE(socksGet(nodePort(3), name, password, m_sim->port(), "/v1/geoIp"),
                 QStringLiteral("credential refused"));

        // An earlier credential stays good beside a new one until it expires.
        const QByteArray second = QByteArray::fromStdString(issue(1, m_premium));
        QCOMPARE(socksGet(port, name, password, m_sim->port(), "/v1/geoIp"), QStringLiteral("HTTP/1.1 200 OK"));
        // Expiring node 1's credentials reports 2: the first password and `second`, both issued in
        // this slot. Both are refused afterwards.
        QCOMPARE(m_sim->ctl("POST", "credentials/expire", {{"nodeId", 1}}).data()["expired"], 2);
        QCOMPARE(socksGet(port, name, password, m_sim->port(), "/v1/geoIp"), QStringLiteral("credential refused"));
        QCOMPARE(socksGet(port, name, second, m_sim->port(), "/v1/geoIp"), QStringLiteral("credential refused"));

        // A short lifetime runs out by itself (long enough that a busy
        // machine still gets the first request in).
        QCOMPARE(m_sim->ctl("POST", "credentials/ttl", {{"ttlSeconds", 3}}).code(), 0);
        const QByteArray brief = QByteArray::fromStdString(issue(1, m_premium));
        QCOMPARE(socksGet(port, name, brief, m_sim->port(), "/v1/geoIp"), QStringLiteral("HTTP/1.1 200 OK"));
        // Retries the request until the node refuses the brief credential, for up to 15 s.
        QTRY_COMPARE_WITH_TIMEOUT(socksGet(port, name, brief, m_sim->port(), "/v1/geoIp"),
                                  QStringLiteral("credential refused"), 15000);
        // Puts the lifetime back to an hour so credentials issued by later slots do not expire
        // mid-test.
        QCOMPARE(m_sim->ctl("POST", "credentials/ttl", {{"ttlSeconds", 3600}}).code(), 0);
    }

    // Node 6 is fed a wrong password on purpose. Its row expects the core to fail to connect
    // instead of relaying the request.
    void trafficPassesThroughTheNodeFromAFetchedConfiguration_data()
    {
        QTest::addColumn<qint64>("nodeId");
        QTest::addColumn<bool>("rightCredential");
        QTest::newRow("socks5 node") << qint64(1) << true;
        QTest::newRow("http node") << qint64(2) << true;
        QTest::newRow("sing-box node") << qint64(4) << true;
        QTest::newRow("wrong credential") << qint64(6) << false;
    }
    void trafficPassesThroughTheNodeFromAFetchedConfiguration()
    {
        QFETCH(qint64, nodeId);
        QFETCH(bool, rightCredential);
        Json config = configOf(nodeConfigAnswer(nodeId, m_premium));
        const std::string password = issue(nodeId, m_premium);
        QVERIFY(!password.empty());
        // A real password is still issued in the wrong-credential row, which proves issuing works.
        // The config then gets a different string in its place.
        inject(config, rightCredential ? password : "not-the-password");

        // This machine's ports for the client core.
        const quint16 mixed = freePort();
        const std::string controller = "127.0.0.1:" + std::to_string(freePort());
        // The sing-box dialect sets its inbound port and controller inside nested objects, while
        // the other dialect uses top-level keys.
        if (config.contains("route")) {
            config["inbounds"][0]["listen_port"] = mixed;
            config["experimental"]["clash_api"]["external_controller"] = controller;
        } else {
            config["mixed-port"] = mixed;
            config["external-controller"] = controller;
        }
        QProcess core;
        core.setProgram(binPath("clash-rs"));
        // The config is handed over on standard input. It is written below and the write channel
        // is closed so the core sees the end of its input.
        core.setArguments({"-c", "-"});
        core.start();
        QVERIFY(core.waitForStarted(5000));
        core.write(QByteArray::fromStdString(config.dump()));
        core.closeWriteChannel();
        // Fails the row if the core never opens its local port or exits first.
        QVERIFY(waitForPort(mixed, core));

        // The core's local port is used without credentials. The node credential is the one
        // injected into the config, which the core presents when it connects to the node.
        const QString status = socksGet(mixed, "", "", m_sim->port(), "/v1/geoIp");
        // The core is stopped before the verdict; the status string has already been captured.
        core.terminate();
        core.waitForFinished(5000);
        if (rightCredential)
            QCOMPARE(status, QStringLiteral("HTTP/1.1 200 OK"));
        else
            QVERIFY2(status.startsWith("connect failed"), qPrintable(status));
    }
};

CORVANE_TEST_MAIN(TstServiceSimNodes)
#include "tst_service_sim_nodes.moc"
