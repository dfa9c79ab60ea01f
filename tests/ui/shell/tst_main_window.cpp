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
#include "ui/side_bar_model.h"
#include "ui/system_tray.h"

#include "app_log_text.h"
#include "quick_find.h"
#include "shell_against_sim.h"
#include "test_main.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using corvane_test::findItem;

class TstMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    e2e::SimProcess m_sim;
    corvane_test::Watchdog m_watchdog{"the window test hung"};
    std::unique_ptr<AppShell> m_shell;
    int m_exits = 0;
    QString m_proxyAtExit;
    std::unique_ptr<QSignalSpy> m_rewards;

    QQuickWindow* window() const { return m_shell->window(); }
    QQuickItem* item(const char* name) const { return findItem(window(), name); }
    CommonController* common() const { return ServiceLocator::find<CommonController>(); }
    QString currentPage() const { return common()->pages().value(common()->pageIndex()); }
    QString webProxy() const { return e2e::webProxyState(m_work.path() + "/networksetup"); }
    QObject* sideBar() const { return item("sideBar"); }
    bool sideBarCollapsed() const { return sideBar()->property("minimised").toBool(); }

    void trayItem(const char* key)
    {
        QAction* action = m_shell->tray()->menu()->findChild<QAction*>(QLatin1String(key));
        QVERIFY(action);
        action->trigger();
    }

    void showWindow()
    {
        CorvApp::instance().showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    QQuickItem* navigator(const char* page)
    {
        common()->toPage(QLatin1String(page));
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
        QCOMPARE(window()->size(), QSize(500, 700));
        QCOMPARE(window()->minimumSize(), QSize(500, 700));
        QCOMPARE(window()->maximumSize(), QSize(500, 700));
        QCOMPARE(window()->title(), QStringLiteral("Corvane"));
        QVERIFY(window()->flags() & Qt::FramelessWindowHint);
        QVERIFY(CorvApp::instance().trayReady());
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
        const qint64 granted = m_rewards->at(0).at(0).toLongLong();
        QObject* dialog = item("feedbackHost")->property("rewardDialog").value<QObject*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(item("rewardTime")->property("text").toString(),
                 UserController::getFreeTime1(granted) + " " + UserController::getFreeTime2(granted));
        corvane_test::click(window(), item("rewardClose"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void closeButtonHidesTheWindowOnly()
    {
        // The close button hides the window; the program goes on.
        corvane_test::click(window(), item("closeButton"));
        QTRY_VERIFY(!window()->isVisible());
        QCOMPARE(m_exits, 0);
        showWindow();
    }

    void myAccountOpensLoginWhenSignedOutAndAccountWhenSignedIn()
    {
        UserController* user = ServiceLocator::find<UserController>();
        QTRY_VERIFY_WITH_TIMEOUT(user->role() == QLatin1String("guest"), 20000);
        QVERIFY(!user->isLogin());
        corvane_test::click(window(), item("sideBarItem1"));
        QCOMPARE(currentPage(), QStringLiteral("login"));
        QCOMPARE(common()->itemIndex(), 1.0);

        const QString email = QStringLiteral("shell-%1@corvane.test").arg(QCoreApplication::applicationPid());
        QVERIFY(QCoro::waitFor(user->loginUsernameAsync(email, "pw-123456", false)));
        QTRY_VERIFY_WITH_TIMEOUT(user->isLogin(), 10000);
        // The new account gets its day's free time too; the dialog is modal.
        QTRY_COMPARE_WITH_TIMEOUT(m_rewards->size(), 2, 20000);
        QObject* dialog = item("feedbackHost")->property("rewardDialog").value<QObject*>();
        QTRY_VERIFY(dialog->property("opened").toBool());
        corvane_test::click(window(), item("rewardCloseIcon"));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        corvane_test::click(window(), item("sideBarItem0"));
        QCOMPARE(currentPage(), QStringLiteral("home"));
        corvane_test::click(window(), item("sideBarItem1"));
        QCOMPARE(currentPage(), QStringLiteral("account"));
        QCOMPARE(common()->itemIndex(), 1.0);
    }

    void itemTapCollapsesAndAnEmptySpotOnlyCollapses()
    {
        QVERIFY(sideBarCollapsed());
        corvane_test::click(window(), item("sideBarToggle"));
        QVERIFY(!sideBarCollapsed());
        corvane_test::click(window(), item("sideBarItem2"));
        QVERIFY(sideBarCollapsed());
        QCOMPARE(currentPage(), QStringLiteral("share"));

        corvane_test::click(window(), item("sideBarToggle"));
        QVERIFY(!sideBarCollapsed());
        // Far right of the page area: beyond the expanded sidebar, no control there.
        QQuickItem* area = item("pageArea");
        corvane_test::click(window(), area, QPointF(area->width() - 20, area->height() - 40));
        QVERIFY(sideBarCollapsed());
        QCOMPARE(currentPage(), QStringLiteral("share"));
    }

    void messageBadgeShowsCollapsedAndExpanded()
    {
        UserController* user = ServiceLocator::find<UserController>();
        QTRY_VERIFY_WITH_TIMEOUT(user->hasNewMsg(), 20000); // the simulator holds an unread message
        const auto badgeOf = [&](const char* row) { return findItem(item(row), QLatin1String("badge")); };
        for (bool expanded : {false, true}) {
            sideBar()->setProperty("minimised", !expanded);
            QVERIFY(badgeOf("sideBarItem3")->isVisible());
            QVERIFY(!badgeOf("sideBarItem0")->isVisible());
        }
        sideBar()->setProperty("minimised", true);
    }

    void navigatorKeepsItsSubScreenAcrossPages()
    {
        QQuickItem* settings = navigator("setting");
        QVERIFY(settings);
        QVERIFY(QMetaObject::invokeMethod(settings, "pushRoute", Q_ARG(QVariant, QStringLiteral("/language")),
                                          Q_ARG(QVariant, QVariant())));
        QTRY_COMPARE(settings->property("depth").toInt(), 2);
        navigator("home");
        QCOMPARE(navigator("setting"), settings);
        QCOMPARE(settings->property("depth").toInt(), 2);
    }

    void unknownRouteIsAnError()
    {
        QQuickItem* login = navigator("login");
        QVERIFY(login);
        QVariant result;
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
        QCOMPARE(settings->property("depth").toInt(), 2);
        item("mainPage")->forceActiveFocus();
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);

        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_COMPARE(settings->property("depth").toInt(), 1);
        QCOMPARE(toasts.size(), 0);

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
        Clock::reset();
        showWindow();
    }

    void trayMenuFollowsTheLanguage()
    {
        common()->setLocale(QStringLiteral("ko"));
        QMenu* menu = m_shell->tray()->menu();
        QCOMPARE(menu->findChild<QAction*>("show")->text(), S::text("show", "ko"));
        QCOMPARE(menu->findChild<QAction*>("exit")->text(), S::text("exit", "ko"));
        QVERIFY(S::text("exit", "ko") != QStringLiteral("Exit"));
        common()->setLocale(QStringLiteral("en"));
        QCOMPARE(menu->findChild<QAction*>("exit")->text(), QStringLiteral("Exit"));
    }

    void oneUserUpdatePerReturnToTheForeground()
    {
        int updates = 0;
        QObject listener;
        GlobalData::eventBus().on<UserUpdate>(&listener, [&](const UserUpdate&) { ++updates; });
        CorvApp& app = CorvApp::instance();
        for (auto state : {Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationActive, Qt::ApplicationHidden,
                           Qt::ApplicationSuspended, Qt::ApplicationActive})
            app.didChangeAppLifecycleState(state);
        QTRY_COMPARE(updates, 2);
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
        if (stored.isEmpty())
            QCOMPARE(common()->locale(), expected);
        common()->setLocale(QStringLiteral("en"));
    }

    void sideBarRules()
    {
        QCOMPARE(SideBarModel::pageForIcon("manage_accounts", false), QStringLiteral("login"));
        QCOMPARE(SideBarModel::pageForIcon("manage_accounts", true), QStringLiteral("account"));
        QCOMPARE(SideBarModel::pageForIcon("settings", false), QStringLiteral("setting"));
        QCOMPARE(SideBarModel::pageForIcon("dashboard", true), QString());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SideBarModel({}, nullptr, nullptr));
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
        QVERIFY(QMetaObject::invokeMethod(dialog, "show", Q_RETURN_ARG(QVariant, shownAgain),
                                          Q_ARG(QVariant, QVariant::fromValue(request))));
        QCOMPARE(shownAgain.toBool(), false);
        // Esc does not close it.
        QTest::keyClick(window(), Qt::Key_Escape);
        QTest::qWait(100);
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(item("updateClose")->isVisible(), !force);
        if (!force) {
            corvane_test::click(window(), item("updateClose"));
            QTRY_VERIFY(!dialog->property("visible").toBool());
        } else {
            UiFeedback::instance().dismissUpdateDialog();
            QTRY_VERIFY(!dialog->property("visible").toBool());
        }
    }

    // Last: Exit ends the (test's stand-in for the) process.
    void exitWhileDisconnectedEndsAtOnce()
    {
        const int before = m_exits;
        const QString proxyBefore = webProxy();
        trayItem("exit");
        QTRY_COMPARE_WITH_TIMEOUT(m_exits, before + 1, 2000);
        QVERIFY(!window()->isVisible());
        QCOMPARE(webProxy(), proxyBefore);
        showWindow();
    }

    void exitWhileConnectedRestoresTheProxyFirst()
    {
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QTRY_VERIFY_WITH_TIMEOUT(!nodes->nodeList().empty(), 20000);
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connected, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("Yes\n"), 20000);

        const int before = m_exits;
        trayItem("exit");
        QTRY_COMPARE_WITH_TIMEOUT(m_exits, before + 1, 30000);
        QVERIFY2(m_proxyAtExit.startsWith("No\n"), qPrintable(m_proxyAtExit));
        QVERIFY(!window()->isVisible());
    }
};

CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstMainWindow)
#include "tst_main_window.moc"
