// The system proxy service on a Linux desktop, against the stateful fake
// gsettings (GNOME) and the fake kreadconfig / kwriteconfig / dbus-send (KDE)
// in tests/fixtures: apply points every proxy at the core with the bypass
// list, restore puts back exactly what was there, failures roll back, and a
// run that ended while applied is repaired at the next start. Also which
// back-end a Linux session gets.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "platform/linux/system_proxy_choice.h"
#include "platform/linux/system_proxy_gnome.h"
#include "platform/linux/system_proxy_kde.h"
#include "services/system_proxy_service.h"

#include "app_log_text.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <qcoro/qcorotask.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

const QString kFixtures = QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/");
constexpr std::chrono::milliseconds kShortLimit = 1500ms;

QString home()
{
    return corvane_test::testHome().path();
}
QString gnomeState()
{
    return home() + "/fake-gsettings";
}
QString kdeState()
{
    return home() + "/fake-kde";
}
QString kioslaverc()
{
    return home() + "/.config/kioslaverc";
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

QString stateOf(const QString& desktop)
{
    return desktop == "gnome" ? gnomeState() : kdeState();
}

void useBackend(const QString& backend)
{
    AppConfig config;
    config.systemProxyBackend = backend;
    config.gsettingsToolPath = kFixtures + "gsettings";
    config.kreadconfigToolPath = kFixtures + "kreadconfig";
    config.kwriteconfigToolPath = kFixtures + "kwriteconfig";
    config.dbusSendToolPath = kFixtures + "dbus-send";
    AppConfig::setForTesting(config);
}

// ---- GNOME ------------------------------------------------------------------

QString gsettings(const QString& schema, const QString& key)
{
    QProcess p;
    p.start(kFixtures + "gsettings", {"get", schema, key});
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Every key the client may touch, as one text to compare.
QString gnomeSettings()
{
    QString out;
    for (const auto& k : GnomeSystemProxy::keys())
        out += QString("%1 %2 = %3\n").arg(k.schema, k.key, gsettings(k.schema, k.key));
    return out;
}

void setGnome(const QString& schema, const QString& key, const QString& value)
{
    writeFile(gnomeState() + "/keys/" + schema + "/" + key, value.toUtf8() + "\n");
}

// ---- KDE --------------------------------------------------------------------

// Every group and key of kioslaverc, the user's other settings included.
QString kdeSettings()
{
    QString out;
    QString group;
    for (const QString& line : QString::fromUtf8(readFile(kioslaverc())).split('\n')) {
        if (line.startsWith('['))
            group = line;
        else if (!line.isEmpty())
            out += group + " " + line + "\n";
    }
    return out;
}

QString kdeValue(const QString& key)
{
    for (const QString& line : kdeSettings().split('\n'))
        if (line.startsWith("[Proxy Settings] " + key + "="))
            return line.mid(QString("[Proxy Settings] " + key + "=").size());
    return "(absent)";
}

// ---- both -------------------------------------------------------------------

// A user who had a manual proxy of their own, with their own exceptions.
void setUpUserProxy(const QString& desktop)
{
    QDir(gnomeState()).removeRecursively();
    QDir(kdeState()).removeRecursively();
    QFile::remove(kioslaverc());
    if (desktop == "gnome") {
        setGnome("org.gnome.system.proxy", "mode", "'manual'");
        setGnome("org.gnome.system.proxy.http", "host", "'10.0.0.2'");
        setGnome("org.gnome.system.proxy.http", "port", "3128");
        setGnome("org.gnome.system.proxy", "ignore-hosts", "['intranet.example', 'localhost']");
    } else {
        writeFile(kioslaverc(), "[General]\nforeign=kept\n\n"
                                "[Proxy Settings]\nProxyType=1\nhttpProxy=http://10.0.0.2 3128\n"
                                "NoProxyFor=intranet.example\n\n[Cache]\nUseCache=true\n");
    }
}

QString settingsOf(const QString& desktop)
{
    return desktop == "gnome" ? gnomeSettings() : kdeSettings();
}

void checkApplied(const QString& desktop, int port)
{
    const QString p = QString::number(port);
    if (desktop == "gnome") {
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'manual'"));
        for (const char* schema :
             {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
            QCOMPARE(gsettings(schema, "host"), QString("'127.0.0.1'"));
            QCOMPARE(gsettings(schema, "port"), p);
        }
        QCOMPARE(gsettings("org.gnome.system.proxy", "ignore-hosts"),
                 QString("['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', "
                         "'169.254.0.0/16', 'fc00::/7', 'fe80::/10', '*.local']"));
    } else {
        QCOMPARE(kdeValue("ProxyType"), QString("1"));
        QCOMPARE(kdeValue("httpProxy"), "http://127.0.0.1 " + p);
        QCOMPARE(kdeValue("httpsProxy"), "http://127.0.0.1 " + p);
        QCOMPARE(kdeValue("socksProxy"), "socks://127.0.0.1 " + p);
        QCOMPARE(kdeValue("ReversedException"), QString("false"));
        QCOMPARE(kdeValue("NoProxyFor"),
                 QString("localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,"
                         "fc00::/7,fe80::/10,*.local"));
    }
}

// A rule for the fake tools: the write of one key fails or hangs.
void breakWrite(const QString& desktop, const QString& how, const QString& gnomeSchema, const QString& gnomeKey,
                const QString& kdeKey)
{
    if (desktop == "gnome")
        writeFile(gnomeState() + "/" + how, QString("set\t%1\t%2\n").arg(gnomeSchema, gnomeKey).toUtf8());
    else
        writeFile(kdeState() + "/" + how, QString("kwriteconfig\t%1\n").arg(kdeKey).toUtf8());
}

void clearRules()
{
    for (const QString& dir : {gnomeState(), kdeState()})
        for (const char* rule : {"/fail", "/hang", "/fail-once", "/hang-once"})
            QFile::remove(dir + rule);
}

QStringList callsOf(const QString& desktop)
{
    QStringList out;
    for (const QByteArray& line : readFile(stateOf(desktop) + "/calls").split('\n'))
        if (!line.isEmpty())
            out << QString::fromUtf8(line);
    return out;
}

struct Outcome
{
    bool finished = false;
    std::optional<QString> error;
};

QCoro::Task<Outcome> capture(QCoro::Task<void> task)
{
    Outcome out;
    try {
        co_await task;
        out.finished = true;
    } catch (const std::exception& e) {
        out.finished = true;
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

Outcome run(QCoro::Task<void> task)
{
    return corvane_test::awaitWithin(capture(std::move(task)), 30s, "a system proxy operation never finished");
}

void addDesktopRows()
{
    QTest::addColumn<QString>("desktop");
    QTest::newRow("GNOME") << "gnome";
    QTest::newRow("KDE") << "kde";
}

} // namespace

class TestSystemProxyDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("FAKE_GSETTINGS_STATE", gnomeState().toUtf8());
        qputenv("FAKE_KDE_STATE", kdeState().toUtf8());
        AppLogger::init();
    }

    void init() { QFile::remove(SystemProxyService::backupFilePath()); }

    void applyThenRestoreGivesBackTheUsersProxy_data() { addDesktopRows(); }
    void applyThenRestoreGivesBackTheUsersProxy()
    {
        QFETCH(QString, desktop);
        useBackend(desktop);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        SystemProxyService service;
        QCOMPARE(systemProxyKindName(service.kind()), desktop);

        QVERIFY(!run(service.applySystemProxy(7890)).error);
        QVERIFY(service.isApplied());
        QVERIFY(service.desktopBackup());
        checkApplied(desktop, 7890);
        QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));
        QVERIFY(readAppLog().contains("Applying system proxy: 127.0.0.1:7890"));

        // A second apply with another port changes nothing.
        QVERIFY(!run(service.applySystemProxy(9999)).error);
        checkApplied(desktop, 7890);

        QVERIFY(!run(service.restoreSystemProxy()).error);
        QVERIFY(!service.isApplied());
        QVERIFY(!service.desktopBackup());
        QCOMPARE(settingsOf(desktop), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        if (desktop == "kde") {
            // Running KDE programs were told both times.
            const QStringList notices = callsOf("kde").filter("reparseSlaveConfiguration");
            QCOMPARE(notices.size(), 2);
            QVERIFY(notices.first().startsWith("dbus-send\t--session\t--type=signal\t/KIO/Scheduler\t"));
        }
    }

    // Keys the user never set come back as they were: GNOME's defaults, and
    // KDE keys deleted again rather than written.
    void restoreOfUntouchedSettings_data() { addDesktopRows(); }
    void restoreOfUntouchedSettings()
    {
        QFETCH(QString, desktop);
        useBackend(desktop);
        QDir(gnomeState()).removeRecursively();
        QFile::remove(kioslaverc());
        writeFile(kioslaverc(), "[General]\nforeign=kept\n");
        const QString before = settingsOf(desktop);
        SystemProxyService service;
        QVERIFY(!run(service.applySystemProxy(7890)).error);
        checkApplied(desktop, 7890);
        QVERIFY(!run(service.restoreSystemProxy()).error);
        QCOMPARE(settingsOf(desktop), before);
        if (desktop == "kde")
            QCOMPARE(kdeValue("ProxyType"), QString("(absent)"));
    }

    // A write that fails or hangs part-way puts back what was written: a
    // desktop has one set of proxy settings, never left half pointed at the
    // core.
    void failingApplyWriteRollsBack_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("how");
        QTest::newRow("GNOME, exits 1") << "gnome"
                                        << "fail";
        QTest::newRow("GNOME, hangs") << "gnome"
                                      << "hang";
        QTest::newRow("KDE, exits 1") << "kde"
                                      << "fail";
        QTest::newRow("KDE, hangs") << "kde"
                                    << "hang";
    }
    void failingApplyWriteRollsBack()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, how);
        useBackend(desktop);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        // Once: the roll-back writes the same key again.
        breakWrite(desktop, how + "-once", "org.gnome.system.proxy.socks", "host", "socksProxy");
        SystemProxyService service;
        service.applyCommandTimeout = kShortLimit;
        const qsizetype logFrom = readAppLog().size();
        QVERIFY(!run(service.applySystemProxy(7890)).error);
        QVERIFY(!service.isApplied());
        QVERIFY(readAppLog().mid(logFrom).contains("Failed to apply system proxy"));
        QCOMPARE(settingsOf(desktop), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        clearRules();
    }

    // A read that fails must not be taken for "no proxy set".
    void failedReadEndsApplyBeforeAnyChange_data() { addDesktopRows(); }
    void failedReadEndsApplyBeforeAnyChange()
    {
        QFETCH(QString, desktop);
        useBackend(desktop);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        if (desktop == "gnome")
            writeFile(gnomeState() + "/fail", "get\torg.gnome.system.proxy.https\t\n");
        else
            writeFile(kdeState() + "/fail", "kreadconfig\tsocksProxy\n");
        SystemProxyService service;
        const Outcome outcome = run(service.applySystemProxy(7890));
        QVERIFY(outcome.error); // reaches the caller, as reads are not caught
        QVERIFY(!service.isApplied());
        clearRules(); // the comparison reads through the same tools
        QCOMPARE(settingsOf(desktop), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        for (const QString& call : callsOf(desktop))
            QVERIFY2(!call.startsWith("set") && !call.startsWith("kwriteconfig"), qPrintable(call));
    }

    // One write that fails must not keep the rest on the core's port; the
    // backup file stays and the next try completes the restore.
    void restoreGoesOnPastAFailingWrite_data() { addDesktopRows(); }
    void restoreGoesOnPastAFailingWrite()
    {
        QFETCH(QString, desktop);
        useBackend(desktop);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        SystemProxyService service;
        QVERIFY(!run(service.applySystemProxy(7890)).error);
        breakWrite(desktop, "fail", "org.gnome.system.proxy.https", "port", "httpsProxy");
        const qsizetype logFrom = readAppLog().size();
        QVERIFY(!run(service.restoreSystemProxy()).error);
        QVERIFY(!service.isApplied());
        QCOMPARE(readAppLog().mid(logFrom).count("Failed to restore system proxy"), 1);
        // The switch itself came back.
        if (desktop == "gnome")
            QCOMPARE(gsettings("org.gnome.system.proxy.http", "host"), QString("'10.0.0.2'"));
        else
            QCOMPARE(kdeValue("httpProxy"), QString("http://10.0.0.2 3128"));
        QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));

        clearRules();
        QCOMPARE(corvane_test::awaitWithin(service.restoreLeftoverBackup(), 30s), true);
        QCOMPARE(settingsOf(desktop), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
    }

    // A run that ended while applied (its service never restored) is
    // repaired at the next start, by the back-end that wrote the backup,
    // even when the next start finds another desktop or none.
    void leftoverIsRepairedAtNextStart_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("nextDesktop");
        QTest::newRow("GNOME, then GNOME") << "gnome"
                                           << "gnome";
        QTest::newRow("KDE, then KDE") << "kde"
                                       << "kde";
        QTest::newRow("GNOME, then none") << "gnome"
                                          << "none";
        QTest::newRow("KDE, then GNOME") << "kde"
                                         << "gnome";
    }
    void leftoverIsRepairedAtNextStart()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, nextDesktop);
        useBackend(desktop);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        {
            SystemProxyService crashed;
            QVERIFY(!run(crashed.applySystemProxy(7890)).error);
            QVERIFY(crashed.isApplied());
        }
        checkApplied(desktop, 7890);
        QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));

        useBackend(nextDesktop);
        SystemProxyService next;
        next.onStart();
        QVERIFY(!run(next.restoreSystemProxy()).error); // queued behind the repair
        QCOMPARE(settingsOf(desktop), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        QVERIFY(readAppLog().contains("Restoring system proxy left applied by an earlier run"));
    }

    // Connect and disconnect in quick succession: one operation at a time.
    void applyAndRestoreDoNotOverlap_data() { addDesktopRows(); }
    void applyAndRestoreDoNotOverlap()
    {
        QFETCH(QString, desktop);
        useBackend(desktop);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        SystemProxyService service;
        QCoro::Task<void> apply = service.applySystemProxy(7890);
        QCoro::Task<void> restore = service.restoreSystemProxy();
        QCoro::Task<void> again = service.applySystemProxy(7891);
        QCoro::Task<void> last = service.restoreSystemProxy();
        QVERIFY(!run(std::move(apply)).error);
        QVERIFY(!run(std::move(restore)).error);
        QVERIFY(!run(std::move(again)).error);
        QVERIFY(!run(std::move(last)).error);
        QVERIFY(!service.isApplied());
        QCOMPARE(settingsOf(desktop), before);
    }

    // Neither desktop: one clear log line, nothing run, nothing kept.
    void noDesktopLogsOnceAndChangesNothing()
    {
        useBackend("none");
        QDir(gnomeState()).removeRecursively();
        QDir(kdeState()).removeRecursively();
        SystemProxyService service;
        QCOMPARE(service.kind(), SystemProxyKind::none);
        const qsizetype logFrom = readAppLog().size();
        QVERIFY(!run(service.applySystemProxy(7890)).error);
        QVERIFY(!run(service.restoreSystemProxy()).error);
        QVERIFY(!run(service.applySystemProxy(7890)).error);
        QVERIFY(!service.isApplied());
        const QByteArray log = readAppLog().mid(logFrom);
        QCOMPARE(log.count("System proxy not set"), 1);
        QVERIFY(log.contains("programs can use the proxy at 127.0.0.1:7890"));
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        QVERIFY(!QFile::exists(gnomeState() + "/calls"));
        QVERIFY(!QFile::exists(kdeState() + "/calls"));
    }

    void sessionChoosesTheBackend_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("proxyTool");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("kdeVersion");
        QTest::addColumn<bool>("toolsPresent");
        QTest::addColumn<QString>("expected");
        const QString standIn = kFixtures + "networksetup";
        const QString builtIn = AppConfig{}.proxyToolPath;
        // clang-format off
        QTest::newRow("GNOME") << "auto" << builtIn << "GNOME" << "" << true << "gnome";
        QTest::newRow("Ubuntu's GNOME") << "auto" << builtIn << "ubuntu:GNOME" << "" << true << "gnome";
        QTest::newRow("Cinnamon") << "auto" << builtIn << "X-Cinnamon" << "" << true << "gnome";
        QTest::newRow("Plasma 5") << "auto" << builtIn << "KDE" << "5" << true << "kde";
        QTest::newRow("Plasma 6") << "auto" << builtIn << "KDE" << "6" << true << "kde";
        QTest::newRow("XFCE") << "auto" << builtIn << "XFCE" << "" << true << "none";
        QTest::newRow("no desktop") << "auto" << builtIn << "" << "" << true << "none";
        QTest::newRow("GNOME without gsettings") << "auto" << builtIn << "GNOME" << "" << false << "none";
        QTest::newRow("KDE without kwriteconfig") << "auto" << builtIn << "KDE" << "5" << false << "none";
        // The demo's and tests' stand-in keeps a real desktop untouched.
        QTest::newRow("stand-in tool on GNOME") << "auto" << standIn << "GNOME" << "" << true << "networksetup";
        QTest::newRow("named in the settings") << "kde" << builtIn << "GNOME" << "" << true << "kde";
        QTest::newRow("switched off") << "none" << standIn << "GNOME" << "" << true << "none";
        // clang-format on
    }
    void sessionChoosesTheBackend()
    {
        QFETCH(QString, setting);
        QFETCH(QString, proxyTool);
        QFETCH(QString, desktop);
        QFETCH(QString, kdeVersion);
        QFETCH(bool, toolsPresent);
        QFETCH(QString, expected);
        AppConfig config;
        config.systemProxyBackend = setting;
        config.proxyToolPath = proxyTool;
        const QString missing = home() + "/no-such-tool";
        config.gsettingsToolPath = toolsPresent ? kFixtures + "gsettings" : missing;
        config.kreadconfigToolPath = toolsPresent ? kFixtures + "kreadconfig" : missing;
        config.kwriteconfigToolPath = toolsPresent ? kFixtures + "kwriteconfig" : missing;
        const SystemProxyChoice choice = chooseLinuxSystemProxy(config, {desktop, kdeVersion});
        QCOMPARE(systemProxyKindName(choice.kind), expected);
        QCOMPARE(choice.reason.isEmpty(), expected != "none");
    }
};

CORVANE_TEST_MAIN(TestSystemProxyDesktop)
#include "tst_system_proxy_desktop.moc"
