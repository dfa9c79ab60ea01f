// The helper running the development core: start, stop, replacement, start
// failures, the files it leaves for the caller, and every way a start may
// try to reach outside the caller's working directory.
#include "test_main.h"
#include "helper_test_support.h"

using namespace helpertest;

namespace {

const QString kSecret = QStringLiteral("controller-secret-5e1f");
const QString kPassword = QStringLiteral("node-password-9c2a");

struct CorePorts {
    quint16 mixed = freePort();
    quint16 controller = freePort();
};

QString coreConfig(const CorePorts& ports, const QJsonObject& devHooks = {})
{
    QJsonObject config {
        {"mixed-port", ports.mixed},
        {"external-controller", QString("127.0.0.1:%1").arg(ports.controller)},
        {"secret", kSecret},
        {"proxies", QJsonArray {QJsonObject {{"name", "node"}, {"type", "socks5"}, {"server", "127.0.0.1"},
                                             {"port", 1}, {"username", "user"}, {"password", kPassword}}}},
        {"rules", QJsonArray {"MATCH,DIRECT"}},
    };
    if (!devHooks.isEmpty())
        config.insert("x-dev-core", devHooks);
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

// HTTP status of the controller's /version, 0 when nothing answers.
int versionStatus(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(1000))
        return 0;
    s.write("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kSecret.toUtf8()
            + "\r\nConnection: close\r\n\r\n");
    QByteArray all;
    QDeadlineTimer deadline(3000);
    while (!all.contains("\r\n") && !deadline.hasExpired() && s.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        all += s.readAll();
    const QList<QByteArray> parts = all.split(' ');
    return parts.size() > 1 ? parts[1].toInt() : 0;
}

bool processGone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

struct FileInfo {
    uid_t uid = 0;
    mode_t mode = 0;
    bool exists = false;
    bool symlink = false;
};

FileInfo fileInfo(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_uid, static_cast<mode_t>(st.st_mode & 07777), true, S_ISLNK(st.st_mode)};
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

class TestHelperCore : public QObject {
    Q_OBJECT

private:
    HelperDaemon m_daemon;

    QJsonObject startRequest(const QString& workDir, const QString& config) const
    {
        return {{"id", "start-1"}, {"action", "start"}, {"config", config}, {"work_dir", workDir},
                {"core_path", kCore}, {"config_path", "config.json"}, {"log_path", "log/clash.log"}};
    }

    std::optional<QJsonObject> stop() const { return request(m_daemon.socketPath(), {{"id", "stop-1"}, {"action", "stop"}}); }

    bool coreRunning() const
    {
        const auto answer = m_daemon.ping();
        return answer && answer->value("data").toObject().value("running").toBool();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(kHelper));
        QVERIFY(QFile::exists(kCore));
        QVERIFY2(::geteuid() == 0, "these tests switch users and need root");
        QVERIFY(m_daemon.start({"--allow-uid", QString::number(kNobody)}));
    }

    void cleanup()
    {
        // No test leaves a core behind for the next one.
        const auto answer = stop();
        QVERIFY(answer && answer->value("ok").toBool());
    }

    void startAndStop()
    {
        QTemporaryDir work;
        const CorePorts ports;
        const QString config = coreConfig(ports);
        auto answer = request(m_daemon.socketPath(), startRequest(work.path(), config), 35000);
        QVERIFY(answer);
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        QCOMPARE(answer->value("id").toString(), QString("start-1"));
        const qint64 pid = answer->value("data").toObject().value("pid").toInteger();
        QVERIFY(pid > 0);
        QVERIFY(coreRunning());
        QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));

        // The copy at config_path is the caller's alone; the log is the caller's too.
        const FileInfo copy = fileInfo(work.filePath("config.json"));
        QVERIFY(copy.exists);
        QCOMPARE(copy.mode, mode_t(0600));
        QCOMPARE(copy.uid, ::getuid());
        QCOMPARE(readFile(work.filePath("config.json")), config.toUtf8());
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        const FileInfo log = fileInfo(work.filePath("log/clash.log"));
        QVERIFY(log.exists);
        QCOMPARE(log.mode, mode_t(0600));
        QVERIFY(waitUntil([&] { return !readFile(work.filePath("log/clash.log")).isEmpty(); }));

        answer = stop();
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(true));
        QCOMPARE(answer->value("id").toString(), QString("stop-1"));
        QVERIFY(processGone(pid));
        QCOMPARE(versionStatus(ports.controller), 0);
        QVERIFY(!coreRunning());

        // Stopping with nothing running is fine.
        answer = stop();
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(true));

        // The helper's log tells what happened without a trace of the configuration.
        const QByteArray helperLog = m_daemon.log();
        QVERIFY(helperLog.contains("core started (pid " + QByteArray::number(pid)));
        QVERIFY(!helperLog.contains(kSecret.toUtf8()));
        QVERIFY(!helperLog.contains(kPassword.toUtf8()));
        QVERIFY(!helperLog.contains("mixed-port"));
    }

    void startFailureGivesTheReason_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("error");
        QTest::newRow("fails at start") << coreConfig(CorePorts(), {{"fail-start", "listener exploded"}}) << "listener exploded";
        QTest::newRow("not JSON") << "this is not a configuration" << "the core exited with status 1";
        QTest::newRow("panics") << coreConfig(CorePorts(), {{"panic", true}}) << "status 3";
    }
    void startFailureGivesTheReason()
    {
        QFETCH(QString, config);
        QFETCH(QString, error);
        QTemporaryDir work;
        const auto answer = request(m_daemon.socketPath(), startRequest(work.path(), config), 35000);
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        QVERIFY(!coreRunning());
        QVERIFY(m_daemon.serving());
    }

    void secondStartReplacesTheFirst()
    {
        QTemporaryDir work;
        const CorePorts first, second;
        auto answer = request(m_daemon.socketPath(), startRequest(work.path(), coreConfig(first)), 35000);
        QVERIFY(answer && answer->value("ok").toBool());
        const qint64 firstPid = answer->value("data").toObject().value("pid").toInteger();
        QVERIFY(waitUntil([&] { return versionStatus(first.controller) == 200; }));

        answer = request(m_daemon.socketPath(), startRequest(work.path(), coreConfig(second)), 35000);
        QVERIFY(answer);
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        QVERIFY(answer->value("data").toObject().value("pid").toInteger() != firstPid);
        QVERIFY(processGone(firstPid));
        QVERIFY(waitUntil([&] { return versionStatus(second.controller) == 200; }));
        QCOMPARE(versionStatus(first.controller), 0);
    }

    void stopKillsACoreThatIgnoresSigterm()
    {
        QTemporaryDir work;
        const CorePorts ports;
        auto answer = request(m_daemon.socketPath(),
                              startRequest(work.path(), coreConfig(ports, {{"ignore-shutdown", true}})), 35000);
        QVERIFY(answer && answer->value("ok").toBool());
        const qint64 pid = answer->value("data").toObject().value("pid").toInteger();
        QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));
        // Within its own 2-second promise the helper escalates to SIGKILL.
        answer = stop();
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(true));
        QVERIFY(processGone(pid));
        QVERIFY(m_daemon.log().contains("ignored SIGTERM"));
    }

    void corePathMustBeTheInstalledCore_data()
    {
        QTest::addColumn<QString>("corePath");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("another program") << "/bin/sh" << false;
        QTest::newRow("relative") << "bin/clash-rs" << false;
        QTest::newRow("missing") << "/nonexistent/clash-rs" << false;
        QTest::newRow("same file through dots") << QString(CORVANE_BIN_DIR "/../bin/clash-rs") << true;
        QTest::newRow("link to the installed core") << "link" << true;
        QTest::newRow("copy of the installed core") << "copy" << false;
    }
    void corePathMustBeTheInstalledCore()
    {
        QFETCH(QString, corePath);
        QFETCH(bool, accepted);
        QTemporaryDir work, elsewhere;
        if (corePath == "link") {
            corePath = elsewhere.filePath("clash-rs");
            QVERIFY(QFile::link(kCore, corePath));
        } else if (corePath == "copy") {
            corePath = elsewhere.filePath("clash-rs");
            QVERIFY(QFile::copy(kCore, corePath));
        }
        QJsonObject body = startRequest(work.path(), coreConfig(CorePorts()));
        body["core_path"] = corePath;
        const auto answer = request(m_daemon.socketPath(), body, 35000);
        QVERIFY(answer);
        QCOMPARE(answer->value("ok").toBool(), accepted);
        if (!accepted) {
            QCOMPARE(answer->value("error").toString(), QString("\"core_path\" is not the installed core"));
            QVERIFY(!QFile::exists(work.filePath("config.json")));
        }
        QVERIFY(m_daemon.serving());
    }

    void pathsStayInsideTheWorkDir_data()
    {
        QTest::addColumn<QString>("workDir");    // "" = the test's own folder
        QTest::addColumn<QString>("configPath");
        QTest::addColumn<QString>("logPath");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        QTest::newRow("config_path ..") << "" << "../config.json" << "log/clash.log" << "" << "\"config_path\" must not leave";
        QTest::newRow("config_path a/../..") << "" << "a/../../config.json" << "log/clash.log" << "" << "\"config_path\" must not leave";
        QTest::newRow("log_path ..") << "" << "config.json" << "../clash.log" << "" << "\"log_path\" must not leave";
        QTest::newRow("config_path absolute") << "" << "/tmp/config.json" << "log/clash.log" << "" << "\"config_path\" must be a relative path";
        QTest::newRow("log_path absolute") << "" << "config.json" << "/etc/clash.log" << "" << "\"log_path\" must be a relative path";
        QTest::newRow("log_path a folder") << "" << "config.json" << "log/" << "" << "\"log_path\" does not name a file";
        QTest::newRow("config_path empty") << "" << "" << "log/clash.log" << "" << "\"config_path\" is empty";
        QTest::newRow("log folder links out") << "" << "config.json" << "log/clash.log" << "log->outside" << "\"log_path\" leads through a symbolic link";
        QTest::newRow("log file links out") << "" << "config.json" << "log/clash.log" << "log/clash.log->victim" << "\"log_path\" is a symbolic link";
        QTest::newRow("log file hard-linked out") << "" << "config.json" << "log/clash.log" << "log/clash.log=>victim" << "\"log_path\" has more than one link";
        QTest::newRow("config file links out") << "" << "config.json" << "log/clash.log" << "config.json->victim" << "\"config_path\" is a symbolic link";
        QTest::newRow("log file of another user") << "" << "config.json" << "log/clash.log" << "log/clash.log:nobody" << "\"log_path\" does not belong to the caller";
        QTest::newRow("log folder of another user") << "" << "config.json" << "log/clash.log" << "log:nobody" << "the folder of \"log_path\" does not belong to the caller";
        QTest::newRow("work_dir relative") << "relative/dir" << "config.json" << "log/clash.log" << "" << "\"work_dir\" must be an absolute path";
        QTest::newRow("work_dir missing") << "/nonexistent/corvane" << "config.json" << "log/clash.log" << "" << "cannot open \"work_dir\"";
        QTest::newRow("work_dir a file") << "/etc/hostname" << "config.json" << "log/clash.log" << "" << "\"work_dir\" is not a directory";
        QTest::newRow("work_dir of another user") << "" << "config.json" << "log/clash.log" << ".:nobody" << "\"work_dir\" does not belong to the caller";
    }
    void pathsStayInsideTheWorkDir()
    {
        QFETCH(QString, workDir);
        QFETCH(QString, configPath);
        QFETCH(QString, logPath);
        QFETCH(QString, setup);
        QFETCH(QString, error);
        QTemporaryDir work, outside;
        const QString victim = outside.filePath("victim");
        QVERIFY(writeFile(victim, "untouched"));
        const QDir dir(work.path());
        if (setup == "log->outside") {
            QVERIFY(QFile::link(outside.path(), work.filePath("log")));
        } else if (setup == "log/clash.log->victim") {
            QVERIFY(dir.mkpath("log"));
            QVERIFY(QFile::link(victim, work.filePath("log/clash.log")));
        } else if (setup == "log/clash.log=>victim") {
            QVERIFY(dir.mkpath("log"));
            QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(work.filePath("log/clash.log")).constData()), 0);
        } else if (setup == "config.json->victim") {
            QVERIFY(QFile::link(victim, work.filePath("config.json")));
        } else if (setup == "log/clash.log:nobody") {
            QVERIFY(dir.mkpath("log"));
            QVERIFY(writeFile(work.filePath("log/clash.log"), ""));
            QCOMPARE(::chown(QFile::encodeName(work.filePath("log/clash.log")).constData(), kNobody, kNobody), 0);
        } else if (setup == "log:nobody") {
            QVERIFY(dir.mkpath("log"));
            QCOMPARE(::chown(QFile::encodeName(work.filePath("log")).constData(), kNobody, kNobody), 0);
        } else if (setup == ".:nobody") {
            QCOMPARE(::chown(QFile::encodeName(work.path()).constData(), kNobody, kNobody), 0);
        }
        QJsonObject body = startRequest(workDir.isEmpty() ? work.path() : workDir, coreConfig(CorePorts()));
        body["config_path"] = configPath;
        body["log_path"] = logPath;
        const auto answer = request(m_daemon.socketPath(), body, 35000);
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        QVERIFY2(answer->value("error").toString().contains(error), qPrintable(answer->value("error").toString()));
        QCOMPARE(readFile(victim), QByteArray("untouched"));
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
        QVERIFY(!QFile::exists("/tmp/config.json"));
        QVERIFY(!coreRunning());
        QVERIFY(m_daemon.serving());
    }

    // A hard link planted at config_path is replaced, never written through.
    void configCopyReplacesAPlantedHardLink()
    {
        QTemporaryDir work, outside;
        const QString victim = outside.filePath("victim");
        QVERIFY(writeFile(victim, "untouched"));
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(work.filePath("config.json")).constData()), 0);
        const QString config = coreConfig(CorePorts());
        const auto answer = request(m_daemon.socketPath(), startRequest(work.path(), config), 35000);
        QVERIFY(answer);
        QVERIFY2(answer->value("ok").toBool(), qPrintable(answer->value("error").toString()));
        QCOMPARE(readFile(victim), QByteArray("untouched"));
        QCOMPARE(readFile(work.filePath("config.json")), config.toUtf8());
        QCOMPARE(fileInfo(work.filePath("config.json")).mode, mode_t(0600));
    }

    // An allowed caller that is not root gets its files created as its own.
    void filesBelongToTheCaller_data()
    {
        QTest::addColumn<bool>("workDirIsCallers");
        QTest::newRow("caller's folder") << true;
        QTest::newRow("root's folder") << false;
    }
    void filesBelongToTheCaller()
    {
        QFETCH(bool, workDirIsCallers);
        QTemporaryDir work;
        const QByteArray workPath = QFile::encodeName(work.path());
        ::chmod(workPath.constData(), 0755);
        if (workDirIsCallers)
            QCOMPARE(::chown(workPath.constData(), kNobody, kNobody), 0);
        const CorePorts ports;
        const QJsonObject body = startRequest(work.path(), coreConfig(ports));
        const auto answer = exchangeAs(kNobody, kNobody, {}, m_daemon.socketPath(),
                                       QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n");
        QVERIFY(answer);
        QCOMPARE(answer->value("ok").toBool(), workDirIsCallers);
        if (!workDirIsCallers) {
            QCOMPARE(answer->value("error").toString(), QString("\"work_dir\" does not belong to the caller"));
            QVERIFY(!QFile::exists(work.filePath("config.json")));
            return;
        }
        QVERIFY(waitUntil([&] { return versionStatus(ports.controller) == 200; }));
        for (const QString& name : {"config.json", "log", "log/clash.log"})
            QCOMPARE(fileInfo(work.filePath(name)).uid, kNobody);
        QCOMPARE(fileInfo(work.filePath("config.json")).mode, mode_t(0600));
        QCOMPARE(fileInfo(work.filePath("log/clash.log")).mode, mode_t(0600));
        // The caller may stop what it started.
        const auto stopped = exchangeAs(kNobody, kNobody, {}, m_daemon.socketPath(),
                                        R"({"id":"s","action":"stop"})" "\n");
        QVERIFY(stopped);
        QCOMPARE(stopped->value("ok"), QJsonValue(true));
        QCOMPARE(versionStatus(ports.controller), 0);
    }

    // A core that never reads its configuration keeps a large start waiting,
    // which makes the one-core rules observable: a newer start supersedes the
    // waiting one, and a stop ends both the wait and the core.
    void waitingStartsAreAnsweredWhenReplacedOrStopped()
    {
        QTemporaryDir bin, work;
        const QString stalling = bin.filePath("stalling-core");
        QVERIFY(writeFile(stalling, "#!/bin/sh\nexec sleep 300\n"));
        QVERIFY(QFile::setPermissions(stalling, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        HelperDaemon daemon;
        QVERIFY(daemon.start({}, stalling));

        // Far more than a pipe holds, so the hand-over cannot complete.
        const QString config = "{\"pad\":\"" + QString(1024 * 1024, 'x') + "\"}";
        QJsonObject body = startRequest(work.path(), config);
        body.remove("core_path");
        const QByteArray line = QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n";
        const QByteArray path = daemon.socketPath().toLocal8Bit();
        RawClient first(path.constData()), second(path.constData());
        QVERIFY(first.send(line.constData(), static_cast<size_t>(line.size())));
        QVERIFY(waitUntil([&] { return daemon.log().contains("core started"); }));
        QVERIFY(second.send(line.constData(), static_cast<size_t>(line.size())));

        auto answer = first.readAnswer();
        QVERIFY(answer);
        QCOMPARE(answer->value("ok"), QJsonValue(false));
        QCOMPARE(answer->value("error").toString(), QString("superseded by a newer start"));
        QVERIFY(waitUntil([&] { return daemon.log().count("core started") == 2; }));
        QVERIFY(!second.readable());

        const auto stopped = request(daemon.socketPath(), {{"id", "stop"}, {"action", "stop"}});
        QVERIFY(stopped);
        QCOMPARE(stopped->value("ok"), QJsonValue(true));
        answer = second.readAnswer();
        QVERIFY(answer);
        QCOMPARE(answer->value("error").toString(), QString("stopped before the core came up"));
        const auto ping = daemon.ping();
        QVERIFY(ping);
        QCOMPARE(ping->value("data").toObject().value("running"), QJsonValue(false));
        // Both cores were stopped; neither took the configuration.
        QCOMPARE(daemon.log().count("stopped with signal 15"), 2);
    }

    void daemonExitStopsTheCore()
    {
        HelperDaemon daemon;
        QVERIFY(daemon.start({}));
        QTemporaryDir work;
        const CorePorts ports;
        const auto answer = request(daemon.socketPath(), startRequest(work.path(), coreConfig(ports)), 35000);
        QVERIFY(answer && answer->value("ok").toBool());
        const qint64 pid = answer->value("data").toObject().value("pid").toInteger();
        daemon.stop();
        QVERIFY(processGone(pid));
        QVERIFY(!QFile::exists(daemon.socketPath()));
    }
};

CORVANE_TEST_MAIN(TestHelperCore)
#include "tst_helper_core.moc"
