// Reports and switches on the service simulator: signed usage reports,
// telemetry batches, the kill switch, and injected faults.
#include "sim_fixture.h"
#include "test_main.h"

using namespace simtest;

namespace {

// userId|nodeId|upload|download|uptime|timestamp|nonce|seq, HMAC-SHA256
// keyed with the token, lower-case hex.
Json signedRecord(qint64 userId, const QString& token, qint64 seq, const std::string& nonce)
{
    // Fixed figures for node 1, with the current time as the timestamp. Only the nonce and seq
    // vary between calls.
    Json r = {{"nodeId", 1},
              {"upload", 50},
              {"download", 60},
              {"uptime", 180},
              {"timestamp", QDateTime::currentMSecsSinceEpoch()},
              {"nonce", nonce},
              {"seq", seq}};
    // The fields are joined with "|" in the order the header comment gives. The user id comes from
    // the caller, not from the record, so a wrong id yields a wrong signature.
    const QString text = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                             .arg(userId)
                             .arg(r["nodeId"].get<qint64>())
                             .arg(r["upload"].get<qint64>())
                             .arg(r["download"].get<qint64>())
                             .arg(r["uptime"].get<qint64>())
                             .arg(r["timestamp"].get<qint64>())
                             .arg(QString::fromStdString(nonce))
                             .arg(seq);
    // The key is the session token's UTF-8 bytes, and toHex gives the lower-case hex the simulator
    // compares against.
    r["sign"] = QMessageAuthenticationCode::hash(text.toUtf8(), token.toUtf8(), QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString();
    return r;
}

} // namespace

// One simulator serves every slot, so the report and telemetry lists it keeps grow across slots.
// The checks rely on each slot's own guest user and device.
class TstServiceSimReports : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Sim> m_sim;

    // Counts the stored traffic records across all users, as kept by the simulator since it
    // started.
    std::size_t storedReports() { return m_sim->ctl("GET", "reports").data()["traffic"].size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_sim = std::make_unique<Sim>(m_dir.path());
        QVERIFY(m_sim->start());
    }
    void cleanupTestCase() { m_sim.reset(); }

    void usageReportsAreVerified()
    {
        Json user;
        const QString token = m_sim->guestToken("dev-report", &user);
        const qint64 id = user["id"];
        // The device header names the same device the guest token was issued to and goes with
        // every report.
        const QByteArray device = deviceHeader("dev-report");
        auto report = [&](const Json& body) {
            return m_sim->call("POST", "/v1/user/report_traffic", body, token, device);
        };

        const Json first = signedRecord(id, token, 5, "nonce-1");
        QCOMPARE(report(first).code(), 0);
        QCOMPARE(storedReports(), 1u);
        const Json stored = m_sim->ctl("GET", "reports").data()["traffic"][0];
        QCOMPARE(stored["userId"], id);
        QCOMPARE(stored["download"], 60);
        QCOMPARE(stored["seq"], 5);

        // A wrong signature: another key, or a changed figure.
        Reply r = report(signedRecord(id, "another-token", 6, "nonce-2"));
        // Signing with another key fails signature verification rather than being treated as a
        // different user.
        QVERIFY(r.code() != 0);
        QCOMPARE(r.msg(), QStringLiteral("Invalid report signature"));
        // The figure is changed after signing, so the signature no longer matches the text.
        Json altered = signedRecord(id, token, 6, "nonce-2");
        altered["download"] = 6000;
        QVERIFY(report(altered).code() != 0);

        // The same record again (its answer was lost) is acknowledged but
        // not counted twice; the nonce on another record is a replay.
        QCOMPARE(report(first).code(), 0);
        // Reusing "nonce-1" with a different seq is a replay, even though the exact first record
        // may be sent again.
        r = report(signedRecord(id, token, 7, "nonce-1"));
        QVERIFY(r.code() != 0);
        QCOMPARE(r.msg(), QStringLiteral("Repeated report nonce"));

        // Sequence numbers only go forward.
        r = report(signedRecord(id, token, 4, "nonce-3"));
        // Seq 4 is below the stored 5, so it is refused.
        QCOMPARE(r.msg(), QStringLiteral("Report sequence number went backwards"));
        // Seq 6 is accepted even though the refused records earlier also used 6, so refused
        // records do not move the sequence forward. The store then holds 2 records: seq 5 and seq
        // 6.
        QCOMPARE(report(signedRecord(id, token, 6, "nonce-4")).code(), 0);
        QCOMPARE(storedReports(), 2u);

        // Missing or mistyped members are bad requests.
        Json broken = signedRecord(id, token, 8, "nonce-5");
        // "50" as a string is the wrong type for a figure.
        broken["upload"] = "50";
        QCOMPARE(report(broken).status, 400);
        // With "upload" removed, the member is missing altogether.
        broken.erase("upload");
        QCOMPARE(report(broken).status, 400);
    }

    // Figures past 2^63-1, as a client sends records read back from storage:
    // the signed text carries their true decimal value.
    void largeFiguresAreSignedInPlainDecimal()
    {
        Json user;
        const QString token = m_sim->guestToken("dev-large", &user);
        const std::string id = std::to_string(user["id"].get<qint64>());
        const QByteArray device = deviceHeader("dev-large");
        const auto report = [&](const std::string& seq, const std::string& nonce, const std::string& signedUpload) {
            // The body is built with Json::parse so 9223372036854775808 (2^63) and
            // 18446744073709551615 (2^64-1) keep their exact values, which a qint64 field could
            // not hold.
            Json r = Json::parse(R"({"nodeId":1,"upload":9223372036854775808,"download":18446744073709551615,)"
                                 R"("uptime":180,"timestamp":1718000000123,"nonce":")" +
                                 nonce + R"(","seq":)" + seq + "}");
            // The signed text is assembled by hand. signedUpload may therefore differ from the
            // upload actually sent, which lets the first call sign a truncated figure.
            const std::string text =
                id + "|1|" + signedUpload + "|18446744073709551615|180|1718000000123|" + nonce + "|" + seq;
            r["sign"] = QMessageAuthenticationCode::hash(QByteArray::fromStdString(text), token.toUtf8(),
                                                         QCryptographicHash::Sha256)
                            .toHex()
                            .toStdString();
            return m_sim->call("POST", "/v1/user/report_traffic", r, token, device);
        };

        // Signed over the figure cut to 64 signed bits: not what was sent.
        QCOMPARE(report("9223372036854775813", "large-0", "-9223372036854775808").msg(),
                 QStringLiteral("Invalid report signature"));
        // Signed over the exact decimal 9223372036854775808, the same record with a new nonce is
        // accepted.
        QCOMPARE(report("9223372036854775813", "large-1", "9223372036854775808").code(), 0);
        const Json stored = m_sim->ctl("GET", "reports").data()["traffic"].back();
        // dump() compares the stored numbers as decimal text, so any rounding or wrap would show
        // up.
        QCOMPARE(stored["upload"].dump(), std::string("9223372036854775808"));
        QCOMPARE(stored["download"].dump(), std::string("18446744073709551615"));
        QCOMPARE(stored["seq"].dump(), std::string("9223372036854775813"));
        // Sequence numbers compare by value on both sides of 2^63.
        QCOMPARE(report("9223372036854775807", "large-2", "9223372036854775808").msg(),
                 QStringLiteral("Report sequence number went backwards"));
        // Once 9223372036854775813 is stored, 9223372036854775807 is refused as lower, while
        // 18446744073709551615 is higher and accepted.
        QCOMPARE(report("18446744073709551615", "large-3", "9223372036854775808").code(), 0);
    }

    void telemetryBatchesAreStored()
    {
        const QString token = m_sim->guestToken("dev-telemetry");
        const Json batch = {
            {"deviceId", "dev-telemetry"},
            {"platform", "macos"},
            {"sessionId", "s-1-abc"},
            {"reportedAt", 1},
            {"events", Json::array({{{"eventType", "connect_attempt"}, {"protocol", "vless"}},
                                    {{"eventType", "connect_success"}, {"protocol", "vless"}, {"durationMs", 120}}})}};
        const Reply r = m_sim->call("POST", "/v1/user/report_conn_telemetry", batch, token);
        QCOMPARE(r.status, 200);
        const Json stored = m_sim->ctl("GET", "reports").data()["telemetry"];
        // This is the first telemetry batch sent to this simulator, so exactly one is stored, with
        // both of its events.
        QCOMPARE(stored.size(), 1u);
        QCOMPARE(stored[0]["sessionId"], "s-1-abc");
        QCOMPARE(stored[0]["events"].size(), 2u);
        // A numeric "events" in place of an array is refused with 400.
        QCOMPARE(m_sim->call("POST", "/v1/user/report_conn_telemetry", {{"events", 3}}, token).status, 400);
    }

    void killSwitchFollowsTheSwitch()
    {
        // Asks without a token, with a fixed client version and platform; only the protocol
        // varies.
        auto ask = [&](const char* protocol) {
            return m_sim
                ->call("POST", "/v1/killswitch/config",
                       {{"protocol", protocol}, {"clientVersion", "1.0.0"}, {"platform", "macos"}})
                .body;
        };
        // With the switch never set, the default answer keeps the current core and asks for the
        // next poll after 300 s.
        QCOMPARE(ask("")["useLegacyCore"], false);
        QCOMPARE(ask("")["nextPollSeconds"], 300);
        // Turns the switch on for vless only, with a notice and a 30-second poll interval.
        QCOMPARE(m_sim
                     ->ctl("POST", "killswitch",
                           {{"useLegacyCore", true},
                            {"reason", "core recall"},
                            {"notice", "Back soon"},
                            {"nextPollSeconds", 30},
                            {"protocols", {"vless"}}})
                     .code(),
                 0);
        const Json on = ask("vless");
        QCOMPARE(on["useLegacyCore"], true);
        QCOMPARE(on["notice"], "Back soon");
        QCOMPARE(on["nextPollSeconds"], 30);
        // Protocols not in the list stay on the current core.
        QCOMPARE(ask("trojan")["useLegacyCore"], false);
        QCOMPARE(m_sim->ctl("POST", "killswitch", {{"useLegacyCore", false}}).code(), 0);
        QCOMPARE(ask("vless")["useLegacyCore"], false);
        // A non-boolean useLegacyCore is refused with 400.
        QCOMPARE(m_sim->ctl("POST", "killswitch", {{"useLegacyCore", "yes"}}).status, 400);
    }

    void faultsHitTheNextRequestsOfAPath()
    {
        const QString token = m_sim->guestToken("dev-faults");
        // The next two requests to /v1/user get 503; requests to other paths are not counted.
        QCOMPARE(m_sim->ctl("POST", "faults", {{"path", "/v1/user"}, {"count", 2}, {"status", 503}}).code(), 0);
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, token).status, 503);
        QCOMPARE(m_sim->call("GET", "/v1/message", {}, token).status, 200); // another path
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, token).status, 503);
        // The count of 2 is used up, so the third request is answered normally.
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, token).status, 200);

        // A refusal: a non-zero service code in an ordinary answer.
        QCOMPARE(m_sim->ctl("POST", "faults", {{"path", "/v1/user"}, {"code", 1021}}).code(), 0);
        const Reply refused = m_sim->call("GET", "/v1/user", {}, token);
        QCOMPARE(refused.status, 200);
        // The status stays 200 and only the service code carries the refusal.
        QCOMPARE(refused.code(), 1021);

        QCOMPARE(m_sim->ctl("POST", "faults", {{"path", "/v1/message"}, {"badJson", true}}).code(), 0);
        Reply r = m_sim->call("GET", "/v1/message", {}, token);
        QCOMPARE(r.status, 200);
        // With badJson the answer is 200, but its body does not parse and is null.
        QVERIFY(r.body.is_null());

        // A delay past the caller's time-out, then the normal answer.
        QCOMPARE(m_sim->ctl("POST", "faults", {{"path", "/v1/user"}, {"delayMs", 1500}}).code(), 0);
        // The caller's 500 ms timeout runs out before the 1500 ms delay ends, and status 0 marks
        // that no HTTP answer arrived.
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, token, {}, 500).status, 0);
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, token).status, 200);

        QCOMPARE(m_sim->ctl("POST", "faults", {{"path", "/v1/user"}, {"count", 5}, {"status", 429}}).code(), 0);
        // Clearing drops the pending 429 fault before any request consumes it.
        QCOMPARE(m_sim->ctl("POST", "faults/clear").code(), 0);
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, token).status, 200);
        // A fault with only a path and no effect is refused with 400.
        QCOMPARE(m_sim->ctl("POST", "faults", {{"path", "/v1/user"}}).status, 400);

        // Every request is in the journal, without passwords.
        m_sim->call("POST", "/v1/user/login",
                    {{"loginType", "email"}, {"account", "vip@corvane.test"}, {"password", kSeedPassword}});
        // The journal is filtered by path through the query string.
        const Json logins = m_sim->ctl("GET", "requests?path=/v1/user/login").data()["requests"];
        QVERIFY(!logins.empty());
        // The journal stores the login body with the password replaced by "<redacted>".
        QCOMPARE(logins.back()["body"]["password"], "<redacted>");
        const Json users = m_sim->ctl("GET", "requests?path=/v1/user").data()["requests"];
        // The journal also records how the request's token was judged; this entry's token was
        // accepted.
        QCOMPARE(users.front()["auth"], "valid");
    }
};

CORVANE_TEST_MAIN(TstServiceSimReports)
#include "tst_service_sim_reports.moc"
