// The window as the program starts it, offscreen, against the service
// simulator and the fake networksetup: start in the background, the tray,
// the sidebar, the navigators, the back request, the lifecycle and Exit.
#include "bean/app_events.h"
#include "common/app_config.h"
#include "common/clock.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "l10n/s.h"
#include "main/app_shell.h"
#include "main/guarded_application.h"
#include "main/init_services.h"
#include "model/global_data.h"
#include "platform/platform_backends.h"
#include "services/ui_feedback.h"
#include "ui/corv_app.h"
#include "ui/main_pages.h"
#include "ui/side_bar_model.h"
#include "ui/system_tray.h"

#include "app_log_text.h"
#include "quick_find.h"
#include "shell_against_sim.h"
#include "test_main.h"

#include <QAccessible>
#include <QAction>
#include <QQmlContext>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using corvane_test::findItem;

class TstMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    // The simulator process the shell talks to, stopped in cleanupTestCase.
    e2e::SimProcess m_sim;
    corvane_test::Watchdog m_watchdog{"the window test hung"};
    // Reset in cleanupTestCase before the services close.
    std::unique_ptr<AppShell> m_shell;
    // Counts the exit hook's runs that reached the end of exitApp; the process itself never ends.
    int m_exits = 0;
    // The web proxy state read at the moment the last exit finished.
    QString m_proxyAtExit;
    // Made before the shell starts, so the first reward request cannot be missed.
    std::unique_ptr<QSignalSpy> m_rewards;

    QQuickWindow* window() const { return m_shell->window(); }
    QQuickItem* item(const char* name) const { return findItem(window(), name); }
    CommonController* common() const { return ServiceLocator::find<CommonController>(); }
    // QStringList::value gives an empty name when pageIndex is out of range.
    QString currentPage() const { return common()->pages().value(common()->pageIndex()); }
    // The state the fake networksetup keeps in the work directory.
    QString webProxy() const { return e2e::webProxyState(m_work.path() + "/networksetup"); }
    QObject* sideBar() const { return item("sideBar"); }
    bool sideBarCollapsed() const { return sideBar()->property("minimised").toBool(); }

    void trayItem(const char* key)
    {
        // Tray actions are found by object name ("show", "exit"), not by their translated text.
        QAction* action = m_shell->tray()->menu()->findChild<QAction*>(QLatin1String(key));
        QVERIFY(action);
        action->trigger();
    }

    void showWindow()
    {
        CorvApp::instance().showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    // What a screen reader is offered on the screen shown now: the name of
    // every control, and the controls that have none.
    void readControls(QQuickItem* item, QStringList& names, QStringList& unnamed) const
    {
        // A hidden or fully transparent item is skipped together with everything under it.
        if (!item->isVisible() || qFuzzyIsNull(item->opacity()))
            return;
        // Accessible.ignored is read as an attached property through the item's QML context. An
        // ignored item is not counted, but its children still are.
        const bool ignored =
            QQmlProperty(item, QStringLiteral("Accessible.ignored"), qmlContext(item)).read().toBool();
        QAccessibleInterface* control = ignored ? nullptr : QAccessible::queryAccessibleInterface(item);
        // Only these roles count as controls; items of other roles are walked for their children
        // only.
        static const QSet<QAccessible::Role> kinds = {
            QAccessible::Button,  QAccessible::RadioButton, QAccessible::CheckBox, QAccessible::EditableText,
            QAccessible::Heading, QAccessible::PageTab,     QAccessible::Link,     QAccessible::Indicator,
            QAccessible::List,    QAccessible::Graphic,     QAccessible::AlertMessage};
        if (control && kinds.contains(control->role())) {
            const QString name = control->text(QAccessible::Name).trimmed();
            // An unnamed control is reported as its class, "objectName" and its parent's name.
            if (name.isEmpty())
                unnamed << QStringLiteral("%1 \"%2\" in %3")
                               .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName(),
                                    item->parentItem() ? item->parentItem()->objectName() : QString());
            else
                names << name;
        }
        for (QQuickItem* child : item->childItems())
            readControls(child, names, unnamed);
    }

    QQuickItem* navigator(const char* page)
    {
        common()->toPage(QLatin1String(page));
        // Each page sits in a loader named "page_" plus its key, and the loaded item is the page's
        // screen. This returns null when no such loader exists.
        QQuickItem* loader = item(QByteArray("page_") + page);
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }

private slots:
    void initTestCase()
    {
        AppShell::Options options = AppShell::defaultOptions();
        // As the program's hook, with the end of the process recorded instead.
        options.exitApp = [this] {
            QCoro::connect(exitApp(), this, [this] {
                ++m_exits;
                m_proxyAtExit = webProxy();
            });
        };
        m_rewards = std::make_unique<QSignalSpy>(&UiFeedback::instance(), &UiFeedback::rewardDialogRequested);
        m_shell = corvane_test::startShellAgainstSim(m_watchdog, m_sim, m_work.path(), options,
                                                     [] { GlobalData::appData().background = true; });
        QVERIFY(m_shell);
        // Waits up to 20 s for the app to be ready and the main page to exist.
        QTRY_VERIFY_WITH_TIMEOUT(CorvApp::instance().ready() && item("mainPage"), 20000);
    }

    void cleanupTestCase()
    {
        m_shell.reset();
        ServiceLocator::closeAll();
        m_sim.stop();
    }

    void startsHiddenInTheBackgroundAndTrayShowShowsIt()
    {
        QVERIFY(!window()->isVisible());
        // The window has a fixed size: 500×700 as its size, minimum and maximum alike.
        QCOMPARE(window()->size(), QSize(500, 700));
        QCOMPARE(window()->minimumSize(), QSize(500, 700));
        QCOMPARE(window()->maximumSize(), QSize(500, 700));
        QCOMPARE(window()->title(), QStringLiteral("Corvane"));
        QVERIFY(window()->flags() & Qt::FramelessWindowHint);
        QVERIFY(CorvApp::instance().trayReady());
        // The menu as labels, with "-" for each separator.
        const QStringList labels = [&] {
            QStringList out;
            for (QAction* a : m_shell->tray()->menu()->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return out;
        }();
        QCOMPARE(labels, QStringList({"Show", "-", "Exit"}));

        trayItem("show");
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QVERIFY(window()->isVisible());
    }

    void freeTimeOfTheDayShowsTheRewardDialog()
    {
        // The main page asks for the free time once it is up; the simulator grants it.
        QTRY_COMPARE_WITH_TIMEOUT(m_rewards->size(), 1, 20000);
        // The first argument of the reward request.
        const qint64 granted = m_rewards->at(0).at(0).toLongLong();
        QObject* dialog = item("feedbackHost")->property("rewardDialog").value<QObject*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The text is getFreeTime1 and getFreeTime2 of the granted value, joined by a space.
        QCOMPARE(item("rewardTime")->property("text").toString(),
                 UserController::getFreeTime1(granted) + " " + UserController::getFreeTime2(granted));
        corvane_test::click(window(), item("rewardClose"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void closeButtonKeepsTheWindowReachable_data()
    {
        QTest::addColumn<bool>("trayHost");
        QTest::newRow("a tray host shows the icon: hidden") << true;
        QTest::newRow("no tray host: minimised") << false;
    }

    void closeButtonKeepsTheWindowReachable()
    {
        QFETCH(bool, trayHost);
        CorvApp& app = CorvApp::instance();
        // Offscreen there is no tray host; the row with one stands in for it
        // as the tray does when its icon is shown.
        QVERIFY(!m_shell->tray()->visible());
        // Starts with no tray host reported, then each row sets its own case.
        QCOMPARE(app.trayHostShown(), false);
        app.setTrayHostShown(trayHost);
        const QByteArray why = "no tray host shows the icon on this desktop";
        // Two presses, so the close works again after the window is shown, and the log can be seen
        // to hold the reason once over two minimisations.
        for (int press = 0; press < 2; ++press) {
            corvane_test::click(window(), item("closeButton"));
            if (trayHost) {
                QTRY_VERIFY(!window()->isVisible());
            } else {
                QTRY_VERIFY(window()->windowStates() & Qt::WindowMinimized);
                QVERIFY(window()->isVisible());
            }
            // Closing the window never exits.
            QCOMPARE(m_exits, 0);
            showWindow();
            QTRY_VERIFY(!(window()->windowStates() & Qt::WindowMinimized));
        }
        // The reason is logged once, and only when the window is minimised.
        QTRY_COMPARE(readAppLog().count(why), trayHost ? 0 : 1);
        // Put back so later cases see no tray host.
        app.setTrayHostShown(false);
    }

    void myAccountOpensLoginWhenSignedOutAndAccountWhenSignedIn()
    {
        UserController* user = ServiceLocator::find<UserController>();
        // Signed in as the guest, the My Account row opens the login page and selects item 1.
        QTRY_VERIFY_WITH_TIMEOUT(user->role() == QLatin1String("guest"), 20000);
        QVERIFY(!user->isLogin());
        corvane_test::click(window(), item("sideBarItem1"));
        QCOMPARE(currentPage(), QStringLiteral("login"));
        QCOMPARE(common()->itemIndex(), 1.0);

        // The process id makes the e-mail new on each run.
        const QString email = QStringLiteral("shell-%1@corvane.test").arg(QCoreApplication::applicationPid());
        // Blocks until the sign-in coroutine finishes.
        QVERIFY(QCoro::waitFor(user->loginUsernameAsync(email, "pw-123456", false)));
        QTRY_VERIFY_WITH_TIMEOUT(user->isLogin(), 10000);
        // The new account gets its day's free time too; the dialog is modal.
        QTRY_COMPARE_WITH_TIMEOUT(m_rewards->size(), 2, 20000);
        QObject* dialog = item("feedbackHost")->property("rewardDialog").value<QObject*>();
        QTRY_VERIFY(dialog->property("opened").toBool());
        corvane_test::click(window(), item("rewardCloseIcon"));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // Going home and back picks the target again, and signed in it is the account page.
        corvane_test::click(window(), item("sideBarItem0"));
        QCOMPARE(currentPage(), QStringLiteral("home"));
        corvane_test::click(window(), item("sideBarItem1"));
        QCOMPARE(currentPage(), QStringLiteral("account"));
        QCOMPARE(common()->itemIndex(), 1.0);
    }

    void itemTapCollapsesAndAnEmptySpotOnlyCollapses()
    {
        // Collapsed is the state the earlier cases left behind.
        QVERIFY(sideBarCollapsed());
        corvane_test::click(window(), item("sideBarToggle"));
        QVERIFY(!sideBarCollapsed());
        // Tapping an item both opens its page and collapses the bar.
        corvane_test::click(window(), item("sideBarItem2"));
        QVERIFY(sideBarCollapsed());
        QCOMPARE(currentPage(), QStringLiteral("share"));

        corvane_test::click(window(), item("sideBarToggle"));
        QVERIFY(!sideBarCollapsed());
        // Far right of the page area: beyond the expanded sidebar, no control there.
        QQuickItem* area = item("pageArea");
        // The point is 20 px from the right and 40 px from the bottom of the page area.
        corvane_test::click(window(), area, QPointF(area->width() - 20, area->height() - 40));
        QVERIFY(sideBarCollapsed());
        QCOMPARE(currentPage(), QStringLiteral("share"));
    }

    void messageBadgeShowsCollapsedAndExpanded()
    {
        UserController* user = ServiceLocator::find<UserController>();
        QTRY_VERIFY_WITH_TIMEOUT(user->hasNewMsg(), 20000); // the simulator holds an unread message
        const auto badgeOf = [&](const char* row) { return findItem(item(row), QLatin1String("badge")); };
        // The badge shows on row 3 and not on row 0, whether the bar is collapsed or expanded.
        for (bool expanded : {false, true}) {
            sideBar()->setProperty("minimised", !expanded);
            QVERIFY(badgeOf("sideBarItem3")->isVisible());
            QVERIFY(!badgeOf("sideBarItem0")->isVisible());
        }
        // Left collapsed for the cases that follow.
        sideBar()->setProperty("minimised", true);
    }

    // A toast sits over the page area: never over the title bar or the
    // sidebar, however long its text.
    void toastsSitOverThePageArea()
    {
        UiFeedback::instance().toast(QStringLiteral(
            "A long message that would reach over the sidebar and the edges if it were centred on the window"));
        QQuickItem* pill = item("toastPill");
        QTRY_VERIFY(pill->isVisible());
        QQuickItem* area = item("pageArea");
        // Both rectangles are in scene coordinates, so the containment check compares like with
        // like.
        const QRectF page = area->mapRectToScene(area->boundingRect());
        const QRectF shown = pill->mapRectToScene(pill->boundingRect());
        QVERIFY2(page.contains(shown), qPrintable(QStringLiteral("toast %1,%2 %3x%4 outside the page area %5,%6 %7x%8")
                                                      .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                                      .arg(page.x()).arg(page.y()).arg(page.width()).arg(page.height())));
        // The toast hides by itself within 10 s, so it does not cover later cases.
        QTRY_VERIFY_WITH_TIMEOUT(!pill->isVisible(), 10000);
    }

    // Each page key of the preferences controller shows its own screen.
    void eachPageKeyShowsItsScreen_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("screen");
        QTest::newRow("home") << "home" << "homePage";
        QTest::newRow("setting") << "setting" << "settingNavigator";
        QTest::newRow("account") << "account" << "accountNavigator";
        QTest::newRow("share") << "share" << "sharePage";
        QTest::newRow("login") << "login" << "loginNavigator";
        QTest::newRow("msg") << "msg" << "msgPage";
    }
    void eachPageKeyShowsItsScreen()
    {
        QFETCH(QString, key);
        QFETCH(QString, screen);
        QVERIFY(common()->pages().contains(key));
        QQuickItem* page = navigator(key.toLatin1().constData());
        QVERIFY(page);
        QCOMPARE(page->objectName(), screen);
        // An unknown key has an empty page source.
        QVERIFY(MainPages::pageSource(QStringLiteral("nowhere")).isEmpty());
        // Back home, the state the next row starts from.
        navigator("home");
    }

    void navigatorKeepsItsSubScreenAcrossPages()
    {
        QQuickItem* settings = navigator("setting");
        QVERIFY(settings);
        // pushRoute is called by name, with the route and empty arguments as two QVariants.
        QVERIFY(QMetaObject::invokeMethod(settings, "pushRoute", Q_ARG(QVariant, QStringLiteral("/language")),
                                          Q_ARG(QVariant, QVariant())));
        QTRY_COMPARE(settings->property("depth").toInt(), 2);
        navigator("home");
        // The same navigator comes back after the switch, still two screens deep.
        QCOMPARE(navigator("setting"), settings);
        QCOMPARE(settings->property("depth").toInt(), 2);
    }

    void unknownRouteIsAnError()
    {
        QQuickItem* login = navigator("login");
        QVERIFY(login);
        QVariant result;
        // The return value is not checked; what counts is that the depth stays at 1.
        QMetaObject::invokeMethod(login, "pushRoute", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, QStringLiteral("/nowhere")), Q_ARG(QVariant, QVariant()));
        QCOMPARE(login->property("depth").toInt(), 1);
        // The QML error reaches the log at error level.
        QTRY_VERIFY(readAppLog().contains("Invalid route: /nowhere"));
        QVERIFY(readAppLog().contains("ERROR"));
    }

    void backRequestPopsThenAsksBeforeExiting()
    {
        QQuickItem* settings = navigator("setting");
        // Depends on the earlier case leaving the settings navigator two screens deep.
        QCOMPARE(settings->property("depth").toInt(), 2);
        // Focus on the main page, so Escape reaches the back handling.
        item("mainPage")->forceActiveFocus();
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);

        // The first Escape pops the sub-screen and raises no toast.
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_COMPARE(settings->property("depth").toInt(), 1);
        QCOMPARE(toasts.size(), 0);

        // At the root, Escape asks for a second press.
        QTest::keyClick(window(), Qt::Key_Escape);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Press again to exit"));
        // After more than two seconds it starts over.
        Clock::setOffset(2100ms);
        QTest::keyClick(window(), Qt::Key_Escape);
        QCOMPARE(toasts.size(), 2);
        QCOMPARE(m_exits, 0);
        // Within two seconds: the way out.
        Clock::setOffset(3900ms);
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_COMPARE(m_exits, 1);
        QCOMPARE(toasts.size(), 2);
        QVERIFY(!window()->isVisible());
        // The clock goes back to normal and the window is shown again for the later cases.
        Clock::reset();
        showWindow();
    }

    // Arabic and Persian mirror the window once, at its root: the pages and
    // the popups of the overlay alike. The speed rows follow it; the latency
    // bars rise from left to right in every language.
    void layoutDirectionFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("ar") << "ar" << true;
        QTest::newRow("fa") << "fa" << true;
        QTest::newRow("en") << "en" << false;
    }
    void layoutDirectionFollowsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, mirrored);
        // Reads the LayoutMirroring.enabled attached property through the item's QML context.
        const auto isMirrored = [](QQuickItem* item) {
            return QQmlProperty(item, QStringLiteral("LayoutMirroring.enabled"), qmlContext(item)).read().toBool();
        };
        const auto sceneX = [](QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).x(); };
        // The locale change alone sets the app's mirroring and Qt's layout direction.
        common()->setLocale(language);
        QCOMPARE(CorvApp::instance().mirrored(), mirrored);
        QCOMPARE(QGuiApplication::layoutDirection(), mirrored ? Qt::RightToLeft : Qt::LeftToRight);

        QVERIFY(navigator("home"));
        QCOMPARE(isMirrored(item("homePage")), mirrored);
        // The value of a speed row is read after its label: on the left in
        // a right-to-left layout.
        QQuickItem* speed = item("uploadSpeed");
        QVERIFY(speed);
        QTRY_VERIFY(speed->width() > 0);
        // Every visible sibling with a width is compared with the speed value: it must be to the
        // right of the value when mirrored and to the left otherwise.
        for (QQuickItem* sibling : speed->parentItem()->childItems()) {
            if (sibling == speed || !sibling->isVisible() || sibling->width() <= 0)
                continue;
            QTRY_VERIFY2(mirrored ? sceneX(speed) < sceneX(sibling) : sceneX(speed) > sceneX(sibling),
                         qPrintable(language));
        }
        QTRY_VERIFY_WITH_TIMEOUT(item("bar1") && item("bar5"), 20000);
        // Bar 1 is left of bar 5 in every language.
        QVERIFY(sceneX(item("bar1")) < sceneX(item("bar5")));

        // A dialog of the overlay, beside the pages rather than under them.
        UiFeedback::instance().showPremiumDialog();
        QObject* dialog = item("feedbackHost")->property("premiumDialog").value<QObject*>();
        QTRY_VERIFY(dialog && dialog->property("opened").toBool());
        // A button inside the overlay's popup is mirrored exactly when the pages are.
        QCOMPARE(isMirrored(item("upgradeButton")), mirrored);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void trayMenuFollowsTheLanguage()
    {
        common()->setLocale(QStringLiteral("ko"));
        QMenu* menu = m_shell->tray()->menu();
        // The menu texts switch at once, with no re-opening of the menu.
        QCOMPARE(menu->findChild<QAction*>("show")->text(), S::text("show", "ko"));
        QCOMPARE(menu->findChild<QAction*>("exit")->text(), S::text("exit", "ko"));
        // The Korean entry differs from English, so the comparison proves the texts changed.
        QVERIFY(S::text("exit", "ko") != QStringLiteral("Exit"));
        common()->setLocale(QStringLiteral("en"));
        QCOMPARE(menu->findChild<QAction*>("exit")->text(), QStringLiteral("Exit"));
    }

    void oneUserUpdatePerReturnToTheForeground()
    {
        int updates = 0;
        QObject listener;
        // The listener object ties the subscription to this case's scope.
        GlobalData::eventBus().on<UserUpdate>(&listener, [&](const UserUpdate&) { ++updates; });
        CorvApp& app = CorvApp::instance();
        // The sequence is inactive, active, active, hidden, suspended, active. Only the two
        // arrivals at active from another state count, and the repeated active does not, which
        // makes 2.
        for (auto state : {Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationActive, Qt::ApplicationHidden,
                           Qt::ApplicationSuspended, Qt::ApplicationActive})
            app.didChangeAppLifecycleState(state);
        QTRY_COMPARE(updates, 2);
        // Waits, then checks again, so a late extra update would still fail the case.
        QTest::qWait(50);
        QCOMPARE(updates, 2);
        const QByteArray log = readAppLog();
        for (const char* line : {"App lifecycle: inactive (may pause)", "App lifecycle: resumed (foreground)",
                                 "App lifecycle: hidden", "App lifecycle: paused (background)"})
            QVERIFY2(log.contains(line), line);
    }

    void firstRunLocale_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("legacy code") << "" << "in_ID" << "id";
        QTest::newRow("unsupported") << "" << "zh_CN" << "zh";
        QTest::newRow("none reported") << "" << "" << "en";
        QTest::newRow("later run") << "fr" << "de_DE" << "fr";
        // clang-format on
    }

    void firstRunLocale()
    {
        QFETCH(QString, stored);
        QFETCH(QString, device);
        QFETCH(QString, expected);
        GlobalData::appData().currentLocale = stored;
        CorvApp::applyFirstRunLocale(device, common());
        QCOMPARE(GlobalData::appData().currentLocale, expected);
        // The controller's locale is checked only on a first run, where one was applied.
        if (stored.isEmpty())
            QCOMPARE(common()->locale(), expected);
        // English again for the next row and the later cases.
        common()->setLocale(QStringLiteral("en"));
    }

    void sideBarRules()
    {
        QCOMPARE(SideBarModel::pageForIcon("manage_accounts", false), QStringLiteral("login"));
        QCOMPARE(SideBarModel::pageForIcon("manage_accounts", true), QStringLiteral("account"));
        QCOMPARE(SideBarModel::pageForIcon("settings", false), QStringLiteral("setting"));
        QCOMPARE(SideBarModel::pageForIcon("dashboard", true), QString());
        // A model built from an empty list throws std::invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SideBarModel({}, nullptr, nullptr));
    }

    // Every control a screen reader meets has a name, from the catalogue in
    // the current language: none is left empty, none stays English.
    void everyControlIsNamedInTheLanguage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("route");
        // clang-format off
        QTest::newRow("home") << "home" << "";
        QTest::newRow("settings") << "setting" << "";
        QTest::newRow("language") << "setting" << "/language";
        QTest::newRow("protocol") << "setting" << "/protocol";
        QTest::newRow("split tunnelling") << "setting" << "/bypasser";
        QTest::newRow("sign-in") << "login" << "";
        QTest::newRow("e-mail sign-in") << "login" << "/login/sign";
        QTest::newRow("forgotten password") << "login" << "/forgot";
        QTest::newRow("account") << "account" << "";
        QTest::newRow("change of password") << "account" << "/changePwd";
        QTest::newRow("share") << "share" << "";
        QTest::newRow("messages") << "msg" << "";
        // clang-format on
    }
    void everyControlIsNamedInTheLanguage()
    {
        QFETCH(QString, page);
        QFETCH(QString, route);
        // Accessibility must be active for the interfaces read below; it is switched off again at
        // the end.
        QAccessible::setActive(true);
        common()->setLocale(QStringLiteral("de"));
        QQuickItem* shown = navigator(page.toLatin1().constData());
        QVERIFY(shown);
        // Back to the root first, waiting after each step until the navigator is no longer busy.
        while (shown->property("depth").toInt() > 1) {
            QMetaObject::invokeMethod(shown, "back");
            QTRY_VERIFY(!shown->property("busy").toBool());
        }
        if (!route.isEmpty()) {
            QVERIFY(QMetaObject::invokeMethod(shown, "pushRoute", Q_ARG(QVariant, route), Q_ARG(QVariant, QVariant())));
            QTRY_COMPARE(shown->property("depth").toInt(), 2);
            QTRY_VERIFY(!shown->property("busy").toBool());
        }
        if (page == QLatin1String("home"))
            QTRY_VERIFY_WITH_TIMEOUT(item("bar1"), 20000);
        // Collapsed, so the sidebar button is named for expanding.
        sideBar()->setProperty("minimised", true);

        QStringList names;
        QStringList unnamed;
        readControls(window()->contentItem(), names, unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable("no name: " + unnamed.join("; ")));
        // English names that must not survive in German: whole labels, "Signal n of 5", names
        // starting with Expand, Collapse or Delete, and the two English suffixes.
        static const QRegularExpression english(QStringLiteral(
            "^(Back|Close|Minimise|Sidebar|Servers|Loading|No measurement|Expand the sidebar|Collapse the sidebar)$"
            "|^Signal \\d of 5$|^(Expand|Collapse|Delete) |, (new messages|premium)$"));
        for (const QString& name : names)
            QVERIFY2(!english.match(name).hasMatch(), qPrintable("still English: " + name));
        QVERIFY(names.contains(S::text("minimise", "de")));
        QVERIFY(names.contains(S::text("close", "de")));
        QVERIFY(names.contains(S::text("expandTheSidebar", "de")));
        if (!route.isEmpty())
            QVERIFY(names.contains(S::text("back", "de")));
        if (page == QLatin1String("home"))
            QVERIFY(std::any_of(names.begin(), names.end(), [](const QString& n) {
                return n == S::text("noMeasurement", "de") ||
                       QRegularExpression(QStringLiteral("^Signal \\d von 5$")).match(n).hasMatch();
            }));

        // Back, English and the home page again, so the next row starts from the same place.
        if (!route.isEmpty())
            QMetaObject::invokeMethod(shown, "back");
        common()->setLocale(QStringLiteral("en"));
        navigator("home");
        QAccessible::setActive(false);
    }

    void updateDialog_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("optional") << false;
        QTest::newRow("forced") << true;
    }

    void updateDialog()
    {
        QFETCH(bool, force);
        UpdateDialogRequest request;
        request.title = QStringLiteral("New version available v9.9");
        request.content = QStringLiteral("Faster connects.");
        request.updateText = QStringLiteral("Update");
        request.force = force;
        UiFeedback::instance().showUpdateDialog(request);
        QObject* dialog = item("feedbackHost")->property("updateDialog").value<QObject*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(item("updateTitle")->property("text").toString(), request.title);
        // Asked twice, shown once.
        QVariant shownAgain;
        // A second show of the open dialog returns false: it is not shown twice.
        QVERIFY(QMetaObject::invokeMethod(dialog, "show", Q_RETURN_ARG(QVariant, shownAgain),
                                          Q_ARG(QVariant, QVariant::fromValue(request))));
        QCOMPARE(shownAgain.toBool(), false);
        // Esc does not close it.
        QTest::keyClick(window(), Qt::Key_Escape);
        QTest::qWait(100);
        QVERIFY(dialog->property("visible").toBool());
        // The close control appears only when the update is optional.
        QCOMPARE(item("updateClose")->isVisible(), !force);
        if (!force) {
            corvane_test::click(window(), item("updateClose"));
            QTRY_VERIFY(!dialog->property("visible").toBool());
        } else {
            // A forced dialog is closed here through dismissUpdateDialog.
            UiFeedback::instance().dismissUpdateDialog();
            QTRY_VERIFY(!dialog->property("visible").toBool());
        }
    }

    // Last: Exit ends the (test's stand-in for the) process.
    void exitWhileDisconnectedEndsAtOnce()
    {
        const int before = m_exits;
        // Disconnected, the web proxy must be left as it was.
        const QString proxyBefore = webProxy();
        trayItem("exit");
        QTRY_COMPARE_WITH_TIMEOUT(m_exits, before + 1, 2000);
        QVERIFY(!window()->isVisible());
        QCOMPARE(webProxy(), proxyBefore);
        // Shown again for the case that follows.
        showWindow();
    }

    void exitWhileConnectedRestoresTheProxyFirst()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QTRY_VERIFY_WITH_TIMEOUT(!nodes->nodeList().empty(), 20000);
        // Starts the connection, waits up to 60 s for it to connect, then waits for networksetup
        // to report the web proxy on ("Yes").
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connected, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("Yes\n"), 20000);

        const int before = m_exits;
        trayItem("exit");
        QTRY_COMPARE_WITH_TIMEOUT(m_exits, before + 1, 30000);
        // The proxy was already off ("No") when the exit finished: it is restored before the way
        // out completes.
        QVERIFY2(m_proxyAtExit.startsWith("No\n"), qPrintable(m_proxyAtExit));
        QVERIFY(!window()->isVisible());
    }
};

CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstMainWindow)
#include "tst_main_window.moc"
