// Accounts on the service simulator: envelope and authentication, sign-in
// of every kind, sessions and devices, the daily free time, codes, QR
// sign-in, bad input, and state that survives a restart.
#include "sim_fixture.h"
#include "test_main.h"

using namespace simtest;

// No case resets the simulator between cases. Each uses its own device uuids and addresses, so
// sessions and accounts from other cases don't get in the way.
class TstServiceSimAccounts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Sim> m_sim;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // One simulator for every case, with its state in m_dir; stateSurvivesARestart restarts it
        // on the same folder.
        m_sim = std::make_unique<Sim>(m_dir.path());
        QVERIFY(m_sim->start());
    }
    void cleanupTestCase() { m_sim.reset(); }

    // Every path listed here must refuse a request without a valid token.
    void tokenIsCheckedWhereTheServiceNeedsOne_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        // clang-format off
        QTest::newRow("profile") << QByteArray("GET") << "/v1/user";
        QTest::newRow("devices") << QByteArray("GET") << "/v1/user/user_session";
        QTest::newRow("messages") << QByteArray("GET") << "/v1/message";
        QTest::newRow("free time") << QByteArray("POST") << "/v1/user/get_free_time";
        QTest::newRow("web token") << QByteArray("POST") << "/web/user/token";
        QTest::newRow("node list") << QByteArray("POST") << "/v2/vpn/node/list";
        QTest::newRow("node config") << QByteArray("POST") << "/vpn/node/config/v5";
        QTest::newRow("node auth") << QByteArray("POST") << "/v1/vpn/node/auth";
        QTest::newRow("traffic report") << QByteArray("POST") << "/v1/user/report_traffic";
        // clang-format on
    }
    void tokenIsCheckedWhereTheServiceNeedsOne()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // Three forms: a null token (no Authorization header), an empty one ("Bearer " alone) and
        // an unknown string. Each must get a 401 status, code 401 and an envelope that still has
        // "data".
        for (const QString& token : {QString(), QString(""), QStringLiteral("not-a-token")}) {
            const Reply r = m_sim->call(method, path, Json::object(), token);
            QCOMPARE(r.status, 401);
            QCOMPARE(r.code(), 401);
            QVERIFY(r.body.contains("data"));
        }
    }

    void guestAccountBelongsToItsDevice()
    {
        Json first, again, other;
        // The same uuid twice must reach the same account; another uuid gives a different one.
        const QString t1 = m_sim->guestToken("device-a", &first);
        const QString t2 = m_sim->guestToken("device-a", &again);
        m_sim->guestToken("device-b", &other);
        QVERIFY(!t1.isEmpty());
        QCOMPARE(first["role"], "guest");
        QCOMPARE(again["id"], first["id"]);
        QVERIFY(other["id"] != first["id"]);
        // A second sign-in of the same device replaces its session.
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, t1).status, 401);
        const Reply profile = m_sim->call("GET", "/v1/user", {}, t2);
        QCOMPARE(profile.code(), 0);
        QCOMPARE(profile.data()["id"], first["id"]);
        // The session's eid is the one from the second sign-in.
        QCOMPARE(profile.data()["eid"], again["eid"]);
        QVERIFY(profile.data()["level"].get<int>() >= 1);
    }

    void emailRegistrationAndSignIn()
    {
        const Json reg = {{"loginType", "regEmail"},
                          {"account", "new@corvane.test"},
                          {"password", "s3cret-pass"},
                          {"device", {{"uuid", "device-reg"}}},
                          {"referrer", "Macos"}};
        // "regEmail" registers and signs in at once; the second identical request is refused as
        // already registered.
        Reply r = m_sim->call("POST", "/v1/user/login", reg);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data()["role"], "user");
        QCOMPARE(r.data()["email"], "new@corvane.test");
        QCOMPARE(r.data()["havePassword"], true);

        r = m_sim->call("POST", "/v1/user/login", reg);
        QVERIFY(r.code() != 0);
        QVERIFY(r.msg().contains("already registered"));

        // The upper-case address still signs in, so addresses are compared without regard to case.
        QVERIFY(!m_sim->emailToken("NEW@corvane.test", "s3cret-pass", "device-reg").isEmpty());
        r = m_sim->call("POST", "/v1/user/login",
                        {{"loginType", "email"}, {"account", "new@corvane.test"}, {"password", "wrong-pass"}});
        QVERIFY(r.code() != 0);
        QCOMPARE(r.msg(), QStringLiteral("Incorrect e-mail address or password"));

        // The password is kept only as a salted hash.
        QFile state(m_dir.path() + "/service-state.json");
        QVERIFY(state.open(QIODevice::ReadOnly));
        const QByteArray text = state.readAll();
        QVERIFY(!text.contains("s3cret-pass"));
        QVERIFY(text.contains("pbkdf2-sha256$"));
    }

    // Each row is a request the simulator must refuse with 400 and a message.
    void badInputGetsA400WithAMessage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("device");
        // clang-format off
        QTest::newRow("body not JSON") << "/v1/user/login" << QByteArray("{not json") << QByteArray();
        QTest::newRow("body a list") << "/v1/user/login" << QByteArray("[1,2]") << QByteArray();
        QTest::newRow("loginType missing") << "/v1/user/login" << QByteArray(R"({"account":"x"})") << QByteArray();
        QTest::newRow("loginType unknown") << "/v1/user/login" << QByteArray(R"({"loginType":"fax","account":"x"})")
                                           << QByteArray();
        QTest::newRow("account a number") << "/v1/user/login" << QByteArray(R"({"loginType":"guest","account":5})")
                                          << QByteArray();
        QTest::newRow("device header not Base64")
            << "/v1/user/login" << QByteArray(R"({"loginType":"guest","account":"x"})") << QByteArray("%%%");
        QTest::newRow("device header not an object")
            << "/v1/user/login" << QByteArray(R"({"loginType":"guest","account":"x"})") << QByteArray("WzFd");
        QTest::newRow("device uuid a number")
            << "/v1/user/login" << QByteArray(R"({"loginType":"guest","account":"x"})")
            << QByteArray(R"({"uuid":12})").toBase64();
        QTest::newRow("register with a bad e-mail")
            << "/v1/user/login" << QByteArray(R"({"loginType":"regEmail","account":"nobody","password":"abcdefg"})")
            << QByteArray();
        QTest::newRow("register with a short password")
            << "/v1/user/login" << QByteArray(R"({"loginType":"regEmail","account":"a@b.test","password":"abc"})")
            << QByteArray();
        QTest::newRow("code for a bad e-mail") << "/v1/send_email_code" << QByteArray(R"({"email":"x"})")
                                               << QByteArray();
        // A body with no "checkToken" at all.
        QTest::newRow("QR check without token") << "/v1/checkLoginQrCode" << QByteArray("{}") << QByteArray();
        // clang-format on
    }
    void badInputGetsA400WithAMessage()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, device);
        // send() passes the body through unchanged, so broken JSON and a raw device header reach
        // the simulator as written.
        const Reply r = m_sim->send("POST", path, body, {}, device);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.code(), 400);
        QVERIFY(!r.msg().isEmpty());
    }

    // Each row gives raw bytes for a socket and the status line the simulator must answer with.
    void malformedHttpIsRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("garbage") << QByteArray("hello\r\n\r\n") << QByteArray("400");
        QTest::newRow("bad version") << QByteArray("GET /v1/geoIp HTTP/9\r\n\r\n") << QByteArray("400");
        QTest::newRow("header without colon")
            << QByteArray("GET /v1/geoIp HTTP/1.1\r\nnocolon\r\n\r\n") << QByteArray("400");
        QTest::newRow("bad length") << QByteArray("POST /v1/user/login HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
                                    << QByteArray("400");
        QTest::newRow("chunked") << QByteArray("POST /v1/user/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                 << QByteArray("400");
        // 16777217 is 16 × 1024 × 1024 + 1, one byte over 16 MiB, so the answer is 413 rather than
        // 400.
        QTest::newRow("body over 16 MiB")
            << QByteArray("POST /v1/user/login HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n") << QByteArray("413");
        QTest::newRow("unknown path") << QByteArray("GET /v9/nothing HTTP/1.1\r\n\r\n") << QByteArray("404");
        QTest::newRow("wrong method") << QByteArray("GET /v1/user/login HTTP/1.1\r\n\r\n") << QByteArray("405");
    }
    void malformedHttpIsRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_sim->port());
        QVERIFY(s.waitForConnected(3000));
        s.write(request);
        QByteArray answer;
        // Reads up to the first CRLF, the status line; the QVERIFY2 shows the answer on failure.
        while (!answer.contains("\r\n") && s.waitForReadyRead(5000))
            answer += s.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
        // The simulator is still there.
        QCOMPARE(m_sim->call("GET", "/v1/geoIp").code(), 0);
    }

    void devicesAreLimitedAndCanBeSignedOut()
    {
        // The seeded free account allows two devices at once.
        Json first, second;
        const QString t1 = m_sim->emailToken("free@corvane.test", kSeedPassword, "dev-1", &first);
        const QString t2 = m_sim->emailToken("free@corvane.test", kSeedPassword, "dev-2", &second);
        QCOMPARE(first["level"], 0); // its plan has run out
        Reply list = m_sim->call("GET", "/v1/user/user_session", {}, t2);
        QCOMPARE(list.code(), 0);
        // The list holds both sessions, dev-1 and dev-2, up to the maximum of two.
        QCOMPARE(list.data()["maxClient"], 2);
        QCOMPARE(list.data()["list"].size(), 2u);
        const Json items = list.data()["list"];
        for (const auto& item : items) {
            QVERIFY(item["device"]["eid"].is_number());
            // Another device's token is never shown whole.
            if (item["device"]["eid"] == first["eid"])
                QVERIFY(item["token"] != t1.toStdString());
        }

        // A third device ends the oldest session.
        const QString t3 = m_sim->emailToken("free@corvane.test", kSeedPassword, "dev-3");
        // The first token now fails, since dev-1 was the oldest session.
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, t1).status, 401);

        // Signing a device out ends its session; an unknown one is refused.
        QCOMPARE(m_sim->call("POST", "/v1/user/kick_device", {{"eid", second["eid"]}}, t3).code(), 0);
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, t2).status, 401);
        // An eid no session has, then a null eid; both must give a non-zero code.
        Reply r = m_sim->call("POST", "/v1/user/kick_device", {{"eid", 999999}}, t3);
        QVERIFY(r.code() != 0 && !r.msg().isEmpty());
        r = m_sim->call("POST", "/v1/user/kick_device", {{"eid", nullptr}}, t3);
        QVERIFY(r.code() != 0);
        // Only dev-3's session is left: dev-1 was pushed out and dev-2 signed out.
        QCOMPARE(m_sim->call("GET", "/v1/user/user_session", {}, t3).data()["list"].size(), 1u);
    }

    void logoutAndDeleteLeaveAGuest()
    {
        const Json reg = {{"loginType", "regEmail"},
                          {"account", "gone@corvane.test"},
                          {"password", "pass-123"},
                          {"device", {{"uuid", "dev-del"}}}};
        const Json user = m_sim->login(reg);
        const QString token = QString::fromStdString(user["token"]);

        // "logout" answers with a guest account for the device and ends the signed-in token.
        const Reply out =
            m_sim->call("POST", "/v1/user/login", {{"loginType", "logout"}, {"account", "dev-del"}}, token);
        QCOMPARE(out.code(), 0);
        QCOMPARE(out.data()["role"], "guest");
        QCOMPARE(m_sim->call("GET", "/v1/user", {}, token).status, 401);

        const QString again = m_sim->emailToken("gone@corvane.test", "pass-123", "dev-del");
        // Deleting needs the account's token: without one the answer is 401.
        QCOMPARE(m_sim->call("POST", "/v1/user/login", {{"loginType", "delete"}, {"account", "dev-del"}}).status, 401);
        const Reply del =
            m_sim->call("POST", "/v1/user/login", {{"loginType", "delete"}, {"account", "dev-del"}}, again);
        QCOMPARE(del.code(), 0);
        QCOMPARE(del.data()["role"], "guest");
        // After deletion the address and password no longer sign in.
        QVERIFY(m_sim->emailToken("gone@corvane.test", "pass-123", "dev-del").isEmpty());
    }

    void freeTimeOnceADayAndOtherAnswers()
    {
        Json user;
        const QString token = m_sim->guestToken("dev-free", &user);
        const Reply first = m_sim->call("POST", "/v1/user/get_free_time", Json::object(), token);
        QCOMPARE(first.code(), 0);
        // One claim of 3600000 ms, that is 60 × 60 × 1000, or one hour.
        QCOMPARE(first.data()["quantity"], 1);
        QCOMPARE(first.data()["time"], 3600000);
        const Reply second = m_sim->call("POST", "/v1/user/get_free_time", Json::object(), token);
        QCOMPARE(second.data()["quantity"], 0);
        const Json after = m_sim->call("GET", "/v1/user", {}, token).data();
        // The expiry moves by exactly that hour after the first claim; the refused second claim
        // adds nothing.
        QCOMPARE(after["expireTime"].get<qint64>(), user["expireTime"].get<qint64>() + 3600000);
        QCOMPARE(after["freeTime"], 3600000);

        const Json messages = m_sim->call("GET", "/v1/message", {}, token).data()["list"];
        // At least one message must be of type 2 and carry a link to the site.
        bool linked = false;
        for (const auto& m : messages)
            linked =
                linked || (m["type"] == 2 && QString::fromStdString(m["url"]).startsWith("https://www.corvane.com/"));
        QVERIFY(linked);

        const Json web = m_sim->call("POST", "/web/user/token", Json::object(), token).data();
        // The recharge link carries a query string.
        QVERIFY(QString::fromStdString(web["recharge"]).contains('?'));
        QVERIFY(!QString::fromStdString(web["help"]).isEmpty());
        QVERIFY(!QString::fromStdString(web["token"]).isEmpty());

        // The address lookup needs no token and reports the loopback address.
        const Json geo = m_sim->call("GET", "/v1/geoIp").body;
        QCOMPARE(geo["code"], 0);
        QCOMPARE(geo["data"]["ip"], "127.0.0.1");
    }

    void updateAnswerFollowsTheControl()
    {
        const Json body = {{"appVersion", "1.0.0"}, {"appBuild", 1},        {"flavor", "Macos"},
                           {"osType", "Macos"},     {"languageCode", "en"}, {"countryCode", "us"}};
        // Before the control call the simulator reports no update for 1.0.0 build 1.
        QCOMPARE(m_sim->call("POST", "/v1/app/version", body).data()["hasNewVersion"], false);
        QCOMPARE(m_sim
                     ->ctl("POST", "update",
                           {{"latestVersion", "1.2.0"},
                            {"latestBuild", 7},
                            {"content", "Faster"},
                            {"appUrl", "https://www.corvane.com/appcast.xml"}})
                     .code(),
                 0);
        const Json answer = m_sim->call("POST", "/v1/app/version", body).data();
        QCOMPARE(answer["hasNewVersion"], true);
        QCOMPARE(answer["newAppVersion"], "1.2.0");
        QCOMPARE(answer["updateContent"], "Faster");
        Json current = body;
        current["appVersion"] = "1.2.0";
        current["appBuild"] = 7;
        // A client already on 1.2.0 build 7 is told there is nothing newer.
        QCOMPARE(m_sim->call("POST", "/v1/app/version", current).data()["hasNewVersion"], false);
    }

    void passwordResetWithTheMailedCode()
    {
        m_sim->login({{"loginType", "regEmail"}, {"account", "forgot@corvane.test"}, {"password", "old-pass"}});
        QCOMPARE(m_sim->call("POST", "/v1/send_email_code", {{"email", "forgot@corvane.test"}}).code(), 0);
        // The control interface lists the codes mailed to the address; exactly one must exist, six
        // characters long.
        const Json codes = m_sim->ctl("GET", "email-codes?email=forgot@corvane.test").data()["codes"];
        QCOMPARE(codes.size(), 1u);
        const std::string code = codes[0]["code"];
        QCOMPARE(code.size(), 6u);

        Reply r = m_sim->call("POST", "/v1/user/forget_password",
                              {{"email", "forgot@corvane.test"}, {"password", "new-pass"}, {"code", "000000x"}});
        QVERIFY(r.code() != 0);
        r = m_sim->call("POST", "/v1/user/forget_password",
                        {{"email", "forgot@corvane.test"}, {"password", "new-pass"}, {"code", code}});
        QCOMPARE(r.code(), 0);
        // After the reset only the new password signs in.
        QVERIFY(m_sim->emailToken("forgot@corvane.test", "old-pass", "dev-f").isEmpty());
        QVERIFY(!m_sim->emailToken("forgot@corvane.test", "new-pass", "dev-f").isEmpty());
        // A code works once.
        r = m_sim->call("POST", "/v1/user/forget_password",
                        {{"email", "forgot@corvane.test"}, {"password", "other-pass"}, {"code", code}});
        QVERIFY(r.code() != 0);
    }

    void invitationCode()
    {
        Json inviter, invitee;
        m_sim->guestToken("dev-inviter", &inviter);
        const QString token = m_sim->guestToken("dev-invitee", &invitee);
        auto enter = [&](const Json& number) {
            return m_sim->call("POST", "/v2/user/enter_share_code", {{"userNumber", number}}, token);
        };
        // Number 0 and the invitee's own number are refused; the inviter's number is accepted only
        // once.
        QVERIFY(enter(0).code() != 0);
        QVERIFY(enter(invitee["userNumber"]).code() != 0);
        QCOMPARE(enter(inviter["userNumber"]).code(), 0);
        QVERIFY(enter(inviter["userNumber"]).code() != 0); // once per account
        const Json accounts = m_sim->ctl("GET", "accounts").data()["accounts"];
        // The inviter's account must show one invitation; an inviter missing from the list checks
        // nothing.
        for (const auto& a : accounts)
            if (a["id"] == inviter["id"])
                QCOMPARE(a["agentNum"], 1);
    }

    void qrSignIn()
    {
        const QString other = m_sim->guestToken("dev-qr");
        // The code is fetched with another device's guest token; the returned URL must contain the
        // check token.
        Reply r = m_sim->call("POST", "/v1/getLoginQrCode", Json::object(), other);
        QCOMPARE(r.code(), 0);
        const std::string check = r.data()["checkToken"];
        QVERIFY(QString::fromStdString(r.data()["url"]).contains(QString::fromStdString(check)));

        r = m_sim->call("POST", "/v1/checkLoginQrCode", {{"checkToken", check}});
        QCOMPARE(r.data()["isExpired"], false);
        // Until confirmed, a check reports userId 0 and not expired.
        QCOMPARE(r.data()["userId"], 0);
        // Not confirmed yet: no sign-in.
        QVERIFY(m_sim->call("POST", "/v1/user/login", {{"loginType", "qrcode"}, {"account", check}}).code() != 0);

        // This confirmation names the account by "email"; the QR controller test passes "userId"
        // instead.
        const Reply confirmed =
            m_sim->ctl("POST", "qr/confirm", {{"checkToken", check}, {"email", "vip@corvane.test"}});
        QCOMPARE(confirmed.code(), 0);
        r = m_sim->call("POST", "/v1/checkLoginQrCode", {{"checkToken", check}});
        QCOMPARE(r.data()["userId"], confirmed.data()["userId"]);
        r = m_sim->call("POST", "/v1/user/login",
                        {{"loginType", "qrcode"}, {"account", check}, {"device", {{"uuid", "dev-qr"}}}});
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data()["email"], "vip@corvane.test");
        // Used once.
        QVERIFY(m_sim->call("POST", "/v1/user/login", {{"loginType", "qrcode"}, {"account", check}}).code() != 0);

        // An expired code reports so and signs nobody in.
        const std::string late = m_sim->call("POST", "/v1/getLoginQrCode").data()["checkToken"];
        QCOMPARE(m_sim->ctl("POST", "qr/confirm", {{"checkToken", late}, {"email", "vip@corvane.test"}}).code(), 0);
        // Expiring after confirmation must still block the sign-in, and the check must report it
        // expired.
        QCOMPARE(m_sim->ctl("POST", "qr/expire", {{"checkToken", late}}).code(), 0);
        QCOMPARE(m_sim->call("POST", "/v1/checkLoginQrCode", {{"checkToken", late}}).data()["isExpired"], true);
        QVERIFY(m_sim->call("POST", "/v1/user/login", {{"loginType", "qrcode"}, {"account", late}}).code() != 0);
    }

    void oauthSignInNeedsAVouchedToken()
    {
        const Json body = {
            {"loginType", "google"}, {"account", "id-token-1"}, {"password", "access"}, {"email", "g@corvane.test"}};
        // A Google sign-in is refused until the control interface vouches for that ID token and
        // address.
        QVERIFY(m_sim->call("POST", "/v1/user/login", body).code() != 0);
        QCOMPARE(
            m_sim->ctl("POST", "oauth", {{"provider", "google"}, {"token", "id-token-1"}, {"email", "g@corvane.test"}})
                .code(),
            0);
        const Reply r = m_sim->call("POST", "/v1/user/login", body);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data()["email"], "g@corvane.test");
    }

    void stateSurvivesARestart()
    {
        Json user;
        const QString token = m_sim->emailToken("vip@corvane.test", kSeedPassword, "dev-restart", &user);
        QVERIFY(!token.isEmpty());
        // Changed before the restart so the answer afterwards shows the setting was kept in the
        // state folder.
        QCOMPARE(m_sim->ctl("POST", "killswitch", {{"useLegacyCore", true}, {"notice", "Paused"}}).code(), 0);
        m_sim->stop();
        // Same state folder, possibly a new port; the old token must still be valid for the same
        // account.
        QVERIFY(m_sim->start());
        const Reply r = m_sim->call("GET", "/v1/user", {}, token);
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data()["id"], user["id"]);
        QCOMPARE(r.data()["level"], 1);
        QCOMPARE(m_sim->call("POST", "/v1/killswitch/config", {{"protocol", ""}}).body["useLegacyCore"], true);
        QCOMPARE(m_sim->ctl("POST", "killswitch", {{"useLegacyCore", false}}).code(), 0);
    }
};

CORVANE_TEST_MAIN(TstServiceSimAccounts)
#include "tst_service_sim_accounts.moc"
