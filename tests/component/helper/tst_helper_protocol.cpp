// The helper daemon's side of the conversation: answers to every kind of bad
// input, the size limit, silent callers, and who may call. Each case ends by
// checking that the daemon still serves.
#include "helper_test_support.h"
#include "test_main.h"

using namespace helpertest;

class TestHelperProtocol : public QObject
{
    Q_OBJECT

private:
    // One daemon shared by every test function and started in initTestCase, so its log, its
    // connections and its state carry over from one case to the next, and later cases rely on
    // that.
    HelperDaemon m_daemon;
    // Passed with --allow-gid, so a caller with the wrong uid is still admitted when this is its
    // primary group or one of its supplementary groups.
    static constexpr gid_t kAllowedGroup = 4242;

private slots:
    // This runs before every other slot, and a failed check here skips the whole class. Root is
    // needed because runAs, exchangeAs and HeldConnections act under other uids.
    void initTestCase()
    {
        QVERIFY(QFile::exists(kHelper));
        QVERIFY(QFile::exists(kCore));
        QVERIFY(!installedCore().isEmpty());
        QVERIFY2(::geteuid() == 0, "these tests switch users and need root");
        // Only the test's own real uid and kAllowedGroup are admitted, so a kNobody caller fails
        // on both its uid and its group.
        QVERIFY(m_daemon.start(
            {"--allow-uid", QString::number(::getuid()), "--allow-gid", QString::number(kAllowedGroup)}));
    }

    // Each row is one complete request without its newline, which the test appends.
    void pingEchoesId_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QJsonValue>("id");
        QTest::newRow("text id") << QByteArray(R"({"id":"1700000000000000","action":"ping"})")
                                 << QJsonValue("1700000000000000");
        QTest::newRow("number id") << QByteArray(R"({"id":42,"action":"ping"})") << QJsonValue(42);
        // QJsonObject::value returns Undefined for a missing key, not Null, so this row passes
        // only if the answer carries an explicit "id":null.
        QTest::newRow("no id") << QByteArray(R"({"action":"ping"})") << QJsonValue(QJsonValue::Null);
        // The row ends in a carriage return, so the bytes sent end in "\r\n". The daemon must drop
        // the "\r" and still echo "7".
        QTest::newRow("CRLF") << QByteArray(R"({"id":"7","action":"ping"})"
                                            "\r")
                              << QJsonValue("7");
    }
    void pingEchoesId()
    {
        QFETCH(QByteArray, line);
        QFETCH(QJsonValue, id);
        // The bytes go out as they are on a fresh connection, and one answer comes back parsed. An
        // empty result means no parsable answer arrived.
        const auto answer = exchangeRaw(m_daemon.socketPath(), line + "\n");
        QVERIFY(answer);
        QCOMPARE(answer->value("id"), id);
        QCOMPARE(answer->value("ok"), QJsonValue(true));
        QVERIFY(!answer->contains("error"));
        // No start has been sent to the shared daemon, so ping reports the core as not running.
        QCOMPARE(answer->value("data").toObject().value("running"), QJsonValue(false));
    }

    // kind chooses what is placed at the core path, and error is a fragment that the answer's
    // error text must contain.
    void pingReportsAnUnusableCore_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("missing") << "missing" << "missing";
        QTest::newRow("not executable") << "plain file" << "not runnable";
        QTest::newRow("a directory") << "directory" << "not runnable";
        // clang-format on
    }
    // A private daemon points its core into a temporary directory, so the shared daemon's core is
    // left untouched.
    void pingReportsAnUnusableCore()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // For the "missing" row, nothing is ever created at this path.
        QString core = dir.filePath("clash-rs");
        if (kind == "plain file") {
            QFile f(core);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script itself would run, but the file is created without execute permission. It
            // must therefore be reported as not runnable rather than as missing.
            f.write("#!/bin/sh\nexit 0\n");
        } else if (kind == "directory") {
            QVERIFY(QDir().mkpath(core));
        }
        HelperDaemon daemon;
        // The second argument overrides the core path. The daemon has to start even with an
        // unusable core and then report the problem for each request.
        QVERIFY(daemon.start({}, core));
        const auto answer = daemon.ping();
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        // If the fragment is absent, QVERIFY2 prints the actual error text.
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        // The same reason refuses a start before anything is touched.
        const auto start = request(daemon.socketPath(),
                                   {{"id", "s"}, {"action", "start"}, {"config", "{}"}, {"work_dir", dir.path()}});
        QVERIFY(start);
        QCOMPARE(start->value("ok"), QJsonValue(false));
        // No config.json appears in work_dir, which shows that the refused start wrote nothing
        // there.
        QVERIFY(!QFile::exists(dir.filePath("config.json")));
    }

    // closeWrite makes exchangeRaw shut down its sending side after the bytes, for input that
    // never reaches a newline. id is what the answer must echo, and it is null whenever the
    // request's id could not be read.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closeWrite");
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("error");
        const QJsonValue none(QJsonValue::Null);
        QTest::newRow("garbage") << QByteArray("hello there\n") << false << none << "not valid JSON";
        QTest::newRow("empty line") << QByteArray("\n") << false << none << "not valid JSON";
        // The length of 5 is given explicitly because the literal starts with a NUL byte, which
        // would otherwise end it at once.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\n", 5) << false << none << "NUL byte";
        // Two objects on one line form a single invalid document, not two requests, so the stop
        // inside it never runs.
        QTest::newRow("two objects") << QByteArray(R"({"action":"ping"}{"action":"stop"})"
                                                   "\n")
                                     << false << none << "not valid JSON";
        QTest::newRow("array") << QByteArray("[1,2,3]\n") << false << none << "not a JSON object";
        QTest::newRow("text") << QByteArray("\"ping\"\n") << false << none << "not a JSON object";
        QTest::newRow("number") << QByteArray("12\n") << false << none << "not a JSON object";
        // The brackets are balanced, so excessive depth is the only fault the daemon can report
        // for this line.
        QTest::newRow("deep nesting") << QByteArray(200000, '[') + QByteArray(200000, ']') + "\n"
                                      << false << none << "nested deeper than 512";
        const QByteArray deepest = QByteArray(100000, '[') + QByteArray(100000, ']');
        // The deep value sits inside an otherwise valid ping, yet the id "d" is not echoed: the
        // whole line is refused before its fields are read.
        QTest::newRow("deep nesting inside a ping") << "{\"id\":\"d\",\"action\":\"ping\",\"pad\":" + deepest + "}\n"
                                                    << false << none << "nested deeper than 512";
        // Closing brackets inside a text must not hide the nesting that follows.
        // clang-format off
        QTest::newRow("deep nesting, closed in a text first")
            << "{\"id\":\"d\",\"action\":\"ping\",\"pad\":\"" + QByteArray(100000, ']') + "\",\"more\":" + deepest + "}\n"
            << false << none << "nested deeper than 512";
        // No newline is ever sent, and the write shutdown ends the stream in the middle of an
        // object. The daemon answers instead of waiting for more.
        QTest::newRow("half line, then close") << QByteArray("{\"id\":\"1\",\"action\":\"pi") << true << none << "incomplete request";
        // From this row on, each line parses as an object, so its id is read and echoed even
        // though the request is refused.
        QTest::newRow("no action") << QByteArray(R"({"id":"2"})" "\n") << false << QJsonValue("2") << "missing \"action\"";
        QTest::newRow("action not text") << QByteArray(R"({"id":"3","action":5})" "\n") << false << QJsonValue("3") << "\"action\" must be text";
        QTest::newRow("unknown action") << QByteArray(R"({"id":"4","action":"reboot"})" "\n") << false << QJsonValue("4") << "unknown action";
        // An id of the wrong type is not echoed back, and the answer carries null in its place.
        QTest::newRow("id an object") << QByteArray(R"({"id":{"x":1},"action":"ping"})" "\n") << false << none << "\"id\" must be text or a number";
        QTest::newRow("config not text") << QByteArray(R"({"id":"5","action":"start","config":{"a":1},"work_dir":"/tmp"})" "\n") << false << QJsonValue("5") << "\"config\" must be text";
        QTest::newRow("config missing") << QByteArray(R"({"id":"6","action":"start","work_dir":"/tmp"})" "\n") << false << QJsonValue("6") << "missing \"config\"";
        QTest::newRow("config empty") << QByteArray(R"({"id":"7","action":"start","config":"","work_dir":"/tmp"})" "\n") << false << QJsonValue("7") << "\"config\" is empty";
        QTest::newRow("work_dir a list") << QByteArray(R"({"id":"8","action":"start","config":"{}","work_dir":["/tmp"]})" "\n") << false << QJsonValue("8") << "\"work_dir\" must be text";
        QTest::newRow("log_path a number") << QByteArray(R"({"id":"9","action":"start","config":"{}","work_dir":"/tmp","log_path":1})" "\n") << false << QJsonValue("9") << "\"log_path\" must be text";
        QTest::newRow("core_path true") << QByteArray(R"({"id":"10","action":"start","config":"{}","work_dir":"/tmp","core_path":true})" "\n") << false << QJsonValue("10") << "\"core_path\" must be text";
        QTest::newRow("NUL in a path") << QByteArray(R"({"id":"11","action":"start","config":"{}","work_dir":"/tmp\u0000/x"})" "\n") << false << QJsonValue("11") << "must not contain NUL";
        // clang-format on
    }
    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closeWrite);
        QFETCH(QJsonValue, id);
        QFETCH(QString, error);
        const auto answer = exchangeRaw(m_daemon.socketPath(), bytes, closeWrite);
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        QCOMPARE(answer->value("id"), id);
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        // Each bad input must leave the daemon able to answer the next caller.
        QVERIFY(m_daemon.serving());
    }

    void requestSizeLimit()
    {
        // 4 * 1024 * 1024 = 4194304 bytes, the boundary this test probes from both sides.
        constexpr int kLimit = 4 * 1024 * 1024;
        // A large but allowed request (big configurations are normal) is served.
        QByteArray big = "{\"id\":\"big\",\"action\":\"ping\",\"pad\":\"" + QByteArray(kLimit - 100, 'x') + "\"}\n";
        QVERIFY(big.size() < kLimit);
        auto answer = exchangeRaw(m_daemon.socketPath(), big);
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(true));

        // One byte over, with no newline in sight: refused without waiting for one.
        QByteArray over = "{\"id\":\"over\",\"action\":\"ping\",\"pad\":\"" + QByteArray(kLimit, 'x');
        // A RawClient keeps its write side open after sending, so only the size limit can end this
        // request.
        RawClient client(m_daemon.socketPath().toLocal8Bit().constData());
        QVERIFY(client.connected());
        client.send(over.constData(), static_cast<size_t>(over.size()));
        answer = client.readAnswer();
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        QCOMPARE(answer->value("error").toString(), QString("request too large"));
        QVERIFY(m_daemon.serving());
    }

    // Twenty connections send nothing and one sends a partial request. Every one of them must
    // reach the time-out while other callers go on being served.
    void silentClientsDoNotBlockOthers()
    {
        const QByteArray path = m_daemon.socketPath().toLocal8Bit();
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int i = 0; i < 20; ++i) {
            silent.push_back(std::make_unique<RawClient>(path.constData()));
            QVERIFY(silent.back()->connected());
        }
        RawClient halfLine(path.constData());
        QVERIFY(halfLine.connected());
        // 14 is the length of the literal, not counting its terminator.
        QVERIFY(halfLine.send("{\"id\":\"h\",\"act", 14));

        // Others are served while those wait for their time-out.
        for (int i = 0; i < 50; ++i)
            QVERIFY(m_daemon.serving());
        // Fifty served pings in a row show that the waiting connections block no one. Nothing is
        // readable yet, so none of them has been timed out so far.
        QVERIFY(!silent.front()->readable());
        QVERIFY(!halfLine.readable());

        // readAnswer blocks on each silent client in connection order until that client's time-out
        // answer arrives.
        for (auto& client : silent) {
            const auto answer = client->readAnswer();
            QVERIFY(answer);
            QCOMPARE(answer->value("ok"), QJsonValue(false));
            QCOMPARE(answer->value("error").toString(), QString("request timed out"));
        }
        const auto answer = halfLine.readAnswer();
        QVERIFY(answer);
        QCOMPARE(answer->value("error").toString(), QString("request timed out"));
        QVERIFY(m_daemon.serving());
    }

    // uid, primary gid and supplementary groups make up the identity the client takes on, and
    // allowed says whether the daemon should admit it.
    void callerChecks_data()
    {
        QTest::addColumn<uid_t>("uid");
        QTest::addColumn<gid_t>("gid");
        QTest::addColumn<std::vector<gid_t>>("groups");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("another user") << kNobody << gid_t(kNobody) << std::vector<gid_t>{} << false;
        QTest::newRow("another user, other groups")
            << kNobody << gid_t(kNobody) << std::vector<gid_t>{100, 4243} << false;
        // Admission by group works even though the uid itself is not allowed.
        QTest::newRow("primary group allowed") << kNobody << gid_t(kAllowedGroup) << std::vector<gid_t>{} << true;
        QTest::newRow("supplementary group allowed")
            << kNobody << gid_t(kNobody) << std::vector<gid_t>{kAllowedGroup} << true;
    }
    // A refused caller is told so the moment it connects, and the connection
    // is closed without the helper reading anything from it.
    void callerChecks()
    {
        QFETCH(uid_t, uid);
        QFETCH(gid_t, gid);
        QFETCH(std::vector<gid_t>, groups);
        QFETCH(bool, allowed);
        // greetingAs connects under that identity and sends nothing, so the answer it reads shows
        // the refusal is made at connect time.
        if (!allowed) {
            const auto answer = greetingAs(uid, gid, groups, m_daemon.socketPath());
            QVERIFY(answer);
            QCOMPARE(answer->value("ok"), QJsonValue(false));
            QCOMPARE(answer->value("id"), QJsonValue(QJsonValue::Null));
            // The refusal names the caller's uid as the daemon sees it.
            QCOMPARE(answer->value("error").toString(), QString("caller not allowed (uid %1)").arg(uid));
            QVERIFY(m_daemon.serving());
            return;
        }
        // An admitted caller gets both ping and stop answered with ok, even though no core is
        // running.
        for (const QByteArray& line : {QByteArray(R"({"id":"c1","action":"ping"})"
                                                  "\n"),
                                       QByteArray(R"({"id":"c2","action":"stop"})"
                                                  "\n")}) {
            const auto answer = exchangeAs(uid, gid, groups, m_daemon.socketPath(), line);
            QVERIFY(answer);
            QCOMPARE(answer->value("ok"), QJsonValue(true));
            // Only the "c" prefix is checked, so one assertion covers both ids.
            QVERIFY(answer->value("id").toString().startsWith("c"));
        }
        QVERIFY(m_daemon.serving());
    }

    // Thousands of connections from a refused caller, each sending data
    // without a line end, cost the helper neither memory nor descriptors:
    // the allowed caller is served throughout.
    void refusedCallersHoldNothing()
    {
        // 2000 refused connections each push 64 KiB without a newline, which comes to about 125
        // MiB if any of it were buffered.
        constexpr int kConnections = 2000;
        HeldConnections flood(kNobody, kNobody, {}, m_daemon.socketPath(), kConnections, 64 * 1024);
        QCOMPARE(flood.opened(), kConnections);
        // Connections are accepted in order, so once this one is answered the
        // helper has seen every connection of the flood.
        QVERIFY(m_daemon.serving());
        // Fewer than 64 open descriptors after 2000 connections means refused connections are not
        // held open. The count is printed on failure.
        QVERIFY2(m_daemon.openDescriptors() < 64, qPrintable(QString::number(m_daemon.openDescriptors())));
        // Closing the flood's connections must leave the daemon serving.
        flood.release();
        QVERIFY(m_daemon.serving());
    }

    // The caps never lock a rightful caller out: a user holding its share of
    // idle connections still gets a newer request of its own through (its
    // oldest idle connection makes room and is told why), and neither that
    // user nor a crowd filling the helper shuts out another user or root.
    void connectionCaps()
    {
        // The helper's own caps per caller and in all.
        constexpr int kPerCaller = 32;
        // 128 / 32 = 4 users are enough to fill the helper.
        constexpr int kInAll = 128;
        // The first of the synthetic uids used below, which run from kFirst to kFirst + 4.
        constexpr uid_t kFirst = 60001;
        const QByteArray path = m_daemon.socketPath().toLocal8Bit();
        const QByteArray ping = R"({"id":"p","action":"ping"})"
                                "\n";

        // The child writes the newer connection's answer, then the oldest one's.
        const auto told = runAs(kFirst, kAllowedGroup, {}, [&](int out) {
            // 32 idle connections fill this user's share, so the newer connection has to push out
            // idle[0], the oldest.
            std::optional<RawClient> idle[kPerCaller];
            for (auto& client : idle)
                if (!client.emplace(path.constData()).connected())
                    return 4;
            RawClient newer(path.constData());
            if (!newer.send(ping.constData(), static_cast<size_t>(ping.size())))
                return 5;
            char answer[4096];
            ssize_t n = newer.readLine(answer, sizeof answer);
            if (n < 0)
                return 6;
            // A newline follows the first answer and none follows the second, so told splits into
            // exactly two parts.
            answer[n] = '\n';
            [[maybe_unused]] ssize_t w = ::write(out, answer, static_cast<size_t>(n) + 1);
            n = idle[0]->readLine(answer, sizeof answer);
            // closedByPeer confirms that the daemon closed the evicted connection after telling it
            // why.
            if (n < 0 || !idle[0]->closedByPeer())
                return 7;
            w = ::write(out, answer, static_cast<size_t>(n));
            return 0;
        });
        QVERIFY(told);
        const QList<QByteArray> answers = told->split('\n');
        QCOMPARE(answers.size(), 2);
        const QJsonObject newer = QJsonDocument::fromJson(answers[0]).object();
        QCOMPARE(newer.value("ok"), QJsonValue(true));
        QCOMPARE(newer.value("id").toString(), QString("p"));
        const QJsonObject oldest = QJsonDocument::fromJson(answers[1]).object();
        QCOMPARE(oldest.value("ok"), QJsonValue(false));
        QCOMPARE(oldest.value("error").toString(), QString("closed for a newer connection of the same user"));
        // The eviction is also recorded in the daemon's own log.
        QVERIFY(m_daemon.log().contains("oldest connection closed for a newer one"));

        {
            // Inside this block one user holds its full share. Another uid and root must still be
            // served, and leaving the block releases the connections.
            HeldConnections held(kFirst, kAllowedGroup, {}, m_daemon.socketPath(), kPerCaller);
            QCOMPARE(held.opened(), kPerCaller);
            const auto other = exchangeAs(kFirst + 1, kAllowedGroup, {}, m_daemon.socketPath(), ping);
            QVERIFY(other);
            QCOMPARE(other->value("ok"), QJsonValue(true));
            QVERIFY(m_daemon.serving()); // root
        }

        // A crowd holding everything the helper shares out.
        std::vector<std::unique_ptr<HeldConnections>> crowd;
        // Four users, kFirst to kFirst + 3, each take 32 connections, filling all 128.
        for (uid_t uid = kFirst; uid < kFirst + kInAll / kPerCaller; ++uid) {
            crowd.push_back(std::make_unique<HeldConnections>(uid, kAllowedGroup, std::vector<gid_t>{},
                                                              m_daemon.socketPath(), kPerCaller));
            QCOMPARE(crowd.back()->opened(), kPerCaller);
        }
        QVERIFY(m_daemon.serving()); // root
        // A fifth uid holding nothing and kFirst holding its full share must both be served while
        // the helper is full.
        for (const uid_t uid : {uid_t(kFirst + kInAll / kPerCaller), kFirst}) {
            const auto answer = exchangeAs(uid, kAllowedGroup, {}, m_daemon.socketPath(), ping);
            QVERIFY(answer);
            QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        }
        // Clearing the crowd closes all 128 held connections before the final check.
        crowd.clear();
        QVERIFY(m_daemon.serving());
    }

    // Qt Test runs slots in declaration order. By this point the refusals from callerChecks and
    // the bodies sent by badInput and requestSizeLimit have all passed through the daemon.
    void ownLogHasRefusalsButNoRequestBodies()
    {
        const QByteArray log = m_daemon.log();
        QVERIFY(log.contains("refused a connection from uid 65534: not allowed"));
        // A run of x's would mean requestSizeLimit's padding was logged, and "hello there" is the
        // text of the garbage row.
        QVERIFY(!log.contains("xxxxxxxxxx"));
        QVERIFY(!log.contains("hello there"));
    }

    // Each row must make the helper exit with code 2 before it creates its socket.
    void refusesBadCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no core") << QStringList{};
        QTest::newRow("relative core") << QStringList{"--core", "bin/clash-rs"};
        QTest::newRow("uid not a number") << QStringList{"--core", kCore, "--allow-uid", "staff"};
        QTest::newRow("negative uid") << QStringList{"--core", kCore, "--allow-uid", "-1"};
        // 4294967295 is 2^32 - 1, the value -1 takes as a 32-bit unsigned id, so it must be
        // refused just like "-1".
        QTest::newRow("uid -1 in disguise") << QStringList{"--core", kCore, "--allow-uid", "4294967295"};
        QTest::newRow("gid with junk") << QStringList{"--core", kCore, "--allow-gid", "20x"};
        QTest::newRow("flag without value") << QStringList{"--core", kCore, "--log"};
        QTest::newRow("unknown flag") << QStringList{"--core", kCore, "--verbose"};
    }
    void refusesBadCommandLines()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        QProcess p;
        // The socket path always points into a fresh temporary directory, so any socket file there
        // could only come from this run.
        p.start(kHelper, QStringList{"--socket", dir.filePath("s.sock")} + args);
        // If the helper starts serving instead of exiting, it fails here once kAnswerDeadlineMs
        // runs out.
        QVERIFY(p.waitForFinished(kAnswerDeadlineMs));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(!QFile::exists(dir.filePath("s.sock")));
    }

    // second is never started; it only supplies a scratch directory through dir().
    void refusesATakenSocket()
    {
        HelperDaemon second;
        QProcess p;
        // The new helper is pointed at the live daemon's socket. It must exit with code 1 and
        // leave the live daemon serving.
        p.start(kHelper, {"--socket", m_daemon.socketPath(), "--core", kCore});
        QVERIFY(p.waitForFinished(kAnswerDeadlineMs));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(m_daemon.serving());

        // Not a socket: left alone.
        const QString file = second.dir() + "/not-a-socket";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
        f.close();
        // With a regular file at the socket path, the helper must exit 1 and leave the file's
        // contents exactly as they were.
        p.start(kHelper, {"--socket", file, "--core", kCore});
        QVERIFY(p.waitForFinished(kAnswerDeadlineMs));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
    }
};

CORVANE_TEST_MAIN(TestHelperProtocol)
#include "tst_helper_protocol.moc"
