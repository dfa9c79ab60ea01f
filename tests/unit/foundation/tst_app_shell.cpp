/*
 * Tests the application shell. It covers the ServiceLocator registry with its start and close
 * hooks, the runtime and app-support paths from ClashCoreConst, and AppConfig reading its settings
 * JSON over built-in defaults. The registry, the app-support path and the loaded settings are
 * static state, so each case resets or reloads what it changed before finishing.
 */
#include "common/app_config.h"
#include "common/clash_const.h"
#include "common/service_locator.h"

#include "test_main.h"

#include <QFile>

namespace {
// Records hook calls in order across every registered type.
std::vector<QString> g_calls;

struct First
{
    void onStart() { g_calls.push_back("start first"); }
    void onClose() { g_calls.push_back("close first"); }
};
struct Second
{
    void onStart() { g_calls.push_back("start second"); }
    void onClose() { g_calls.push_back("close second"); }
};
struct NoHooks
{
    int value = 42;
};
} // namespace

class TstAppShell : public QObject
{
    Q_OBJECT
private slots:
    // Start hooks are recorded in registration order and close hooks in reverse. A second closeAll
    // runs nothing, and a type without hooks is stored and found all the same.
    void registryRunsHooksInOrder()
    {
        g_calls.clear();
        QVERIFY(!ServiceLocator::find<First>());
        First* first = ServiceLocator::put(std::make_unique<First>());
        ServiceLocator::put(std::make_unique<Second>());
        ServiceLocator::put(std::make_unique<NoHooks>());
        QCOMPARE(ServiceLocator::find<First>(), first);
        QCOMPARE(ServiceLocator::find<NoHooks>()->value, 42);
        ServiceLocator::closeAll();
        ServiceLocator::closeAll(); // close hooks run once
        QCOMPARE(g_calls, (std::vector<QString>{"start first", "start second", "close second", "close first"}));
        ServiceLocator::resetForTesting();
        QVERIFY(!ServiceLocator::find<First>());
    }

    // runtimeDir is built from HOME and falls back to /tmp when HOME is unset. HOME is restored
    // afterwards for later cases.
    void runtimeDirFollowsHome()
    {
        const QByteArray home = qgetenv("HOME");
        QCOMPARE(ClashCoreConst::runtimeDir(), QString::fromUtf8(home) + "/Library/Application Support/com.corvane");
        qunsetenv("HOME");
        QCOMPARE(ClashCoreConst::runtimeDir(), QString("/tmp/Library/Application Support/com.corvane"));
        qputenv("HOME", home);
    }

    // A second setAppSupportPath throws std::logic_error and leaves the first path in place. Every
    // derived path sits under it.
    void appSupportPathIsSetOnce()
    {
        ClashCoreConst::resetForTesting();
        ClashCoreConst::setAppSupportPath("/x/y");
        QCOMPARE(ClashCoreConst::configPath(), QString("/x/y/config.json"));
        QCOMPARE(ClashCoreConst::coreLogPath(), QString("/x/y/log/clash.log"));
        QCOMPARE(ClashCoreConst::logPath(), QString("/x/y/log"));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, ClashCoreConst::setAppSupportPath("/other"));
        QCOMPARE(ClashCoreConst::appSupportPath(), QString("/x/y"));
        ClashCoreConst::resetForTesting();
    }

    // Known keys override defaults and unknown keys are ignored without a problem. A key of the
    // wrong type keeps its default and adds one problem that names it.
    void settingsOverrideDefaults()
    {
        QStringList problems;
        const AppConfig c = AppConfig::fromSettingsText(
            "{\"serviceBaseUrl\":\"http://127.0.0.1:1234\",\"googleClientSecret\":7,\"unknown\":1}", &problems);
        QCOMPARE(c.serviceBaseUrl, QString("http:"
                                           "//127.0.0.1:1234"));
        QCOMPARE(c.helperSocketPath, QString("/var/run/com.corvane.helper.sock"));
        QCOMPARE(c.googleClientSecret, QString());
        QCOMPARE(problems.size(), 1);
        QVERIFY(problems.first().contains("googleClientSecret"));
        QCOMPARE(c.usageReportIntervalSeconds, 180);

        // The reading interval: whole seconds in range, anything else keeps 180.
        problems.clear();
        QCOMPARE(
            AppConfig::fromSettingsText("{\"usageReportIntervalSeconds\":2}", &problems).usageReportIntervalSeconds, 2);
        // Zero, a fraction, a string and an out-of-range number each keep 180 and add one problem,
        // four in all.
        for (const char* bad : {"{\"usageReportIntervalSeconds\":0}", "{\"usageReportIntervalSeconds\":1.5}",
                                "{\"usageReportIntervalSeconds\":\"5\"}", "{\"usageReportIntervalSeconds\":99999999}"})
            QCOMPARE(AppConfig::fromSettingsText(bad, &problems).usageReportIntervalSeconds, 180);
        QCOMPARE(problems.size(), 4);

        // Text that cannot be parsed leaves every value at its default.
        const AppConfig broken = AppConfig::fromSettingsText("{nope", &problems);
        QCOMPARE(broken.proxyToolPath, QString("/usr/sbin/networksetup"));

        // reload reads the settings file from disk. The file is removed and reloaded again so
        // later cases do not see the fake path.
        QDir().mkpath(ClashCoreConst::appSupportPath());
        QFile f(AppConfig::settingsFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"proxyToolPath":"/tmp/fake-networksetup"})");
        f.close();
        AppConfig::reload();
        QCOMPARE(AppConfig::get().proxyToolPath, QString("/tmp/fake-networksetup"));
        QFile::remove(AppConfig::settingsFilePath());
        AppConfig::reload();
    }
};

CORVANE_TEST_MAIN(TstAppShell)
#include "tst_app_shell.moc"
