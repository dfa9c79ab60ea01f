// The core library loaded with dlopen: its returned texts, start/stop
// cycles, the controller, traffic through the mixed port and the fault hooks.
#include "core_test_support.h"
#include "test_main.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QWebSocket>

using namespace coretest;

namespace {

// The default initialisers call freePort for each new Ports, so every test, and every cycle in
// startStopCycles, gets its own pair.
struct Ports
{
    quint16 mixed = freePort();
    quint16 controller = freePort();
};

// A Clash-style configuration on the given ports; `extra` members are added
// (and replace defaults).
QByteArray clashConfig(const Ports& p, const QJsonObject& extra = {})
{
    QJsonObject o{
        {"mixed-port", p.mixed},
        {"external-controller", QString("127.0.0.1:%1").arg(p.controller)},
        {"hosts", QJsonObject{{"origin.test", "127.0.0.1"}}},
        {"rules", QJsonArray{"MATCH,DIRECT"}},
    };
    // Keys in extra overwrite same-named defaults; e.g. an extra "rules" array replaces
    // MATCH,DIRECT entirely.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o[it.key()] = it.value();
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The fault hooks sit under the x-dev-core key; the result is passed to clashConfig as extra.
QJsonObject hooks(const QJsonObject& h)
{
    return {{"x-dev-core", h}};
}

} // namespace

class CoreLibraryTest : public QObject
{
    Q_OBJECT

    CoreLibrary lib;
    // Holds the rule-set files and the log written during the tests.
    QTemporaryDir dir;

private slots:
    // When loading fails, dlerror's text becomes the failure message.
    void initTestCase() { QVERIFY2(lib.load(), dlerror()); }

    // Each row pairs a bad configuration with a fragment that the returned text must contain.
    void failureTexts_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected");
        // deep and deepest nest far beyond the limit of 64 named in the expected text: 5000 levels
        // here, 100000 below.
        const QByteArray deep = QByteArray(5000, char(0x5b)) + QByteArray(5000, char(0x5d));
        // clang-format off
        QTest::newRow("not JSON") << QByteArray("mixed-port: 7890") << "not valid JSON";
        // A syntax error on the second line next to a password value: the text must name the line,
        // and failureTexts also checks that the value itself is never quoted.
        QTest::newRow("broken JSON around a password") << QByteArray("{\n\"proxies\":[{\"password\":\"hunter2\" \"port\"}]}") << "line 2";
        QTest::newRow("array") << QByteArray("[1,2]") << "must be a JSON object";
        QTest::newRow("deep nesting") << QByteArray("{\"a\":" + deep + "}") << "nested deeper than 64";
        // clang-format on
        const QByteArray deepest = QByteArray(100000, char(0x5b)) + QByteArray(100000, char(0x5d));
        // clang-format off
        QTest::newRow("100,000 levels") << QByteArray("{\"a\":" + deepest + "}") << "nested deeper than 64";
        QTest::newRow("port as list") << QByteArray(R"({"mixed-port":[1]})") << "mixed-port";
        QTest::newRow("port too large") << QByteArray(R"({"mixed-port":70000})") << "out of range";
        // A number too large for an integer is reported as not a whole number, while 1e400, beyond
        // double range, is reported as an overflow.
        QTest::newRow("huge integer") << QByteArray(R"({"mixed-port":123456789012345678901234567890})") << "mixed-port: expected a whole number";
        QTest::newRow("number overflow") << QByteArray(R"({"mixed-port":1e400})") << "number overflow";
        QTest::newRow("unknown rule target") << QByteArray(R"({"rules":["DOMAIN,a.com,NOPE"]})") << "unknown proxy, group or outbound \"NOPE\"";
        // Two groups that name each other must be rejected as a loop instead of being followed
        // without end.
        QTest::newRow("group loop")
            << QByteArray(R"({"proxy-groups":[{"name":"A","type":"select","proxies":["B"]},{"name":"B","type":"select","proxies":["A"]}]})")
            << "loop";
        QTest::newRow("group chain into a group with an unknown member")
            << QByteArray(R"({"proxy-groups":[{"name":"G","type":"select","proxies":["H"]},{"name":"H","type":"select","proxies":["missing"]}]})")
            << "unknown member \"missing\"";
        QTest::newRow("unsupported proxy type") << QByteArray(R"({"proxies":[{"name":"x","type":"vmess","server":"a","port":1}]})") << "unsupported proxy type";
        QTest::newRow("proxy without port") << QByteArray(R"({"proxies":[{"name":"x","type":"socks5","server":"a"}]})") << "missing port";
        QTest::newRow("sing-box inbound without port") << QByteArray(R"({"inbounds":[{"type":"mixed"}],"route":{}})") << "listen_port";
        QTest::newRow("sing-box unknown final") << QByteArray(R"({"outbounds":[{"type":"direct","tag":"d"}],"route":{"final":"x"}})") << "unknown outbound \"x\"";
        QTest::newRow("missing rule-set file")
            << QByteArray(R"({"outbounds":[{"type":"direct","tag":"direct"}],"route":{"rule_set":[{"tag":"s","type":"local","format":"binary","path":"/nonexistent/s.srs"}],"rules":[{"rule_set":"s","outbound":"direct"}]}})")
            << "rule set \"s\"";
        // clang-format on
        // Rule-set files: deep nesting is refused however it is disguised, and
        // an error names the place in the file, never its content.
        auto ruleSetConfig = [](const QString& path) {
            // One direct outbound and one local rule set at path, used by a single rule, so only
            // the file's content decides the error.
            const QJsonObject set{{"tag", "s"}, {"type", "local"}, {"path", path}};
            const QJsonObject rule{{"rule_set", "s"}, {"outbound", "direct"}};
            return QJsonDocument(
                       QJsonObject{{"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
                                   {"route", QJsonObject{{"rule_set", QJsonArray{set}}, {"rules", QJsonArray{rule}}}}})
                .toJson(QJsonDocument::Compact);
        };
        // Returns the written file's path, or an empty string when the write failed.
        auto writeSet = [this](const QString& name, const QByteArray& content) {
            QFile f(dir.filePath(name));
            const bool ok = f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
            return ok ? f.fileName() : QString();
        };
        // Closing brackets inside a text must not hide the nesting that follows.
        const QByteArray pad =
            QJsonDocument(QJsonObject{{"pad", QString(100000, QChar(0x5d))}}).toJson(QJsonDocument::Compact);
        // pad's JSON with its last byte removed, then a rules member holding the 100000-level run,
        // then the object closed again, so the deep nesting comes after a string full of closing
        // brackets.
        const QString deepSet =
            writeSet("deep.srs", pad.chopped(1) + ",\"rules\":" + char(0x5b) + deepest + char(0x5d) + char(0x7d));
        QTest::newRow("rule set nested 100,000 levels behind closing brackets in a text")
            << ruleSetConfig(deepSet) << "nested deeper than 64";
        // The second entry is not a network; the error must point to it by position rather than
        // print it.
        const QJsonObject badCidr{{"ip_cidr", QJsonArray{"10.0.0.0/8", "hunter2"}}};
        const QString quotedSet = writeSet(
            "quoted.srs",
            QJsonDocument(QJsonObject{{"version", 1}, {"rules", QJsonArray{badCidr}}}).toJson(QJsonDocument::Compact));
        QTest::newRow("rule-set content is never quoted")
            << ruleSetConfig(quotedSet) << "rules[0].ip_cidr[1] is not a network";
        // A production core reads a set only in its declared format.
        QByteArray declaredBinary =
            ruleSetConfig(writeSet("good.srs", R"({"version":1,"rules":[{"domain":["a.com"]}]})"));
        // The set file holds JSON, so declaring it binary must fail with a text naming the
        // declared format.
        declaredBinary.replace("\"type\":\"local\"", "\"type\":\"local\",\"format\":\"binary\"");
        // clang-format off
        QTest::newRow("source file declared binary") << declaredBinary << "declared in the \"binary\" format";
        // The two adjacent literals join into one https controller address, which must be rejected
        // with a text naming https.
        QTest::newRow("https controller") << QByteArray("{\"external-controller\":\"https:/" "/127.0.0.1:1\"}") << "https";
        // The fail-start hook makes clash_start return the hook's own text.
        QTest::newRow("hook fail-start") << QByteArray(R"({"x-dev-core":{"fail-start":"boom from hook"}})") << "boom from hook";
        // clang-format on
    }

    // Bad configurations return at once with a text that names the problem.
    void failureTexts()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        // If start hangs, CoreRun's destructor still calls shutdown, so a failing row does not
        // leave a core running into the next row.
        CoreRun run(lib, config);
        QVERIFY2(run.waitDone(3000), "clash_start did not return");
        // A failure must come back as text; a null return is what panicHooks expect instead.
        QVERIFY(!run.isNull());
        QVERIFY2(run.text().contains(expected), qPrintable(run.text()));
        // The password value from the "broken JSON around a password" row must never be echoed.
        QVERIFY(!run.text().contains("hunter2")); // failure texts end up in logs
    }

    void nullConfiguration()
    {
        // nullConfig hands clash_start a null pointer rather than an empty configuration.
        CoreRun run(lib, {}, {}, true);
        QVERIFY(run.waitDone(3000));
        QVERIFY2(run.text().contains("null pointer"), qPrintable(run.text()));
    }

    void panicHooks_data()
    {
        QTest::addColumn<QJsonObject>("hook");
        QTest::newRow("at start") << QJsonObject{{"panic", true}};
        // A panic 100 ms into a run, after the listeners are up.
        QTest::newRow("while running") << QJsonObject{{"panic-after-ms", 100}};
    }

    void panicHooks()
    {
        QFETCH(QJsonObject, hook);
        Ports p;
        CoreRun run(lib, clashConfig(p, hooks(hook)));
        QVERIFY(run.waitDone(3000));
        // In both rows a panic yields a null return, and afterwards the mixed port refuses, so no
        // listener outlives it.
        QVERIFY(run.isNull());
        QVERIFY(portRefuses(p.mixed));
    }

    // Start, use, stop three times in one process; each stop returns an empty
    // text quickly and closes the listeners and open tunnels.
    void startStopCycles()
    {
        // One origin serves all three cycles.
        OriginServer origin;
        for (int cycle = 0; cycle < 3; ++cycle) {
            Ports p;
            CoreRun run(lib, clashConfig(p));
            QVERIFY(waitReady(p.controller));
            QTcpSocket tunnel;
            // This SOCKS5 tunnel stays open through the shutdown, so the test can see the core
            // close it.
            QCOMPARE(socks5Connect(tunnel, p.mixed, "origin.test", origin.port()), 0);
            // The controller must list exactly this one connection, with its host and the DIRECT
            // chain chosen by MATCH,DIRECT.
            const QJsonArray open = getJson(p.controller, "/connections")["connections"].toArray();
            QCOMPARE(open.size(), 1);
            QCOMPARE(open[0]["metadata"]["host"].toString(), QString("origin.test"));
            QCOMPARE(open[0]["chains"][0].toString(), QString("DIRECT"));

            QElapsedTimer t;
            t.start();
            // shutdown returns 0 while a core runs; after the loop it returns 1 because none does.
            QCOMPARE(lib.shutdown(), 0);
            QVERIFY(run.waitDone(2000));
            QVERIFY2(t.elapsed() < 2000, "shutdown took too long");
            QVERIFY(!run.isNull());
            QCOMPARE(run.text(), QString());
            QVERIFY(portRefuses(p.mixed));
            QVERIFY(portRefuses(p.controller));
            QVERIFY(waitUntil(
                [&] {
                    // waitForReadyRead lets the socket notice the remote close; only then does its
                    // state become Unconnected.
                    tunnel.waitForReadyRead(10);
                    return tunnel.state() == QAbstractSocket::UnconnectedState;
                },
                2000));
        }
        QCOMPARE(lib.shutdown(), 1); // nothing runs any more
    }

    void secondStartFailsAtOnce()
    {
        Ports p;
        CoreRun first(lib, clashConfig(p));
        QVERIFY(waitReady(p.controller));
        // Fresh ports, so the failure can only come from the core already running, not from a port
        // clash.
        CoreRun second(lib, clashConfig(Ports()));
        QVERIFY(second.waitDone(1000));
        QVERIFY2(second.text().contains("already running"), qPrintable(second.text()));
        // The refused second start must leave the first one running.
        QVERIFY(!first.done());
        lib.shutdown();
        QVERIFY(first.waitDone(2000));
        QCOMPARE(first.text(), QString());
    }

    void controllerSecret_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        // header is a whole header line or empty; only an exact Bearer line with the right secret
        // gets 200, and an unknown path with the right secret gets 404.
        QTest::newRow("version, right secret") << QByteArray("/version") << bearer("s3cr3t") << 200;
        QTest::newRow("version, no header") << QByteArray("/version") << QByteArray() << 401;
        QTest::newRow("version, wrong secret") << QByteArray("/version") << bearer("s3cr3") << 401;
        QTest::newRow("version, not bearer")
            << QByteArray("/version") << QByteArray("Authorization: s3cr3t\r\n") << 401;
        QTest::newRow("connections, right secret") << QByteArray("/connections") << bearer("s3cr3t") << 200;
        QTest::newRow("connections, no header") << QByteArray("/connections") << QByteArray() << 401;
        QTest::newRow("unknown path") << QByteArray("/nothing") << bearer("s3cr3t") << 404;
    }

    void controllerSecret()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        Ports p;
        CoreRun run(lib, clashConfig(p, {{"secret", "s3cr3t"}}));
        // The secret is passed to waitReady because /version answers 401 without it.
        QVERIFY(waitReady(p.controller, "s3cr3t"));
        auto a = httpRequest(p.controller, "GET", path, header);
        QCOMPARE(a.status, status);
        if (status == 200)
            QVERIFY(QJsonDocument::fromJson(a.body).isObject());
        lib.shutdown();
        QVERIFY(run.waitDone(2000));
    }

    // The live speed stream: one {"up","down"} object a second; refused
    // without the secret.
    void trafficWebSocket()
    {
        Ports p;
        CoreRun run(lib, clashConfig(p, {{"secret", "s3cr3t"}}));
        QVERIFY(waitReady(p.controller, "s3cr3t"));

        QWebSocket ws;
        QList<QJsonObject> messages;
        connect(&ws, &QWebSocket::textMessageReceived, this,
                [&](const QString& m) { messages << QJsonDocument::fromJson(m.toUtf8()).object(); });
        QNetworkRequest req(QUrl(QString("ws://127.0.0.1:%1/traffic").arg(p.controller)));
        // Set on the opening request, so the WebSocket handshake carries the secret.
        req.setRawHeader("Authorization", "Bearer s3cr3t");
        ws.open(req);
        // Two messages within 5 s, at about one a second.
        QVERIFY(waitUntil([&] { return messages.size() >= 2; }, 5000));
        QVERIFY(messages[0]["up"].isDouble());
        QVERIFY(messages[0]["down"].isDouble());

        QWebSocket anonymous;
        bool failed = false;
        // The anonymous socket counts as refused whether the handshake errors or is disconnected.
        connect(&anonymous, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [&] { failed = true; });
        connect(&anonymous, &QWebSocket::disconnected, this, [&] { failed = true; });
        anonymous.open(QUrl(QString("ws://127.0.0.1:%1/traffic").arg(p.controller)));
        QVERIFY(waitUntil([&] { return failed; }, 5000));

        lib.shutdown();
        QVERIFY(run.waitDone(2000));
        // The shutdown must also close the authorised stream.
        QVERIFY(waitUntil([&] { return ws.state() == QAbstractSocket::UnconnectedState; }, 2000));
    }

    void trafficThroughMixedPort_data()
    {
        QTest::addColumn<QString>("mode");
        // The same size is used for the upload body and the origin's answer.
        QTest::addColumn<int>("size"); // bytes each way
        // clang-format off
        QTest::newRow("HTTP absolute URI") << "http" << 100000;
        QTest::newRow("HTTP CONNECT") << "connect" << 100000;
        QTest::newRow("SOCKS5") << "socks5" << 100000;
        // clang-format on
        // Large enough for the bulk (in-kernel) relay path.
        // clang-format off
        QTest::newRow("HTTP CONNECT, bulk") << "connect" << 8 * 1024 * 1024;
        QTest::newRow("SOCKS5, bulk") << "socks5" << 8 * 1024 * 1024;
        // clang-format on
    }

    // The origin answers; the controller's totals grow by at least the bytes
    // each way.
    void trafficThroughMixedPort()
    {
        QFETCH(QString, mode);
        QFETCH(int, size);
        const int responseSize = size;
        OriginServer origin(responseSize);
        Ports p;
        CoreRun run(lib, clashConfig(p));
        QVERIFY(waitReady(p.controller));
        const QByteArray body(size, 'u');
        const QByteArray path = "/upload";
        const QByteArray hostPort = "origin.test:" + QByteArray::number(origin.port());
        HttpAnswer answer;
        if (mode == "http") {
            // Through the mixed port as a plain HTTP proxy, with an absolute URI; the hosts entry
            // resolves origin.test.
            answer = httpRequest(p.mixed, "POST", "http://" + hostPort + path, {}, body);
        } else {
            QTcpSocket s;
            if (mode == "connect") {
                QVERIFY(connectTo(s, p.mixed));
                s.write("CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n");
                // 39 bytes are read as the established reply before the request goes out; only the
                // start of its status line is checked.
                const QByteArray established = readExactly(s, 39);
                QVERIFY2(established.startsWith("HTTP/1.1 200"), established.constData());
            } else {
                QCOMPARE(socks5Connect(s, p.mixed, "origin.test", origin.port()), 0);
            }
            // Inside the tunnel the request uses a relative path, since it reaches the origin
            // directly.
            s.write("POST " + path + " HTTP/1.1\r\nHost: origin.test\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
            answer = readAnswer(s, 5000);
        }
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body.size(), responseSize);
        QVERIFY(answer.body == QByteArray(responseSize, 'x'));
        // The origin saw the whole upload, not just the part before the relay finished.
        QCOMPARE(origin.lastBodySize(), qint64(body.size()));
        QJsonObject totals;
        // The totals are polled, since they may lag behind the transfer; both must reach at least
        // the sizes sent each way.
        QVERIFY(waitUntil([&] {
            totals = getJson(p.controller, "/connections");
            return totals["uploadTotal"].toDouble() >= body.size() &&
                   totals["downloadTotal"].toDouble() >= responseSize;
        }));
        QVERIFY(totals["connections"].isArray());
        lib.shutdown();
        QVERIFY(run.waitDone(2000));
    }

    void badClientInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Each row is input the mixed port cannot serve; the last sends 70000 header bytes without
        // ever ending the headers.
        QTest::newRow("SOCKS4") << QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9);
        QTest::newRow("binary noise") << QByteArray("\x00\xff\x13\x37", 4);
        QTest::newRow("SOCKS5 no methods") << QByteArray("\x05\x00", 2);
        QTest::newRow("SOCKS5 bad address type")
            << QByteArray("\x05\x01\x00\x05\x01\x00\x09\x00\x00\x00\x00\x00\x00", 13);
        QTest::newRow("HTTP relative target") << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
        QTest::newRow("HTTP bad CONNECT target") << QByteArray("CONNECT nohostport HTTP/1.1\r\n\r\n");
        QTest::newRow("HTTP header too long") << QByteArray("GET http://a/ HTTP/1.1\r\nX: " + QByteArray(70000, 'a'));
    }

    // Malformed requests end with an error answer or a closed connection, and
    // the core keeps serving.
    void badClientInput()
    {
        QFETCH(QByteArray, bytes);
        Ports p;
        CoreRun run(lib, clashConfig(p));
        QVERIFY(waitReady(p.controller));
        QTcpSocket s;
        QVERIFY(connectTo(s, p.mixed));
        s.write(bytes);
        QVERIFY(waitUntil(
            [&] {
                // Any error answer is read and discarded; only the close matters here.
                s.waitForReadyRead(10);
                s.readAll();
                return s.state() == QAbstractSocket::UnconnectedState;
            },
            5000));
        // The controller must still answer after the bad input, showing the core kept running.
        QVERIFY(waitReady(p.controller));
        lib.shutdown();
        QVERIFY(run.waitDone(2000));
    }

    void idleAndHalfOpenConnectionsTimeOut_data()
    {
        QTest::addColumn<QByteArray>("sent");
        // Nothing sent, an incomplete SOCKS5 greeting, and an established tunnel that then stays
        // silent.
        QTest::newRow("silent client") << QByteArray();
        QTest::newRow("half a SOCKS5 greeting") << QByteArray("\x05\x02\x00", 3);
        QTest::newRow("idle tunnel") << QByteArray("tunnel");
    }

    void idleAndHalfOpenConnectionsTimeOut()
    {
        QFETCH(QByteArray, sent);
        OriginServer origin;
        Ports p;
        // Both timeouts are 300 ms, so each case should end well within the 5 s wait below.
        CoreRun run(lib, clashConfig(p, hooks({{"idle-timeout-ms", 300}, {"handshake-timeout-ms", 300}})));
        QVERIFY(waitReady(p.controller));
        QTcpSocket s;
        // "tunnel" is a marker for the row, never bytes sent.
        if (sent == "tunnel")
            QCOMPARE(socks5Connect(s, p.mixed, "origin.test", origin.port()), 0);
        else {
            QVERIFY(connectTo(s, p.mixed));
            s.write(sent);
        }
        QVERIFY(waitUntil(
            [&] {
                s.waitForReadyRead(10);
                s.readAll();
                return s.state() == QAbstractSocket::UnconnectedState;
            },
            5000));
        lib.shutdown();
        QVERIFY(run.waitDone(2000));
    }

    void stopAfterHook()
    {
        Ports p;
        // stop-after-ms ends the core by itself after 200 ms, and clash_start returns stop-text.
        CoreRun run(lib, clashConfig(p, hooks({{"stop-after-ms", 200}, {"stop-text", "core exited: simulated"}})));
        QVERIFY(run.waitDone(3000));
        QCOMPARE(run.text(), QString("core exited: simulated"));
        // After that stop the controller is closed as well.
        QVERIFY(portRefuses(p.controller));
    }

    // With ignore-shutdown the core keeps serving after clash_shutdown and
    // ends only through stop-after-ms.
    void ignoreShutdownHook()
    {
        Ports p;
        CoreRun run(lib,
                    clashConfig(p, hooks({{"ignore-shutdown", true}, {"stop-after-ms", 1500}, {"stop-text", "late"}})));
        QVERIFY(waitReady(p.controller));
        // shutdown still returns 0 although the hook makes the core ignore it.
        QCOMPARE(lib.shutdown(), 0);
        QCOMPARE(httpRequest(p.controller, "GET", "/version").status, 200);
        // Still running right after the shutdown request.
        QVERIFY(!run.done());
        // The run ends through stop-after-ms at 1500 ms, within this 5 s wait.
        QVERIFY(run.waitDone(5000));
        QCOMPARE(run.text(), QString("late"));
    }

    void controllerDelayHook()
    {
        Ports p;
        CoreRun run(lib, clashConfig(p, hooks({{"controller-delay-ms", 700}})));
        // Waits until the mixed port accepts; the controller delay is 700 ms.
        QVERIFY(waitUntil([&] { return !portRefuses(p.mixed); }));
        QVERIFY(portRefuses(p.controller)); // the mixed port is up, the controller not yet
        QVERIFY(waitReady(p.controller, {}, 5000));
        lib.shutdown();
        QVERIFY(run.waitDone(2000));
    }

    void controllerStatusHook()
    {
        Ports p;
        CoreRun run(lib, clashConfig(p, hooks({{"controller-status", 503}})));
        // Polled until the controller is up; the hook makes every controller path answer 503.
        QVERIFY(waitUntil([&] { return httpRequest(p.controller, "GET", "/version").status == 503; }));
        QCOMPARE(httpRequest(p.controller, "GET", "/connections").status, 503);
        lib.shutdown();
        QVERIFY(run.waitDone(2000));
    }

    // The core's own log tells what happened and holds no secret.
    void logWithoutSecrets()
    {
        const QString logPath = dir.filePath("clash.log");
        Ports p;
        // Secrets in three places: the controller, inbound authentication and a node's password;
        // tun is enabled so "tun requested" is logged, and x.test is routed to the node on port 1.
        QJsonObject extra{
            {"secret", "controller-secret-1"},
            {"authentication", QJsonArray{"alice:inbound-password-2"}},
            {"proxies", QJsonArray{QJsonObject{{"name", "n"},
                                               {"type", "socks5"},
                                               {"server", "127.0.0.1"},
                                               {"port", 1},
                                               {"username", "bob"},
                                               {"password", "node-password-3"}}}},
            {"tun", QJsonObject{{"enable", true}}},
            {"rules", QJsonArray{"DOMAIN,x.test,n", "MATCH,DIRECT"}},
        };
        {
            // Inside its own scope, so CoreRun's destructor has finished before the log is read.
            CoreRun run(lib, clashConfig(p, extra), logPath.toUtf8());
            QVERIFY(waitReady(p.controller, "controller-secret-1"));
            QTcpSocket s; // through the node (which does not exist): logged, fails
            // Reply 5 shows the inbound credentials were accepted (a refusal would give -2) and
            // that the onward connection through the node failed.
            QCOMPARE(socks5Connect(s, p.mixed, "x.test", 80, "alice", "inbound-password-2"), 5);
            lib.shutdown();
            QVERIFY(run.waitDone(2000));
        }
        const QByteArray log = readFile(logPath);
        QVERIFY(log.contains("listening: mixed inbound"));
        QVERIFY(log.contains("tun requested"));
        QVERIFY(log.contains("x.test:80"));
        QVERIFY(log.contains("core stopped"));
        // Each secret is checked on its own, so a failure names which one leaked.
        for (const char* secret : {"controller-secret-1", "inbound-password-2", "node-password-3"})
            QVERIFY2(!log.contains(secret), secret);
    }
};

CORVANE_TEST_MAIN(CoreLibraryTest)
#include "tst_core_library.moc"
