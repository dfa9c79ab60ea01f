// The traffic monitor: speed messages, reconnect delays, readings of the
// core's counters (a loopback stand-in and the development core), the
// signed and persisted usage queue and its back-off.
#include "channel/clash_core_client.h"
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"
#include "http/api_error.h"
#include "http/app_http.h"
#include "model/global_data.h"
#include "services/traffic_monitor_service.h"

#include "../http/loopback_http_server.h"
#include "app_log_text.h"
#include "free_port.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <QDeadlineTimer>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// Signed-in token used by signIn() by default. The signature checks use it as the HMAC key, and
// reportsReachTheBackend checks that it never shows up in the app log.
const QString kToken = QStringLiteral("token-for-tests");

template <class T>
T awaitTask(QCoro::Task<T> task)
{
    // Gives the step 30 seconds and a failure message, so a hung coroutine fails the test with
    // that message instead of stalling the whole run.
    return corvane_test::awaitWithin(std::move(task), 30s, "a traffic step never finished");
}

// Writes the user id and token into the global app data that signing reads. The defaults (7 and
// kToken) are the values the tests pass to buildTrafficSign, and passing an empty token makes the
// client count as signed out.
void signIn(qint64 userId = 7, const QString& token = kToken)
{
    GlobalData::appData().userData.id = userId;
    GlobalData::appData().token = token;
}

// Only id and name are set. Id 12 is the nodeId that record() writes and that the readings test
// expects in each sent report.
VpnNode node(qint64 id)
{
    VpnNode n;
    n.id = id;
    n.name = "node";
    return n;
}

// Records every record handed to it; fails while `failing` is set; holds
// each send until released while `holding` is set; answers the record
// with nonce `refusedNonce` (every record while `refusingAll` is set) with a
// non-zero code, as the backend refuses.
struct RecordingSender : QObject
{
    Q_OBJECT
public:
    // Each body is appended before any hold, failure or refusal, so the size counts every attempt,
    // failed and refused ones included.
    QList<Json> sent;
    bool failing = false;
    bool holding = false;
    bool refusingAll = false;
    std::string refusedNonce;

    // Wakes every send currently suspended on the held wait; sends that start later still hold
    // while `holding` is set.
    void release() { emit released(); }

    // The lambda captures this, so the sender must outlive any service whose reportSender it
    // fills.
    std::function<QCoro::Task<Json>(Json)> fn()
    {
        return [this](Json body) -> QCoro::Task<Json> {
            sent << body;
            // The awaitable is made before the co_await so the released signal cannot fire in the
            // gap and be missed.
            if (holding) {
                auto wait = qCoro(this, &RecordingSender::released);
                co_await wait;
            }
            // Failure is checked before refusal. A failing sender throws a plain runtime_error,
            // which the queue handles as an unreachable backend, even for the refused nonce.
            if (failing)
                throw std::runtime_error("backend refused the report");
            // The refusal is an ApiError of envelope kind with HTTP status 200. The tests show the
            // queue counts this as an answer, not a failure, so it sets no back-off.
            if (refusingAll || body["nonce"] == refusedNonce)
                throw ApiError(ApiError::Kind::envelope, QStringLiteral("Repeated report nonce"), 200);
            // An empty object is taken as success, and the record leaves the queue.
            co_return Json::object();
        };
    }

signals:
    void released();
};

// Called before every test, so no queue, sequence number or refused list persisted by an earlier
// test is loaded by onInit(). The sync writes the removals out at once.
void clearStoredQueue()
{
    QSettings settings;
    settings.remove(TrafficMonitorService::kQueueKey);
    settings.remove(TrafficMonitorService::kSeqKey);
    settings.remove(TrafficMonitorService::kRefusedKey);
    settings.sync();
}

// Nonce is "n" plus seq, for example seq 1 gives "n1". storedCountsAreRead refuses exactly that
// nonce.
Json record(qint64 timestamp, qint64 seq)
{
    return Json{{"nodeId", 12},
                {"upload", 1},
                {"download", 1},
                {"uptime", 0},
                {"timestamp", timestamp},
                {"nonce", "n" + std::to_string(seq)},
                {"seq", seq}};
}

// A controller stand-in for the speed stream: each text given to send()
// goes to every client as one message.
class SpeedStreamServer : public QObject
{
public:
    // Listens on a port the system chooses, and stops the run with qFatal if it cannot, since no
    // speed test could work without it.
    SpeedStreamServer()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("the speed stream stand-in cannot listen");
        // Drains every pending connection in one go, so clients that connect together are all
        // kept.
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* client = m_server.nextPendingConnection())
                m_clients << client;
        });
    }

    // Host and port with no scheme, the form the tests give to controllerAddress.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    qsizetype clientCount() const { return m_clients.size(); }
    void send(const QString& text)
    {
        // as_const keeps the loop from detaching the list while messages go out.
        for (QWebSocket* client : std::as_const(m_clients))
            client->sendTextMessage(text);
    }

private:
    QWebSocketServer m_server{QStringLiteral("controller"), QWebSocketServer::NonSecureMode};
    // Children of the server.
    QList<QWebSocket*> m_clients;
};

// A JSON value nested `depth` arrays deep.
std::string nested(int depth)
{
    // Depth 2 gives "[[]]". The tests use depth 600, which they expect to be rejected wherever
    // JSON is read: speed messages, counter answers and the stored queue.
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

} // namespace

class TestTrafficMonitor : public QObject
{
    Q_OBJECT
private slots:
    // The logger must be set up before any test reads the app log. Registering Traffic lets
    // QSignalSpy store the emitted value and value<Traffic>() read it back.
    void initTestCase()
    {
        // Sets up logging once for the whole run.
        AppLogger::init();
        qRegisterMetaType<Traffic>();
    }

    // Runs before every test: a fixed clock from an earlier test is undone, stored state is
    // removed, and the default user is signed in.
    void init()
    {
        Clock::reset();
        clearStoredQueue();
        signIn();
    }

    // Per the accepted rows, kb/s is the value divided by 10 000 and mb/s by 10 000 000. The unit
    // switches only above 1000 kb/s: 10 000 000 stays 1000 kb/s, while 20 000 001 becomes
    // 2.0000001 mb/s.
    void messages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("up");
        QTest::addColumn<QString>("upUnit");
        QTest::addColumn<double>("down");
        QTest::addColumn<QString>("downUnit");
        // clang-format off
        QTest::newRow("mb/s and kb/s") << R"({"up": 50000000, "down": 1000})" << true << 5.0 << "mb/s" << 0.1 << "kb/s";
        QTest::newRow("exactly 1000 kb/s stays") << R"({"up": 10000000, "down": 0})" << true << 1000.0 << "kb/s" << 0.0
                                                 << "kb/s";
        QTest::newRow("fractions") << R"({"up": 1.5e4, "down": 20000001})" << true << 1.5 << "kb/s" << 2.0000001
                                   << "mb/s";
        // The rejected rows cover text that is not JSON, a non-object, a missing member, a number
        // sent as a string, nesting too deep and a NUL byte inside the text. Their expected values
        // are never read.
        QTest::newRow("not JSON") << "up=1" << false << 0.0 << "" << 0.0 << "";
        QTest::newRow("not an object") << "[1,2]" << false << 0.0 << "" << 0.0 << "";
        QTest::newRow("down missing") << R"({"up": 1})" << false << 0.0 << "" << 0.0 << "";
        QTest::newRow("number as text") << R"({"up": "1", "down": 2})" << false << 0.0 << "" << 0.0 << "";
        QTest::newRow("nested too deep")
            << QString::fromStdString(R"({"up": 1, "down": 2, "x": )" + nested(600) + "}") << false << 0.0 << ""
            << 0.0 << "";
        QTest::newRow("NUL byte") << QString(R"({"up": 1, "down": 2})") + QChar(0) + "garbage" << false << 0.0 << ""
                                  << 0.0 << "";
        // clang-format on
    }
    // A valid reading is sent first, so `before` is a known non-default value that a rejected
    // message must leave as it is.
    void messages()
    {
        QFETCH(QString, message);
        QFETCH(bool, accepted);
        SpeedStreamServer controller;
        ClashCoreClient::instance().controllerAddress = controller.address();
        ClashCoreClient::instance().controllerSecret.clear();
        TrafficMonitorService service;
        QSignalSpy spy(&service, &TrafficMonitorService::trafficStream);
        service.startTrafficMonitoring();
        // Waits until the service has opened its stream; a message sent earlier would reach no
        // client.
        QTRY_COMPARE(controller.clientCount(), 1);
        controller.send(R"({"up": 20000, "down": 30000})");
        QTRY_COMPARE(spy.count(), 1);
        const Traffic before = service.currentTraffic();
        spy.clear();
        // Counts earlier log lines first, because the log is shared by the whole run and only the
        // new line matters.
        const auto parseErrors = readAppLog().count("Traffic parse error");
        controller.send(message);
        if (!accepted) {
            QTRY_COMPARE(readAppLog().count("Traffic parse error"), parseErrors + 1);
            QCOMPARE(service.currentTraffic(), before);
            return;
        }
        // These columns are fetched only for accepted rows, since the return above ends the
        // rejected ones.
        QFETCH(double, up);
        QFETCH(QString, upUnit);
        QFETCH(double, down);
        QFETCH(QString, downUnit);
        // One turn of the event loop at a time, so the turn that takes the
        // reading is seen on its own.
        QTimer wake;
        // The timer keeps WaitForMoreEvents from blocking past 20 ms, so the loop checks the
        // reading after each turn and stops within the 10 s deadline.
        wake.start(20ms);
        QDeadlineTimer deadline(10s);
        while (service.currentTraffic() == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const Traffic t = service.currentTraffic();
        QVERIFY(t != before);
        // Adding 1 lets qFuzzyCompare handle the zero rows, which a plain fuzzy compare against 0
        // would fail.
        QVERIFY(qFuzzyCompare(1 + t.up, 1 + up));
        QCOMPARE(t.upUnit, upUnit);
        QVERIFY(qFuzzyCompare(1 + t.down, 1 + down));
        QCOMPARE(t.downUnit, downUnit);
        // The reading is taken in one turn and the signal sent in a later one, which is why the
        // spy is still empty here.
        QCOMPARE(spy.count(), 0); // delivered in a later turn
        QVERIFY(spy.wait(1000));
        QCOMPARE(spy.at(0).at(0).value<Traffic>(), t);
    }

    // Per these rows, the delay doubles from 1 s per attempt and stops at 60 s. Attempt 5 gives
    // 32; attempt 6 would give 64, so it is held at 60. Attempts 63 and 64 also give 60, and a
    // negative attempt counts as 0.
    void reconnectDelays_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("seconds");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("5") << 5 << 32;
        QTest::newRow("6") << 6 << 60;
        QTest::newRow("63") << 63 << 60;
        QTest::newRow("64") << 64 << 60;
        QTest::newRow("-3") << -3 << 1;
    }
    void reconnectDelays()
    {
        QFETCH(int, attempt);
        QFETCH(int, seconds);
        QCOMPARE(LiveSpeedStream::computeReconnectDelay(attempt).count(), seconds);
    }

    // The signed text is user id, nodeId, upload, download, uptime, timestamp, nonce and seq,
    // joined by '|'. The HMAC-SHA256 of that text, keyed with the token, becomes 64 lowercase hex
    // digits.
    void signature()
    {
        const Json r = {{"nodeId", 12},
                        {"upload", 50},
                        {"download", 60},
                        {"uptime", 180},
                        {"timestamp", 1718000000123LL},
                        {"nonce", "3b2f0c1e-8d4a-4f7b-9c2e-1a2b3c4d5e6f"},
                        {"seq", 3}};
        const QByteArray text = "7|12|50|60|180|1718000000123|3b2f0c1e-8d4a-4f7b-9c2e-1a2b3c4d5e6f|3";
        const QString expected = QString::fromLatin1(
            QMessageAuthenticationCode::hash(text, kToken.toUtf8(), QCryptographicHash::Sha256).toHex());
        const QString sign = UsageReportQueue::buildTrafficSign(r, kToken, 7);
        QCOMPARE(sign, expected);
        QCOMPARE(sign.size(), 64);
        QCOMPARE(sign, sign.toLower());
        // "sign" itself and member order play no part.
        Json shuffled = {{"sign", "x"},
                         {"seq", 3},
                         {"nonce", "3b2f0c1e-8d4a-4f7b-9c2e-1a2b3c4d5e6f"},
                         {"timestamp", 1718000000123LL},
                         {"uptime", 180},
                         {"download", 60},
                         {"upload", 50},
                         {"nodeId", 12}};
        QCOMPARE(UsageReportQueue::buildTrafficSign(shuffled, kToken, 7), expected);
        // A different token must give a different sign, so the key really takes part.
        QVERIFY(UsageReportQueue::buildTrafficSign(r, "other", 7) != expected);

        // Read back from storage, numbers are unsigned; those past 2^63-1
        // keep their true decimal value.
        const Json stored =
            Json::parse(R"({"nodeId":12,"upload":9223372036854775808,"download":18446744073709551615,"uptime":-1,)"
                        R"("timestamp":1718000000123,"nonce":"n","seq":3})");
        // Numbers read back at 2^63 and 2^64-1 appear in full decimal, and the negative uptime
        // keeps its sign.
        const QByteArray bigText = "7|12|9223372036854775808|18446744073709551615|-1|1718000000123|n|3";
        QCOMPARE(UsageReportQueue::buildTrafficSign(stored, kToken, 7),
                 QString::fromLatin1(
                     QMessageAuthenticationCode::hash(bigText, kToken.toUtf8(), QCryptographicHash::Sha256).toHex()));
    }

    // 600 records an hour old with rising timestamps are cut to the newest 500, so seq 1 to 100 go
    // and 101 to 600 stay.
    void pruning()
    {
        const qint64 now = 1'718'000'000'000;
        Json queue = Json::array();
        for (int i = 1; i <= 600; ++i)
            queue.push_back(record(now - 3'600'000 + i, i));
        Json pruned = UsageReportQueue::pruneTrafficQueue(queue, now);
        QCOMPARE(pruned.size(), 500u);
        QCOMPARE(pruned.front()["seq"].get<int>(), 101);
        QCOMPARE(pruned.back()["seq"].get<int>(), 600);

        // 82 800 000 ms is 23 hours: a record exactly that old stays, one 1 ms older goes. A
        // record 10 minutes ahead stays and one 11 minutes ahead goes. Records with no timestamp
        // or a non-number timestamp go, and the survivors keep their order.
        const Json edges =
            Json::array({record(now - 82'800'000, 1), record(now - 82'800'001, 2), record(now + 600'000, 3),
                         record(now + 660'000, 4), Json{{"seq", 5}}, Json{{"timestamp", "soon"}}, record(now, 7)});
        pruned = UsageReportQueue::pruneTrafficQueue(edges, now);
        QCOMPARE(pruned, Json::array({record(now - 82'800'000, 1), record(now + 600'000, 3), record(now, 7)}));
    }

    // Readings from a controller stand-in: baseline, growth, counters that
    // started again, answers of other shapes.
    void readings()
    {
        LoopbackHttpServer controller;
        ClashCoreClient::instance().controllerAddress = controller.url();
        ClashCoreClient::instance().controllerSecret = "s3";
        RecordingSender sender;
        TrafficMonitorService service;
        service.reportSender = sender.fn();
        service.setCurrentNode(node(12));
        // A fixed clock makes the uptime of each report a known number of seconds.
        Clock::setFixed(Clock::now());
        service.startTrafficReport(); // reads the baseline at once (none yet: 404)
        service.stopTrafficReport();

        const auto reading = [&](const QByteArray& body, int status = 200) {
            controller.setAnswer("/connections", LoopbackHttpServer::json(body, status));
            awaitTask(service.usageReports().collectAndReport());
        };
        // Starting again reads at once. Waiting for the second /connections request keeps that
        // read from racing the answers set below.
        service.startTrafficReport();
        QTRY_COMPARE(controller.count("/connections"), 2);
        // With no earlier totals, the first good reading only sets the baseline and queues
        // nothing.
        reading(R"({"uploadTotal": 100, "downloadTotal": 200})");
        QCOMPARE(service.previousTotals(), std::make_pair(qint64(100), qint64(200)));
        QCOMPARE(service.queue().size(), 0u);

        Clock::setFixed(Clock::now() + 181s);
        // Growth of 50 and 60 over the 181 s the clock moved. The download total is given as the
        // text "260" and is still read as a number.
        reading(R"({"uploadTotal": 150, "downloadTotal": "260"})");
        QCOMPARE(service.queue().size(), 0u); // sent and taken off the queue
        QCOMPARE(sender.sent.size(), 1);
        const Json sent = sender.sent[0];
        QCOMPARE(sent["nodeId"].get<int>(), 12);
        QCOMPARE(sent["upload"].get<int>(), 50);
        QCOMPARE(sent["download"].get<int>(), 60);
        QCOMPARE(sent["uptime"].get<int>(), 181);
        QCOMPARE(sent["seq"].get<int>(), 1);
        QCOMPARE(QString::fromStdString(sent["sign"].get<std::string>()),
                 UsageReportQueue::buildTrafficSign(sent, kToken, 7));
        // The controller secret goes out as a Bearer authorization header.
        QCOMPARE(controller.requests().last().headers.value("authorization"), QByteArray("Bearer s3"));

        // Totals below the previous ones mean the counters started again: they become the new
        // baseline and nothing is sent.
        reading(R"({"uploadTotal": 10, "downloadTotal": 20})");
        QCOMPARE(service.previousTotals(), std::make_pair(qint64(10), qint64(20)));
        reading(R"({"uploadTotal": 10, "downloadTotal": 20})"); // no growth: nothing
        // A non-object, non-JSON text, JSON nested too deep and a 500 answer each leave the
        // baseline at 10 and 20 and send nothing.
        reading("[]");
        reading("not json");
        reading(QByteArray::fromStdString(R"({"uploadTotal": 99, "downloadTotal": 99, "x": )" + nested(600) + "}"));
        reading(R"({"uploadTotal": 99})", 500);
        QCOMPARE(service.previousTotals(), std::make_pair(qint64(10), qint64(20)));
        QCOMPARE(sender.sent.size(), 1);

        // Usage over a failed reading is folded into the next one.
        reading(R"({"uploadTotal": 15.9, "downloadTotal": {"x": 1}})");
        QCOMPARE(sender.sent.size(), 1); // download read as 0: counters restarted
        // The earlier 15.9 was kept as 15 and the object download as 0, so 40 - 15 gives 25 here.
        reading(R"({"uploadTotal": 40, "downloadTotal": 5})");
        QCOMPARE(sender.sent.size(), 2);
        QCOMPARE(sender.sent[1]["upload"].get<int>(), 25);

        // Auto Select and signed-out readings are dropped.
        service.setCurrentNode(VpnNode::autoSelect());
        reading(R"({"uploadTotal": 80, "downloadTotal": 10})");
        service.setCurrentNode(node(12));
        signIn(7, QString());
        reading(R"({"uploadTotal": 90, "downloadTotal": 20})");
        QCOMPARE(sender.sent.size(), 2);
        QCOMPARE(service.queue().size(), 0u);
        // Dropped readings took no sequence number, so seq is still 2.
        QCOMPARE(service.seq(), 2);
        service.stopTrafficReport();
    }

    // A failing sender makes each flush double the back-off from 30 s: 60, 120, 240, 480, then 960
    // held at 900. retryNotBeforeMs is now plus the back-off in milliseconds.
    void backoff()
    {
        RecordingSender sender;
        sender.failing = true;
        TrafficMonitorService service;
        service.reportSender = sender.fn();
        service.setCurrentNode(node(12));
        auto now = Clock::now();
        Clock::setFixed(now);
        service.usageReports().enqueue(1, 2, 3);
        const QList<qint64> expected = {30, 60, 120, 240, 480, 900, 900};
        for (qint64 seconds : expected) {
            awaitTask(service.usageReports().flush());
            QCOMPARE(service.backoffSeconds(), seconds);
            QCOMPARE(service.retryNotBeforeMs(), Clock::nowMs() + seconds * 1000);
            // Not before its time.
            Clock::setFixed(now + std::chrono::seconds(seconds) - 1s);
            const auto sends = sender.sent.size();
            awaitTask(service.usageReports().flush());
            QCOMPARE(sender.sent.size(), sends);
            now += std::chrono::seconds(seconds);
            Clock::setFixed(now);
        }
        QCOMPARE(service.queue().size(), 1u); // still at the head
        // After one success, the back-off and retry time are cleared and the record leaves the
        // queue.
        sender.failing = false;
        awaitTask(service.usageReports().flush());
        QCOMPARE(service.backoffSeconds(), 0);
        QVERIFY(!service.retryNotBeforeMs());
        QCOMPARE(service.queue().size(), 0u);
        // Every attempt carried the same record.
        for (const Json& s : sender.sent)
            QCOMPARE(s["nonce"], sender.sent[0]["nonce"]);
        // A new failure after a success starts the back-off again at 30 s, not at 900.
        sender.failing = true;
        service.usageReports().enqueue(1, 2, 3);
        awaitTask(service.usageReports().flush());
        QCOMPARE(service.backoffSeconds(), 30);
        QVERIFY(readAppLog().contains("Failed to flush traffic queue"));
    }

    // A refused record is passed over: the records behind it go out in the
    // same pass, and it keeps its place and its count for a later one.
    void refusedRecordDoesNotHoldUpTheQueue()
    {
        RecordingSender sender;
        TrafficMonitorService service;
        service.reportSender = sender.fn();
        service.setCurrentNode(node(12));
        Clock::setFixed(Clock::now());
        for (int i = 0; i < 4; ++i)
            service.usageReports().enqueue(10 + i, 20 + i, 30 + i);
        // The head record, seq 1, is the one the sender refuses.
        const Json refused = service.queue()[0];
        sender.refusedNonce = refused["nonce"].get<std::string>();

        awaitTask(service.usageReports().flush());
        QCOMPARE(sender.sent.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(sender.sent[i]["seq"].get<int>(), i + 1);
        QCOMPARE(service.queue().size(), 1u);
        QCOMPARE(service.queue()[0]["nonce"], refused["nonce"]);
        // The refusal count is stored on the queued record under kRefusalsMember.
        QCOMPARE(service.queue()[0][UsageReportQueue::kRefusalsMember].get<int>(), 1);
        // An answer is not a failure: nothing waits for a back-off.
        QCOMPARE(service.backoffSeconds(), 0);
        QVERIFY(!service.retryNotBeforeMs());
        QVERIFY(service.refusedRecords().empty());
        QVERIFY(readAppLog().contains("WARN [TRAFFIC] Traffic report seq 1 refused (1 of 3), kept for a later send: "
                                      "Repeated report nonce"));
        // The count is kept beside the record, never sent with it.
        for (const Json& s : sender.sent)
            QVERIFY(!s.contains(UsageReportQueue::kRefusalsMember));

        // A new reading behind it goes out at the next flush too.
        service.usageReports().enqueue(50, 60, 70);
        awaitTask(service.usageReports().flush());
        // Six sends: the four earlier ones, the refused head tried again, and the new record with
        // seq 5.
        QCOMPARE(sender.sent.size(), 6);
        QCOMPARE(sender.sent[4]["nonce"], refused["nonce"]);
        QCOMPARE(sender.sent[5]["seq"].get<int>(), 5);
        QCOMPARE(service.queue().size(), 1u);
        QCOMPARE(service.queue()[0][UsageReportQueue::kRefusalsMember].get<int>(), 2);
    }

    // A record the backend refuses three times leaves the queue for the
    // refused list; a failure that is not an answer does not count.
    void refusedRecordIsSetAside()
    {
        RecordingSender sender;
        TrafficMonitorService service;
        service.reportSender = sender.fn();
        service.setCurrentNode(node(12));
        auto now = Clock::now();
        Clock::setFixed(now);
        service.usageReports().enqueue(10, 20, 30);
        const Json refused = service.queue()[0];
        sender.refusedNonce = refused["nonce"].get<std::string>();
        // Moves the clock past any back-off after each flush, so the next attempt is never held
        // back by the retry time.
        const auto attempt = [&] {
            awaitTask(service.usageReports().flush());
            now += std::chrono::seconds(service.backoffSeconds());
            Clock::setFixed(now);
        };

        attempt(); // refused once
        sender.failing = true;
        // The failure is a runtime_error, not an answer: the count stays at 1 and a 30 s back-off
        // starts.
        attempt(); // out of reach: neither counts nor starts the count again
        QCOMPARE(service.backoffSeconds(), 30);
        sender.failing = false;
        attempt(); // refused twice
        QCOMPARE(service.queue().size(), 1u);
        QCOMPARE(service.queue()[0][UsageReportQueue::kRefusalsMember].get<int>(), 2);
        QVERIFY(service.refusedRecords().empty());

        attempt(); // refused a third time: set aside
        QCOMPARE(service.queue().size(), 0u);
        // Four sends: three refusals plus the one failed attempt.
        QCOMPARE(sender.sent.size(), 4);
        QCOMPARE(service.refusedRecords().size(), 1u);
        const Json entry = service.refusedRecords()[0];
        QCOMPARE(entry["record"], refused);
        QCOMPARE(entry["reason"], "Repeated report nonce");
        // refusedAt is the clock at the moment the record is set aside.
        QCOMPARE(entry["refusedAt"].get<qint64>(), Clock::nowMs());
        QVERIFY(readAppLog().contains(
            "WARN [TRAFFIC] Traffic report seq 1 refused 3 times, set aside: Repeated report nonce"));

        // Persisted beside the queue, never sent again.
        TrafficMonitorService restarted;
        // onInit() loads the refused list from storage; the flush that follows must not send any
        // of it again.
        restarted.onInit();
        restarted.reportSender = sender.fn();
        QCOMPARE(restarted.refusedRecords(), service.refusedRecords());
        awaitTask(restarted.usageReports().flush());
        QCOMPARE(sender.sent.size(), 4);
    }

    // The refusal count is stored with the queue: a client that restarts
    // between every send still sets the record aside at the third refusal.
    void refusalCountSurvivesRestart()
    {
        Clock::setFixed(Clock::now());
        RecordingSender sender;
        Json refused;
        {
            // The first service only enqueues and persists. It is destroyed at the end of this
            // block, so each launch below loads the record from storage.
            TrafficMonitorService first;
            first.onInit();
            first.setCurrentNode(node(12));
            first.usageReports().enqueue(10, 20, 30);
            refused = first.queue()[0];
        }
        sender.refusedNonce = refused["nonce"].get<std::string>();
        // Each launch adds one refusal to the stored count. The launch that reaches
        // kRefusalsBeforeSetAside moves the record to the refused list.
        for (int launch = 1; launch <= TrafficMonitorService::kRefusalsBeforeSetAside; ++launch) {
            TrafficMonitorService service;
            service.onInit();
            service.reportSender = sender.fn();
            awaitTask(service.usageReports().flush());
            QCOMPARE(sender.sent.size(), launch);
            if (launch < TrafficMonitorService::kRefusalsBeforeSetAside) {
                QCOMPARE(service.queue().size(), 1u);
                QCOMPARE(service.queue()[0][UsageReportQueue::kRefusalsMember].get<int>(), launch);
            } else {
                QCOMPARE(service.queue().size(), 0u);
                QCOMPARE(service.refusedRecords().size(), 1u);
                QCOMPARE(service.refusedRecords()[0]["record"], refused);
            }
        }
    }

    // A backend that refuses every record is not judging records: the pass
    // stops after a few refusals in a row and backs off, so a passing fault
    // on its side cannot set the whole queue aside.
    void backendRefusingEverythingBacksOff()
    {
        RecordingSender sender;
        sender.refusingAll = true;
        TrafficMonitorService service;
        service.reportSender = sender.fn();
        service.setCurrentNode(node(12));
        Clock::setFixed(Clock::now());
        // Six records queued, all refused by the backend; the pass stops after
        // kRefusalsInARowPerFlush sends.
        for (int i = 0; i < 6; ++i)
            service.usageReports().enqueue(1, 1, 1);
        awaitTask(service.usageReports().flush());
        QCOMPARE(sender.sent.size(), UsageReportQueue::kRefusalsInARowPerFlush);
        // All six stay queued and a 30 s back-off starts, as it would for a failure.
        QCOMPARE(service.queue().size(), 6u);
        QCOMPARE(service.backoffSeconds(), 30);
        QVERIFY(service.retryNotBeforeMs());
        // Once it accepts again, everything goes, counts and all.
        sender.refusingAll = false;
        Clock::setFixed(Clock::now() + 30s);
        awaitTask(service.usageReports().flush());
        QCOMPARE(service.queue().size(), 0u);
        QCOMPARE(service.refusedRecords().size(), 0u);
        QCOMPARE(service.backoffSeconds(), 0);
    }

    // A stored queue from before counts were kept, or with a damaged count,
    // loads; the count starts from none.
    void storedCountsAreRead_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("refusalsAfter");
        QTest::newRow("no count (older queue)") << QString() << 1;
        QTest::newRow("one refusal") << "1" << 2;
        QTest::newRow("not a number") << "\"x\"" << 1;
        QTest::newRow("negative") << "-4" << 1;
        QTest::newRow("past the limit") << "99" << 0;
    }
    void storedCountsAreRead()
    {
        // Per these rows, a count that is missing, not a number or negative is read as none, so
        // one refusal gives 1. A stored 1 gives 2. A count of 99, past the limit, sets the record
        // aside at the next refusal, shown here as 0.
        QFETCH(QString, count);
        QFETCH(int, refusalsAfter);
        Clock::setFixed(Clock::now());
        Json stored = record(Clock::nowMs(), 1);
        if (!count.isEmpty())
            stored[UsageReportQueue::kRefusalsMember] = Json::parse(count.toStdString());
        // Writes the queue as JSON text under kQueueKey, the form that onInit() loads.
        QSettings().setValue(TrafficMonitorService::kQueueKey, QString::fromStdString(Json::array({stored}).dump()));
        RecordingSender sender;
        // record(..., 1) has nonce "n1", so this stored record is refused.
        sender.refusedNonce = "n1";
        TrafficMonitorService service;
        service.onInit();
        service.reportSender = sender.fn();
        QCOMPARE(service.queue().size(), 1u);
        awaitTask(service.usageReports().flush());
        QCOMPARE(sender.sent.size(), 1);
        // The stored count is never part of the body that is sent.
        QVERIFY(!sender.sent[0].contains(UsageReportQueue::kRefusalsMember));
        if (refusalsAfter == 0) {
            QCOMPARE(service.queue().size(), 0u);
            QCOMPARE(service.refusedRecords().size(), 1u);
        } else {
            QCOMPARE(service.queue()[0][UsageReportQueue::kRefusalsMember].get<int>(), refusalsAfter);
        }
    }

    // The refused list keeps only its newest entries.
    void refusedListIsBounded()
    {
        Clock::setFixed(Clock::now());
        Json full = Json::array();
        // Fills storage with exactly kRefusedMaxRecords entries, seq 0 upward, before the service
        // loads it.
        for (std::size_t i = 0; i < TrafficMonitorService::kRefusedMaxRecords; ++i)
            full.push_back(Json{{"record", record(0, qint64(i))}, {"refusedAt", 0}, {"reason", ""}});
        QSettings().setValue(TrafficMonitorService::kRefusedKey, QString::fromStdString(full.dump()));
        RecordingSender sender;
        TrafficMonitorService service;
        service.onInit();
        service.reportSender = sender.fn();
        service.setCurrentNode(node(12));
        service.usageReports().enqueue(1, 1, 1);
        sender.refusedNonce = service.queue()[0]["nonce"].get<std::string>();
        for (int i = 0; i < TrafficMonitorService::kRefusalsBeforeSetAside; ++i) {
            // Moves the clock by any back-off before each flush, so no refusal pass is held back
            // by a retry time.
            Clock::setFixed(Clock::now() + std::chrono::seconds(service.backoffSeconds()));
            awaitTask(service.usageReports().flush());
        }
        const Json& refused = service.refusedRecords();
        QCOMPARE(refused.size(), TrafficMonitorService::kRefusedMaxRecords);
        // The oldest entry, seq 0, made room for the new one, so the list now starts at seq 1 and
        // ends with the record just set aside.
        QCOMPARE(refused.front()["record"]["seq"].get<int>(), 1);
        QCOMPARE(refused.back()["record"]["nonce"].get<std::string>(), sender.refusedNonce);
    }

    // A controller nobody listens on: both the counters and the stream say
    // so in the log, and the stream tries again.
    void unreachableControllerIsLogged()
    {
        // A free port, so connecting to the controller fails.
        ClashCoreClient::instance().controllerAddress = QString("127.0.0.1:%1").arg(freePort());
        ClashCoreClient::instance().controllerSecret.clear();
        // Counting matching lines, rather than only finding one, keeps lines left in the shared
        // log by earlier tests from passing these checks.
        const auto logged = [](const char* line) { return readAppLog().count(line); };
        const char* fetchFailed = "ERROR [TRAFFIC] Failed to fetch traffic totals: ";
        const char* startFailed = "ERROR [TRAFFIC] Failed to start traffic monitoring: ";
        const auto fetchesBefore = logged(fetchFailed);
        const auto startsBefore = logged(startFailed);
        TrafficMonitorService service;
        // An unreachable controller gives an empty result and exactly one new error line.
        QVERIFY(!awaitTask(service.usageReports().fetchTotals()));
        QCOMPARE(logged(fetchFailed), fetchesBefore + 1);

        service.startTrafficMonitoring();
        QTRY_VERIFY(logged(startFailed) > startsBefore);
        // After the failed start, a reconnect is scheduled and at least one attempt is counted.
        // Stopping cancels it.
        QTRY_VERIFY(service.isReconnectPending());
        QVERIFY(service.reconnectAttempts() >= 1);
        service.stopTrafficMonitoring();
    }

    void queueSurvivesRestart()
    {
        Clock::setFixed(Clock::now());
        Json first;
        {
            TrafficMonitorService service;
            service.onInit();
            service.setCurrentNode(node(12));
            // Two enqueues persist seq 1 and 2 before the service is destroyed without sending.
            service.usageReports().enqueue(10, 20, 30);
            service.usageReports().enqueue(11, 21, 31);
            first = service.queue()[0];
        } // a crash: nothing sent
        TrafficMonitorService restarted;
        restarted.onInit();
        QCOMPARE(restarted.queue().size(), 2u);
        QCOMPARE(restarted.queue()[0], first);
        // The loaded seq continues from the stored value, so the next record gets 3.
        QCOMPARE(restarted.seq(), 2);
        restarted.setCurrentNode(node(12));
        restarted.usageReports().enqueue(1, 1, 1);
        QCOMPARE(restarted.queue()[2]["seq"].get<int>(), 3);
        RecordingSender sender;
        restarted.reportSender = sender.fn();
        awaitTask(restarted.usageReports().flush());
        // Records are sent in queue order: the two loaded ones first, then the new one.
        QCOMPARE(sender.sent.size(), 3);
        QCOMPARE(sender.sent[0]["nonce"], first["nonce"]);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(sender.sent[i]["seq"].get<int>(), i + 1);
    }

    // An empty stored text means the row's value is built in the test itself. Only text that
    // cannot be read as a whole is moved aside.
    void damagedStoredQueue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("kept");
        QTest::addColumn<bool>("keptAside");
        // clang-format off
        QTest::newRow("not JSON") << "[{" << 0 << true;
        QTest::newRow("not an array") << R"({"seq": 4})" << 0 << true;
        QTest::newRow("non-objects among records") << "" << 1 << false;
        QTest::newRow("nested too deep") << QString::fromStdString("[" + nested(600) + "]") << 0 << true;
        // clang-format on
    }
    void damagedStoredQueue()
    {
        QFETCH(QString, stored);
        QFETCH(int, kept);
        QFETCH(bool, keptAside);
        Clock::setFixed(Clock::now());
        // A record with seq 8 among non-objects and a null: only that record loads.
        if (stored.isEmpty())
            stored = QString::fromStdString(Json::array({1, "x", record(Clock::nowMs(), 8), nullptr}).dump());
        // An unreadable stored queue is moved to this file beside the app's data. It is removed
        // first so a file from an earlier row cannot pass the check.
        const QString aside = QDir(ClashCoreConst::appSupportPath()).filePath("traffic_report_queue.unreadable");
        QFile::remove(aside);
        {
            QSettings settings;
            settings.setValue(TrafficMonitorService::kQueueKey, stored);
            // The stored sequence number is 5, lower than the 8 on the surviving record.
            settings.setValue(TrafficMonitorService::kSeqKey, 5);
        }
        TrafficMonitorService service;
        service.onInit();
        QCOMPARE(int(service.queue().size()), kept);
        QVERIFY(readAppLog().contains("Failed to load traffic report state"));
        // Sequence numbers already handed out are not used again.
        QCOMPARE(service.seq(), kept ? 8 : 5);
        QCOMPARE(QFile::exists(aside), keptAside);
    }

    // A flush that a stop left waiting for its send does not run beside the
    // next session's flush: no record goes out twice, order is kept.
    void abandonedFlushDoesNotSendTwice()
    {
        RecordingSender sender;
        // Holding makes the first send wait, so the flush that starting begins stays suspended
        // across the stop.
        sender.holding = true;
        TrafficMonitorService service;
        service.reportSender = sender.fn();
        service.setCurrentNode(node(12));
        service.usageReports().enqueue(1, 1, 1);
        service.usageReports().enqueue(2, 2, 2);
        ClashCoreClient::instance().controllerAddress = "127.0.0.1:1"; // readings fail quietly
        service.startTrafficReport();
        // The session's flush has sent seq 1 and is now waiting on it.
        QTRY_COMPARE(sender.sent.size(), 1);
        service.stopTrafficReport();
        service.startTrafficReport();
        // One pass of the event loop lets the new session's start run before the explicit flush.
        QTest::qWait(0);
        awaitTask(service.usageReports().flush());
        // Neither the new session nor the explicit flush sent anything while the old flush still
        // held seq 1.
        QCOMPARE(sender.sent.size(), 1);
        sender.holding = false;
        // Released, the old flush finishes seq 1 and goes on to seq 2, so each record goes out
        // once and in order.
        sender.release();
        QTRY_COMPARE(service.queue().size(), 0u);
        QCOMPARE(sender.sent.size(), 2);
        QCOMPARE(sender.sent[0]["seq"].get<int>(), 1);
        QCOMPARE(sender.sent[1]["seq"].get<int>(), 2);
        service.stopTrafficReport();
    }

    // The real client and a loopback backend: signed records, in order.
    void reportsReachTheBackend()
    {
        LoopbackHttpServer backend;
        backend.setAnswer("/v1/user/report_traffic",
                          LoopbackHttpServer::json(R"({"code": 0, "msg": "ok", "data": null})"));
        AppConfig config = AppConfig::get();
        config.serviceBaseUrl = backend.url();
        AppConfig::setForTesting(config);
        TrafficMonitorService service;
        service.setCurrentNode(node(12));
        for (int i = 0; i < 3; ++i)
            service.usageReports().enqueue(100 + i, 200 + i, 180 * i);
        awaitTask(service.usageReports().flush());
        QCOMPARE(service.queue().size(), 0u);
        QCOMPARE(backend.count("/v1/user/report_traffic"), 3);
        for (int i = 0; i < 3; ++i) {
            // Requests are checked in arrival order, which must follow seq 1, 2, 3.
            const Json body = Json::parse(backend.requests()[i].body.toStdString());
            QCOMPARE(body["seq"].get<int>(), i + 1);
            QCOMPARE(body["upload"].get<int>(), 100 + i);
            QCOMPARE(QString::fromStdString(body["sign"].get<std::string>()),
                     UsageReportQueue::buildTrafficSign(body, kToken, 7));
        }
        QVERIFY(!readAppLog().contains(kToken.toUtf8()));
    }

    // Speeds from the development core, and the stream coming back after
    // the core restarts.
    void streamFromDevelopmentCore()
    {
        // A free port for the core's controller, written into its config below and given to the
        // core client.
        const quint16 controllerPort = freePort();
        // Config written as JSON to a temporary file. It sets a mixed port, the controller
        // address, the secret s3 and a rule that sends everything direct.
        const QByteArray config = QByteArray::fromStdString(Json{
            {"mixed-port", freePort()},
            {"external-controller", "127.0.0.1:" + std::to_string(controllerPort)},
            {"secret", "s3"},
            {"rules", Json::array({"MATCH,DIRECT"})}}.dump());
        QTemporaryDir dir;
        QFile f(dir.filePath("core.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config);
        f.close();
        // Starts the core from the build's binary directory and waits up to 5 s for it to run. The
        // same QProcess is used again to restart the core.
        const auto startCore = [&](QProcess& core) {
            core.start(CORVANE_BIN_DIR "/clash-rs", {"-c", dir.filePath("core.json")});
            return core.waitForStarted(5000);
        };
        ClashCoreClient::instance().controllerAddress = QString("127.0.0.1:%1").arg(controllerPort);
        ClashCoreClient::instance().controllerSecret = "s3";

        auto core = std::make_unique<QProcess>();
        QVERIFY(startCore(*core));
        TrafficMonitorService service;
        QSignalSpy spy(&service, &TrafficMonitorService::trafficStream);
        service.startTrafficMonitoring();
        QVERIFY(service.isMonitoring());
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 15'000);
        // A stream that delivered without trouble has no reconnect attempts counted.
        QCOMPARE(service.reconnectAttempts(), 0);

        // The counters answer too (a first reading is the baseline).
        const auto totals = awaitTask(service.usageReports().fetchTotals());
        QVERIFY(totals);

        core->terminate();
        QVERIFY(core->waitForFinished(5000));
        // After the core stops, the service either has a reconnect scheduled or has already
        // counted an attempt.
        QTRY_VERIFY_WITH_TIMEOUT(service.isReconnectPending() || service.reconnectAttempts() > 0, 5000);
        spy.clear();
        QVERIFY(startCore(*core));
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 20'000);
        // Once the restarted core delivers speeds again, the attempt count is back at 0.
        QCOMPARE(service.reconnectAttempts(), 0);

        service.stopTrafficMonitoring();
        // Stopping cancels any pending reconnect and resets the current speed to a default
        // Traffic.
        QVERIFY(!service.isReconnectPending());
        QCOMPARE(service.currentTraffic(), Traffic());
        core->terminate();
        core->waitForFinished(5000);
    }
};

CORVANE_TEST_MAIN(TestTrafficMonitor)
#include "tst_traffic_monitor.moc"
