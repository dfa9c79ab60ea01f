// The system proxy service against the fake networksetup in
// tests/fixtures: what it reads, what it writes, what it writes back, and
// the repair after a run that ended while applied.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "services/system_proxy_service.h"

#include "test_main.h"
#include "test_watchdog.h"

#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <optional>

#include <signal.h>

using namespace std::chrono_literals;

namespace {

const QString kTool = QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/networksetup");
// The tool's time limits in tests that make it hang; a stand-in told to
// hang waits far longer than this.
constexpr std::chrono::milliseconds kShortLimit = 1500ms;

// The child of the crash test works on its parent's machine.
QString homeDir()
{
    const QByteArray parentHome = qgetenv("CORVANE_PROXY_CHILD_HOME");
    return parentHome.isEmpty() ? corvane_test::testHome().path() : QString::fromUtf8(parentHome);
}

QString stateDir()
{
    return homeDir() + "/fake-networksetup";
}

void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(text);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString svcFile(const QString& service, const QString& name)
{
    return stateDir() + "/svc/" + service + "/" + name;
}

void writeProxy(const QString& service, const QString& kind, bool on, const QString& server, int port)
{
    writeFile(svcFile(service, kind), QString("%1\n%2\n%3\n").arg(on ? "Yes" : "No", server).arg(port).toUtf8());
}

void writeService(const QString& name)
{
    for (const char* kind : {"web", "secureweb", "socks"})
        writeProxy(name, kind, false, "", 0);
    writeFile(svcFile(name, "autourl"), "");
    writeFile(svcFile(name, "autoon"), "No\n");
}

// Wi-Fi with everything off, a disabled Bluetooth PAN, and Thunderbolt
// Bridge with a web proxy 10.0.0.2:3128, a SOCKS server kept but switched
// off, and a PAC file.
void setUpMachine()
{
    QDir(stateDir()).removeRecursively();
    writeFile(stateDir() + "/services", "1|Wi-Fi\n0|Bluetooth PAN\n1|Thunderbolt Bridge\n");
    for (const char* name : {"Wi-Fi", "Bluetooth PAN", "Thunderbolt Bridge"})
        writeService(name);
    writeProxy("Thunderbolt Bridge", "web", true, "10.0.0.2", 3128);
    writeProxy("Thunderbolt Bridge", "socks", false, "10.0.0.9", 1080);
    writeFile(svcFile("Thunderbolt Bridge", "autourl"), "http://wpad.lan/proxy.pac\n");
    writeFile(svcFile("Thunderbolt Bridge", "autoon"), "Yes\n");
}

// What is in effect on every service, as one text to compare. A proxy that
// is off keeps whatever server the tool last stored, as on macOS.
QString machine()
{
    QString out;
    for (const char* name : {"Wi-Fi", "Bluetooth PAN", "Thunderbolt Bridge"}) {
        for (const char* kind : {"web", "secureweb", "socks"}) {
            const QString value = QString::fromUtf8(readFile(svcFile(name, kind))).simplified();
            out += QString("%1/%2: %3\n").arg(name, kind, value.startsWith("Yes") ? value : "off");
        }
        const bool autoOn = readFile(svcFile(name, "autoon")).startsWith("Yes");
        out += QString("%1/auto: %2\n")
                   .arg(name, autoOn ? QString::fromUtf8(readFile(svcFile(name, "autourl"))).trimmed() : "off");
    }
    return out;
}

QString proxyOf(const QString& service, const QString& kind)
{
    return QString::fromUtf8(readFile(svcFile(service, kind))).simplified();
}

QList<QStringList> calls()
{
    QList<QStringList> out;
    for (const QByteArray& line : readFile(stateDir() + "/calls").split('\n'))
        if (!line.isEmpty())
            out << QString::fromUtf8(line).split('\t');
    return out;
}

void clearCalls()
{
    writeFile(stateDir() + "/calls", "");
}

bool wasCalled(const QStringList& command)
{
    return calls().contains(command);
}

int callIndex(const QStringList& command)
{
    return int(calls().indexOf(command));
}

// Stand-ins that were told to hang and have not ended yet.
QList<qint64> hungStillRunning()
{
    QList<qint64> running;
    for (const QByteArray& line : readFile(stateDir() + "/hung").split('\n')) {
        bool ok = false;
        const qint64 pid = line.split('\t').value(0).toLongLong(&ok);
        if (ok && ::kill(pid_t(pid), 0) == 0)
            running << pid;
    }
    return running;
}

bool anyHangHappened()
{
    return !readFile(stateDir() + "/hung").isEmpty();
}

void clearRules()
{
    QFile::remove(stateDir() + "/fail");
    QFile::remove(stateDir() + "/hang");
}

template <class T>
struct Outcome
{
    std::optional<T> value;
    std::optional<QString> error;
};

template <class T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            out.value = co_await task;
        }
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

template <class T>
Outcome<T> run(QCoro::Task<T> task, std::chrono::milliseconds limit = 30s)
{
    return corvane_test::awaitWithin(capture(std::move(task)), limit, "a system proxy operation never finished");
}

template <>
struct Outcome<void>
{
    std::optional<bool> value;
    std::optional<QString> error;
};

template <>
QCoro::Task<Outcome<void>> capture(QCoro::Task<void> task)
{
    Outcome<void> out;
    try {
        co_await task;
        out.value = true;
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

// The apply ran to its end and set every service.
bool applied(QCoro::Task<bool> task)
{
    return run(std::move(task)).value == std::optional<bool>(true);
}

QByteArray appLog()
{
    QFile f(AppLogger::logFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the log gained since it was `from` bytes long.
QByteArray appLogSince(qsizetype from)
{
    return appLog().mid(from);
}

void useTool(const QString& path)
{
    AppConfig config = AppConfig::get();
    config.proxyToolPath = path;
    AppConfig::setForTesting(config);
}

void checkAppliedEverywhere(int port)
{
    for (const char* name : {"Wi-Fi", "Thunderbolt Bridge"}) {
        for (const char* kind : {"web", "secureweb", "socks"})
            QCOMPARE(proxyOf(name, kind), QString("Yes 127.0.0.1 %1").arg(port));
        QCOMPARE(proxyOf(name, "autoon"), QString("No"));
    }
}

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("FAKE_NETWORKSETUP_STATE", stateDir().toUtf8());
        AppLogger::init();
    }

    void init()
    {
        useTool(kTool);
        if (qEnvironmentVariableIsSet("CORVANE_PROXY_CHILD_HOME"))
            return;
        setUpMachine();
        QFile::remove(SystemProxyService::backupFilePath());
    }

    // The stand-in answers as macOS's tool does, refusals included: an
    // option the real tool lacks is refused the real tool's way, and one it
    // has but the stand-in does not emulate is not mistaken for either.
    void standInAnswersLikeTheRealTool_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        const QByteArray invalid = "** Error: The parameters were not valid.\n";
        // clang-format off
        QTest::newRow("no -getautoproxystate") << QStringList{"-getautoproxystate", "Wi-Fi"} << 4 << invalid;
        QTest::newRow("made-up option") << QStringList{"-setproxyeverything", "Wi-Fi", "on"} << 4 << invalid;
        QTest::newRow("no option") << QStringList{} << 4 << invalid;
        QTest::newRow("real, not emulated") << QStringList{"-getftpproxy", "Wi-Fi"} << 70 << QByteArray();
        QTest::newRow("URL query") << QStringList{"-getautoproxyurl", "Wi-Fi"} << 0 << QByteArray("URL: (null)\nEnabled: No\n");
        QTest::newRow("unknown service") << QStringList{"-getwebproxy", "Ethernet"} << 4
                                         << "Ethernet is not a recognized network service.\n" + invalid;
        // clang-format on
    }
    void standInAnswersLikeTheRealTool()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QProcess tool;
        tool.start(kTool, args);
        QVERIFY(tool.waitForFinished(30'000));
        QCOMPARE(tool.exitCode(), exitCode);
        QCOMPARE(tool.readAllStandardOutput(), output);
    }

    // What an apply reads and keeps before it changes anything. The
    // automatic proxy's state comes from the URL query: the tool refuses
    // -getautoproxystate, which is no failed read.
    void readsEveryEnabledService()
    {
        SystemProxyService service;
        const qsizetype logFrom = appLog().size();
        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY2(!appLogSince(logFrom).contains("ERROR"), appLogSince(logFrom).constData());
        QVERIFY(service.backup());
        const MacProxyBackup& states = *service.backup();
        QStringList listing;
        for (const auto& entry : states)
            listing << entry.first;
        QCOMPARE(listing, (QStringList{"Wi-Fi", "Thunderbolt Bridge"}));
        QCOMPARE(states.size(), 2u);
        QCOMPARE(states[0].first, QString("Wi-Fi"));
        // "Server:" with nothing after it and "Port: 0"; "URL: (null)".
        QCOMPARE(states[0].second, MacProxyServiceState{});

        QCOMPARE(states[1].first, QString("Thunderbolt Bridge"));
        const MacProxyServiceState& bridge = states[1].second;
        QVERIFY(bridge.webEnabled);
        QCOMPARE(bridge.webServer, QString("10.0.0.2"));
        QCOMPARE(bridge.webPort, 3128);
        QVERIFY(!bridge.socksEnabled);
        QCOMPARE(bridge.socksServer, QString("10.0.0.9"));
        QCOMPARE(bridge.autoProxyUrl, QString("http://wpad.lan/proxy.pac"));
        QVERIFY(bridge.autoProxyEnabled);
    }

    void applyThenRestoreGivesBackTheMachine()
    {
        const QString before = machine();
        SystemProxyService service;
        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY(service.isApplied());
        checkAppliedEverywhere(7890);
        QCOMPARE(proxyOf("Bluetooth PAN", "web"), QString("No 0")); // the disabled service is not touched
        QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));
        QVERIFY(appLog().contains("Applying system proxy: 127.0.0.1:7890"));
        QVERIFY(appLog().contains("System proxy applied successfully"));

        // A second apply with another port changes nothing.
        clearCalls();
        QVERIFY(applied(service.applySystemProxy(9999)));
        QCOMPARE(calls().size(), 0);
        checkAppliedEverywhere(7890);

        QVERIFY(run(service.restoreSystemProxy()).value);
        QVERIFY(!service.isApplied());
        QVERIFY(!service.backup());
        QCOMPARE(machine(), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));

        // The enabled proxy comes back with its two commands in order; the
        // disabled one is only switched off, its server left alone.
        const int set = callIndex(QStringList({"-setwebproxy", "Thunderbolt Bridge", "10.0.0.2", "3128"}));
        const int on = callIndex(QStringList({"-setwebproxystate", "Thunderbolt Bridge", "on"}));
        QVERIFY(set >= 0 && on > set);
        QVERIFY(wasCalled(QStringList({"-setwebproxystate", "Wi-Fi", "off"})));
        QVERIFY(!wasCalled(QStringList({"-setwebproxy", "Wi-Fi", "", "0"})));
        QVERIFY(wasCalled(QStringList({"-setsocksfirewallproxystate", "Thunderbolt Bridge", "off"})));
        QVERIFY(wasCalled(QStringList({"-setautoproxyurl", "Thunderbolt Bridge", "http://wpad.lan/proxy.pac"})));
        QVERIFY(wasCalled(QStringList({"-setautoproxystate", "Wi-Fi", "off"})));
    }

    void restoreWithNothingAppliedRunsNothing()
    {
        SystemProxyService service;
        clearCalls();
        QVERIFY(run(service.restoreSystemProxy()).value);
        QCOMPARE(calls().size(), 0);
        // A port of 0 only takes the backup.
        QVERIFY(applied(service.applySystemProxy(0)));
        QVERIFY(!service.isApplied());
        QVERIFY(service.backup());
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        QVERIFY(run(service.restoreSystemProxy()).value);
        for (const QStringList& c : calls())
            QVERIFY(!c.value(0).startsWith("-set"));
    }

    // A command that fails or hangs skips the rest of its service only. One
    // past its limit is killed: left to run, it would finish after a later
    // restore and point the service back at the core.
    void failingApplyCommandSkipsTheService_data()
    {
        QTest::addColumn<QString>("ruleFile");
        // clang-format off
        QTest::newRow("hangs") << "hang";
        QTest::newRow("exits 1") << "fail";
        // clang-format on
    }
    void failingApplyCommandSkipsTheService()
    {
        QFETCH(QString, ruleFile);
        const QString before = machine();
        writeFile(stateDir() + "/" + ruleFile, "-setwebproxy\tWi-Fi\n");
        SystemProxyService service;
        service.applyCommandTimeout = kShortLimit;
        const qsizetype logFrom = appLog().size();
        // Not every service points at the core: the caller tells the person.
        QCOMPARE(run(service.applySystemProxy(7890)).value, std::optional<bool>(false));
        QVERIFY(service.isApplied());
        QVERIFY(appLogSince(logFrom).contains("Failed to apply proxy on service Wi-Fi"));
        QVERIFY(!appLogSince(logFrom).contains("System proxy applied successfully"));
        // The rest of Wi-Fi was skipped; the next service was still set.
        QVERIFY(!wasCalled(QStringList({"-setwebproxystate", "Wi-Fi", "on"})));
        QCOMPARE(proxyOf("Thunderbolt Bridge", "socks"), QString("Yes 127.0.0.1 7890"));
        QCOMPARE(proxyOf("Thunderbolt Bridge", "web"), QString("Yes 127.0.0.1 7890"));
        QCOMPARE(anyHangHappened(), ruleFile == "hang");
        QCOMPARE(hungStillRunning(), QList<qint64>());

        clearRules();
        QVERIFY(run(service.restoreSystemProxy()).value);
        QCOMPARE(machine(), before);
    }

    // A read that fails must not be taken for "no proxy set": the restore
    // would then switch the user's own proxy off. The apply says so: one
    // error line naming the back-end, the step and the command, and a false
    // result (the caller tells the person).
    void failedReadEndsApplyBeforeAnyChange_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("web proxy read exits 1, error on stderr only")
            << QByteArray("-getwebproxy\tThunderbolt Bridge\tstderr\n")
            << QByteArray("networksetup -getwebproxy Thunderbolt Bridge exited with status 1");
        QTest::newRow("auto proxy URL read exits 1")
            << QByteArray("-getautoproxyurl\t\tstdout\n") << QByteArray("networksetup -getautoproxyurl Wi-Fi");
        QTest::newRow("SOCKS read prints nothing")
            << QByteArray("-getsocksfirewallproxy\tThunderbolt Bridge\tsilent\n")
            << QByteArray("networksetup -getsocksfirewallproxy Thunderbolt Bridge printed nothing");
        QTest::newRow("bypass domains read exits 1") << QByteArray("-getproxybypassdomains\tWi-Fi\tstdout\n")
                                                     << QByteArray("networksetup -getproxybypassdomains Wi-Fi");
        QTest::newRow("service listing exits 1")
            << QByteArray("-listallnetworkservices\t\tstderr\n") << QByteArray("networksetup -listallnetworkservices");
    }
    void failedReadEndsApplyBeforeAnyChange()
    {
        QFETCH(QByteArray, rule);
        QFETCH(QByteArray, command);
        const QString before = machine();
        writeFile(stateDir() + "/fail", rule);
        SystemProxyService service;
        const qsizetype logFrom = appLog().size();
        const auto outcome = run(service.applySystemProxy(7890));
        QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or("")));
        QCOMPARE(outcome.value, false);
        const QByteArray log = appLogSince(logFrom);
        QCOMPARE(log.count("ERROR"), 1);
        QVERIFY2(log.contains("Failed to apply system proxy (networksetup, reading the current settings): " + command),
                 log.constData());
        QVERIFY(!service.isApplied());
        QVERIFY(!service.backup());
        QCOMPARE(machine(), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));

        // The restore of the disconnect that follows leaves the proxy alone.
        clearRules();
        QVERIFY(run(service.restoreSystemProxy()).value);
        QCOMPARE(machine(), before);
    }

    // One command that hangs or fails must not leave the services after it
    // pointed at a core that is gone.
    void restoreGoesOnPastAFailingCommand_data()
    {
        QTest::addColumn<QString>("ruleFile");
        // clang-format off
        QTest::newRow("hangs") << "hang";
        QTest::newRow("exits 1") << "fail";
        // clang-format on
    }
    void restoreGoesOnPastAFailingCommand()
    {
        QFETCH(QString, ruleFile);
        const QString before = machine();
        SystemProxyService service;
        service.restoreCommandTimeout = kShortLimit;
        QVERIFY(applied(service.applySystemProxy(7890)));

        writeFile(stateDir() + "/" + ruleFile, "-setwebproxystate\tWi-Fi\n");
        const qsizetype logFrom = appLog().size();
        QVERIFY(run(service.restoreSystemProxy()).value);
        QVERIFY(!service.isApplied());
        QVERIFY(!service.backup());
        QCOMPARE(appLogSince(logFrom).count("Failed to restore system proxy"), 1);
        // Only the failed switch is missing: the rest of Wi-Fi and all of
        // Thunderbolt Bridge are back.
        QString expected = before;
        expected.replace("Wi-Fi/web: off", "Wi-Fi/web: Yes 127.0.0.1 7890");
        QCOMPARE(machine(), expected);
        QCOMPARE(hungStillRunning(), QList<qint64>());

        // The backup stays, and the next try completes the restore.
        QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));
        clearRules();
        QCOMPARE(run(service.restoreLeftoverBackup()).value, true);
        QCOMPARE(machine(), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
    }

    // A backup file that cannot be read is never restored from nor
    // overwritten: it is kept aside for a human, with a log line saying why.
    void unreadableBackupFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("NUL byte") << QByteArray("[]\0[{\"service\":\"Wi-Fi\"}]", 24) << QByteArray("NUL byte");
        QTest::newRow("nested too deep") << QByteArray(600, '[') + QByteArray(600, ']')
                                         << QByteArray("nested deeper than 512 levels");
        QTest::newRow("not JSON") << QByteArray("[{\"service\"") << QByteArray("parse_error");
    }
    void unreadableBackupFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, reason);
        const QString before = machine();
        const QString path = SystemProxyService::backupFilePath();
        const QString aside = path + ".unreadable";
        QFile::remove(aside);
        writeFile(path, content);

        SystemProxyService service;
        clearCalls();
        qsizetype logFrom = appLog().size();
        QCOMPARE(run(service.restoreLeftoverBackup()).value, false);
        QCOMPARE(readFile(aside), content);
        QVERIFY(!QFile::exists(path));
        QVERIFY2(appLogSince(logFrom).contains(reason), appLogSince(logFrom).constData());
        QCOMPARE(calls().size(), 0);

        // Found by an apply instead, it is kept aside the same way and the
        // apply reads the machine afresh.
        QFile::remove(aside);
        writeFile(path, content);
        logFrom = appLog().size();
        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY(service.isApplied());
        QCOMPARE(readFile(aside), content);
        QVERIFY2(appLogSince(logFrom).contains(reason), appLogSince(logFrom).constData());
        checkAppliedEverywhere(7890);
        QVERIFY(run(service.restoreSystemProxy()).value);
        QCOMPARE(machine(), before);
        QFile::remove(aside);
    }

    void missingToolEndsApplyBeforeAnyChange()
    {
        useTool(corvane_test::testHome().filePath("no-such-networksetup"));
        SystemProxyService service;
        const auto outcome = run(service.applySystemProxy(7890));
        QCOMPARE(outcome.value, false);
        QVERIFY(!service.isApplied());
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        // The failed operation gave its turn back.
        useTool(kTool);
        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY(service.isApplied());
    }

    // Connect and disconnect in quick succession: the restore waits for the
    // apply instead of finding the flag still clear and doing nothing.
    void applyAndRestoreDoNotOverlap()
    {
        const QString before = machine();
        SystemProxyService service;
        QCoro::Task<bool> apply = service.applySystemProxy(7890);
        QCoro::Task<void> restore = service.restoreSystemProxy();
        QCoro::Task<bool> again = service.applySystemProxy(7891);
        QCoro::Task<void> last = service.restoreSystemProxy();
        QVERIFY(applied(std::move(apply)));
        QVERIFY(run(std::move(restore)).value);
        QVERIFY(applied(std::move(again)));
        QVERIFY(run(std::move(last)).value);
        QVERIFY(!service.isApplied());
        QCOMPARE(machine(), before);
        QVERIFY(wasCalled(QStringList({"-setwebproxy", "Wi-Fi", "127.0.0.1", "7891"})));
    }

    // The bypass list: set on every enabled
    // service before its proxies, and the user's own list put back.
    void bypassDomainsAreSetAndRestored_data()
    {
        QTest::addColumn<QByteArray>("userList");
        QTest::newRow("none before") << QByteArray();
        QTest::newRow("the user's own") << QByteArray("*.corp.example\n10.1.0.0/16\n");
    }
    void bypassDomainsAreSetAndRestored()
    {
        QFETCH(QByteArray, userList);
        writeFile(svcFile("Thunderbolt Bridge", "bypass"), userList);
        const QString before = machine();
        SystemProxyService service;
        QVERIFY(applied(service.applySystemProxy(7890)));
        const QByteArray applied = systemProxyBypassList().join('\n').toUtf8() + '\n';
        QCOMPARE(readFile(svcFile("Wi-Fi", "bypass")), applied);
        QCOMPARE(readFile(svcFile("Thunderbolt Bridge", "bypass")), applied);
        QVERIFY(!QFile::exists(svcFile("Bluetooth PAN", "bypass")));
        QVERIFY(callIndex(QStringList({"-setproxybypassdomains", "Wi-Fi"}) + systemProxyBypassList()) <
                callIndex(QStringList({"-setwebproxystate", "Wi-Fi", "on"})));

        QVERIFY(run(service.restoreSystemProxy()).value);
        QCOMPARE(machine(), before);
        QCOMPARE(readFile(svcFile("Wi-Fi", "bypass")), QByteArray());
        QCOMPARE(readFile(svcFile("Thunderbolt Bridge", "bypass")), userList);
        QVERIFY(wasCalled(QStringList({"-setproxybypassdomains", "Wi-Fi", "Empty"})));
    }

    // A backup written before the bypass list was kept leaves the list as
    // it is.
    void olderBackupLeavesBypassDomainsAlone()
    {
        MacProxyServiceState wifi;
        wifi.bypassDomains.reset();
        Json older = networksetup::backupToJson({{"Wi-Fi", wifi}});
        older[0]["state"].erase("bypassDomains");
        writeFile(SystemProxyService::backupFilePath(), QByteArray::fromStdString(older.dump()));
        writeFile(svcFile("Wi-Fi", "bypass"), "*.mine.example\n");
        SystemProxyService service;
        clearCalls();
        QCOMPARE(run(service.restoreLeftoverBackup()).value, true);
        QVERIFY(wasCalled(QStringList({"-setwebproxystate", "Wi-Fi", "off"})));
        for (const QStringList& c : calls())
            QVERIFY(c.value(0) != "-setproxybypassdomains");
        QCOMPARE(readFile(svcFile("Wi-Fi", "bypass")), QByteArray("*.mine.example\n"));
    }

    // Runs only as the child of crashedRunIsRepairedAtNextStart.
    void childAppliesAndWaits()
    {
        const QByteArray parentHome = qgetenv("CORVANE_PROXY_CHILD_HOME");
        if (parentHome.isEmpty())
            QSKIP("runs as a child process only");
        qputenv("HOME", parentHome);
        SystemProxyService service;
        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY(service.isApplied());
        writeFile(homeDir() + "/child-applied", "yes");
        QTest::qWait(60'000);
    }

    void crashedRunIsRepairedAtNextStart()
    {
        const QString before = machine();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_PROXY_CHILD_HOME", corvane_test::testHome().path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"childAppliesAndWaits"});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(homeDir() + "/child-applied") || child.state() == QProcess::NotRunning,
                                 30'000);
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished());

        checkAppliedEverywhere(7890);
        QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));

        // A restore that cannot run keeps the file for the next try.
        useTool(corvane_test::testHome().filePath("no-such-networksetup"));
        {
            SystemProxyService failing;
            QCOMPARE(run(failing.restoreLeftoverBackup()).value, false);
            QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));
        }

        // The next start restores it, queued before the first apply.
        useTool(kTool);
        SystemProxyService next;
        next.onStart();
        QVERIFY(run(next.restoreSystemProxy()).value);
        QCOMPARE(machine(), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        QVERIFY(appLog().contains("Restoring system proxy left applied by an earlier run"));
    }
};

CORVANE_TEST_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
