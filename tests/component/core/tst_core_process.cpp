// clash-rs as a child process: its command line, SIGTERM, and routing
// through an upstream clash-rs "node" that demands a credential.
#include "core_test_support.h"
#include "test_main.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace coretest;

namespace {

// Runs the built core binary as a child process and checks it from outside: usage and bad-flag
// exits, a configuration read from standard input, a clean SIGTERM exit, and the exit codes and
// standard-error texts of start failures. The routing test starts two cores through Child, a node
// that accepts only user corv with password node-pass and a client that sends node.test names to
// it. The node's /connections upload total and the origin's connection count then show which
// requests crossed the node. Each Child writes its configuration into the shared temporary
// directory and stops its core when the test returns.
const QString kCore = CORVANE_BIN_DIR "/clash-rs";

// Serialises without whitespace; the result is either written to a file by Child or fed to a
// core's standard input.
QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Sends every test host name to loopback, so the cores reach the local origin server without real
// DNS; other.test is deliberately not in the map.
QJsonObject hostsMap()
{
    return {{"direct.test", "127.0.0.1"}, {"node.test", "127.0.0.1"}, {"www.node.test", "127.0.0.1"}};
}

// A running clash-rs, terminated (then killed) when the test ends.
struct Child
{
    // Created with each Child; start() launches it, and the destructor stops it only if it is
    // still running.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString log;

    // Writes the configuration to <name>.json in dir and starts the core with bare file and log
    // names together with -d set to dir. The log path is recorded before the start so tests can
    // read it later. Returns false on a short write or when the process does not start within five
    // seconds.
    bool start(const QTemporaryDir& dir, const QString& name, const QByteArray& config)
    {
        const QString path = dir.filePath(name + ".json");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(config) != config.size())
            return false;
        f.close();
        log = dir.filePath(name + ".log");
        process->start(kCore, {"-c", name + ".json", "-d", dir.path(), "-l", name + ".log"});
        return process->waitForStarted(5000);
    }
    // Sends SIGTERM first and gives the core three seconds to stop cleanly, then kills it; a core
    // that has already exited is left alone.
    ~Child()
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
};

// The node: one clash-rs that accepts only user "corv" with `password`,
// in either dialect.
QByteArray nodeConfig(const QString& dialect, quint16 port, quint16 controller, const QString& password)
{
    // In the clash dialect the node listens as SOCKS5 on port, with the credential as one
    // user:password entry. Any other dialect string gives an HTTP inbound with a users list. Both
    // expose the controller the test polls, route everything direct, and carry hostsMap under
    // hosts or x-dev-core.
    if (dialect == "clash")
        return json({{"socks-port", port},
                     {"external-controller", QString("127.0.0.1:%1").arg(controller)},
                     {"authentication", QJsonArray{"corv:" + password}},
                     {"hosts", hostsMap()},
                     {"rules", QJsonArray{"MATCH,DIRECT"}}});
    return json(
        {{"inbounds",
          QJsonArray{QJsonObject{{"type", "http"},
                                 {"tag", "in"},
                                 {"listen", "127.0.0.1"},
                                 {"listen_port", port},
                                 {"users", QJsonArray{QJsonObject{{"username", "corv"}, {"password", password}}}}}}},
         {"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
         {"route", QJsonObject{{"final", "direct"}}},
         {"experimental",
          QJsonObject{{"clash_api", QJsonObject{{"external_controller", QString("127.0.0.1:%1").arg(controller)}}}}},
         {"x-dev-core", QJsonObject{{"hosts", hostsMap()}}}});
}

} // namespace

// All tests share one temporary directory for configurations, logs and rule-set files; names carry
// a port number so the rows of the routing test do not overwrite each other's files.
class CoreProcessTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // --help must exit 0 and print usage mentioning --config; an unknown flag must exit 2. The
    // same QProcess is reused once the first run has finished.
    void helpAndBadArguments()
    {
        QProcess p;
        p.start(kCore, {"--help"});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("--config"));
        p.start(kCore, {"--bogus"});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 2);
    }

    // With no -c the core reads its configuration from standard input, so closing the write
    // channel marks the end of it. After the controller answers, SIGTERM must give a normal exit
    // with code 0, a closed controller port and core stopped in the log.
    void configFromStandardInputAndSigterm()
    {
        const quint16 controller = freePort();
        QProcess p;
        p.start(kCore, {"-l", dir.filePath("stdin.log")});
        QVERIFY(p.waitForStarted(5000));
        p.write(json({{"mixed-port", freePort()}, {"external-controller", QString("127.0.0.1:%1").arg(controller)}}));
        p.closeWriteChannel();
        QVERIFY(waitReady(controller));
        p.terminate();
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(portRefuses(controller));
        QVERIFY(readFile(dir.filePath("stdin.log")).contains("core stopped"));
    }

    // Each row holds the bytes fed on standard input, the expected exit code and a piece of
    // standard error. Parse and start failures exit 1; the panic hook exits 3. The NUL row passes
    // an explicit length of 13 so the bytes after the embedded NUL stay in the array instead of
    // the literal ending after {}.
    void failuresExitWithReason_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::newRow("broken JSON") << QByteArray("{") << 1 << QByteArray("not valid JSON");
        QTest::newRow("NUL byte after the object") << QByteArray("{}\0{\"junk\":1}", 13) << 1 << QByteArray("NUL byte");
        QTest::newRow("fail-start hook") << QByteArray(R"({"x-dev-core":{"fail-start":"no luck"}})") << 1
                                         << QByteArray("no luck");
        QTest::newRow("panic hook") << QByteArray(R"({"x-dev-core":{"panic":true}})") << 3 << QByteArray("panic");
    }

    // Starts the core with no arguments, so the row's bytes are read as the configuration from
    // standard input.
    void failuresExitWithReason()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stderrText);
        QProcess p;
        p.start(kCore, {});
        QVERIFY(p.waitForStarted(5000));
        p.write(config);
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY(p.readAllStandardError().contains(stderrText));
    }

    // Rows cross the node dialect (clash gives a SOCKS5 node, sing-box an HTTP one) with the
    // client dialect; a passwordGiven other than node-pass is the wrong-credential case.
    void routingThroughNode_data()
    {
        QTest::addColumn<QString>("nodeDialect");
        QTest::addColumn<QString>("clientDialect");
        QTest::addColumn<QString>("passwordGiven");
        // clang-format off
        QTest::newRow("SOCKS5 node, Clash client") << "clash" << "clash" << "node-pass";
        QTest::newRow("HTTP node, Clash client") << "sing-box" << "clash" << "node-pass";
        QTest::newRow("SOCKS5 node, sing-box client with rule set") << "clash" << "sing-box" << "node-pass";
        QTest::newRow("SOCKS5 node, wrong password") << "clash" << "clash" << "wrong";
        QTest::newRow("HTTP node, wrong password") << "sing-box" << "sing-box" << "wrong";
        // clang-format on
    }

    // The client core sends direct.test DIRECT and node.test through the
    // node; the node's own counters tell which requests it carried, and a
    // wrong node password gets nothing through.
    void routingThroughNode()
    {
        QFETCH(QString, nodeDialect);
        QFETCH(QString, clientDialect);
        QFETCH(QString, passwordGiven);
        const bool rightPassword = passwordGiven == "node-pass";
        // The origin answers with a 2000-byte body, which the right-password rows compare against.
        OriginServer origin(2000);
        const quint16 nodePort = freePort(), nodeController = freePort();
        const quint16 mixed = freePort(), controller = freePort();
        // Proxy type names for the clash client; the sing-box branch below uses socks or http
        // instead.
        const QString nodeType = nodeDialect == "clash" ? "socks5" : "http";

        Child node;
        QVERIFY(node.start(dir, "node-" + QString::number(nodePort),
                           nodeConfig(nodeDialect, nodePort, nodeController, "node-pass")));
        // Waiting for the node's controller before starting the client keeps the client's first
        // requests from meeting a closed node port.
        QVERIFY(waitReady(nodeController));

        QByteArray clientConfig;
        // direct.test goes DIRECT, any name ending in node.test goes to the PROXY group that lists
        // node first, and MATCH,REJECT refuses everything else, which the final other.test check
        // relies on.
        if (clientDialect == "clash") {
            clientConfig = json(
                {{"mixed-port", mixed},
                 {"external-controller", QString("127.0.0.1:%1").arg(controller)},
                 {"hosts", hostsMap()},
                 {"proxies", QJsonArray{QJsonObject{{"name", "node"},
                                                    {"type", nodeType},
                                                    {"server", "127.0.0.1"},
                                                    {"port", nodePort},
                                                    {"username", "corv"},
                                                    {"password", passwordGiven}}}},
                 {"proxy-groups",
                  QJsonArray{
                      QJsonObject{{"name", "PROXY"}, {"type", "select"}, {"proxies", QJsonArray{"node", "DIRECT"}}}}},
                 {"rules", QJsonArray{"DOMAIN,direct.test,DIRECT", "DOMAIN-SUFFIX,node.test,PROXY", "MATCH,REJECT"}}});
        } else {
            // The sing-box client reads node.test from a local rule-set source file, named by port
            // to keep rows apart. Its route sends direct.test direct, rule-set matches through the
            // selector and everything else direct, so this dialect has no reject rule.
            const QString setPath = dir.filePath(QString("node-sites-%1.srs").arg(mixed));
            QFile set(setPath);
            QVERIFY(set.open(QIODevice::WriteOnly));
            set.write(R"({"version":1,"rules":[{"domain_suffix":["node.test"]}]})");
            set.close();
            clientConfig = json(
                {{"inbounds",
                  QJsonArray{QJsonObject{{"type", "mixed"}, {"listen", "127.0.0.1"}, {"listen_port", mixed}}}},
                 {"outbounds",
                  QJsonArray{
                      QJsonObject{{"type", "selector"}, {"tag", "select"}, {"outbounds", QJsonArray{"node", "direct"}}},
                      QJsonObject{{"type", nodeDialect == "clash" ? "socks" : "http"},
                                  {"tag", "node"},
                                  {"server", "127.0.0.1"},
                                  {"server_port", nodePort},
                                  {"username", "corv"},
                                  {"password", passwordGiven}},
                      QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
                 {"route",
                  QJsonObject{
                      {"rules", QJsonArray{QJsonObject{{"domain", "direct.test"}, {"outbound", "direct"}},
                                           QJsonObject{{"rule_set", "sites"}, {"outbound", "select"}}}},
                      {"rule_set", QJsonArray{QJsonObject{
                                       {"tag", "sites"}, {"type", "local"}, {"format", "source"}, {"path", setPath}}}},
                      {"final", "direct"}}},
                 {"experimental", QJsonObject{{"clash_api", QJsonObject{{"external_controller",
                                                                         QString("127.0.0.1:%1").arg(controller)}}}}},
                 {"x-dev-core", QJsonObject{{"hosts", hostsMap()}}}});
        }
        Child client;
        QVERIFY(client.start(dir, "client-" + QString::number(mixed), clientConfig));
        QVERIFY(waitReady(controller));
        const QByteArray originPort = QByteArray::number(origin.port());
        // Yields -1 when the field is missing, so a failed query never reads as zero upload.
        auto nodeUpload = [&] { return getJson(nodeController, "/connections")["uploadTotal"].toDouble(-1); };

        // direct.test goes straight to the origin, so the node must still report 0 bytes uploaded.
        auto direct = httpRequest(mixed, "GET", "http://direct.test:" + originPort + "/");
        QCOMPARE(direct.status, 200);
        QCOMPARE(nodeUpload(), 0.0);

        auto viaNode = httpRequest(mixed, "GET", "http://www.node.test:" + originPort + "/");
        QTcpSocket socks;
        const int socksReply = socks5Connect(socks, mixed, "node.test", origin.port());
        if (rightPassword) {
            QCOMPARE(viaNode.status, 200);
            QCOMPARE(viaNode.body.size(), 2000);
            QCOMPARE(socksReply, 0);
            QVERIFY(waitUntil([&] { return nodeUpload() > 0; }));
            // The SOCKS5 reply may come before the origin has taken the
            // connection through the node.
            QVERIFY(waitUntil([&] { return origin.connections() >= 3; }));
            QCOMPARE(origin.connections(), 3);
        } else {
            // The wrong credential gives 502 over HTTP and SOCKS5 reply 2; the node uploads
            // nothing and the origin sees only the direct connection.
            QCOMPARE(viaNode.status, 502);
            QCOMPARE(socksReply, 2); // not allowed: the node refused the credential
            QCOMPARE(nodeUpload(), 0.0);
            QCOMPARE(origin.connections(), 1);
            QVERIFY(waitUntil([&] { return readFile(node.log).contains("authentication failed"); }));
        }
        // Only the clash client has a reject rule: other.test must get 403 over HTTP and SOCKS5
        // reply 2.
        if (clientDialect == "clash") { // MATCH,REJECT
            QCOMPARE(httpRequest(mixed, "GET", "http://other.test:" + originPort + "/").status, 403);
            QTcpSocket rejected;
            QCOMPARE(socks5Connect(rejected, mixed, "other.test", origin.port()), 2);
        }
        // Neither log may contain a credential: the node's own password, nor the password the
        // client was given.
        QVERIFY(!readFile(node.log).contains("node-pass"));
        QVERIFY(!readFile(client.log).contains(passwordGiven.toUtf8()));
    }
};

CORVANE_TEST_MAIN(CoreProcessTest)
#include "tst_core_process.moc"
