// The system proxy service on a Linux desktop, against the stateful fake
// gsettings and dconf (GNOME) and the fake kreadconfig / kwriteconfig /
// dbus-send (KDE) in tests/fixtures, and, for the main cases, against the
// real tools: gsettings with dconf on a private session bus, kwriteconfig5
// and kreadconfig5. Apply points every proxy at the core with the bypass
// list, restore puts back exactly what was there (keys the user never set
// unset again), failures roll back and are reported, and a run that ended
// while applied is repaired at the next start. Also which back-end a Linux
// session gets.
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
// Debian's tools (dconf-cli, libglib2.0-bin, libkf5config-bin, dbus).
const QString kRealGsettings = QStringLiteral("/usr/bin/gsettings");
const QString kRealDconf = QStringLiteral("/usr/bin/dconf");
const QString kRealKreadconfig = QStringLiteral("/usr/bin/kreadconfig5");
const QString kRealKwriteconfig = QStringLiteral("/usr/bin/kwriteconfig5");
const QString kRealDbusSend = QStringLiteral("/usr/bin/dbus-send");

// The tools of the case running: the stand-ins or the real ones.
bool g_realTools = false;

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

void useBackend(const QString& backend, bool realTools = false)
{
    g_realTools = realTools;
    AppConfig config;
    config.systemProxyBackend = backend;
    config.gsettingsToolPath = realTools ? kRealGsettings : kFixtures + "gsettings";
    config.kreadconfigToolPath = realTools ? kRealKreadconfig : kFixtures + "kreadconfig";
    config.kwriteconfigToolPath = realTools ? kRealKwriteconfig : kFixtures + "kwriteconfig";
    config.dbusSendToolPath = realTools ? kRealDbusSend : kFixtures + "dbus-send";
    AppConfig::setForTesting(config);
}

// The tool's standard output; empty when it failed.
QString runTool(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return done ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

bool toolSucceeds(const QString& program, const QStringList& args)
{
    bool ok = false;
    runTool(program, args, &ok);
    return ok;
}

// ---- GNOME ------------------------------------------------------------------

QString gsettingsTool()
{
    return g_realTools ? kRealGsettings : kFixtures + "gsettings";
}

QString gsettings(const QString& schema, const QString& key)
{
    return runTool(gsettingsTool(), {"get", schema, key}).trimmed();
}

// What dconf holds under /system/proxy/: empty when no key is set.
QString dconfDump()
{
    return runTool(g_realTools ? kRealDconf : kFixtures + "dconf", {"dump", "/system/proxy/"});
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
    QProcess p;
    p.start(gsettingsTool(), {"set", schema, key, value});
    if (!p.waitForFinished(60'000) || p.exitCode() != 0)
        qFatal("gsettings set %s %s failed", qPrintable(schema), qPrintable(key));
}

// A profile where no one ever set a proxy key.
void clearGnome()
{
    QDir(gnomeState()).removeRecursively();
    if (g_realTools) {
        QProcess p;
        p.start(kRealDconf, {"reset", "-f", "/system/proxy/"});
        if (!p.waitForFinished(60'000) || p.exitCode() != 0)
            qFatal("dconf reset failed");
    }
}

// ---- KDE --------------------------------------------------------------------

// Every group and key of kioslaverc, the user's other settings included, in
// order (KConfig sorts them as it rewrites the file).
QString kdeSettings()
{
    QStringList out;
    QString group;
    for (const QString& line : QString::fromUtf8(readFile(kioslaverc())).split('\n')) {
        if (line.startsWith('['))
            group = line;
        else if (!line.isEmpty())
            out << group + " " + line + "\n";
    }
    out.sort();
    return out.join(QString());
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
    clearGnome();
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
    // Only the client's own calls count from here.
    QFile::remove(gnomeState() + "/calls");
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
    // An apply's result.
    std::optional<bool> applied;
    std::optional<QString> error;
};

template <class T>
QCoro::Task<Outcome> capture(QCoro::Task<T> task)
{
    Outcome out;
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            out.applied = co_await task;
        out.finished = true;
    } catch (const std::exception& e) {
        out.finished = true;
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

template <class T>
Outcome run(QCoro::Task<T> task)
{
    return corvane_test::awaitWithin(capture(std::move(task)), 60s, "a system proxy operation never finished");
}

// The apply ran to its end and pointed the desktop at the core.
bool applied(QCoro::Task<bool> task)
{
    const Outcome outcome = run(std::move(task));
    return !outcome.error && outcome.applied == true;
}

// The apply stopped and said so: no exception, a false result, and one
// error line naming the back-end, the step and the command (`detail`).
void checkApplyFailedOnce(const Outcome& outcome, qsizetype logFrom, const QByteArray& detail)
{
    QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or(QString())));
    QCOMPARE(outcome.applied, std::optional<bool>(false));
    const QByteArray log = readAppLog().mid(logFrom);
    QCOMPARE(log.count("ERROR"), 1);
    QVERIFY2(log.contains("Failed to apply system proxy " + detail), log.constData());
}

// Every case against the stand-ins; `withRealTools` adds the same against
// Debian's tools.
void addDesktopRows(bool withRealTools = false)
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("realTools");
    QTest::newRow("GNOME") << "gnome" << false;
    QTest::newRow("KDE") << "kde" << false;
    if (withRealTools) {
        QTest::newRow("GNOME, real tools") << "gnome" << true;
        QTest::newRow("KDE, real tools") << "kde" << true;
    }
}

// A session bus of the test's own for the real gsettings (its writes go
// through dconf's service, started on demand by the bus), so no real
// desktop's settings are ever touched.
class PrivateSessionBus
{
public:
    ~PrivateSessionBus() { stop(); }

    bool start()
    {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(30'000))
            return false;
        QDeadlineTimer deadline(30'000);
        while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        const QByteArray address = m_daemon.readLine().trimmed();
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(30'000))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }

private:
    QProcess m_daemon;
};

} // namespace

class TestSystemProxyDesktop : public QObject
{
    Q_OBJECT

    PrivateSessionBus m_bus;
    bool m_busUp = false;

    // Fails the case when the real tools are wanted and missing.
    void useBackendOf(const QString& desktop, bool realTools)
    {
        if (realTools) {
            for (const QString& tool : {kRealGsettings, kRealDconf, kRealKreadconfig, kRealKwriteconfig, kRealDbusSend})
                QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool + " is missing: run scripts/setup"));
            QVERIFY2(m_busUp, "no private session bus (dbus-daemon)");
        }
        useBackend(desktop, realTools);
    }

private slots:
    void initTestCase()
    {
        qputenv("FAKE_GSETTINGS_STATE", gnomeState().toUtf8());
        qputenv("FAKE_KDE_STATE", kdeState().toUtf8());
        // gsettings on its usual back-end, dconf; HOME (hence dconf's
        // database and kioslaverc) is the test's own.
        qunsetenv("GSETTINGS_BACKEND");
        m_busUp = m_bus.start();
        AppLogger::init();
    }

    void cleanupTestCase() { m_bus.stop(); }

    void init() { QFile::remove(SystemProxyService::backupFilePath()); }

    void applyThenRestoreGivesBackTheUsersProxy_data() { addDesktopRows(true); }
    void applyThenRestoreGivesBackTheUsersProxy()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, realTools);
        useBackendOf(desktop, realTools);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        const QString storedBefore = dconfDump();
        SystemProxyService service;
        QCOMPARE(systemProxyKindName(service.kind()), desktop);

        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY(service.isApplied());
        QVERIFY(service.desktopBackup());
        checkApplied(desktop, 7890);
        QVERIFY(QFile::exists(SystemProxyService::backupFilePath()));
        QVERIFY(readAppLog().contains("Applying system proxy: 127.0.0.1:7890"));

        // A second apply with another port changes nothing.
        QVERIFY(applied(service.applySystemProxy(9999)));
        checkApplied(desktop, 7890);

        QVERIFY(!run(service.restoreSystemProxy()).error);
        QVERIFY(!service.isApplied());
        QVERIFY(!service.desktopBackup());
        QCOMPARE(settingsOf(desktop), before);
        // The user's own keys are set again, the others unset again.
        QCOMPARE(dconfDump(), storedBefore);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        if (desktop == "kde" && !realTools) {
            // Running KDE programs were told both times.
            const QStringList notices = callsOf("kde").filter("reparseSlaveConfiguration");
            QCOMPARE(notices.size(), 2);
            QVERIFY(notices.first().startsWith("dbus-send\t--session\t--type=signal\t/KIO/Scheduler\t"));
        }
    }

    // Keys the user never set are unset again, so later changes of the
    // defaults still reach them: GNOME keys reset (dconf holds nothing under
    // /system/proxy/ again), KDE keys deleted, and a kioslaverc the apply
    // created removed unless something else went into it meanwhile.
    void restoreOfUntouchedSettings_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("realTools");
        QTest::addColumn<QByteArray>("kioslavercBefore");
        QTest::addColumn<bool>("writtenMeanwhile");
        for (const bool real : {false, true}) {
            const QByteArray tools = real ? ", real tools" : "";
            QTest::newRow("GNOME" + tools) << "gnome" << real << QByteArray() << false;
            QTest::newRow("KDE, no kioslaverc" + tools) << "kde" << real << QByteArray() << false;
            QTest::newRow("KDE, no kioslaverc, another group written meanwhile" + tools)
                << "kde" << real << QByteArray() << true;
            QTest::newRow("KDE, kioslaverc of other settings" + tools)
                << "kde" << real << QByteArray("[General]\nforeign=kept\n") << false;
        }
    }
    void restoreOfUntouchedSettings()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, realTools);
        QFETCH(QByteArray, kioslavercBefore);
        QFETCH(bool, writtenMeanwhile);
        useBackendOf(desktop, realTools);
        clearGnome();
        QDir(kdeState()).removeRecursively();
        QFile::remove(kioslaverc());
        if (!kioslavercBefore.isEmpty())
            writeFile(kioslaverc(), kioslavercBefore);
        const QString before = settingsOf(desktop);
        QCOMPARE(dconfDump(), QString());
        SystemProxyService service;
        QVERIFY(applied(service.applySystemProxy(7890)));
        checkApplied(desktop, 7890);
        if (desktop == "gnome")
            QVERIFY(!dconfDump().isEmpty());
        if (writtenMeanwhile)
            QVERIFY(toolSucceeds(g_realTools ? kRealKwriteconfig : kFixtures + "kwriteconfig",
                                 {"--file", "kioslaverc", "--group", "Cache", "--key", "UseCache", "true"}));
        QVERIFY(!run(service.restoreSystemProxy()).error);
        QCOMPARE(dconfDump(), QString());
        if (desktop == "gnome") {
            QCOMPARE(settingsOf(desktop), before);
        } else if (writtenMeanwhile) {
            QCOMPARE(kdeSettings(), QString("[Cache] UseCache=true\n"));
        } else {
            QCOMPARE(kdeSettings(), before);
            QCOMPARE(QFile::exists(kioslaverc()), !kioslavercBefore.isEmpty());
            QCOMPARE(kdeValue("ProxyType"), QString("(absent)"));
        }
    }

    // A backup written before unset keys (GNOME) and a created kioslaverc
    // (KDE) were told apart still restores, the old way.
    void olderBackupStillRestores_data() { addDesktopRows(); }
    void olderBackupStillRestores()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, realTools);
        useBackendOf(desktop, realTools);
        setUpUserProxy(desktop);
        const QString before = settingsOf(desktop);
        {
            SystemProxyService crashed;
            QVERIFY(applied(crashed.applySystemProxy(7890)));
        }
        Json file = Json::parse(readFile(SystemProxyService::backupFilePath()).toStdString());
        if (desktop == "gnome") {
            for (Json& entry : file["settings"])
                entry.erase("unset");
        } else {
            const Json keys = file["settings"]["keys"];
            file["settings"] = keys;
        }
        writeFile(SystemProxyService::backupFilePath(), QByteArray::fromStdString(file.dump()));

        useBackend(desktop);
        SystemProxyService next;
        QCOMPARE(corvane_test::awaitWithin(next.restoreLeftoverBackup(), 60s), true);
        QCOMPARE(settingsOf(desktop), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
    }

    // When dconf cannot say which keys were unset, the restore writes back
    // every value as read rather than resetting a key the user may have set.
    void withoutDconfValuesAreWrittenBack_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("dconf read fails") << "fail";
        QTest::newRow("another gsettings back-end") << "backend";
    }
    void withoutDconfValuesAreWrittenBack()
    {
        QFETCH(QString, why);
        useBackend("gnome");
        clearGnome();
        setGnome("org.gnome.system.proxy.http", "host", "'10.0.0.2'");
        const QString before = gnomeSettings();
        if (why == "fail")
            writeFile(gnomeState() + "/fail", "dconf\t\n");
        else
            qputenv("GSETTINGS_BACKEND", "keyfile");
        const qsizetype logFrom = readAppLog().size();
        SystemProxyService service;
        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY(!run(service.restoreSystemProxy()).error);
        qunsetenv("GSETTINGS_BACKEND");
        clearRules();
        QCOMPARE(gnomeSettings(), before);
        // The http host is back as the user set it; so are the defaults.
        QVERIFY(dconfDump().contains("host='10.0.0.2'"));
        QVERIFY(dconfDump().contains("mode='none'"));
        QCOMPARE(readAppLog().mid(logFrom).count("GNOME proxy keys are written back with their values"), 1);
    }

    // A write that fails or hangs part-way puts back what was written: a
    // desktop has one set of proxy settings, never left half pointed at the
    // core. One error line names the back-end and the step.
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
        checkApplyFailedOnce(run(service.applySystemProxy(7890)), logFrom,
                             desktop == "gnome"
                                 ? "(GNOME proxy settings, writing the proxy settings): "
                                   "gsettings set org.gnome.system.proxy.socks host"
                                 : "(KDE proxy settings, writing the proxy settings): "
                                   "kwriteconfig --file kioslaverc --group Proxy Settings --key socksProxy");
        QVERIFY(!service.isApplied());
        QCOMPARE(settingsOf(desktop), before);
        QVERIFY(!QFile::exists(SystemProxyService::backupFilePath()));
        clearRules();
    }

    // A read that fails must not be taken for "no proxy set". One error line
    // names the back-end and the step.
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
        const qsizetype logFrom = readAppLog().size();
        checkApplyFailedOnce(run(service.applySystemProxy(7890)), logFrom,
                             desktop == "gnome"
                                 ? "(GNOME proxy settings, reading the current settings): "
                                   "gsettings get org.gnome.system.proxy.https host exited with status 1"
                                 : "(KDE proxy settings, reading the current settings): kreadconfig --file "
                                   "kioslaverc --group Proxy Settings --key socksProxy exited with status 1");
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
        QVERIFY(applied(service.applySystemProxy(7890)));
        // The user never set it: GNOME's is reset rather than written.
        if (desktop == "gnome")
            writeFile(gnomeState() + "/fail", "reset\torg.gnome.system.proxy.https\tport\n");
        else
            breakWrite(desktop, "fail", "", "", "httpsProxy");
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
            QVERIFY(applied(crashed.applySystemProxy(7890)));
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
        QCoro::Task<bool> apply = service.applySystemProxy(7890);
        QCoro::Task<void> restore = service.restoreSystemProxy();
        QCoro::Task<bool> again = service.applySystemProxy(7891);
        QCoro::Task<void> last = service.restoreSystemProxy();
        QVERIFY(applied(std::move(apply)));
        QVERIFY(!run(std::move(restore)).error);
        QVERIFY(applied(std::move(again)));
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
        QVERIFY(applied(service.applySystemProxy(7890)));
        QVERIFY(!run(service.restoreSystemProxy()).error);
        QVERIFY(applied(service.applySystemProxy(7890)));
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
