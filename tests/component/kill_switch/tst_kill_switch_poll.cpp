// The kill-switch poll timer takes the interval the backend asks for, up to
// a day, and says it is armed only while a poll is really due.
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "services/vpn_connection_service.h"

#include "loopback_http_server.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

class TstKillSwitchPoll : public QObject
{
    Q_OBJECT

    LoopbackHttpServer m_backend;
    corvane_test::Watchdog m_watchdog{"a kill-switch fetch hung"};

private slots:
    void initTestCase()
    {
        ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
        QVERIFY(AppLogger::init());
        AppConfig config;
        config.serviceBaseUrl = m_backend.url();
        AppConfig::setForTesting(config);
    }

    void init() { m_watchdog.start(30s); }
    void cleanup() { m_watchdog.stop(); }

    void pollInterval_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("60 s") << QByteArray(R"({"nextPollSeconds":60})") << qint64(60);
        QTest::newRow("one day") << QByteArray(R"({"nextPollSeconds":86400})") << qint64(86400);
        // In milliseconds past 2^31: a negative timer interval, never fired.
        QTest::newRow("2147484 s") << QByteArray(R"({"nextPollSeconds":2147484})") << qint64(86400);
        // In milliseconds past 2^32: cut to 704 ms.
        QTest::newRow("4294968 s") << QByteArray(R"({"nextPollSeconds":4294968})") << qint64(86400);
    }

    void pollInterval()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, seconds);
        m_backend.reset();
        m_backend.setAnswer("/v1/killswitch/config", LoopbackHttpServer::json(answer));
        VpnConnectionService service;
        QCoro::waitFor(service._refreshKillSwitch());
        service._scheduleKillSwitchPoll();
        QVERIFY(service.killSwitchPollArmed());
        // A coarse timer may fire up to 5 % late, and says so.
        const qint64 remaining = service.killSwitchPollRemaining().count();
        const qint64 interval = seconds * 1000;
        QVERIFY2(remaining > interval * 9 / 10 && remaining < interval * 11 / 10,
                 qPrintable(QStringLiteral("%1 ms left").arg(remaining)));
    }
};

CORVANE_TEST_MAIN(TstKillSwitchPoll)
#include "tst_kill_switch_poll.moc"
