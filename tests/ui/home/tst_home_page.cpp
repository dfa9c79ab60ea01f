// The home screen, offscreen, with the real controllers against the service
// simulator and the fake networksetup: the latency bars, the sections, the
// premium rules, the current server, and connecting from the button.
#include "common/date_format.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "http/app_http.h"
#include "main/guarded_application.h"
#include "platform/browser.h"
#include "services/ui_feedback.h"
#include "ui/home_rows_model.h"
#include "ui/home_rules.h"

#include "app_log_text.h"
#include "shell_against_sim.h"
#include "test_main.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QtTest>

using corvane_test::findItem;

// Slots run in declaration order on one shell and one simulator. Picking a node connects to it, so
// several tests begin with stopAnyConnection, and pressWhileConnectingStops relies on the test
// before it ending disconnected.
class TstHomePage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    // The simulator process is started by startShellAgainstSim in initTestCase and stopped last in
    // cleanupTestCase.
    e2e::SimProcess m_sim;
    corvane_test::Watchdog m_watchdog{"the home screen test hung"};
    // The pointer is set inside the callback given to startShellAgainstSim. Tests read its opened
    // list to see which pages were sent to the browser.
    RecordingBrowser* m_browser = nullptr; // owned by the Browser slot
    std::unique_ptr<AppShell> m_shell;

    QQuickWindow* window() const { return m_shell->window(); }
    QQuickItem* item(const char* name) const { return findItem(window(), name); }
    NodeController* nodes() const { return ServiceLocator::find<NodeController>(); }
    UserController* user() const { return ServiceLocator::find<UserController>(); }
    // This reads the fake networksetup state under the work directory. It starts with "Yes\n"
    // while the proxy is set and "No\n" once it is cleared.
    QString webProxy() const { return e2e::webProxyState(m_work.path() + "/networksetup"); }
    // A missing item gives an empty string rather than a null dereference, so QTRY compares can
    // keep retrying until the item appears.
    QString text(const char* name) const { return item(name) ? item(name)->property("text").toString() : QString(); }

    // Returns the index of the first section whose header area, upper-cased, equals area, or -1
    // when there is none. A header with no area counts as the empty string.
    int sectionOf(const QString& area) const
    {
        const auto& sections = nodes()->sectionList();
        for (int i = 0; i < static_cast<int>(sections.size()); ++i)
            if (sections[static_cast<size_t>(i)].header.area.value_or("").toUpper() == area)
                return i;
        return -1;
    }
    // The header's object name is built from the section key of the section's index. Only a
    // visible item with that name is returned.
    QQuickItem* header(const QString& area) const
    {
        const QByteArray name = "sectionHeader_" + HomeRowsModel::sectionKey(sectionOf(area)).toLatin1();
        return corvane_test::findVisibleItem(window()->contentItem(), QLatin1String(name));
    }
    // Each of the two dialogs is closed when the host holds one. Only the reward dialog is then
    // waited on until it is absent or hidden.
    void closeDialogs()
    {
        QQuickItem* host = item("feedbackHost");
        for (const char* name : {"rewardDialog", "premiumDialog"})
            if (QObject* dialog = host->property(name).value<QObject*>())
                QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!host->property("rewardDialog").value<QObject*>() ||
                    !host->property("rewardDialog").value<QObject*>()->property("visible").toBool());
    }

    // Picking a node connects to it; the cases after start from a stopped one.
    void stopAnyConnection()
    {
        // This first lets any connect or disconnect settle, waiting up to 60 s. It stops a
        // connected node, then waits up to 30 s until the status is neither connected nor
        // disconnecting.
        QTRY_VERIFY_WITH_TIMEOUT(nodes()->vpnStatus() != ClashCoreStatus::connecting &&
                                     nodes()->vpnStatus() != ClashCoreStatus::disconnecting,
                                 60000);
        if (nodes()->vpnStatus() == ClashCoreStatus::connected)
            nodes()->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes()->vpnStatus() != ClashCoreStatus::connected &&
                                     nodes()->vpnStatus() != ClashCoreStatus::disconnecting,
                                 30000);
    }

private slots:
    void initTestCase()
    {
        AppShell::Options options = AppShell::defaultOptions();
        options.exitApp = [] {};
        // The callback installs a RecordingBrowser as the current browser and keeps a raw pointer
        // to it for the tests.
        m_shell = corvane_test::startShellAgainstSim(m_watchdog, m_sim, m_work.path(), options, [this] {
            auto browser = std::make_unique<RecordingBrowser>();
            m_browser = browser.get();
            Browser::setCurrent(std::move(browser));
        });
        QVERIFY(m_shell);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // Signed in as a guest, the list loaded, the day's free time shown.
        QTRY_VERIFY_WITH_TIMEOUT(sectionOf("DE") >= 0 && header("DE"), 20000);
        // The pause lets the start-up dialogs appear so closeDialogs can close them.
        QTest::qWait(300);
        closeDialogs();
    }

    void cleanupTestCase()
    {
        // Teardown runs in reverse dependency order: the shell, then the located services, then
        // the browser slot, and last the simulator.
        m_shell.reset();
        ServiceLocator::closeAll();
        Browser::setCurrent(nullptr);
        m_sim.stop();
    }

    // Each row maps a latency to the expected colours of bars 1 to 5. 0 gives one half red bar and
    // four half orange ones. 1 to 149 gives five green bars, 150 to 249 gives four, 499 gives two,
    // and 500 gives one red bar.
    void signalBars_data()
    {
        QTest::addColumn<qint64>("latency");
        QTest::addColumn<QString>("colours"); // g green, r red at 50 %, o orange at 50 %, . grey
        // clang-format off
        QTest::newRow("0") << qint64(0) << "roooo";
        QTest::newRow("1") << qint64(1) << "ggggg";
        QTest::newRow("149") << qint64(149) << "ggggg";
        QTest::newRow("150") << qint64(150) << "gggg.";
        QTest::newRow("249") << qint64(249) << "gggg.";
        QTest::newRow("499") << qint64(499) << "gg...";
        QTest::newRow("500") << qint64(500) << "r....";
        // clang-format on
    }

    void signalBars()
    {
        QFETCH(qint64, latency);
        QFETCH(QString, colours);
        // The indicator is built on the shell's own engine so the Corvane import resolves. Its
        // level comes from HomeRules::signalLevel, the same rule the home page uses.
        QQmlComponent component(&m_shell->engine());
        component.setData("import Corvane\nSignalIndicator {}", QUrl());
        std::unique_ptr<QObject> bars(component.create());
        QVERIFY2(bars, qPrintable(component.errorString()));
        bars->setProperty("level", HomeRules::signalLevel(latency));
        // Grey is black at alpha 0.38 × 0.2 = 0.076.
        const QHash<QChar, QColor> expected = {{u'g', QColor("#25CE64")},
                                               {u'r', QColor::fromRgbF(1, 0.302f, 0.337f, 0.5f)},
                                               {u'o', QColor::fromRgbF(1, 0.6f, 0, 0.5f)},
                                               {u'.', QColor::fromRgbF(0, 0, 0, 0.38f * 0.2f)}};
        // Bar k is named "bar" plus k, and it takes the expected colour from character k−1 of the
        // row's string.
        for (int k = 1; k <= 5; ++k) {
            auto* bar = findItem(qobject_cast<QQuickItem*>(bars.get()),
                                 QLatin1String(QByteArray("bar") + QByteArray::number(k)));
            QVERIFY(bar);
            const QColor shown = bar->property("color").value<QColor>();
            const QColor want = expected.value(colours.at(k - 1));
            // Red, green and alpha must each be within 0.01; blue is not compared.
            QVERIFY2(qAbs(shown.redF() - want.redF()) < 0.01 && qAbs(shown.greenF() - want.greenF()) < 0.01 &&
                         qAbs(shown.alphaF() - want.alphaF()) < 0.01,
                     qPrintable(QStringLiteral("bar %1 is %2").arg(k).arg(shown.name(QColor::HexArgb))));
        }
    }

    // DE has a single node, so its header shows no expand button and clicking it selects DE. The
    // title turns #25CE64, and the connection that selection starts is stopped at the end.
    void singleNodeSectionHasNoExpandButtonAndItsHeaderSelectsIt()
    {
        QQuickItem* germany = header("DE");
        QVERIFY(germany);
        QVERIFY(!findItem(germany, QLatin1String("expandButton"))->isVisible());
        corvane_test::click(window(), germany);
        QTRY_COMPARE(nodes()->selectNode().area.value_or(""), QStringLiteral("DE"));
        QTRY_COMPARE(text("currentServer"), QStringLiteral("Germany"));
        QTRY_COMPARE(findItem(germany, QLatin1String("sectionTitle"))->property("color").value<QColor>(),
                     QColor("#25CE64"));
        stopAnyConnection();
    }

    void expandShowsTheCountrysNodes()
    {
        QQuickItem* us = header("US");
        QQuickItem* expand = findItem(us, QLatin1String("expandButton"));
        QVERIFY(expand && expand->isVisible());
        auto* list = qobject_cast<QQuickItem*>(item("nodeList"));
        const int before = list->property("count").toInt();
        corvane_test::click(window(), expand);
        // Expanding US adds two rows to nodeList. After that the header is looked up again, and
        // collapsing it returns the count to its earlier value.
        QTRY_COMPARE(list->property("count").toInt(), before + 2);
        QTRY_VERIFY(item("nodeRow_1"));
        corvane_test::click(window(), findItem(header("US"), QLatin1String("expandButton")));
        QTRY_COMPARE(list->property("count").toInt(), before);
    }

    // At level 0 the expiry reads Expired and JP carries a lock while DE does not. Clicking JP
    // opens one browser page and leaves the selected area unchanged.
    void freeAccountSeesExpiredAndLockedPremiumNodes()
    {
        // Level 0: expired, and the premium nodes locked.
        QVERIFY(!m_sim.post("accounts/level", {{"userId", user()->userId()}, {"level", 0}}).is_discarded());
        user()->getUserInfo();
        QTRY_COMPARE_WITH_TIMEOUT(text("expiryText"), QStringLiteral("Expired"), 10000);
        QTRY_VERIFY(findItem(header("JP"), QLatin1String("sectionLock"))->isVisible());
        QVERIFY(!findItem(header("DE"), QLatin1String("sectionLock"))->isVisible());

        // A premium node keeps the selection and opens the purchase page.
        const QString selected = nodes()->selectNode().area.value_or("");
        const qsizetype opened = m_browser->opened.size();
        corvane_test::click(window(), header("JP"));
        QTRY_COMPARE_WITH_TIMEOUT(m_browser->opened.size(), opened + 1, 10000);
        QCOMPARE(nodes()->selectNode().area.value_or(""), selected);
    }

    void levelTwoNodeAsksForPremiumAndAutoIsNamed()
    {
        stopAnyConnection();
        // A free account (level 0).
        QVERIFY(!m_sim.post("accounts/level", {{"userId", user()->userId()}, {"level", 0}}).is_discarded());
        // The list is loaded again for the account's level; let that land first.
        QSignalSpy reloaded(nodes()->sectionModel(), &QAbstractItemModel::modelReset);
        user()->getUserInfo();
        nodes()->getData();
        QTRY_COMPARE_WITH_TIMEOUT(GlobalData::appData().userData.level, qint64(0), 10000);
        QVERIFY(reloaded.wait(10000));
        QTest::qWait(200);

        // A list of the automatic node and one level-2 node, once no
        // refresh of the service's list can land on top of it.
        QTRY_COMPARE_WITH_TIMEOUT(AppHttp::getInstance().inFlight(), 0, 15000);
        VpnNode autoNode = VpnNode::autoSelect();
        VpnNode silver;
        silver.id = 42;
        silver.name = QStringLiteral("Zurich");
        silver.area = QStringLiteral("CH");
        silver.level = 2;
        // Section 0 holds the automatic node and is expanded. Section 1 holds one level-2 node,
        // which a level 0 account may not use.
        std::vector<VpnNodeSection> sections(2);
        sections[0].header = autoNode;
        sections[0].name = QStringLiteral("Auto Select");
        sections[0].nodes = {autoNode};
        sections[0].expand = true;
        sections[1].header = silver;
        sections[1].name = QStringLiteral("Switzerland");
        sections[1].nodes = {silver};
        nodes()->sectionModel()->setSections(sections);

        HomeRowsModel rows(nodes());
        // The expected rows are the automatic header, its node's row (its section is expanded),
        // and the Switzerland header. The test expects no flag for the automatic entry, either on
        // its row or on its header.
        QCOMPARE(rows.rowCount(), 3);
        QCOMPARE(rows.data(rows.index(1), HomeRowsModel::NameRole).toString(), QStringLiteral("Auto Select"));
        QCOMPARE(rows.data(rows.index(1), HomeRowsModel::FlagRole).toString(), QString());
        QCOMPARE(rows.header(HomeRowsModel::sectionKey(0)).value("flag").toString(), QString());

        nodes()->setSelectNode(autoNode);
        QTRY_COMPARE(text("currentServer"), QStringLiteral("Auto Select"));

        QSignalSpy premium(&UiFeedback::instance(), &UiFeedback::premiumDialogRequested);
        // The header drawn for the new list, not one left from the old one.
        const auto switzerland = [&] {
            QQuickItem* h = corvane_test::findVisibleItem(window()->contentItem(), QLatin1String("sectionHeader_0001"));
            return h && h->property("info").toMap().value("name") == QStringLiteral("Switzerland") ? h : nullptr;
        };
        QTRY_VERIFY(switzerland());
        QTest::qWait(100); // laid out
        corvane_test::click(window(), switzerland());
        // Clicking a level-2 node on a level 0 account requests the premium dialog exactly once.
        QTRY_COMPARE(premium.size(), 1);
        QObject* dialog = item("feedbackHost")->property("premiumDialog").value<QObject*>();
        QTRY_VERIFY(dialog && dialog->property("opened").toBool());
        corvane_test::click(window(), item("premiumClose"));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // Back to the service's list.
        nodes()->getData();
        QTRY_VERIFY_WITH_TIMEOUT(sectionOf("DE") >= 0 && header("DE"), 20000);
    }

    void connectAndStopFromTheButton()
    {
        stopAnyConnection();
        // Picking a node connects to it: stop, then connect from the button.
        corvane_test::click(window(), header("DE"));
        QTRY_COMPARE(nodes()->selectNode().area.value_or(""), QStringLiteral("DE"));
        stopAnyConnection();
        QQuickItem* button = item("vpnStatusButton");
        const auto faceColour = [&] { return item("vpnStatusButtonFace")->property("color").value<QColor>(); };
        // The label reads "Start Connect" while stopped. Connected, it reads "Stop Connect" on a
        // #FF4D56 face and the proxy is set. Stopped again, the face is #25CE64 and the proxy is
        // cleared.
        QCOMPARE(text("vpnStatusLabel"), QStringLiteral("Start Connect"));

        corvane_test::click(window(), button);
        QTRY_COMPARE_WITH_TIMEOUT(nodes()->vpnStatus(), ClashCoreStatus::connected, 60000);
        QTRY_COMPARE(text("vpnStatusLabel"), QStringLiteral("Stop Connect"));
        QTRY_COMPARE(faceColour(), QColor("#FF4D56"));
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("Yes\n"), 20000);
        // The upload speed must be a number with one digit after the point followed by a unit, for
        // example "12.3kb/s".
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\S+/s$")).match(text("uploadSpeed")).hasMatch());

        corvane_test::click(window(), button);
        QTRY_COMPARE_WITH_TIMEOUT(nodes()->vpnStatus(), ClashCoreStatus::disconnected, 30000);
        QTRY_COMPARE(text("vpnStatusLabel"), QStringLiteral("Start Connect"));
        QTRY_COMPARE(faceColour(), QColor("#25CE64"));
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("No\n"), 20000);
    }

    void pressWhileConnectingStops()
    {
        QQuickItem* button = item("vpnStatusButton");
        corvane_test::click(window(), button);
        QTRY_COMPARE(nodes()->vpnStatus(), ClashCoreStatus::connecting);
        QVERIFY(item("vpnStatusSpinner")->isVisible());
        QTRY_COMPARE(text("vpnStatusLabel"), QStringLiteral("Connecting"));
        // The second press comes while still connecting. The 500 ms wait checks that the attempt
        // does not go on to finish connected.
        corvane_test::click(window(), button);
        QTRY_VERIFY_WITH_TIMEOUT(nodes()->vpnStatus() != ClashCoreStatus::connecting, 30000);
        QTest::qWait(500);
        QVERIFY(nodes()->vpnStatus() != ClashCoreStatus::connected);
        QTRY_COMPARE(text("vpnStatusLabel"), QStringLiteral("Start Connect"));
    }

    // A change of language writes every date and number anew at once, with
    // no refresh of the account: en, then de, then back to en.
    void datesAndNumbersFollowTheLanguageAtOnce()
    {
        // Level 1 gives the account an expiry time, so there is a date to format.
        QVERIFY(!m_sim.post("accounts/level", {{"userId", user()->userId()}, {"level", 1}}).is_discarded());
        user()->getUserInfo();
        QTRY_COMPARE_WITH_TIMEOUT(user()->level(), qint64(1), 10000);
        const qint64 expiry = user()->userData().expireTime.value_or(0);
        QVERIFY(expiry > 0);
        CommonController* common = ServiceLocator::find<CommonController>();
        common->toPage(QStringLiteral("share"));
        QTRY_VERIFY(item("bonusCounter"));
        const auto bonus = [&] { return item("bonusCounter")->property("value").toString(); };
        QTRY_VERIFY(!bonus().isEmpty());
        const QString date = QStringLiteral("^\\d{1,2}%1\\d{1,2}%1\\d{4} \\d\\d:\\d\\d$");
        const QString decimal = QStringLiteral("^\\d+%1\\d+$");
        const QString speed = QStringLiteral("^\\d+%1\\d[km]b/s$");
        for (const char* code : {"en", "de", "en"}) {
            // German uses a comma for decimals and dots between date parts, while English uses a
            // point and slashes. For example, a speed shows as "12.3kb/s" in English and
            // "12,3kb/s" in German.
            const QString separator = QLatin1String(code) == QLatin1String("de") ? "," : "\\.";
            const QString dateSeparator = QLatin1String(code) == QLatin1String("de") ? "\\." : "/";
            common->setLocale(QLatin1String(code));
            // The expiry text must equal date_format::yMdHm for the new language right after
            // setLocale, with no fresh account reply.
            QCOMPARE(text("expiryText"), date_format::yMdHm(expiry, QLatin1String(code)));
            QVERIFY2(QRegularExpression(date.arg(dateSeparator)).match(text("expiryText")).hasMatch(),
                     qPrintable(text("expiryText")));
            for (const char* name : {"uploadSpeed", "downloadSpeed"})
                QVERIFY2(QRegularExpression(speed.arg(separator)).match(text(name)).hasMatch(), qPrintable(text(name)));
            QVERIFY2(QRegularExpression(decimal.arg(separator)).match(bonus()).hasMatch(), qPrintable(bonus()));
        }
        // The language ends as English, and the home page is shown again.
        common->toPage(QStringLiteral("home"));
    }
};

CORVANE_TEST_MAIN_IMPL(GuardedApplication, TstHomePage)
#include "tst_home_page.moc"
