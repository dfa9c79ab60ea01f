// The settings screens, offscreen, with the real controllers against the
// service simulator: the proxy port, the privileged service with the real
// helper daemon, split tunnelling with counts that follow a sub-screen,
// websites, the language and the switches.
#include "channel/mac_helper_rpc_client.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "l10n/s.h"
#include "main/guarded_application.h"
#include "services/ui_feedback.h"

#include "screen_test.h"
#include "test_main.h"

#include <QSettings>
#include <QtTest>

using corvane_test::findItem;
using corvane_test::findVisibleItem;

// Each case drives the settings screens in the running shell, and the ScreenTest base is given the
// message to report if the test hangs.
class TstSettingsPage : public corvane_test::ScreenTest
{
    Q_OBJECT

public:
    TstSettingsPage()
        : ScreenTest("the settings test hung")
    {
    }

private:
    NodeController* nodes() const { return ServiceLocator::find<NodeController>(); }
    CommonController* common() const { return ServiceLocator::find<CommonController>(); }
    // Looked up afresh on each call, so a recreated navigator is still found.
    QQuickItem* navigator() const { return findItem(window(), "settingNavigator"); }
    // Returns an empty string when the named child is missing.
    QString textOf(QQuickItem* item, const char* child) const
    {
        QQuickItem* found = findItem(item, QLatin1String(child));
        return found ? found->property("text").toString() : QString();
    }
    // Type 0 pushes the route with no arguments. Any other type is wrapped, so push("/addWebsite",
    // 2) passes {"routeArguments": {"type": 2}}.
    void push(const char* route, int type = 0)
    {
        pushRoute(navigator(), route,
                  type ? QVariant(QVariantMap{{"routeArguments", QVariantMap{{"type", type}}}}) : QVariant());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startShell());
        common()->toPage("setting");
        // Every case starts from the settings root, so this waits for the navigator and the
        // visible settingPage first.
        QTRY_VERIFY(navigator() && visible("settingPage"));
    }

    void cleanupTestCase() { stopShell(); }

    // Only "8080" is accepted. Letters, empty text, 70000 (above the highest port, 65535) and 0
    // are refused.
    void proxyPortIsAppliedOnLeavingTheField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        // clang-format off
        QTest::newRow("a port") << "8080" << true;
        QTest::newRow("letters") << "80a" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("too high") << "70000" << false;
        QTest::newRow("zero") << "0" << false;
        // clang-format on
    }

    void proxyPortIsAppliedOnLeavingTheField()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        // The input field inside the visible proxy port row.
        QQuickItem* field = findItem(visible("proxyPortItem"), QLatin1String("settingInput"));
        QVERIFY(field);
        // Kept so a refused value can be shown to leave both the port and the field text as they
        // were.
        const QString before = nodes()->proxyPort();
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // The value is applied only when the field loses focus: focus in, type, then move focus to
        // the page and wait until the field has let it go.
        field->forceActiveFocus();
        field->setProperty("text", typed);
        visible("settingPage")->forceActiveFocus();
        QTRY_VERIFY(!field->hasActiveFocus());
        if (accepted) {
            QCOMPARE(nodes()->proxyPort(), typed);
            QCOMPARE(toasts.size(), 0);
        } else {
            QCOMPARE(nodes()->proxyPort(), before);
            // A refused value puts the previous port back in the field and raises exactly one
            // toast.
            QCOMPARE(field->property("text").toString(), before);
            QCOMPARE(toasts.size(), 1);
            QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Invalid Port Number,please check"));
        }
    }

    void privilegedServiceFollowsTheHelper()
    {
        QQuickItem* item = visible("serviceItem");
        QVERIFY(item);
        // No helper on the configured socket.
        QTRY_COMPARE(item->property("statusText").toString(), QStringLiteral("Service Missing"));
        QCOMPARE(item->property("actionLabel").toString(), QStringLiteral("Repair"));

        // The helper daemon on a socket of its own.
        e2e::HelperDaemon helper;
        QVERIFY(helper.start());
        AppConfig config = AppConfig::get();
        // A copy of the configuration as it was, put back at the end of the case.
        const AppConfig before = config;
        config.helperSocketPath = helper.socket();
        AppConfig::setForTesting(config);
        // Reset after the socket path changes so the next check uses the new path.
        MacHelperClient::instance().resetCacheForTesting();

        // No installer anywhere: the toast, then a new check finds the helper.
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        // Clicking Repair with no installer gives exactly one toast, then a new check reaches the
        // helper within 10 s and the action becomes Reinstall.
        corvane_test::click(window(), item);
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(),
                 QStringLiteral("Installer not found, please reinstall the application"));
        QTRY_COMPARE_WITH_TIMEOUT(item->property("statusText").toString(), QStringLiteral("Service Normal"), 10000);
        QCOMPARE(item->property("actionLabel").toString(), QStringLiteral("Reinstall"));

        // The earlier configuration and a clean cache again, so later cases see the configured
        // socket, then the helper is stopped.
        AppConfig::setForTesting(before);
        MacHelperClient::instance().resetCacheForTesting();
        QVERIFY(helper.stop());
    }

    void splitTunnellingModesAndCountsFollowTheSubScreens()
    {
        // Direct mode sets bypasser type 1 and route mode sets type 2. Each mode shows only its
        // own site row.
        push("/bypasser");
        QTRY_VERIFY(visible("bypasserPage"));
        corvane_test::click(window(), visible("directMode"));
        QTRY_COMPARE(nodes()->bypasserType(), 1);
        QTRY_VERIFY(visible("directSites"));
        QVERIFY(!visible("routeSites"));

        // Route via VPN turns Direct Connection off.
        corvane_test::click(window(), visible("routeMode"));
        QTRY_COMPARE(nodes()->bypasserType(), 2);
        QTRY_VERIFY(visible("routeSites"));
        QVERIFY(!visible("directSites"));
        // Route mode turns the direct switch off: the two modes exclude each other.
        QVERIFY(!findItem(visible("directMode"), QLatin1String("directModeSwitch"))->property("checked").toBool());
        QQuickItem* sites = visible("routeSites");
        // The title counts the selected websites, starting at 0.
        QCOMPARE(sites->property("title").toString(), QStringLiteral("0 Websites Selected"));

        // Adding a website on the sub-screen updates the count beneath it.
        push("/addWebsite", 2);
        QTRY_VERIFY(visible("addWebsitePage"));
        QTest::qWait(50); // the controller loads its list 10 ms after the screen
        // An empty list says so.
        QTRY_VERIFY(visible("noWebsites"));
        QCOMPARE(visible("noWebsites")->property("text").toString(), QStringLiteral("No websites added yet"));
        QQuickItem* field = visible("websiteField");
        field->setProperty("text", QStringLiteral("example.org"));
        corvane_test::click(window(), visible("confirmWebsite"));
        // Confirming adds the site: the count rises to 1, the empty notice goes, the field empties
        // and the stored list is exactly ["example.org"].
        QTRY_COMPARE(sites->property("title").toString(), QStringLiteral("1 Websites Selected"));
        QTRY_VERIFY(!visible("noWebsites"));
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(GlobalData::appData().routeSiteList, QStringList{"example.org"});

        // A duplicate is refused and the field still empties.
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        field->setProperty("text", QStringLiteral("example.org"));
        corvane_test::click(window(), visible("confirmWebsite"));
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("The record already exists."));
        QCOMPARE(field->property("text").toString(), QString());

        // Removing it from the list.
        corvane_test::click(window(), visible("removeWebsite_0"));
        QTRY_COMPARE(sites->property("title").toString(), QStringLiteral("0 Websites Selected"));
        QTRY_VERIFY(visible("noWebsites"));

        // A rule set, the same way.
        QMetaObject::invokeMethod(navigator(), "back");
        settle(navigator());
        push("/addRule", 2);
        QTRY_VERIFY(visible("ruleCheck_0"));
        QTest::qWait(50);
        // Checking the first rule set stores one route rule and the row title reads "1 Rules
        // Selected".
        corvane_test::click(window(), visible("ruleCheck_0"));
        QTRY_COMPARE(GlobalData::appData().routeSubList.size(), 1);
        QTRY_COMPARE(findItem(window(), "routeRules")->property("title").toString(),
                     QStringLiteral("1 Rules Selected"));
        // Back at the root with split tunnelling off (type 0), so later cases start from the state
        // they expect.
        backToRoot(navigator());
        nodes()->setBypasserType(0);
    }

    void choosingKoreanRedrawsTheInterface()
    {
        push("/language");
        QTRY_VERIFY(visible("language_ko"));
        corvane_test::click(window(), visible("language_ko"));
        // The choice is applied through the controller, and only Korean is marked current.
        QTRY_COMPARE(common()->locale(), QStringLiteral("ko"));
        QVERIFY(visible("language_ko")->property("current").toBool());
        QVERIFY(!visible("language_en")->property("current").toBool());
        // The sidebar text must equal the Korean catalogue entry.
        QTRY_COMPARE(findItem(window(), "sideBarItem0")->property("text").toString(), S::text("home", "ko"));
        // The Korean entry differs from the English one, so the comparison above proves the text
        // really changed.
        QVERIFY(S::text("home", "ko") != QStringLiteral("Home"));
        // A label computed in C++ follows as well.
        QCOMPARE(findItem(window(), "vpnStatusLabel")->property("text").toString(), S::text("startConnect", "ko"));

        // English again, so later cases compare English strings.
        corvane_test::click(window(), visible("language_en"));
        QTRY_COMPARE(common()->locale(), QStringLiteral("en"));
        backToRoot(navigator());
    }

    void switchesAreStored()
    {
        const bool before = common()->autoConnect();
        corvane_test::click(window(), visible("autoConnectToggle"));
        QTRY_COMPARE(common()->autoConnect(), !before);
        // Forces the pending save now, so the QSettings read below sees the new value without
        // waiting.
        GlobalData::instance().flushPendingSave();
        QSettings prefs;
        // The app data is stored as JSON text under "app_data". Both spellings, with and without a
        // space after the colon, are accepted.
        const QString stored = prefs.value("app_data").toString();
        QVERIFY2(stored.contains(QStringLiteral("\"autoConnect\":%1").arg(!before ? "true" : "false")) ||
                     stored.contains(QStringLiteral("\"autoConnect\": %1").arg(!before ? "true" : "false")),
                 qPrintable(stored));
        // Toggled back, so the setting ends as it started.
        corvane_test::click(window(), visible("autoConnectToggle"));
        QTRY_COMPARE(common()->autoConnect(), before);
    }
};

// The test's main runs under GuardedApplication.
CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstSettingsPage)
#include "tst_settings_page.moc"
