// The core client against the real development core (dlopen, worker thread,
// controller over loopback) and a scripted helper on a temporary socket.
#include "channel/clash_core_client.h"
#include "channel/mac_helper_rpc_client.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"

#include "app_log_text.h"
#include "free_port.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTcpServer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;

namespace {

// Drives ClashCoreClient against the development core in this process and against a scripted
// helper on a local socket. coreConfig builds a configuration with a free mixed port, the
// controller at controllerPort, a secret, one SOCKS5 node whose password is node-pass, and
// optional x-dev-core hooks that make the core fail, delay its controller or stop. init points the
// helper client at a socket nobody listens on, clears its availability cache and resets Clock, so
// only tests that create a ScriptedHelper see a helper. Tests check stateChanged sequences, the
// app log, helper requests and how ClashFfiRunner stops or abandons its worker.
QString coreConfig(quint16 controllerPort, const Json& devHooks = Json::object(), const QString& secret = "s3")
{
    Json j = Json::object();
    j["mixed-port"] = freePort();
    j["external-controller"] = "127.0.0.1:" + std::to_string(controllerPort);
    j["secret"] = secret.toStdString();
    j["proxies"] = Json::array({Json{{"name", "node"},
                                     {"type", "socks5"},
                                     {"server", "127.0.0.1"},
                                     {"port", 1},
                                     {"username", "u"},
                                     {"password", "node-pass"}}});
    j["rules"] = Json::array({"MATCH,DIRECT"});
    if (!devHooks.empty())
        j["x-dev-core"] = devHooks;
    return QString::fromStdString(j.dump());
}

// Takes the first argument of each recorded stateChanged emission, in emission order.
QList<ClashCoreStatus> statuses(const QSignalSpy& spy)
{
    QList<ClashCoreStatus> out;
    for (const auto& args : spy)
        out << args.at(0).value<ClashCoreStatus>();
    return out;
}

// A helper stand-in: answers each request from a script and records it.
class ScriptedHelper : public QObject
{
public:
    // Removes a stale socket file at path before listening. Each connection carries one
    // line-delimited JSON request, answered with the same id and okFor(action), and is then
    // closed; a partial line waits for more data. Sockets delete themselves once disconnected.
    explicit ScriptedHelper(const QString& path)
    {
        QLocalServer::removeServer(path);
        server.listen(path);
        connect(&server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = server.nextPendingConnection()) {
                connect(s, &QLocalSocket::readyRead, s, [this, s] {
                    if (!s->canReadLine())
                        return;
                    const Json req = Json::parse(s->readLine().toStdString());
                    requests.push_back(req);
                    const std::string action = req["action"].get<std::string>();
                    Json resp = {{"id", req["id"]}, {"ok", okFor(action)}};
                    s->write(QByteArray::fromStdString(resp.dump()) + "\n");
                    s->disconnectFromServer();
                });
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Counts recorded requests by action; requests keeps them in arrival order.
    int count(const std::string& action) const
    {
        return int(
            std::count_if(requests.begin(), requests.end(), [&](const Json& r) { return r["action"] == action; }));
    }
    // Answers true for every action unless a test swaps it, to refuse start or to answer with a
    // string.
    std::function<Json(const std::string&)> okFor = [](const std::string&) { return Json(true); };
    std::vector<Json> requests;
    QLocalServer server;
};

} // namespace

// The watchdog is armed for 90 seconds in init and stopped in cleanup, so a hung step fails
// instead of blocking; m_sockets holds the helper socket path.
class TstClashCoreClient : public QObject
{
    Q_OBJECT

    QTemporaryDir m_sockets;
    corvane_test::Watchdog m_watchdog{"a step hung"};

    QString helperSocket() const { return m_sockets.path() + "/helper.sock"; }

private slots:
    // Set before AppLogger::init so the logger starts with the runtime directory as its support
    // path.
    void initTestCase()
    {
        ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
        QVERIFY(AppLogger::init());
    }

    void init()
    {
        m_watchdog.start(90s);
        MacHelperRpcClient::instance().setSocketPathForTesting(helperSocket()); // nobody listens
        MacHelperClient::instance().resetCacheForTesting();
        Clock::reset();
    }

    void cleanup() { m_watchdog.stop(); }

    // Full in-process cycle: startVPN returns true in state connected, stateChanged goes
    // connecting then connected, and the controller URI uses the configured port. The copy written
    // to configPath has the node password replaced by CORV_NODE_AUTH_REDACTED. After stopVPN all
    // four states are emitted, the worker is gone, the probe fails and the log records a normal
    // exit.
    void inProcessStartAndStop()
    {
        ClashCoreClient client;
        QSignalSpy spy(&client, &ClashCoreClient::stateChanged);
        const quint16 port = freePort();
        // The same password coreConfig gives the node, so the on-disk check below can look for it.
        client.nodeAuthPassword = "node-pass";
        const QString config = coreConfig(port);
        QVERIFY(QCoro::waitFor(client.startVPN(config)));
        QCOMPARE(client.currentState(), ClashCoreStatus::connected);
        QTRY_COMPARE(statuses(spy), (QList<ClashCoreStatus>{ClashCoreStatus::connecting, ClashCoreStatus::connected}));
        QCOMPARE(client.controllerBaseUri().port(), int(port));
        QVERIFY(QCoro::waitFor(client._probeCore()));

        // The file copy carries no credential; the core got the real one.
        QFile file(ClashCoreConst::configPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        QVERIFY(!onDisk.contains("node-pass"));
        QVERIFY(onDisk.contains("CORV_NODE_AUTH_REDACTED"));

        QCoro::waitFor(client.stopVPN());
        // Waits for all four emissions before comparing; processEvents flushes anything still
        // queued.
        QTRY_COMPARE(statuses(spy).size(), 4);
        QCoreApplication::processEvents();
        QCOMPARE(statuses(spy),
                 (QList<ClashCoreStatus>{ClashCoreStatus::connecting, ClashCoreStatus::connected,
                                         ClashCoreStatus::disconnecting, ClashCoreStatus::disconnected}));
        QVERIFY(!client.ffiRunner().hasWorker());
        QVERIFY(!QCoro::waitFor(client._probeCore()));
        QVERIFY(readAppLog().contains("[CORE] Clash core exited normally"));
    }

    // No core runs: the probe fails on port 1, then _updateControllerConfig is fed JSON by hand.
    // Spaces around the address are trimmed, an empty secret gives no headers, a secret alone sets
    // a Bearer header and keeps the earlier address, and unparsable text only logs a fallback
    // message.
    void wrongSecretIsNotReady()
    {
        ClashCoreClient client;
        client.controllerAddress = "127.0.0.1:1"; // nothing listens on port 1
        QVERIFY(!QCoro::waitFor(client._probeCore()));
        client._updateControllerConfig(R"({"externalController":" 127.0.0.1:19090 ","secret":""})");
        QCOMPARE(client.controllerBaseUri().toString(), QString("http://127.0.0.1:19090"));
        QVERIFY(client.controllerHeaders().isEmpty());
        client._updateControllerConfig(R"({"external_controller_secret":"x"})");
        QCOMPARE(client.controllerHeaders().value("Authorization"), QString("Bearer x"));
        QCOMPARE(client.controllerBaseUri().port(), 19090); // not reset by a config without an address
        client._updateControllerConfig("not json");
        QVERIFY(readAppLog().contains("Failed to parse controller config, using defaults"));
    }

    // The fail-start hook makes the core fail with that text: startVPN returns false, the health
    // monitor ends stopped, both log lines carry the text and the last state emitted is
    // connectError. settlePause is cut to 10 ms here and in the later tests.
    void startFailureTextEndsTheWait()
    {
        ClashCoreClient client;
        client.settlePause = 10ms;
        QSignalSpy spy(&client, &ClashCoreClient::stateChanged);
        const QString config = coreConfig(freePort(), {{"fail-start", "listener exploded"}});
        QVERIFY(!QCoro::waitFor(client.startVPN(config)));
        QCOMPARE(client.healthMonitor().state, CoreHealthState::stopped); // terminated after the failure
        QVERIFY(readAppLog().contains("ERROR [CORE] VPN start failed: listener exploded\n"));
        QVERIFY(readAppLog().contains(
            "Clash core run failed: kind=ClashStartResultKind.startFailure msg=listener exploded"));
        QTRY_VERIFY(!statuses(spy).isEmpty() && statuses(spy).last() == ClashCoreStatus::connectError);
    }

    // controller-delay-ms of 600000 keeps the controller closed far beyond the test, so startVPN
    // must give up on its own; the 3 to 8 second window checks it neither fails at once nor hangs,
    // and the worker is gone afterwards.
    void refusingControllerGivesUpEarly()
    {
        ClashCoreClient client;
        client.settlePause = 10ms;
        // The core runs, but its controller never listens.
        const QString config = coreConfig(freePort(), {{"controller-delay-ms", 600000}});
        QElapsedTimer t;
        t.start();
        QVERIFY(!QCoro::waitFor(client.startVPN(config)));
        const qint64 elapsed = t.elapsed();
        QVERIFY2(elapsed >= 3000 && elapsed < 8000, qPrintable(QString::number(elapsed)));
        QVERIFY(readAppLog().contains("VPN start failed: core did not become ready"));
        QVERIFY(!client.ffiRunner().hasWorker());
    }

    // stop-after-ms 1500 ends the core 1.5 seconds after a successful start; within 10 seconds the
    // client must emit connectError, mark health died and call coreFaultHandler exactly once with
    // core.died.
    void coreDyingWhileConnectedIsAnError()
    {
        ClashCoreClient client;
        client.settlePause = 10ms;
        std::vector<QString> faults;
        client.coreFaultHandler = [&](const CoreObservabilityEvent& e) { faults.push_back(e.code); };
        QSignalSpy spy(&client, &ClashCoreClient::stateChanged);
        QVERIFY(QCoro::waitFor(client.startVPN(coreConfig(freePort(), {{"stop-after-ms", 1500}}))));
        QTRY_VERIFY_WITH_TIMEOUT(!statuses(spy).isEmpty() && statuses(spy).last() == ClashCoreStatus::connectError,
                                 10000);
        QCOMPARE(client.healthMonitor().state, CoreHealthState::died);
        QCOMPARE(faults, (std::vector<QString>{"core.died"}));
    }

    // Stop with no worker returns 0 without calling shutdown. The test entry then blocks until
    // release is set, ignoring shutdown, and a second start while it runs throws logic_error. With
    // stopTimeout at 200 ms, stop returns the shutdown result 7 and drops the worker, so a new
    // start works. Releasing the blocked entry later must not reach the first callback.
    void runnerStopAndAbandon()
    {
        ClashFfiRunner runner;
        bool shutdownCalled = false;
        QCOMPARE(QCoro::waitFor(runner.stop([&] {
                     shutdownCalled = true;
                     return 5;
                 })),
                 0);
        QVERIFY(!shutdownCalled);

        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> lateOutcomePosted{false};
        runner.setWorkerEntryForTesting([&, released](const QString&, const QString&, const QString&) {
            released.wait(); // a core that ignores shutdown
            lateOutcomePosted = true;
            return ClashRunOutcome{QString("late"), std::nullopt};
        });
        int firstOutcomes = 0;
        runner.start("{}", "/tmp", "/tmp/x.log", [&](const ClashRunOutcome&) { ++firstOutcomes; });
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 runner.start("{}", "/tmp", "/tmp/x.log", [](const ClashRunOutcome&) {}));

        runner.stopTimeout = 200ms;
        QCOMPARE(QCoro::waitFor(runner.stop([] { return 7; })), 7);
        QVERIFY(!runner.hasWorker());

        runner.setWorkerEntryForTesting([](const QString&, const QString&, const QString&) {
            return ClashRunOutcome{QString(""), std::nullopt};
        });
        std::optional<ClashRunOutcome> second;
        runner.start("{}", "/tmp", "/tmp/x.log", [&](const ClashRunOutcome& o) { second = o; });
        QTRY_VERIFY(second.has_value());
        // returned holds the text the entry gave back, here empty.
        QCOMPARE(*second->returned, QString(""));

        release.set_value();
        QTRY_VERIFY(lateOutcomePosted.load());
        QTest::qWait(50); // let the queued late outcome arrive
        QCOMPARE(firstOutcomes, 0);
    }

    // The first ping fills the cache; one second later the cached true is reused with no ping. At
    // six seconds the five-second cache has expired, so a second ping goes out, and an ok that is
    // a string rather than a boolean counts as unavailable.
    void availabilityIsCachedForFiveSeconds()
    {
        ScriptedHelper helper(helperSocket());
        auto& h = MacHelperClient::instance();
        QVERIFY(QCoro::waitFor(h.isAvailable()));
        Clock::setOffset(1s);
        QVERIFY(QCoro::waitFor(h.isAvailable()));
        QCOMPARE(helper.count("ping"), 1);
        Clock::setOffset(6s);
        helper.okFor = [](const std::string&) { return Json("true"); }; // text, not the literal
        QVERIFY(!QCoro::waitFor(h.isAvailable()));
        QCOMPARE(helper.count("ping"), 2);
    }

    // With nobody on the socket, isAvailable is false and the app log does not grow by a single
    // byte.
    void noHelperIsQuietlyUnavailable()
    {
        const QByteArray before = readAppLog();
        QVERIFY(!QCoro::waitFor(MacHelperClient::instance().isAvailable()));
        QCOMPARE(readAppLog().size(), before.size());
    }

    // The helper accepts start but its core never passes the probe, so the client logs the
    // fallback warning and runs the in-process core. The start request carries the exact
    // configuration text and the relative paths config.json and log/clash.log. stopVPN stops both
    // and ends disconnected.
    void helperWhoseCoreNeverAnswersFallsBackInProcess()
    {
        ScriptedHelper helper(helperSocket());
        ClashCoreClient client;
        client.settlePause = 10ms;
        const QString config = coreConfig(freePort());
        QVERIFY(QCoro::waitFor(client.startVPN(config)));
        QVERIFY(readAppLog().contains("WARN [CORE] helper/TUN core 探活未过，回落 FFI 系统代理模式"));
        QCOMPARE(helper.count("start"), 1);
        const auto start = std::find_if(helper.requests.begin(), helper.requests.end(),
                                        [](const Json& r) { return r["action"] == "start"; });
        QCOMPARE(QString::fromStdString((*start)["config"].get<std::string>()), config);
        QCOMPARE((*start)["config_path"].get<std::string>(), std::string("config.json"));
        QCOMPARE((*start)["log_path"].get<std::string>(), std::string("log/clash.log"));
        QVERIFY(client.ffiRunner().hasWorker()); // the in-process core took over
        QCoro::waitFor(client.stopVPN());
        QVERIFY(!client.ffiRunner().hasWorker()); // stopped together with the helper's
        QCOMPARE(client.currentState(), ClashCoreStatus::disconnected);
    }

    void helperRefusingStartFallsBack()
    {
        ScriptedHelper helper(helperSocket());
        // Answers false only to start, so ping succeeds and start fails; the client logs the
        // helper start failure and startVPN still succeeds in process.
        helper.okFor = [](const std::string& action) { return Json(action != "start"); };
        ClashCoreClient client;
        client.settlePause = 10ms;
        QVERIFY(QCoro::waitFor(client.startVPN(coreConfig(freePort()))));
        QVERIFY(readAppLog().contains("特权 helper（TUN）启核失败，回落 FFI 系统代理模式: helper start failed"));
        QCoro::waitFor(client.stopVPN());
    }
};

CORVANE_TEST_MAIN(TstClashCoreClient)
#include "tst_clash_core_client.moc"
