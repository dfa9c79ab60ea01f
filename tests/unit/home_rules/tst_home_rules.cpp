// What the home screen shows for a status, a latency, a node's level and an
// area: decided in C++ so the screens only draw it.
#include "l10n/current_locale.h"
#include "ui/home_rows_model.h"
#include "ui/home_rules.h"

#include "test_main.h"

#include <QtTest>

using namespace home_rules;

class TstHomeRules : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a core status with the button state and the English label the home button
    // must then show. The state is carried as an int because it is compared with what buttonState
    // returns and then handed back to buttonLabel.
    void buttonFollowsTheStatus_data()
    {
        QTest::addColumn<ClashCoreStatus>("status");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("label");
        // clang-format off
        QTest::newRow("none") << ClashCoreStatus::none << int(ButtonState::idle) << "Start Connect";
        QTest::newRow("connecting") << ClashCoreStatus::connecting << int(ButtonState::loading) << "Connecting";
        QTest::newRow("connected") << ClashCoreStatus::connected << int(ButtonState::success) << "Stop Connect";
        // Disconnecting already maps to the idle start button, the same as a finished disconnect.
        QTest::newRow("disconnecting") << ClashCoreStatus::disconnecting << int(ButtonState::idle) << "Start Connect";
        QTest::newRow("disconnected") << ClashCoreStatus::disconnected << int(ButtonState::idle) << "Start Connect";
        // A failed connection offers to start again, never "Connect Fail".
        QTest::newRow("failed") << ClashCoreStatus::connectError << int(ButtonState::idle) << "Start Connect";
        // clang-format on
    }

    void buttonFollowsTheStatus()
    {
        QFETCH(ClashCoreStatus, status);
        QFETCH(int, state);
        QFETCH(QString, label);
        QCOMPARE(HomeRules::buttonState(status), state);
        // The label is looked up from the state the previous line produced, so every row also
        // checks the whole chain from status to text.
        QCOMPARE(HomeRules::buttonLabel(state, QStringLiteral("en")), label);
        // The fail state keeps its label although nothing maps to it.
        QCOMPARE(HomeRules::buttonLabel(HomeRules::Fail, QStringLiteral("en")), QStringLiteral("Connect Fail"));
    }

    // Rows sit on both edges of each band: 1 to 149 gives 5, 150 to 249 gives 4, 250 to 349 gives
    // 3, 350 to 499 gives 2, and 500 gives 1. Zero and negative latencies both give -1, so an
    // unmeasured node shows no level.
    void signalLevels_data()
    {
        QTest::addColumn<qint64>("latency");
        QTest::addColumn<int>("level");
        // clang-format off
        QTest::newRow("unmeasured") << qint64(0) << -1;
        QTest::newRow("negative") << qint64(-1) << -1;
        QTest::newRow("1") << qint64(1) << 5;
        QTest::newRow("149") << qint64(149) << 5;
        QTest::newRow("150") << qint64(150) << 4;
        QTest::newRow("249") << qint64(249) << 4;
        QTest::newRow("250") << qint64(250) << 3;
        QTest::newRow("349") << qint64(349) << 3;
        QTest::newRow("350") << qint64(350) << 2;
        QTest::newRow("499") << qint64(499) << 2;
        QTest::newRow("500") << qint64(500) << 1;
        // clang-format on
    }

    void signalLevels()
    {
        QFETCH(qint64, latency);
        QFETCH(int, level);
        QCOMPARE(signalLevel(latency), level);
    }

    // With a first argument of 3, a second argument of 0 or 1 locks and 2 unlocks; first arguments
    // of 2 and 4 stay unlocked even with 0.
    void premiumNodesLockForAccountsBelowTwo()
    {
        QVERIFY(locked(3, 0));
        QVERIFY(locked(3, 1));
        QVERIFY(!locked(3, 2));
        QVERIFY(!locked(2, 0));
        QVERIFY(!locked(4, 0)); // only level 3 is marked
    }

    void serverNamesAndFlags()
    {
        CurrentLocale::set(QStringLiteral("en"));
        // The language argument decides the name even while the current locale is English: "DE"
        // asked for in "de" gives the German name, and "auto" gets a fixed text rather than a
        // country name.
        QCOMPARE(serverName(QStringLiteral("auto"), QStringLiteral("en")), QStringLiteral("Auto Select"));
        QCOMPARE(serverName(QStringLiteral("DE"), QStringLiteral("de")), QStringLiteral("Deutschland"));
        // An empty area resolves to an empty name rather than a placeholder.
        QCOMPARE(serverName(QString(), QStringLiteral("en")), QString());

        // flagFor returns no path for "auto" or an empty area, lowers the code for the file name
        // ("DE" becomes de.png), maps "uk" to the gb image, and falls back to the placeholder for
        // a code such as "XX".
        QCOMPARE(HomeRowsModel::flagFor(QStringLiteral("auto")), QString());
        QCOMPARE(HomeRowsModel::flagFor(QString()), QString());
        QVERIFY(HomeRowsModel::flagFor(QStringLiteral("DE")).endsWith(QStringLiteral("/flags/de.png")));
        QVERIFY(HomeRowsModel::flagFor(QStringLiteral("uk")).endsWith(QStringLiteral("/flags/gb.png")));
        QVERIFY(HomeRowsModel::flagFor(QStringLiteral("XX")).endsWith(QStringLiteral("flag_placeholder.svg")));
        // An id counts only when present and not negative; zero is accepted.
        QVERIFY(!hasUsableId(std::nullopt));
        QVERIFY(!hasUsableId(-1));
        QVERIFY(hasUsableId(0));
    }
};

CORVANE_TEST_MAIN(TstHomeRules)
#include "tst_home_rules.moc"
