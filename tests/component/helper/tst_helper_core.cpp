// The helper running the development core: start, stop, replacement, start
// failures, the files it leaves for the caller, and every way a start may
// try to reach outside the caller's working directory.
#include "helper_test_support.h"
#include "test_main.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace helpertest;

namespace {

// Must show up in no helper log, and redacted() replaces it in the configuration copy on disk.
const QString kSecret = QStringLiteral("controller-secret-5e1f");
// The node's credential; it is redacted like the secret and must not reach the helper's log.
const QString kPassword = QStringLiteral("node-password-9c2a");

// Each instance asks freePort for two ports when it is built, one for the mixed inbound and one
// for the controller.
struct CorePorts
{
    // The core's mixed proxy listener.
    quint16 mixed = freePort();
    // The controller that versionStatus polls to see whether a core is up.
    quint16 controller = freePort();
};

// A Clash-style configuration whose socks5 node at port 1 carries a password but is never used,
// because the only rule sends everything DIRECT. devHooks go under x-dev-core; the rows here use
// fail-start, panic and ignore-shutdown.
QString coreConfig(const CorePorts& ports, const QJsonObject& devHooks = {})
{
    QJsonObject config{
        {"mixed-port", ports.mixed},
        {"external-controller", QString("127.0.0.1:%1").arg(ports.controller)},
        {"secret", kSecret},
        {"proxies", QJsonArray{QJsonObject{{"name", "node"},
                                           {"type", "socks5"},
                                           {"server", "127.0.0.1"},
                                           {"port", 1},
                                           {"username", "user"},
                                           {"password", kPassword}}}},
        {"rules", QJsonArray{"MATCH,DIRECT"}},
    };
    // Left out entirely when empty, so a plain configuration carries no hook member at all.
    if (!devHooks.isEmpty())
        config.insert("x-dev-core", devHooks);
    // Compact text, so the copy on disk can be compared byte for byte with redacted(config).
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

// HTTP status of the controller's /version, 0 when nothing answers.
int versionStatus(quint16 port)
{
    // One blocking connection per call; callers poll it through waitUntil.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    // 1 s to connect; a refused or absent listener gives 0.
    if (!s.waitForConnected(1000))
        return 0;
    // The controller requires kSecret as a bearer token, and "Connection: close" lets the reply
    // end the exchange.
    s.write("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kSecret.toUtf8() +
            "\r\nConnection: close\r\n\r\n");
    // Only the status line is wanted, so reading stops at the first CRLF or when 3 s have passed.
    QByteArray all;
    QDeadlineTimer deadline(3000);
    while (!all.contains("\r\n") && !deadline.hasExpired() &&
           s.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        all += s.readAll();
    // For "HTTP/1.1 200 OK" the second field is "200", giving 200. No reply, or one without a
    // space, gives 0, and so does a non-numeric field.
    const QList<QByteArray> parts = all.split(' ');
    return parts.size() > 1 ? parts[1].toInt() : 0;
}

// Signal 0 only probes for the process. ESRCH means it is gone; EPERM or success count as still
// present. A process that has ended but is not yet reaped still exists, so this holds only after
// its parent has waited for it.
bool processGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A sing-box style configuration that routes through one rule set at `path`.
QString ruleSetConfig(const CorePorts& ports, const QString& path)
{
    // A local rule set in source format, tagged "sites", read from `path`. That path is what the
    // helper checks in the rule-set tests.
    const QJsonObject set{{"tag", "sites"}, {"type", "local"}, {"format", "source"}, {"path", path}};
    // The only rule sends the rule set's matches to direct, and final is direct too, so the rule
    // set changes no traffic; what matters is whether the file is accepted.
    const QJsonObject config{
        {"inbounds", QJsonArray{QJsonObject{{"type", "mixed"}, {"listen_port", ports.mixed}}}},
        {"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
        {"route", QJsonObject{{"rule_set", QJsonArray{set}},
                              {"rules", QJsonArray{QJsonObject{{"rule_set", "sites"}, {"outbound", "direct"}}}},
                              {"final", "direct"}}},
        {"experimental",
         QJsonObject{{"clash_api", QJsonObject{{"external_controller", QString("127.0.0.1:%1").arg(ports.controller)},
                                               {"secret", kSecret}}}}}};
    // Compact, like coreConfig, so it fits as the "config" string of a start request.
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

// A sing-box style configuration without rule sets.
QJsonObject singBoxConfig(const CorePorts& ports)
{
    return QJsonObject{
        {"inbounds", QJsonArray{QJsonObject{{"type", "mixed"}, {"listen", "127.0.0.1"}, {"listen_port", ports.mixed}}}},
        {"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}}}},
        {"route", QJsonObject{{"final", "direct"}}},
        {"experimental",
         QJsonObject{{"clash_api", QJsonObject{{"external_controller", QString("127.0.0.1:%1").arg(ports.controller)},
                                               {"secret", kSecret}}}}}};
}

// `base` with the members of `extra`; objects are merged member by member,
// anything else is replaced.
QJsonObject merged(QJsonObject base, const QJsonObject& extra)
{
    // Recursive merge. For example, merged({"a":{"x":1,"y":2}}, {"a":{"y":3},"b":4}) gives
    // {"a":{"x":1,"y":3},"b":4}. Arrays are replaced whole, so a row's outbounds array takes the
    // place of the base one.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // The recursion happens only when both sides hold an object under the key; otherwise
        // extra's value wins.
        if (it.value().isObject() && base.value(it.key()).isObject())
            base[it.key()] = merged(base.value(it.key()).toObject(), it.value().toObject());
        else
            base[it.key()] = it.value();
    }
    // base was taken by value, so the caller's object is untouched.
    return base;
}

// The text form a start request's "config" member takes.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A rule set the core takes, and one it refuses (so a core that read it
// fails to start, naming the place but not the content).
const QByteArray kGoodRuleSet = R"({"version":1,"rules":[{"domain_suffix":["node.test"]}]})";
// The ip_cidr entry is not an address, so the core fails on this file. The readable marker lets
// tests check that no error text quotes the file's content.
const QByteArray kBrokenRuleSet = R"({"version":1,"rules":[{"ip_cidr":["topsecret-7f3a"]}]})";

// The copy the helper leaves on disk: every credential replaced (the node's
// password and the controller secret).
QByteArray redacted(const QString& config, const QString& password = kPassword)
{
    // Both credentials get the same marker. For example, with the default password,
    // {"password":"node-password-9c2a","secret":"controller-secret-5e1f"} becomes
    // {"password":"CORV_NODE_AUTH_REDACTED","secret":"CORV_NODE_AUTH_REDACTED"}.
    return config.toUtf8().replace(password.toUtf8(), "CORV_NODE_AUTH_REDACTED").replace(kSecret.toUtf8(),
                                                                                         "CORV_NODE_AUTH_REDACTED");
}

// Uses uid as the group id too, which matches the nobody user and group of 65534 used here.
bool chownPath(const QString& path, uid_t uid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

// Keeps the permission bits, masked with 07777 so the file-type bits are dropped, and ORs in
// `bits`; for example 0755 with S_IWOTH becomes 0757.
bool addMode(const QString& path, mode_t bits)
{
    struct stat st
    {
    };
    const QByteArray name = QFile::encodeName(path);
    // False if either stat or chmod fails.
    return ::stat(name.constData(), &st) == 0 && ::chmod(name.constData(), (st.st_mode & 07777) | bits) == 0;
}

// What fileInfo found; a missing path leaves every field at zero or false.
struct FileInfo
{
    // Owner of the entry itself, not of a link's target.
    uid_t uid = 0;
    // Permission bits only, such as 0600.
    mode_t mode = 0;
    bool exists = false;
    bool symlink = false;
};

// Uses lstat, so a symbolic link is reported as itself and its target is never followed.
FileInfo fileInfo(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Permission bits are masked with 07777 before they are compared against values like
    // mode_t(0600).
    return {st.st_uid, static_cast<mode_t>(st.st_mode & 07777), true, S_ISLNK(st.st_mode)};
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, which tests compare against the expected
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

// Most tests share one daemon that allows nobody (65534) as a caller. Tests that need other
// options or another core start a HelperDaemon of their own.
class TestHelperCore : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase; cleanup stops any core it runs after every test.
    HelperDaemon m_daemon;

    // A start request whose config and log paths are relative to work_dir. core_path names kCore,
    // while the daemon was given installedCore(), a copy with the same content.
    QJsonObject startRequest(const QString& workDir, const QString& config) const
    {
        return {{"id", "start-1"},
                {"action", "start"},
                {"config", config},
                {"work_dir", workDir},
                {"core_path", kCore},
                {"config_path", "config.json"},
                {"log_path", "log/clash.log"}};
    }

    // Sent as root, the test's own user, so it may stop any caller's core.
    std::optional<QJsonObject> stop() const
    {
        // The id comes back in the answer and startAndStop checks it.
        return request(m_daemon.socketPath(), {{"id", "stop-1"}, {"action", "stop"}});
    }

    // The ping's data.running member; a missing answer counts as not running.
    bool coreRunning() const
    {
        const auto answer = m_daemon.ping();
        return answer && answer->value("data").toObject().value("running").toBool();
    }

private slots:
    // Checks the binaries, then the root requirement, and starts the shared daemon only once both
    // hold.
    void initTestCase()
    {
        QVERIFY(QFile::exists(kHelper));
        QVERIFY(QFile::exists(kCore));
        // An empty path means the core could not be copied, and every start from the shared daemon
        // would fail.
        QVERIFY(!installedCore().isEmpty());
        QVERIFY2(::geteuid() == 0, "these tests switch users and need root");
        // nobody is allowed as an extra caller, for the tests that switch to that user.
        QVERIFY(m_daemon.start({"--allow-uid", QString::number(kNobody)}));
    }

    // Qt runs this after every test function. A stop with nothing running still answers ok, so an
    // empty stop passes too.
    void cleanup()
    {
        // No test leaves a core behind for the next one.
        const auto answer = stop();
        // A failed stop here is reported against the test that just ran.
        QVERIFY(answer && answer->value("ok").toBool());
    }

    // One start and stop as root, checking the files left behind, the core process and what the
    // helper logs.
    void startAndStop()
    {
        QTemporaryDir work;
        const CorePorts ports;
        const QString config = coreConfig(ports);
        // 35 s instead of the default 10 s, because the answer arrives only once the core has
        // started.
        auto answer = request(m_daemon.socketPath(), startRequest(work.path(), config), 35000);
        QVERIFY(answer);
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        QCOMPARE(answer->value("id").toString(), QString("start-1"));
        // The core's process id, used later to check the process is gone.
        const qint64 pid = answer->value("data").toObject().value("pid").toInteger();
        QVERIFY(pid > 0);
        QVERIFY(coreRunning());
        // The controller answering 200 shows the core really runs with this configuration.
        QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));

        // The copy at config_path is the caller's alone; the log is the caller's too.
        const FileInfo copy = fileInfo(work.filePath("config.json"));
        // The copy is written inside work_dir at config_path.
        QVERIFY(copy.exists);
        // Mode 0600: the copy is the caller's to read alone.
        QCOMPARE(copy.mode, mode_t(0600));
        // The test runs as root, so the caller's uid is 0 here.
        QCOMPARE(copy.uid, ::getuid());
        // Byte for byte the compact configuration, with both credentials replaced.
        QCOMPARE(readFile(work.filePath("config.json")), redacted(config));
        // Only config.json lies directly in work_dir; the log sits in the log/ folder, which
        // QDir::Files does not count.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // log_path's folder is created as needed.
        const FileInfo log = fileInfo(work.filePath("log/clash.log"));
        // The log file exists by the time the start is answered.
        QVERIFY(log.exists);
        // The log is private to its owner too.
        QCOMPARE(log.mode, mode_t(0600));
        // Polled, because the core writes its log after it comes up.
        QVERIFY(waitUntil([&] { return !readFile(work.filePath("log/clash.log")).isEmpty(); }));

        // Stopping should end the process and close the controller.
        answer = stop();
        // A missing answer means the stop request got no reply.
        QVERIFY(answer);
        // The stop reports success.
        QCOMPARE(answer->value("ok"), QJsonValue(true));
        // The answer carries the id of the stop request.
        QCOMPARE(answer->value("id").toString(), QString("stop-1"));
        // The helper has reaped the core by the time it answers, so processGone can see ESRCH.
        QVERIFY(processGone(pid));
        // The controller port no longer answers.
        QCOMPARE(versionStatus(ports.controller), 0);
        // The daemon no longer reports a running core.
        QVERIFY(!coreRunning());

        // Stopping with nothing running is fine.
        answer = stop();
        // An answer still comes with no core running.
        QVERIFY(answer);
        // Stopping with nothing running still reports ok.
        QCOMPARE(answer->value("ok"), QJsonValue(true));

        // The helper's log tells what happened without a trace of the configuration.
        const QByteArray helperLog = m_daemon.log();
        // The log names the pid, which refusalFloodKeepsTheLoggedStart also relies on.
        QVERIFY(helperLog.contains("core started (pid " + QByteArray::number(pid)));
        // The controller secret does not appear in the log.
        QVERIFY(!helperLog.contains(kSecret.toUtf8()));
        // The node password does not appear in the log.
        QVERIFY(!helperLog.contains(kPassword.toUtf8()));
        // A configuration key name is absent too, so no part of the configuration text was logged.
        QVERIFY(!helperLog.contains("mixed-port"));
    }

    // Each row gives a configuration that fails to start and a piece of text the error must
    // contain.
    void startFailureGivesTheReason_data()
    {
        // The configuration text sent in the start request.
        QTest::addColumn<QString>("config");
        // A piece of text that the answer's error must contain.
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("fails at start") << coreConfig(CorePorts(), {{"fail-start", "listener exploded"}}) << "listener exploded";
        // Text that is not JSON at all is refused with a message about the "config" member.
        QTest::newRow("not JSON") << "this is not a configuration" << "\"config\" is not a JSON object";
        // A panicking core is reported by its exit status.
        QTest::newRow("panics") << coreConfig(CorePorts(), {{"panic", true}}) << "status 3";
        // clang-format on
    }
    // Every row must leave no core running and the daemon still answering.
    void startFailureGivesTheReason()
    {
        // Fetches this row's configuration.
        QFETCH(QString, config);
        // Fetches this row's expected error text.
        QFETCH(QString, error);
        // A fresh, empty working directory for this row.
        QTemporaryDir work;
        // 35 s, the same as a successful start, since the failure also waits on the core.
        const auto answer = request(m_daemon.socketPath(), startRequest(work.path(), config), 35000);
        // A failure still gets an answer.
        QVERIFY(answer);
        // The start is reported as failed.
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        // The full error text is printed if it lacks the expected part.
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        // A failed start leaves no core behind.
        QVERIFY(!coreRunning());
        // The daemon itself survived the failure and still answers a ping.
        QVERIFY(m_daemon.serving());
    }

    // The same work_dir is reused, so the second start also rewrites the first one's copy and log.
    void secondStartReplacesTheFirst()
    {
        // One working directory shared by both starts.
        QTemporaryDir work;
        // Two sets of ports, so each core's controller can be told apart.
        const CorePorts first, second;
        // The first start must succeed before the replacement is tried.
        auto answer = request(m_daemon.socketPath(), startRequest(work.path(), coreConfig(first)), 35000);
        // The first start was answered with ok.
        QVERIFY(answer && answer->value("ok").toBool());
        // The first core's pid, checked as gone after the replacement.
        const qint64 firstPid = answer->value("data").toObject().value("pid").toInteger();
        // Waits until the first core really serves before it is replaced.
        QVERIFY(waitUntil([&] { return versionStatus(first.controller) == 200; }));

        // Started with the same work_dir but the second set of ports.
        answer = request(m_daemon.socketPath(), startRequest(work.path(), coreConfig(second)), 35000);
        // The replacing start gets an answer.
        QVERIFY(answer);
        // The replacement succeeds, and the error is printed if not.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        // A new process, not the old one reconfigured.
        QVERIFY(answer->value("data").toObject().value("pid").toInteger() != firstPid);
        // The first core was ended and reaped before the second start was answered.
        QVERIFY(processGone(firstPid));
        // The second core serves on its own controller port.
        QVERIFY(waitUntil([&] { return versionStatus(second.controller) == 200; }));
        // Only the second core's controller answers.
        QCOMPARE(versionStatus(first.controller), 0);
    }

    // The ignore-shutdown hook makes the core ignore SIGTERM, so the stop has to escalate.
    void stopKillsACoreThatIgnoresSigterm()
    {
        // A fresh working directory.
        QTemporaryDir work;
        // Ports for this core.
        const CorePorts ports;
        // Started with the ignore-shutdown hook.
        auto answer = request(m_daemon.socketPath(),
                              startRequest(work.path(), coreConfig(ports, {{"ignore-shutdown", true}})), 35000);
        // The start succeeds.
        QVERIFY(answer && answer->value("ok").toBool());
        // The pid, checked as gone after the stop.
        const qint64 pid = answer->value("data").toObject().value("pid").toInteger();
        // Waits until the core serves.
        QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));
        // Within its own 2-second promise the helper escalates to SIGKILL.
        answer = stop();
        // The stop gets an answer.
        QVERIFY(answer);
        // The escalation still counts as a successful stop.
        QCOMPARE(answer->value("ok"), QJsonValue(true));
        // The kill worked, and the process was reaped.
        QVERIFY(processGone(pid));
        // The helper logs that the core ignored SIGTERM.
        QVERIFY(m_daemon.log().contains("ignored SIGTERM"));
    }

    // "link", "copy" and "impostor" are placeholders that the test replaces with files in a
    // temporary folder; the other values are used as given.
    void corePathMustBeTheInstalledCore_data()
    {
        // The core_path the start request sends.
        QTest::addColumn<QString>("corePath");
        // Whether the helper should accept that path.
        QTest::addColumn<bool>("accepted");
        // clang-format off
        QTest::newRow("another program") << "/bin/sh" << false;
        // A relative path is refused.
        QTest::newRow("relative") << "bin/clash-rs" << false;
        // A path to a file that does not exist is refused.
        QTest::newRow("missing") << "/nonexistent/clash-rs" << false;
        // An unnormalised path to the same binary is accepted.
        QTest::newRow("same file through dots") << QString(CORVANE_BIN_DIR "/../bin/clash-rs") << true;
        // A symbolic link to the core is accepted.
        QTest::newRow("link to the installed core") << "link" << true;
        // A copy with the same content is accepted, which is what installedCore relies on.
        QTest::newRow("copy of the installed core") << "copy" << true;
        // A file named like the core but with other content is refused, so the name alone is not
        // what the helper goes by.
        QTest::newRow("another program under the core's name") << "impostor" << false;
        // clang-format on
    }
    // Every row ends with the daemon still serving; refusals must leave no copy behind.
    void corePathMustBeTheInstalledCore()
    {
        // Fetches this row's core path.
        QFETCH(QString, corePath);
        // Fetches whether it should be accepted.
        QFETCH(bool, accepted);
        // work gets the start's files; elsewhere holds the link, the copy or the impostor.
        QTemporaryDir work, elsewhere;
        // Replaces the placeholder with a symbolic link to kCore.
        if (corePath == "link") {
            // Placed in the other temporary folder.
            corePath = elsewhere.filePath("clash-rs");
            // The link is made before the request is sent.
            QVERIFY(QFile::link(kCore, corePath));
        } else if (corePath == "copy") {
            // Same name, different folder.
            corePath = elsewhere.filePath("clash-rs");
            // A real copy with identical content.
            QVERIFY(QFile::copy(kCore, corePath));
        } else if (corePath == "impostor") {
            // The core's file name.
            corePath = elsewhere.filePath("clash-rs");
            // But the shell's content.
            QVERIFY(QFile::copy("/bin/sh", corePath));
        }
        // A working configuration, so only core_path decides the outcome.
        QJsonObject body = startRequest(work.path(), coreConfig(CorePorts()));
        // Overrides the kCore that startRequest put in.
        body["core_path"] = corePath;
        // Sent as root.
        const auto answer = request(m_daemon.socketPath(), body, 35000);
        // Every row gets an answer.
        QVERIFY(answer);
        // ok matches the row's expectation.
        QCOMPARE(answer->value("ok").toBool(), accepted);
        // Only refusals are checked further.
        if (!accepted) {
            // One fixed message for every refused path.
            QCOMPARE(answer->value("error").toString(), QString("\"core_path\" is not the installed core"));
            // The core path is checked before the configuration copy is written.
            QVERIFY(!QFile::exists(work.filePath("config.json")));
        }
        // Every row leaves the daemon serving.
        QVERIFY(m_daemon.serving());
    }

    // Each row must be refused. In setup, "a->b" plants a symbolic link a to b, "a=>b" a hard
    // link, and "a:nobody" gives a to uid 65534; "." is work_dir itself. A workDir of "<link>"
    // becomes a link to the test's folder.
    void pathsStayInsideTheWorkDir_data()
    {
        // The work_dir the request sends.
        QTest::addColumn<QString>("workDir"); // "" = the test's own folder
        // The config_path the request sends.
        QTest::addColumn<QString>("configPath");
        // The log_path the request sends.
        QTest::addColumn<QString>("logPath");
        // What the test plants in work_dir before the request.
        QTest::addColumn<QString>("setup");
        // Text the error must contain.
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("config_path ..") << "" << "../config.json" << "log/clash.log" << "" << "\"config_path\" must not leave";
        // Going down into "a" and then up twice still leaves work_dir.
        QTest::newRow("config_path a/../..") << "" << "a/../../config.json" << "log/clash.log" << "" << "\"config_path\" must not leave";
        // log_path gets the same check.
        QTest::newRow("log_path ..") << "" << "config.json" << "../clash.log" << "" << "\"log_path\" must not leave";
        // An absolute config_path is refused, and it must leave no /tmp/config.json behind.
        QTest::newRow("config_path absolute") << "" << "/tmp/config.json" << "log/clash.log" << "" << "\"config_path\" must be a relative path";
        // log_path must be relative too.
        QTest::newRow("log_path absolute") << "" << "config.json" << "/etc/clash.log" << "" << "\"log_path\" must be a relative path";
        // A trailing slash names a folder, not a file.
        QTest::newRow("log_path a folder") << "" << "config.json" << "log/" << "" << "\"log_path\" does not name a file";
        // An empty config_path is refused.
        QTest::newRow("config_path empty") << "" << "" << "log/clash.log" << "" << "\"config_path\" is empty";
        // The log folder is a link to the outside folder.
        QTest::newRow("log folder links out") << "" << "config.json" << "log/clash.log" << "log->outside" << "\"log_path\" leads through a symbolic link";
        // The log file itself is a link to the victim file.
        QTest::newRow("log file links out") << "" << "config.json" << "log/clash.log" << "log/clash.log->victim" << "\"log_path\" is a symbolic link";
        // A hard link cannot be seen as a link by lstat, so the helper goes by the link count.
        QTest::newRow("log file hard-linked out") << "" << "config.json" << "log/clash.log" << "log/clash.log=>victim" << "\"log_path\" has more than one link";
        // The configuration copy's name is a link to the victim.
        QTest::newRow("config file links out") << "" << "config.json" << "log/clash.log" << "config.json->victim" << "\"config_path\" is a symbolic link";
        // The log file exists but belongs to nobody.
        QTest::newRow("log file of another user") << "" << "config.json" << "log/clash.log" << "log/clash.log:nobody" << "\"log_path\" does not belong to the caller";
        // The folder of log_path belongs to nobody.
        QTest::newRow("log folder of another user") << "" << "config.json" << "log/clash.log" << "log:nobody" << "the folder of \"log_path\" does not belong to the caller";
        // work_dir must be absolute.
        QTest::newRow("work_dir relative") << "relative/dir" << "config.json" << "log/clash.log" << "" << "\"work_dir\" must be an absolute path";
        // A work_dir that does not exist cannot be opened.
        QTest::newRow("work_dir missing") << "/nonexistent/corvane" << "config.json" << "log/clash.log" << "" << "cannot open \"work_dir\"";
        // An existing file is not accepted as work_dir.
        QTest::newRow("work_dir a file") << "/etc/hostname" << "config.json" << "log/clash.log" << "" << "\"work_dir\" is not a directory";
        // The test runs as root, so a work_dir owned by nobody is not the caller's.
        QTest::newRow("work_dir of another user") << "" << "config.json" << "log/clash.log" << ".:nobody" << "\"work_dir\" does not belong to the caller";
        // A work_dir that is itself a symbolic link is refused, even though it leads to a folder
        // the caller owns.
        QTest::newRow("work_dir a symbolic link") << "<link>" << "config.json" << "log/clash.log" << "" << "\"work_dir\" is a symbolic link";
        // clang-format on
    }
    // Besides the error, each row checks that nothing outside work_dir changed and that no core
    // started.
    void pathsStayInsideTheWorkDir()
    {
        // Fetches this row's work_dir.
        QFETCH(QString, workDir);
        // Fetches this row's config_path.
        QFETCH(QString, configPath);
        // Fetches this row's log_path.
        QFETCH(QString, logPath);
        // Fetches this row's setup.
        QFETCH(QString, setup);
        // Fetches this row's expected error.
        QFETCH(QString, error);
        // work is the real work_dir, outside holds the victim, and links holds the work_dir link.
        QTemporaryDir work, outside, links;
        // The file that planted links point at; it must keep its content.
        const QString victim = outside.filePath("victim");
        // Its content is checked after the request.
        QVERIFY(writeFile(victim, "untouched"));
        // Used to create the log folder in the rows that need it.
        const QDir dir(work.path());
        // The placeholder becomes a link in a separate folder that points at work.
        if (workDir == "<link>") {
            // The link's path becomes the work_dir sent.
            workDir = links.filePath("work");
            // Created before the request.
            QVERIFY(QFile::link(work.path(), workDir));
        }
        // Each branch plants one trap before the request is sent.
        if (setup == "log->outside") {
            // log becomes a link to the outside folder.
            QVERIFY(QFile::link(outside.path(), work.filePath("log")));
        } else if (setup == "log/clash.log->victim") {
            // The folder is created first so the link can go inside it.
            QVERIFY(dir.mkpath("log"));
            // Points at the victim.
            QVERIFY(QFile::link(victim, work.filePath("log/clash.log")));
        } else if (setup == "log/clash.log=>victim") {
            // The folder is created first.
            QVERIFY(dir.mkpath("log"));
            // ::link makes a hard link, which QFile has no call for.
            QCOMPARE(::link(QFile::encodeName(victim).constData(),
                            QFile::encodeName(work.filePath("log/clash.log")).constData()),
                     0);
        } else if (setup == "config.json->victim") {
            // Points at the victim.
            QVERIFY(QFile::link(victim, work.filePath("config.json")));
        } else if (setup == "log/clash.log:nobody") {
            // The folder stays root's.
            QVERIFY(dir.mkpath("log"));
            // An empty file, then handed to nobody.
            QVERIFY(writeFile(work.filePath("log/clash.log"), ""));
            // Both the user and group become 65534.
            QCOMPARE(::chown(QFile::encodeName(work.filePath("log/clash.log")).constData(), kNobody, kNobody), 0);
        } else if (setup == "log:nobody") {
            // The folder is created by root.
            QVERIFY(dir.mkpath("log"));
            // Then handed to nobody.
            QCOMPARE(::chown(QFile::encodeName(work.filePath("log")).constData(), kNobody, kNobody), 0);
        } else if (setup == ".:nobody") {
            // Given to nobody, while the caller stays root.
            QCOMPARE(::chown(QFile::encodeName(work.path()).constData(), kNobody, kNobody), 0);
        }
        // An empty row value means the test's own folder.
        QJsonObject body = startRequest(workDir.isEmpty() ? work.path() : workDir, coreConfig(CorePorts()));
        // Overrides the defaults from startRequest.
        body["config_path"] = configPath;
        // Overrides the default log path.
        body["log_path"] = logPath;
        // Sent as root.
        const auto answer = request(m_daemon.socketPath(), body, 35000);
        // Every row gets an answer.
        QVERIFY(answer);
        // Every row is refused.
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        // The error contains the row's text.
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        // Nothing was written through any planted link.
        QCOMPARE(readFile(victim), QByteArray("untouched"));
        // The outside folder still holds only the victim, so nothing was created there either.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
        // The absolute-path row must not have produced this file.
        QVERIFY(!QFile::exists("/tmp/config.json"));
        // A refused start runs no core.
        QVERIFY(!coreRunning());
        // The daemon keeps answering after the refusal.
        QVERIFY(m_daemon.serving());
    }

    // A hard link planted at config_path is replaced, never written through.
    void configCopyReplacesAPlantedHardLink()
    {
        // work gets the start; outside holds the victim.
        QTemporaryDir work, outside;
        // The file the hard link shares.
        const QString victim = outside.filePath("victim");
        // Its content must not change.
        QVERIFY(writeFile(victim, "untouched"));
        // config.json and the victim now share one file, so writing into config.json in place
        // would change the victim.
        QCOMPARE(
            ::link(QFile::encodeName(victim).constData(), QFile::encodeName(work.filePath("config.json")).constData()),
            0);
        // A working configuration, so the start goes through.
        const QString config = coreConfig(CorePorts());
        // Sent as root.
        const auto answer = request(m_daemon.socketPath(), startRequest(work.path(), config), 35000);
        // The start gets an answer.
        QVERIFY(answer);
        // Unlike log_path, a hard link at config_path does not refuse the start.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        // The victim kept its content.
        QCOMPARE(readFile(victim), QByteArray("untouched"));
        // config.json now holds the new copy while the victim is unchanged, so the name points at
        // a new file.
        QCOMPARE(readFile(work.filePath("config.json")), redacted(config));
        // The new file is private.
        QCOMPARE(fileInfo(work.filePath("config.json")).mode, mode_t(0600));
    }

    // An allowed caller that is not root gets its files created as its own.
    void filesBelongToTheCaller_data()
    {
        // Whether work_dir is handed to nobody before the request.
        QTest::addColumn<bool>("workDirIsCallers");
        // work_dir belongs to nobody, the caller.
        QTest::newRow("caller's folder") << true;
        // work_dir stays root's.
        QTest::newRow("root's folder") << false;
    }
    // The request is sent from a child process running as nobody.
    void filesBelongToTheCaller()
    {
        // Fetches the row.
        QFETCH(bool, workDirIsCallers);
        // The folder the start will use.
        QTemporaryDir work;
        // Its path, encoded for the system calls below.
        const QByteArray workPath = QFile::encodeName(work.path());
        ::chmod(workPath.constData(), 0755);
        // Only the first row hands the folder to nobody.
        if (workDirIsCallers)
            QCOMPARE(::chown(workPath.constData(), kNobody, kNobody), 0);
        // Ports for this core.
        const CorePorts ports;
        // The same start request that root would send.
        const QJsonObject body = startRequest(work.path(), coreConfig(ports));
        // Runs as uid and gid 65534 with no supplementary groups, so the helper sees nobody as the
        // caller.
        const auto answer = exchangeAs(kNobody, kNobody, {}, m_daemon.socketPath(),
                                       QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n");
        // The child got an answer.
        QVERIFY(answer);
        // Only the caller's own folder is accepted.
        QCOMPARE(answer->value("ok").toBool(), workDirIsCallers);
        // In root's folder the start is refused.
        if (!workDirIsCallers) {
            // The exact refusal message.
            QCOMPARE(answer->value("error").toString(), QString("\"work_dir\" does not belong to the caller"));
            // Nothing was written into root's folder.
            QVERIFY(!QFile::exists(work.filePath("config.json")));
            // Nothing else to check for this row.
            return;
        }
        // The core serves.
        QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));
        // The log folder that the helper created belongs to the caller too, not only the files.
        for (const QString name : {"config.json", "log", "log/clash.log"})
            QCOMPARE(fileInfo(work.filePath(name)).uid, kNobody);
        // The copy is private.
        QCOMPARE(fileInfo(work.filePath("config.json")).mode, mode_t(0600));
        // The log is private.
        QCOMPARE(fileInfo(work.filePath("log/clash.log")).mode, mode_t(0600));
        // The caller may stop what it started.
        const auto stopped = exchangeAs(kNobody, kNobody, {}, m_daemon.socketPath(),
                                        R"({"id":"s","action":"stop"})"
                                        "\n");
        // The stop gets an answer.
        QVERIFY(stopped);
        // The caller may stop its own core.
        QCOMPARE(stopped->value("ok"), QJsonValue(true));
        // The controller closed, so the core really ended.
        QCOMPARE(versionStatus(ports.controller), 0);
    }

    // A core that never reads its configuration keeps a large start waiting,
    // which makes the one-core rules observable: a newer start supersedes the
    // waiting one, and a stop ends both the wait and the core.
    void waitingStartsAreAnsweredWhenReplacedOrStopped()
    {
        // bin holds the stalling script; work is the start's folder.
        QTemporaryDir bin, work;
        const QString stalling = bin.filePath("stalling-core");
        // The script never reads its standard input, so the configuration can never be handed
        // over.
        QVERIFY(writeFile(stalling, "#!/bin/sh\nexec sleep 300\n"));
        // Owner-only permissions; a core that group or others could change is refused, as
        // untrustedCoreIsRefused shows.
        QVERIFY(QFile::setPermissions(stalling, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Its own daemon, started with the stalling script as its core.
        HelperDaemon daemon;
        // No extra options.
        QVERIFY(daemon.start({}, stalling));

        // Far more than a pipe holds, so the hand-over cannot complete.
        const QString config = "{\"pad\":\"" + QString(1024 * 1024, 'x') + "\"}";
        // The padded text goes in as the configuration.
        QJsonObject body = startRequest(work.path(), config);
        // With no core_path, the daemon runs the stalling script it was started with.
        body.remove("core_path");
        // One line, sent twice below.
        const QByteArray line = QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n";
        // The socket's path for both clients.
        const QByteArray path = daemon.socketPath().toLocal8Bit();
        // Both connections are opened before either request is sent.
        RawClient first(path.constData()), second(path.constData());
        // The first start.
        QVERIFY(first.send(line.constData(), static_cast<size_t>(line.size())));
        // Waits until the first core runs, so the second start has a core to replace.
        QVERIFY(waitUntil([&] { return daemon.log().contains("core started"); }));
        // The second start.
        QVERIFY(second.send(line.constData(), static_cast<size_t>(line.size())));

        // The first start is answered only now that it has been replaced.
        auto answer = first.readAnswer();
        // The first client got an answer.
        QVERIFY(answer);
        // The replaced start failed.
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        // It says why.
        QCOMPARE(answer->value("error").toString(), QString("superseded by a newer start"));
        // The second start launched a second stalling core.
        QVERIFY(waitUntil([&] { return daemon.log().count("core started") == 2; }));
        // The second start is still waiting for its hand-over, so no answer is queued yet.
        QVERIFY(!second.readable());

        // Sent as root on a third connection.
        const auto stopped = request(daemon.socketPath(), {{"id", "stop"}, {"action", "stop"}});
        // The stop gets an answer.
        QVERIFY(stopped);
        // The stop succeeds.
        QCOMPARE(stopped->value("ok"), QJsonValue(true));
        // The stop ended the second start's wait.
        answer = second.readAnswer();
        // The waiting start got its answer.
        QVERIFY(answer);
        // The reason names the stop.
        QCOMPARE(answer->value("error").toString(), QString("stopped before the core came up"));
        // The state after the stop.
        const auto ping = daemon.ping();
        // The ping gets an answer.
        QVERIFY(ping);
        // No core is left running.
        QCOMPARE(ping->value("data").toObject().value("running"), QJsonValue(false));
        // Both cores were stopped; neither took the configuration.
        QCOMPARE(daemon.log().count("stopped with signal 15"), 2);
    }

    // The copy on disk never holds a proxy credential in the clear, while the
    // core, which got the real text, gets through a node that demands it.
    void configCopyIsRedacted_data()
    {
        // "clash" or "sing-box", which picks the configuration's form.
        QTest::addColumn<QString>("dialect");
        // clang-format off
        QTest::newRow("Clash style") << "clash";
        // The sing-box form.
        QTest::newRow("sing-box style") << "sing-box";
        // clang-format on
    }
    // An authenticating SOCKS node is started first, then a core that goes through it, so only the
    // real password lets the connection through.
    void configCopyIsRedacted()
    {
        // Fetches the dialect.
        QFETCH(QString, dialect);
        // The password the node demands and the core's configuration carries.
        const QString password = QStringLiteral("S3CRET-PASS");
        // Ports for the node's SOCKS listener and its controller.
        const quint16 nodePort = freePort(), nodeController = freePort();
        // A separate core, not run through the helper, serves as the node.
        QProcess node;
        // Started straight from kCore as the test's own child.
        node.start(kCore, {});
        // The node process started.
        QVERIFY(node.waitForStarted(kAnswerDeadlineMs));
        // Written to its standard input: a SOCKS listener that accepts only user corv with this
        // password.
        node.write(QJsonDocument(QJsonObject{{"socks-port", nodePort},
                                             {"external-controller", QString("127.0.0.1:%1").arg(nodeController)},
                                             {"authentication", QJsonArray{"corv:" + password}},
                                             {"rules", QJsonArray{"MATCH,DIRECT"}}})
                       .toJson(QJsonDocument::Compact));
        // Closing the write channel ends the input, so the node can read its whole configuration.
        node.closeWriteChannel();
        // The node serves.
        QVERIFY(waitUntil([&] { return versionStatus(nodeController) == 200; }));

        // Ports for the core started through the helper.
        const CorePorts ports;
        // The controller address as both forms write it.
        const QString controller = QString("127.0.0.1:%1").arg(ports.controller);
        // One object serves both dialects, carrying name and tag; the type and the port key
        // differ.
        const QJsonObject proxy{{"name", "node"},
                                {"tag", "node"},
                                {"type", dialect == "clash" ? "socks5" : "socks"},
                                {"server", "127.0.0.1"},
                                {dialect == "clash" ? "port" : "server_port", nodePort},
                                {"username", "corv"},
                                {"password", password}};
        // The proxy sits under proxies for Clash and under outbounds for sing-box, and every
        // connection is routed to it.
        const QJsonObject config =
            dialect == "clash"
                ? QJsonObject{{"mixed-port", ports.mixed},
                              {"external-controller", controller},
                              {"secret", kSecret},
                              {"proxies", QJsonArray{proxy}},
                              {"rules", QJsonArray{"MATCH,node"}}}
                : QJsonObject{{"inbounds", QJsonArray{QJsonObject{{"type", "mixed"}, {"listen_port", ports.mixed}}}},
                              {"outbounds", QJsonArray{proxy}},
                              {"route", QJsonObject{{"final", "node"}}},
                              {"experimental",
                               QJsonObject{{"clash_api",
                                            QJsonObject{{"external_controller", controller}, {"secret", kSecret}}}}}};
        // This exact compact text is sent, and the copy is compared against it with the
        // credentials replaced.
        const QByteArray text = QJsonDocument(config).toJson(QJsonDocument::Compact);
        // The start's folder.
        QTemporaryDir work;
        // Sent as root.
        const auto answer = request(m_daemon.socketPath(), startRequest(work.path(), QString::fromUtf8(text)), 35000);
        // The start gets an answer.
        QVERIFY(answer);
        // The start succeeds.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));

        // The client's form: the same compact text with each credential replaced.
        QCOMPARE(readFile(work.filePath("config.json")), redacted(QString::fromUtf8(text), password));
        // The core serves.
        QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));
        // An origin for the SOCKS connection to reach.
        coretest::OriginServer origin;
        // The client socket.
        QTcpSocket socks;
        // The tunnel goes through the node, which demands the password, so success shows the core
        // got the unredacted text.
        QCOMPARE(coretest::socks5Connect(socks, ports.mixed, "127.0.0.1", origin.port()), 0);
        // The node is ended here, since the test started it.
        node.terminate();
        // It ended within the deadline.
        QVERIFY(node.waitForFinished(kAnswerDeadlineMs));
    }

    // A core that someone besides root could change is not run: the daemon
    // answers with the reason, and logs it.
    void untrustedCoreIsRefused_data()
    {
        // What is changed about the copied core or its folder before the daemon starts.
        QTest::addColumn<QString>("setup");
        // The reason the ping must report.
        QTest::addColumn<QString>("error"); // empty: the core is accepted
        // clang-format off
        QTest::newRow("core of another user") << "core:nobody" << "belongs to uid 65534, not to root";
        // The core is writable by its group.
        QTest::newRow("core writable by group") << "core:g+w" << "is writable by group or others";
        // The core is writable by others.
        QTest::newRow("core writable by others") << "core:o+w" << "is writable by group or others";
        // The folder holding the core belongs to nobody.
        QTest::newRow("folder of another user") << "bin:nobody" << "the folder";
        // addMode adds both group and other write here, and either is enough to be refused.
        QTest::newRow("folder writable by others") << "bin:o+w" << "is writable by group or others";
        // A sticky folder still lets others add files, but not replace root's files, so the core
        // is accepted.
        QTest::newRow("folder writable by others, with the sticky bit") << "bin:o+w+t" << "";
        // The link itself lives in a root-owned folder, but the core it leads to is in nobody's
        // folder, and that is what is judged.
        QTest::newRow("trusted link to a core in a folder of another user") << "link" << "belongs to uid 65534";
        // clang-format on
    }
    // Each row gets its own daemon running a copy of the core, changed as the row says.
    void untrustedCoreIsRefused()
    {
        // Fetches the setup.
        QFETCH(QString, setup);
        // Fetches the expected error.
        QFETCH(QString, error);
        // install holds the copy; links holds the link row's link; work gets the start.
        QTemporaryDir install, links, work;
        // The folder the copy goes in.
        const QString bin = install.filePath("bin");
        // Created by root.
        QVERIFY(QDir().mkpath(bin));
        // The core's path, which the link row replaces.
        QString core = bin + "/clash-rs";
        // A root-owned copy, which is accepted as it stands.
        QVERIFY(QFile::copy(kCore, core));
        // Each branch changes one thing about the copy or its folder.
        if (setup == "core:nobody")
            QVERIFY(chownPath(core, kNobody));
        else if (setup == "core:g+w")
            QVERIFY(addMode(core, S_IWGRP));
        else if (setup == "core:o+w")
            QVERIFY(addMode(core, S_IWOTH));
        else if (setup == "bin:nobody")
            QVERIFY(chownPath(bin, kNobody));
        else if (setup == "bin:o+w")
            QVERIFY(addMode(bin, S_IWGRP | S_IWOTH));
        else if (setup == "bin:o+w+t")
            QVERIFY(addMode(bin, S_IWGRP | S_IWOTH | S_ISVTX));
        else if (setup == "link") {
            // The copy's folder is handed to nobody.
            QVERIFY(chownPath(bin, kNobody));
            // The link goes in a root-owned folder.
            QVERIFY(QFile::link(core, links.filePath("clash-rs")));
            // The daemon is given the link.
            core = links.filePath("clash-rs");
        }
        // A daemon of its own, so the shared one keeps its good core.
        HelperDaemon daemon;
        // The daemon starts even with a refused core and reports the refusal on requests.
        QVERIFY(daemon.start({}, core));
        // The ping shows the verdict.
        const auto ping = daemon.ping();
        // The ping gets an answer.
        QVERIFY(ping);
        // A refused core turns even a ping into a failure that carries the reason.
        QCOMPARE(ping->value("ok").toBool(), error.isEmpty());
        // The sticky row ends here.
        if (error.isEmpty())
            return;
        // The reason contains the row's text.
        QVERIFY2(ping->value("error").toString().contains(error), qPrintable(ping->value("error").toString()));
        // A start after the ping.
        const auto start = request(daemon.socketPath(), startRequest(work.path(), coreConfig(CorePorts())), 35000);
        // The start gets an answer.
        QVERIFY(start);
        // The start is refused.
        QCOMPARE(start->value("ok"), QJsonValue(false));
        // A start is refused with the same reason that the ping gave.
        QCOMPARE(start->value("error"), ping->value("error"));
        // No copy was written.
        QVERIFY(!QFile::exists(work.filePath("config.json")));
        // The test runs as root, hence uid 0 in the log line.
        QVERIFY(daemon.log().contains("start refused for uid 0: " + ping->value("error").toString().toUtf8()));
    }

    // The core reads rule-set files as root: only files the caller could read
    // itself, inside its working directory, are let through, and a refusal
    // never quotes what such a file holds.
    void ruleSetsStayInsideTheWorkDir_data()
    {
        // Paths are relative to work_dir unless they start with a placeholder; a "provider:"
        // prefix puts the path in a Clash rule provider instead.
        QTest::addColumn<QString>("path"); // "<work>" and "<outside>" stand for the folders
        // Same notation as pathsStayInsideTheWorkDir, plus ":65MiB" for a file grown past the size
        // limit.
        QTest::addColumn<QString>("setup");
        // An empty value means the start succeeds.
        QTest::addColumn<QString>("error"); // empty: the start succeeds
        // clang-format off
        QTest::newRow("relative, inside") << "sets/sites.srs" << "" << "";
        // An absolute path into work_dir is accepted.
        QTest::newRow("absolute, inside") << "<work>/sets/sites.srs" << "" << "";
        // An absolute path outside work_dir is refused.
        QTest::newRow("root-only file elsewhere") << "<outside>/secret.srs" << "" << "must lie inside \"work_dir\"";
        // Leaving work_dir through ".." is refused.
        QTest::newRow("leaves with ..") << "sets/../../secret.srs" << "" << "must not leave \"work_dir\"";
        // The rule-set file is a link to the secret.
        QTest::newRow("link to a file elsewhere") << "sets/sites.srs" << "sets/sites.srs->secret" << "is a symbolic link";
        // The sets folder is a link to the outside folder.
        QTest::newRow("folder links elsewhere") << "sets/secret.srs" << "sets->outside" << "leads through a symbolic link";
        // A hard link to nobody's file.
        QTest::newRow("hard link to another's file") << "sets/sites.srs" << "sets/sites.srs=>secret" << "has more than one link";
        // A rule-set file owned by nobody.
        QTest::newRow("file of another user") << "sets/sites.srs" << "sets/sites.srs:nobody" << "does not belong to the caller";
        // A rule-set file that does not exist.
        QTest::newRow("missing") << "sets/none.srs" << "" << "cannot open";
        // The file is grown to 65 × 1024 × 1024 = 68,157,440 bytes, past the 64 MiB limit.
        QTest::newRow("too large to copy") << "sets/sites.srs" << "sets/sites.srs:65MiB" << "hold more than 64 MiB";
        // The error names the Clash member path of the rule provider.
        QTest::newRow("Clash rule provider elsewhere") << "provider:<outside>/secret.srs" << "" << "\"rule-providers.sites.path\" must lie inside";
        // clang-format on
    }
    // The rule-set path is checked before the core is started; every error is also checked for not
    // quoting the secret file.
    void ruleSetsStayInsideTheWorkDir()
    {
        // Fetches the path.
        QFETCH(QString, path);
        // Fetches the setup.
        QFETCH(QString, setup);
        // Fetches the expected error.
        QFETCH(QString, error);
        // work is the start's folder; outside holds the secret.
        QTemporaryDir work, outside;
        // The same content as kBrokenRuleSet; its marker must never show up in an error.
        const QByteArray secretContent = R"({"version":1,"rules":[{"ip_cidr":["topsecret-7f3a"]}]})";
        // The secret file's path.
        const QString secret = outside.filePath("secret.srs");
        // Written by root.
        QVERIFY(writeFile(secret, secretContent));
        // Owner-read only.
        QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner));
        // Then handed to nobody.
        QVERIFY(chownPath(secret, kNobody)); // neither the caller's nor readable by it
        // The rule-set folder.
        QVERIFY(QDir(work.path()).mkpath("sets"));
        // The default rule-set file's path.
        const QString sites = work.filePath("sets/sites.srs");
        // Each branch but the last plants a link where the rule-set file would be.
        if (setup == "sets->outside") {
            // The folder is removed so a link can take its name.
            QVERIFY(QDir(work.path()).rmdir("sets"));
            // Then replaced by a link to outside.
            QVERIFY(QFile::link(outside.path(), work.filePath("sets")));
        } else if (setup == "sets/sites.srs->secret") {
            // The file's name becomes a link to the secret.
            QVERIFY(QFile::link(secret, sites));
        } else if (setup == "sets/sites.srs=>secret") {
            // A hard link to the secret.
            QCOMPARE(::link(QFile::encodeName(secret).constData(), QFile::encodeName(sites).constData()), 0);
        } else {
            // Every other row gets a valid rule-set file, which the two last setups then change.
            QVERIFY(writeFile(sites, R"({"version":1,"rules":[{"domain_suffix":["node.test"]}]})"));
            // The file of another user.
            if (setup == "sets/sites.srs:nobody")
                QVERIFY(chownPath(sites, kNobody));
            else if (setup == "sets/sites.srs:65MiB")
                QVERIFY(QFile::resize(sites, 65 * 1024 * 1024));
        }
        // Rule-provider rows are marked by their prefix.
        const bool provider = path.startsWith("provider:");
        // "provider:" is 9 characters. The placeholders become absolute paths into the two
        // temporary folders.
        path = path.mid(provider ? 9 : 0).replace("<work>", work.path()).replace("<outside>", outside.path());

        // Ports for this core.
        const CorePorts ports;
        // The sing-box form with the row's path.
        QString config = ruleSetConfig(ports, path);
        // Provider rows use the Clash form instead.
        if (provider) {
            // Starts from coreConfig's text.
            QJsonObject clash = QJsonDocument::fromJson(coreConfig(ports).toUtf8()).object();
            // A file rule provider named "sites", so the error names rule-providers.sites.path.
            clash["rule-providers"] =
                QJsonObject{{"sites", QJsonObject{{"type", "file"}, {"behavior", "domain"}, {"path", path}}}};
            // Replaces the sing-box text.
            config = QString::fromUtf8(QJsonDocument(clash).toJson(QJsonDocument::Compact));
        }
        // Sent as root.
        const auto answer = request(m_daemon.socketPath(), startRequest(work.path(), config), 35000);
        // Every row gets an answer.
        QVERIFY(answer);
        // Empty when the start succeeded.
        const QString text = answer->value("error").toString();
        // Checked before ok, so it applies to accepted and refused rows alike.
        QVERIFY2(!text.contains("topsecret"), qPrintable(text));
        // ok matches the row's expectation.
        QCOMPARE(answer->value("ok").toBool(), error.isEmpty());
        // Accepted rows only need the core to serve.
        if (error.isEmpty()) {
            // Waits until the core serves.
            QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));
            // Nothing else to check for this row.
            return;
        }
        // The error contains the row's text.
        QVERIFY2(text.contains(error), qPrintable(text));
        // No core is left running.
        QVERIFY(!coreRunning());
        // Rule sets are checked before the configuration copy is written.
        QVERIFY(!QFile::exists(work.filePath("config.json")));
        // Copies made before the refusal go with the core's folder.
        QVERIFY(m_daemon.coreFolders().isEmpty());
    }

    // The installation's own rule-set folder may be named too; a link in it
    // that leads out of it may not.
    void installedRuleSetFolder()
    {
        // install stands in for the installed rule-set folder; elsewhere holds the file that the
        // link points at.
        QTemporaryDir install, work, elsewhere;
        // A real file in the installed folder.
        QVERIFY(writeFile(install.filePath("sites.srs"), R"({"version":1,"rules":[{"domain":["a.test"]}]})"));
        // A real file outside it.
        QVERIFY(writeFile(elsewhere.filePath("other.srs"), R"({"version":1,"rules":[{"domain":["b.test"]}]})"));
        // A link in the installed folder that leads out.
        QVERIFY(QFile::link(elsewhere.filePath("other.srs"), install.filePath("other.srs")));
        // A daemon of its own, so the option can be given.
        HelperDaemon daemon;
        // --rule-sets names the folder that is trusted besides work_dir.
        QVERIFY(daemon.start({"--rule-sets", install.path()}));
        // Both names are tried in turn against the same daemon; neither lies in work_dir.
        for (const QString name : {"sites.srs", "other.srs"}) {
            // The absolute path into the installed folder.
            const auto answer =
                request(daemon.socketPath(),
                        startRequest(work.path(), ruleSetConfig(CorePorts(), install.filePath(name))), 35000);
            // Each try gets an answer.
            QVERIFY(answer);
            // The plain file is accepted.
            if (name == "sites.srs") {
                // The file's start succeeds.
                QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
            } else {
                // The link is refused.
                QCOMPARE(answer->value("ok"), QJsonValue(false));
                // It is refused because it leads out of the installed folder.
                QVERIFY2(answer->value("error").toString().contains("leads out of the installed rule-set folder"),
                         qPrintable(answer->value("error").toString()));
            }
        }
    }

    // Through the helper a caller gets no listener it could not open itself.
    void privilegedPortsAreRefused_data()
    {
        // Each member replaces the same top-level member of coreConfig, or is added if absent;
        // nested objects are not merged.
        QTest::addColumn<QJsonObject>("members"); // added to (or replacing) a working configuration
        // An empty value means the start succeeds.
        QTest::addColumn<QString>("error");       // empty: the start succeeds
        // Any port below 1024 is refused; these rows use 53 to 1023.
        QTest::newRow("mixed-port 81") << QJsonObject{{"mixed-port", 81}} << "\"mixed-port\" asks for port 81";
        // A port given as text is still read as a port.
        QTest::newRow("port as text") << QJsonObject{{"port", "80"}} << "\"port\" asks for port 80";
        // 1023 is the highest port that is refused.
        QTest::newRow("socks-port 1023") << QJsonObject{{"socks-port", 1023}} << "\"socks-port\" asks for port 1023";
        // A host:port controller address.
        QTest::newRow("controller 82") << QJsonObject{{"external-controller", "127.0.0.1:82"}}
                                       << "\"external-controller\" asks for port 82";
        // A URL form still gives its port.
        QTest::newRow("controller URL") << QJsonObject{{"external-controller", "http://127.0.0.1:443/"}}
                                        << "asks for port 443";
        // The underscore spelling is checked too, even in a Clash configuration, and an IPv6
        // address in brackets is parsed.
        QTest::newRow("controller, other key")
            << QJsonObject{{"external_controller", "[::1]:99"}} << "asks for port 99";
        // Listeners nested inside objects are checked.
        QTest::newRow("DNS listener") << QJsonObject{{"dns", QJsonObject{{"listen", "0.0.0.0:53"}}}}
                                      << "\"dns.listen\" asks for port 53";
        // The sing-box inbound list.
        QTest::newRow("sing-box inbound")
            << QJsonObject{{"inbounds", QJsonArray{QJsonObject{{"type", "mixed"}, {"listen_port", 81}}}}}
            << "\"inbounds[0].listen_port\" asks for port 81";
        // The sing-box controller.
        QTest::newRow("sing-box controller")
            << QJsonObject{{"experimental",
                            QJsonObject{{"clash_api", QJsonObject{{"external_controller", "127.0.0.1:82"}}}}}}
            << "\"experimental.clash_api.external_controller\" asks for port 82";
        // Text that is not a number is refused with its own message.
        QTest::newRow("port not a number")
            << QJsonObject{{"mixed-port", "eighty"}} << "\"mixed-port\" is not a port number";
        // Port 0 switches the listener off and is accepted.
        QTest::newRow("listener switched off") << QJsonObject{{"socks-port", 0}} << "";
    }
    // Runs as root, yet the ports are refused anyway.
    void privilegedPortsAreRefused()
    {
        // Fetches the members.
        QFETCH(QJsonObject, members);
        // Fetches the expected error.
        QFETCH(QString, error);
        // Ports for this core.
        const CorePorts ports;
        // Parsed back from coreConfig's text so members can be replaced.
        QJsonObject config = QJsonDocument::fromJson(coreConfig(ports).toUtf8()).object();
        // A plain assignment, so a row's "inbounds" or "experimental" is added beside the Clash
        // members.
        for (auto it = members.begin(); it != members.end(); ++it)
            config[it.key()] = it.value();
        // The start's folder.
        QTemporaryDir work;
        // Sent as root.
        const auto answer =
            request(m_daemon.socketPath(),
                    startRequest(work.path(), QJsonDocument(config).toJson(QJsonDocument::Compact)), 35000);
        // Every row gets an answer.
        QVERIFY(answer);
        // ok matches the row's expectation.
        QCOMPARE(answer->value("ok").toBool(), error.isEmpty());
        // Accepted rows end here.
        if (error.isEmpty())
            return;
        // The error contains the row's text.
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        // No core is left running.
        QVERIFY(!coreRunning());
        // Ports are checked before the copy is written.
        QVERIFY(!QFile::exists(work.filePath("config.json")));
    }

    // The core reads copies of what the helper checked, made from the very
    // descriptors it checked: a name swapped after the check (here while a
    // previous core that ignores SIGTERM holds the new one back for 1.5 s)
    // leads the core nowhere else. The swapped-in file is one the core
    // refuses, so a core that read it would fail to start.
    void ruleSetSwappedAfterTheCheck_data()
    {
        // Which name is swapped after the helper's check.
        QTest::addColumn<QString>("swap");
        // A symbolic link takes the rule-set file's name.
        QTest::newRow("file replaced by a link to another file") << "symlink";
        // A hard link takes its name.
        QTest::newRow("file replaced by a hard link to another file") << "hardlink";
        // A link takes work_dir's own name.
        QTest::newRow("work_dir replaced by a link to another folder") << "workdir";
    }
    // The first core ignores SIGTERM, which holds the second start after its checks. That gap is
    // when the swap happens.
    void ruleSetSwappedAfterTheCheck()
    {
        // Fetches the swap.
        QFETCH(QString, swap);
        // base holds work, so work's own name can be swapped; outside holds the broken rule set.
        QTemporaryDir base, outside;
        // work_dir is a folder inside base.
        const QString work = base.filePath("work");
        // Created with its sets folder.
        QVERIFY(QDir().mkpath(work + "/sets"));
        // The rule-set file the second start names.
        const QString sites = work + "/sets/sites.srs";
        // A rule set the core accepts.
        QVERIFY(writeFile(sites, kGoodRuleSet));
        // The same layout outside, so a swapped work_dir would still lead to sets/sites.srs.
        QVERIFY(QDir().mkpath(outside.filePath("sets")));
        // The file the swaps lead to.
        const QString other = outside.filePath("sets/sites.srs");
        // A rule set the core refuses.
        QVERIFY(writeFile(other, kBrokenRuleSet));
        // Owner-read only.
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner));

        // Separate ports for the first and second core.
        const CorePorts first, second;
        // The first core, which ignores SIGTERM.
        auto answer =
            request(m_daemon.socketPath(), startRequest(work, coreConfig(first, {{"ignore-shutdown", true}})), 35000);
        // The first start gets an answer.
        QVERIFY(answer);
        // The first start succeeds.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        // The first core's pid.
        const qint64 firstPid = answer->value("data").toObject().value("pid").toInteger();

        // The count before the second start, so the wait below notices only a new log line.
        const qsizetype stopping = m_daemon.log().count("stopping the running core");
        // The second start, naming the rule set by a relative path.
        const QByteArray line =
            QJsonDocument(startRequest(work, ruleSetConfig(second, "sets/sites.srs"))).toJson(QJsonDocument::Compact) +
            "\n";
        // A raw client, so the request can be sent now and the answer read later.
        RawClient client(m_daemon.socketPath().toLocal8Bit().constData());
        // Sent, but not answered until the first core is gone.
        QVERIFY(client.send(line.constData(), static_cast<size_t>(line.size())));
        // Checked, and waiting for the first core to go.
        QVERIFY(waitUntil([&] { return m_daemon.log().count("stopping the running core") > stopping; }, 20000));
        // Each swap replaces a name in one rename; a rename over an existing name is atomic on
        // POSIX.
        if (swap == "symlink") {
            // A link to the broken file under a spare name.
            QVERIFY(QFile::link(other, work + "/sets/.swap"));
            // Then moved over the checked file's name.
            QCOMPARE(::rename(QFile::encodeName(work + "/sets/.swap").constData(), QFile::encodeName(sites).constData()),
                     0);
        } else if (swap == "hardlink") {
            // A hard link to the broken file under a spare name.
            QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(work + "/sets/.swap").constData()),
                     0);
            // Then moved over the checked file's name.
            QCOMPARE(::rename(QFile::encodeName(work + "/sets/.swap").constData(), QFile::encodeName(sites).constData()),
                     0);
        } else {
            // The checked folder is moved aside, and a link to outside takes its name.
            QCOMPARE(::rename(QFile::encodeName(work).constData(), QFile::encodeName(work + ".checked").constData()), 0);
            // The link leads to outside, which has the same layout.
            QVERIFY(QFile::link(outside.path(), work));
        }

        // Read only after the swap, with the same 35 s allowance as request().
        answer = client.readAnswer(35000);
        // The second start gets an answer.
        QVERIFY(answer);
        // The start succeeds, so the core did not read the broken file through the swapped name.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        // The first core was ended.
        QVERIFY(processGone(firstPid));
        // The second core serves.
        QVERIFY(waitUntil([&] { return versionStatus(second.controller) == 200; }, 20000));

        // The core works in root's own folder, not in the caller's.
        const qint64 pid = answer->value("data").toObject().value("pid").toInteger();
        // The /proc entry shows the core's current directory.
        const QString cwd = QFileInfo(QString("/proc/%1/cwd").arg(pid)).symLinkTarget();
        // canonicalFilePath resolves any link in the temporary path, since the cwd link target is
        // resolved too.
        QVERIFY2(cwd.startsWith(QFileInfo(m_daemon.stateDir()).canonicalFilePath() + "/core-"), qPrintable(cwd));
        // Mode 0700: private to its owner.
        QCOMPARE(fileInfo(cwd).mode, mode_t(0700));
        // Owned by root.
        QCOMPARE(fileInfo(cwd).uid, uid_t(0));

        // Its folder, with the copies, goes with it.
        const auto stopped = stop();
        // The stop succeeds.
        QVERIFY(stopped && stopped->value("ok").toBool());
        // Removal may come after the answer, so it is polled for up to 20 s.
        QVERIFY(waitUntil([&] { return m_daemon.coreFolders().isEmpty(); }, 20000));
    }

    // Only the file and listener members the helper knows and checks reach
    // the root core; any other is refused, by name, before anything is
    // written.
    void fileAndListenerMembersAreRefused_data()
    {
        // "clash" uses coreConfig as the base; anything else uses singBoxConfig.
        QTest::addColumn<QString>("dialect");
        // Merged with merged(), so nested objects are kept and arrays are replaced.
        QTest::addColumn<QJsonObject>("members"); // merged into a working configuration
        // An empty value means the start succeeds.
        QTest::addColumn<QString>("error");       // empty: the start succeeds
        // The shared tail of every refusal message; the member's JSON path comes before it.
        const QString refused = " names a file or listener that the helper does not let through";
        // A Clash proxy that rows extend with file members.
        const QJsonObject socksProxy{{"name", "node"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", 1}};
        // clang-format off
        QTest::newRow("Clash: external-ui") << "clash" << QJsonObject{{"external-ui", "/etc"}} << "\"external-ui\"" + refused;
        // The Clash web UI download address.
        QTest::newRow("Clash: external-ui-url") << "clash" << QJsonObject{{"external-ui-url", "https://ui.example/ui.zip"}} << "\"external-ui-url\"" + refused;
        // A controller on a Unix socket.
        QTest::newRow("Clash: controller on a Unix socket") << "clash" << QJsonObject{{"external-controller-unix", "/run/x.sock"}} << "\"external-controller-unix\"" + refused;
        // A controller on a named pipe.
        QTest::newRow("Clash: controller on a pipe") << "clash" << QJsonObject{{"external-controller-pipe", "\\\\.\\pipe\\x"}} << "\"external-controller-pipe\"" + refused;
        // The Clash listeners list.
        QTest::newRow("Clash: listeners") << "clash" << QJsonObject{{"listeners", QJsonArray{QJsonObject{{"name", "in"}, {"type", "mixed"}, {"port", 20000}}}}} << "\"listeners\"" + refused;
        // The Clash tunnels list.
        QTest::newRow("Clash: tunnels") << "clash" << QJsonObject{{"tunnels", QJsonArray{"tcp,127.0.0.1:20001,1.1.1.1:53,node"}}} << "\"tunnels\"" + refused;
        // An inbound listener given as an object.
        QTest::newRow("Clash: inbound listener as an object") << "clash" << QJsonObject{{"tuic-server", QJsonObject{{"enable", true}, {"listen", "127.0.0.1:20002"}}}} << "\"tuic-server\"" + refused;
        // Another listener port member.
        QTest::newRow("Clash: another listener port") << "clash" << QJsonObject{{"inbound-port", 20003}} << "\"inbound-port\"" + refused;
        // A Clash log file member.
        QTest::newRow("Clash: log-file") << "clash" << QJsonObject{{"log-file", "/etc/cron.d/corvane"}} << "\"log-file\"" + refused;
        // A path inside a provider is named by its full member path.
        QTest::newRow("Clash: proxy provider file") << "clash" << QJsonObject{{"proxy-providers", QJsonObject{{"p", QJsonObject{{"type", "file"}, {"path", "/etc/shadow"}}}}}} << "\"proxy-providers.p.path\"" + refused;
        // A file member inside a proxy in the list.
        QTest::newRow("Clash: proxy certificate file") << "clash" << QJsonObject{{"proxies", QJsonArray{merged(socksProxy, {{"ca", "/etc/ssl/private/key.pem"}})}}} << "\"proxies[0].ca\"" + refused;
        // A camel-case name that is not on the list of known members is refused too.
        QTest::newRow("Clash: camel-case file member") << "clash" << QJsonObject{{"geoipDatabaseFile", "/etc/shadow"}} << "\"geoipDatabaseFile\"" + refused;
        // The sing-box log output member.
        QTest::newRow("sing-box: log.output") << "sing-box" << QJsonObject{{"log", QJsonObject{{"level", "info"}, {"output", "/etc/cron.d/corvane"}}}} << "\"log.output\"" + refused;
        // The sing-box cache file path.
        QTest::newRow("sing-box: cache_file.path") << "sing-box" << QJsonObject{{"experimental", QJsonObject{{"cache_file", QJsonObject{{"enabled", true}, {"path", "/root/cache.db"}}}}}} << "\"experimental.cache_file.path\"" + refused;
        // The controller's web UI folder.
        QTest::newRow("sing-box: controller's external_ui") << "sing-box" << QJsonObject{{"experimental", QJsonObject{{"clash_api", QJsonObject{{"external_ui", "/etc"}}}}}} << "\"experimental.clash_api.external_ui\"" + refused;
        // Another API listener.
        QTest::newRow("sing-box: another API listener") << "sing-box" << QJsonObject{{"experimental", QJsonObject{{"v2ray_api", QJsonObject{{"listen", "127.0.0.1:20004"}}}}}} << "\"experimental.v2ray_api.listen\"" + refused;
        // Index 1, since the direct outbound stays at index 0.
        QTest::newRow("sing-box: certificate path") << "sing-box" << QJsonObject{{"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}}, QJsonObject{{"type", "socks"}, {"tag", "s"}, {"server", "127.0.0.1"}, {"server_port", 1}, {"tls", QJsonObject{{"certificate_path", "/etc/ssl/private/key.pem"}}}}}}} << "\"outbounds[1].tls.certificate_path\"" + refused;
        // A listen member must be an IP address, so a socket path gets its own message.
        QTest::newRow("sing-box: inbound listening on a path") << "sing-box" << QJsonObject{{"inbounds", QJsonArray{QJsonObject{{"type", "mixed"}, {"listen", "/run/x.sock"}, {"listen_port", 20005}}}}} << "\"inbounds[0].listen\" must be an IP address";
        // The sing-box geoip database path.
        QTest::newRow("sing-box: geoip database") << "sing-box" << QJsonObject{{"route", QJsonObject{{"geoip", QJsonObject{{"path", "/etc/shadow"}}}}}} << "\"route.geoip.path\"" + refused;
        // What the client itself sends, and members that name no file.
        QTest::newRow("sing-box: cache file switched off") << "sing-box" << QJsonObject{{"experimental", QJsonObject{{"cache_file", QJsonObject{{"enabled", false}}}}}} << "";
        // A transport path is a URL path, not a file.
        QTest::newRow("sing-box: transport URL path") << "sing-box" << QJsonObject{{"outbounds", QJsonArray{QJsonObject{{"type", "direct"}, {"tag", "direct"}}, QJsonObject{{"type", "socks"}, {"tag", "s"}, {"server", "127.0.0.1"}, {"server_port", 1}, {"transport", QJsonObject{{"type", "ws"}, {"path", "/ws"}}}}}}} << "";
        // The same holds for a Clash ws-opts path.
        QTest::newRow("Clash: websocket path") << "clash" << QJsonObject{{"proxies", QJsonArray{merged(socksProxy, {{"ws-opts", QJsonObject{{"path", "/ws"}}}})}}} << "";
        // An empty external-ui passes, and so does a member that names no file or listener.
        QTest::newRow("Clash: empty external-ui, log level") << "clash" << QJsonObject{{"external-ui", ""}, {"log-level", "info"}} << "";
        // clang-format on
    }
    // Refusals must come before any copy or core folder exists; accepted rows must get a serving
    // core.
    void fileAndListenerMembersAreRefused()
    {
        // Fetches the dialect.
        QFETCH(QString, dialect);
        // Fetches the members.
        QFETCH(QJsonObject, members);
        // Fetches the expected error.
        QFETCH(QString, error);
        // Ports for this core.
        const CorePorts ports;
        // The base configuration for the dialect.
        const QJsonObject base =
            dialect == "clash" ? QJsonDocument::fromJson(coreConfig(ports).toUtf8()).object() : singBoxConfig(ports);
        // The start's folder.
        QTemporaryDir work;
        // The merged configuration as compact text.
        const auto answer =
            request(m_daemon.socketPath(), startRequest(work.path(), compact(merged(base, members))), 35000);
        // Every row gets an answer.
        QVERIFY(answer);
        // ok matches the row's expectation.
        QVERIFY2(answer->value("ok").toBool() == error.isEmpty(), qPrintable(answer->value("error").toString()));
        // Accepted rows only need the core to serve.
        if (error.isEmpty()) {
            // Waits until the core serves.
            QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }, 20000));
            // Nothing else to check for this row.
            return;
        }
        // The error contains the row's text.
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        // No core is left running.
        QVERIFY(!coreRunning());
        // No copy was written.
        QVERIFY(!QFile::exists(work.filePath("config.json")));
        // Not even a core folder was made in the state folder.
        QVERIFY(m_daemon.coreFolders().isEmpty());
    }

    // With two allowed users, the running core is its starter's: the other
    // user can neither replace nor stop it; root may stop it.
    void aRunningCoreBelongsToItsUser()
    {
        // A uid that is used only as a number here.
        constexpr uid_t kOther = 60002;
        // A daemon of its own, allowing both users.
        HelperDaemon daemon;
        // --allow-uid may be repeated, one per allowed user.
        QVERIFY(daemon.start({"--allow-uid", QString::number(kNobody), "--allow-uid", QString::number(kOther)}));
        // Each user's own work_dir.
        QTemporaryDir mine, theirs;
        // mine belongs to nobody.
        QVERIFY(chownPath(mine.path(), kNobody));
        // theirs belongs to the other user.
        QVERIFY(chownPath(theirs.path(), kOther));
        // Turns a request into the single line exchangeAs sends.
        auto line = [](const QJsonObject& body) { return QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n"; };
        // A stop request as a raw line.
        const QByteArray stopLine = R"({"id":"s","action":"stop"})"
                                    "\n";

        // Ports for each user's core.
        const CorePorts first, second;
        // nobody starts a core first.
        auto answer = exchangeAs(kNobody, kNobody, {}, daemon.socketPath(), line(startRequest(mine.path(), coreConfig(first))));
        // The start gets an answer.
        QVERIFY(answer);
        // nobody's start succeeds.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        // nobody's core serves.
        QVERIFY(waitUntil([&] { return versionStatus(first.controller) == 200; }, 20000));

        // The other user cannot replace it, even from its own folder.
        answer = exchangeAs(kOther, kOther, {}, daemon.socketPath(), line(startRequest(theirs.path(), coreConfig(second))));
        // The start gets an answer.
        QVERIFY(answer);
        // The start is refused.
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        // The refusal names the owner's uid.
        QCOMPARE(answer->value("error").toString(),
                 QString("the core is in use by uid 65534; another user cannot start one while it runs"));
        // The refusal happens before anything is written.
        QVERIFY(!QFile::exists(theirs.filePath("config.json")));

        // The other user tries to stop it.
        answer = exchangeAs(kOther, kOther, {}, daemon.socketPath(), stopLine);
        // The stop gets an answer.
        QVERIFY(answer);
        // The stop is refused.
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        // The refusal names the starter's uid.
        QCOMPARE(answer->value("error").toString(),
                 QString("the core was started by uid 65534; another user cannot stop it"));
        // nobody's core is still serving.
        QCOMPARE(versionStatus(first.controller), 200);
        // The refused stop is logged with the uid that asked.
        QVERIFY(daemon.log().contains("stop refused for uid 60002"));

        // Root may end it; then the other user's start goes through.
        answer = request(daemon.socketPath(), {{"id", "root-stop"}, {"action", "stop"}});
        // Root's stop gets an answer.
        QVERIFY(answer);
        // Root's stop succeeds.
        QCOMPARE(answer->value("ok"), QJsonValue(true));
        // nobody's core is gone.
        QCOMPARE(versionStatus(first.controller), 0);
        // Now the other user's start is accepted.
        answer = exchangeAs(kOther, kOther, {}, daemon.socketPath(), line(startRequest(theirs.path(), coreConfig(second))));
        // The start gets an answer.
        QVERIFY(answer);
        // The start succeeds.
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        // The other user's core serves.
        QVERIFY(waitUntil([&] { return versionStatus(second.controller) == 200; }, 20000));
        // The other user stops its own core.
        answer = exchangeAs(kOther, kOther, {}, daemon.socketPath(), stopLine);
        // The stop gets an answer.
        QVERIFY(answer);
        // The stop succeeds.
        QCOMPARE(answer->value("ok"), QJsonValue(true));
    }

    // Any local user may connect, so refusals are counted rather than
    // written one by one, and several rotated files are kept: a flood of
    // refused connections cannot push a logged start out of the log.
    void refusalFloodKeepsTheLoggedStart()
    {
        // No --allow-uid, so every connection from nobody is refused.
        HelperDaemon daemon;
        // Starts the daemon.
        QVERIFY(daemon.start({}));
        // The start's folder.
        QTemporaryDir work;
        // A start as root, to put one line in the log.
        const auto answer = request(daemon.socketPath(), startRequest(work.path(), coreConfig(CorePorts())), 35000);
        // The start succeeds.
        QVERIFY(answer && answer->value("ok").toBool());
        // The line that must survive the flood and the rotations.
        const QByteArray started = "core started (pid " + QByteArray::number(answer->value("data").toObject().value("pid").toInteger());
        // It is in the log now.
        QVERIFY(daemon.log().contains(started));
        // Only an answer is checked.
        QVERIFY(request(daemon.socketPath(), {{"id", "s"}, {"action", "stop"}}));

        // 5000 connections from a child running as nobody; the child raises its descriptor limit
        // to 5064 first.
        HeldConnections flood(kNobody, kNobody, {}, daemon.socketPath(), 5000);
        // At least 1000 must open for the flood to count.
        QVERIFY(flood.opened() > 1000);
        QVERIFY(daemon.serving()); // connections are accepted in order: the flood has been seen
        // Closes them all and waits for the child.
        flood.release();
        // However many connections were refused, at most three log lines mention the uid.
        QVERIFY2(daemon.log().count("uid 65534") <= 3, daemon.log().constData());

        // Two rotations: the start stays in the older file.
        for (int i = 0; i < 2; ++i) {
            // The daemon's current log file.
            QFile f(daemon.logPath());
            // Opened for appending.
            QVERIFY(f.open(QIODevice::Append));
            // 10 MiB of dots and a line end.
            QVERIFY(f.write(QByteArray(10 * 1024 * 1024, '.') + "\n") > 0);
            // Closed before the request.
            f.close();
            // Any answer will do.
            QVERIFY(request(daemon.socketPath(), {{"id", "s"}, {"action", "stop"}}));
        }
        // A second rotated file exists after two passes.
        QVERIFY(QFile::exists(daemon.logPath() + ".2"));
        // allLogs reads .9 down to .1, then the current file, so the start is still found in a
        // rotated file.
        QVERIFY(daemon.allLogs().contains(started));

        // Nothing is lost from the count: written when the helper stops.
        daemon.stop();
        // The sum of all summary counts.
        qsizetype counted = 0;
        // Matches both "connection" and "connections". For example, "refused 4999 more connections
        // from uid 65534 " captures 4999.
        const QRegularExpression summary("refused (\\d+) more connections? from uid 65534 ");
        // Only lines naming the uid are summed; a line without a count adds 0.
        for (const QByteArray& entry : daemon.allLogs().split('\n'))
            if (entry.contains("from uid 65534"))
                counted += summary.match(QString::fromUtf8(entry)).captured(1).toLongLong();
        // With 5000 opened, the summaries must add up to 4999: every refused connection but one is
        // counted in them.
        QCOMPARE(counted, qsizetype(flood.opened() - 1));
    }

    // The core must not outlive the helper that started it.
    void daemonExitStopsTheCore()
    {
        // A daemon of its own, so it can be stopped.
        HelperDaemon daemon;
        // Starts the daemon.
        QVERIFY(daemon.start({}));
        // The start's folder.
        QTemporaryDir work;
        // Ports for this core.
        const CorePorts ports;
        // A start as root.
        const auto answer = request(daemon.socketPath(), startRequest(work.path(), coreConfig(ports)), 35000);
        // The start succeeds.
        QVERIFY(answer && answer->value("ok").toBool());
        // The core's pid, checked after the daemon exits.
        const qint64 pid = answer->value("data").toObject().value("pid").toInteger();
        // A SIGTERM to the helper, with a SIGKILL if it does not end within 10 s.
        daemon.stop();
        // The helper ended and reaped the core.
        QVERIFY(processGone(pid));
        // The helper removes its socket on the way out.
        QVERIFY(!QFile::exists(daemon.socketPath()));
    }
};

// Runs every private slot above in order, with cleanup after each.
CORVANE_TEST_MAIN(TestHelperCore)
#include "tst_helper_core.moc"
