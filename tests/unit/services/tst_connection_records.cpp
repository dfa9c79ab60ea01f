/*
 * Unit tests for connection record-keeping: decoding the kill-switch decision and bounding its
 * poll interval, decoding node credentials and dropping them from a store when they near expiry,
 * the JSON form of telemetry events and the bounded buffer behind the upload payload, and the
 * recorder that turns core status changes into telemetry events. Tests that depend on time fix
 * Clock to a known instant, and cleanup resets it after each test so later tests use the real
 * clock again.
 */
#include "channel/node_auth.h"
#include "common/clock.h"
#include "services/connection_telemetry_recorder.h"
#include "services/kill_switch.h"

#include "test_main.h"

class TstConnectionRecords : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function, undoing the setFixed calls in credentialRefreshAndStore.
    void cleanup() { Clock::reset(); }

    // Missing or wrongly typed fields fall back to refuse false, a poll of 300 s and an empty
    // notice.
    void killSwitchDecision_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<qint64>("poll");
        QTest::addColumn<QString>("notice");
        // The number 1 is read as true for useLegacyCore.
        QTest::newRow("number 1 with notice")
            << R"({"useLegacyCore":1,"notice":"Down for a bit"})" << true << qint64(300) << "Down for a bit";
        QTest::newRow("text true is not a boolean") << R"({"useLegacyCore":"true"})" << false << qint64(300) << "";
        // A poll under 30 s falls back to the 300 s default instead of being raised to 30.
        QTest::newRow("29 s is below the floor") << R"({"nextPollSeconds":29})" << false << qint64(300) << "";
        QTest::newRow("30 s") << R"({"nextPollSeconds":30})" << false << qint64(30) << "";
        // Fractional seconds are cut toward zero, so 45.9 becomes 45.
        QTest::newRow("45.9 s truncated") << R"({"nextPollSeconds":45.9})" << false << qint64(45) << "";
        QTest::newRow("one day") << R"({"nextPollSeconds":86400})" << false << qint64(86400) << "";
        // Anything above 86400 s is capped at one day.
        QTest::newRow("past a day: a day") << R"({"nextPollSeconds":86401})" << false << qint64(86400) << "";
        // Milliseconds past 2^31 and 2^32: once cut to 32 bits, no poll ever
        // or one every 0.7 s.
        QTest::newRow("2147484 s: a day") << R"({"nextPollSeconds":2147484})" << false << qint64(86400) << "";
        QTest::newRow("4294968 s: a day") << R"({"nextPollSeconds":4294968})" << false << qint64(86400) << "";
        // Even a value far outside any integer range is capped at one day.
        QTest::newRow("1e30 s: a day") << R"({"nextPollSeconds":1e30})" << false << qint64(86400) << "";
        // A top-level value that is not an object yields every default.
        QTest::newRow("not an object") << R"([true])" << false << qint64(300) << "";
        // A notice of the wrong type is dropped while useLegacyCore is still honoured.
        QTest::newRow("notice not text") << R"({"useLegacyCore":true,"notice":5})" << true << qint64(300) << "";
    }

    void killSwitchDecision()
    {
        QFETCH(QString, json);
        QFETCH(bool, refuse);
        QFETCH(qint64, poll);
        QFETCH(QString, notice);
        const KillSwitchDecision d = KillSwitchDecision::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(d.useLegacyCore, refuse);
        QCOMPARE(d.nextPollSeconds, poll);
        QCOMPARE(d.notice, notice);
    }

    // An id may arrive as a string, a whole-valued fraction or a snake_case key, and an unreadable
    // id gives 0.
    void credentialDecoding_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("nodeId");
        QTest::addColumn<bool>("hasExpiry");
        QTest::newRow("text id") << R"({"nodeId":"42","password":"p"})" << qint64(42) << false;
        QTest::newRow("fraction id") << R"({"nodeId":42.0,"password":"p"})" << qint64(42) << false;
        QTest::newRow("snake case") << R"({"node_id":7,"expire_time":"1700000000000"})" << qint64(7) << true;
        // A null camelCase id falls through to the snake_case key.
        QTest::newRow("null falls back") << R"({"nodeId":null,"node_id":8})" << qint64(8) << false;
        QTest::newRow("junk id") << R"({"nodeId":"x1"})" << qint64(0) << false;
        // An expiry of 0 counts as having no expiry.
        QTest::newRow("zero expiry") << R"({"expireTime":0})" << qint64(0) << false;
        QTest::newRow("not an object") << R"("oops")" << qint64(0) << false;
    }

    void credentialDecoding()
    {
        QFETCH(QString, json);
        QFETCH(qint64, nodeId);
        QFETCH(bool, hasExpiry);
        const NodeAuthCredential c = NodeAuthCredential::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(c.nodeId, nodeId);
        QCOMPARE(c.expireTimeMs.has_value(), hasExpiry);
    }

    // Refresh margin: with 299 s left a credential needs refreshing, with 301 s left it does not,
    // and a credential without an expiry never does.
    void credentialRefreshAndStore()
    {
        // Fixing the clock makes now exactly 1,700,000,000,000 ms.
        Clock::setFixed(Clock::TimePoint(std::chrono::seconds(1'700'000'000)));
        const qint64 now = Clock::nowMs();
        auto cred = [&](qint64 id, qint64 secondsLeft) {
            return NodeAuthCredential::fromJson(
                Json{{"nodeId", id}, {"password", "pw"}, {"expireTime", now + secondsLeft * 1000}});
        };
        QVERIFY(cred(1, 299).needsRefresh());
        QVERIFY(!cred(1, 301).needsRefresh());
        QVERIFY(!NodeAuthCredential::fromJson(Json{{"password", "pw"}}).needsRefresh());

        NodeAuthStore store;
        store.put(cred(5, 3600));
        store.put(NodeAuthCredential::fromJson(Json{{"nodeId", 6}})); // no password: not stored
        QVERIFY(store.getUsable(5).has_value());
        // contains() shows that put refused the credential that had no password.
        QVERIFY(!store.contains(6));
        // 200 s before expiry: inside the refresh margin.
        Clock::setFixed(Clock::TimePoint(std::chrono::seconds(1'700'000'000 + 3400)));
        // 3600 − 3400 = 200 s remain, which is under the 300 s margin, so getUsable returns
        // nothing.
        QVERIFY(!store.getUsable(5).has_value());
        QVERIFY(!store.contains(5)); // removed on the failed lookup
    }

    void telemetryEventJson()
    {
        // The protocol " vless " is trimmed; the empty client version and node id 0 are left out
        // of the JSON, and no duration is given.
        const ConnTelemetryEvent bare = ConnTelemetryEvent::make(ConnTelemetryEventType::reconnect, " vless ", "", 0);
        const Json j = bare.toJson();
        // The dump must begin with eventType and then protocol, in that order.
        QVERIFY(QString::fromStdString(j.dump()).startsWith("{\"eventType\":\"reconnect\",\"protocol\":\"vless\","));
        QVERIFY(!j.contains("nodeId") && !j.contains("clientVersion") && !j.contains("durationMs"));
        QVERIFY(j["timestamp"].is_number_integer());
        const ConnTelemetryEvent negative =
            ConnTelemetryEvent::make(ConnTelemetryEventType::connectSuccess, "tcp", "1.0.0", 3, -20);
        // A negative duration is written as 0.
        QCOMPARE(negative.toJson()["durationMs"].get<qint64>(), qint64(0));
    }

    // Node ids 1 to 201 are recorded into a buffer that holds 200 events, so the first one
    // recorded is dropped.
    void telemetryBufferAndPayload()
    {
        ConnectionTelemetry t;
        for (int i = 1; i <= 201; ++i)
            t.record(ConnTelemetryEvent::make(ConnTelemetryEventType::disconnect, "tcp", "", i));
        const QString session = t.startSession();
        // The session id is "s-", then digits, then "-", then lowercase hex.
        QVERIFY(QRegularExpression("^s-\\d+-[0-9a-f]+$").match(session).hasMatch());
        const Json payload = t.buildUploadPayload();
        QCOMPARE(payload["events"].size(), size_t(200));
        QCOMPARE(payload["events"][0]["nodeId"].get<int>(), 2); // the oldest was dropped
        std::vector<std::string> keys;
        for (auto it = payload.begin(); it != payload.end(); ++it)
            keys.push_back(it.key());
        // The payload keys must appear in exactly this order.
        QCOMPARE(keys, (std::vector<std::string>{"deviceId", "platform", "sessionId", "reportedAt", "events"}));
        // Building the payload takes the buffered events, so nothing is left pending.
        QVERIFY(!t.hasPending());
    }

    // The first connected after beginConnect is a success; connecting after that counts as a
    // reconnect; the next connected is a second success; both connectError statuses are recorded;
    // and the core fault adds its own code while keeping node 9.
    void recorderSequences()
    {
        ConnectionTelemetry t;
        t.clientVersion = "1.0.0";
        t.installDay = "2024-03-07";
        ConnectionTelemetryRecorder r(t);
        r.beginConnect(9, "vless");
        r.onStatusChanged(ClashCoreStatus::connected);
        r.onStatusChanged(ClashCoreStatus::connecting);
        r.onStatusChanged(ClashCoreStatus::connected);
        r.onStatusChanged(ClashCoreStatus::connectError);
        r.onStatusChanged(ClashCoreStatus::connectError);
        r.recordCoreFault("core.died");
        // drainBatch returns the events in the order they were recorded.
        const std::vector<ConnTelemetryEvent> events = t.drainBatch();
        QStringList names;
        for (const auto& e : events)
            names << connTelemetryEventTypeName(e.type);
        QCOMPARE(names, (QStringList{"connect_attempt", "connect_success", "reconnect", "connect_success",
                                     "connect_error", "connect_error"}));
        QVERIFY(events[1].durationMs.has_value());
        QVERIFY(!events[3].durationMs.has_value()); // the start time was cleared by the first success
        QCOMPARE(events[0].installDay, QString("2024-03-07"));
        // Only the first event carries installDay; later events leave it empty.
        QVERIFY(events[4].installDay.isEmpty());
        QCOMPARE(events[4].errorCode, QString("connect_error"));
        QCOMPARE(events[5].errorCode, QString("core.died"));
        QCOMPARE(events[5].nodeId, qint64(9));
    }
};

CORVANE_TEST_MAIN(TstConnectionRecords)
#include "tst_connection_records.moc"
