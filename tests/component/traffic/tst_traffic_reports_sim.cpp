// Usage reports from the real client to the service simulator: a record
// the service refuses does not hold up the queue and is set aside at last, and
// figures past 2^63-1 are signed the way the service reads them.
#include "common/clock.h"
#include "model/global_data.h"
#include "model/vpn_node.h"
#include "services/traffic_monitor_service.h"

#include "app_against_sim.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <QSettings>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;
using simtest::Sim;

namespace {

VpnNode node(qint64 id)
{
    VpnNode n;
    n.id = id;
    return n;
}

} // namespace

class TstTrafficReportsSim : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    std::unique_ptr<Sim> m_sim;
    corvane_test::Watchdog m_watchdog{"a usage report hung"};

    // Signs this installation in as a guest of the simulator.
    void signInAsGuest(const QString& uuid)
    {
        Json user;
        const QString token = m_sim->guestToken(uuid, &user);
        QVERIFY(!token.isEmpty());
        AppData& app = GlobalData::appData();
        app.token = token;
        app.userData.id = user["id"].get<qint64>();
        app.userDevice.uuid = uuid;
    }

    // The reports the simulator stored for one installation, oldest first.
    Json storedReports(const QString& uuid)
    {
        const Json all = m_sim->ctl("GET", "reports").data();
        Json out = Json::array();
        for (const Json& r : all["traffic"])
            if (r["deviceUuid"] == uuid.toStdString())
                out.push_back(r);
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        QVERIFY(simtest::startAppAgainstSim(m_sim, m_state.path()));
    }

    void init()
    {
        m_watchdog.start(60s);
        Clock::reset();
        QSettings settings;
        settings.remove(TrafficMonitorService::kQueueKey);
        settings.remove(TrafficMonitorService::kSeqKey);
        settings.remove(TrafficMonitorService::kRefusedKey);
    }

    void cleanup()
    {
        m_watchdog.stop();
        Clock::reset();
    }

    void cleanupTestCase() { m_sim.reset(); }

    // The service refuses a record that reuses an accepted record's nonce:
    // the records queued behind it are stored in the same pass, and the
    // refused one is set aside at its third refusal, across restarts.
    void refusedRecordLetsTheQueueMoveOn()
    {
        signInAsGuest("dev-refused");
        Json replay;
        {
            TrafficMonitorService service;
            service.onInit();
            service.setCurrentNode(node(1));
            service.usageReports().enqueue(100, 200, 0);
            replay = service.queue()[0];
            QCoro::waitFor(service.usageReports().flush());
            QCOMPARE(service.queue().size(), 0u);
            for (int i = 1; i <= 2; ++i)
                service.usageReports().enqueue(100 + i, 200 + i, 180 * i);
            // The accepted record's nonce, queued again with other figures.
            replay["upload"] = 999;
            Json queue = Json::array({replay});
            for (const Json& record : service.queue())
                queue.push_back(record);
            QSettings().setValue(TrafficMonitorService::kQueueKey, QString::fromStdString(queue.dump()));
        }
        for (int launch = 1; launch <= TrafficMonitorService::kRefusalsBeforeSetAside; ++launch) {
            TrafficMonitorService service;
            service.onInit();
            QCoro::waitFor(service.usageReports().flush());
            QCOMPARE(storedReports("dev-refused").size(), 3u);
            if (launch < TrafficMonitorService::kRefusalsBeforeSetAside) {
                QCOMPARE(service.queue().size(), 1u);
                QCOMPARE(service.queue()[0]["nonce"], replay["nonce"]);
                QCOMPARE(service.queue()[0][UsageReportQueue::kRefusalsMember].get<int>(), launch);
            } else {
                QCOMPARE(service.queue().size(), 0u);
                QCOMPARE(service.refusedRecords().size(), 1u);
                QCOMPARE(service.refusedRecords()[0]["record"], replay);
                QCOMPARE(service.refusedRecords()[0]["reason"], "Repeated report nonce");
            }
        }
        const Json stored = storedReports("dev-refused");
        for (int i = 0; i < 3; ++i)
            QCOMPARE(stored[std::size_t(i)]["seq"], i + 1);
    }

    // A record read back from storage holds figures past 2^63-1: the
    // client signs them in plain decimal form and the service accepts them.
    void largeFiguresAreAccepted()
    {
        signInAsGuest("dev-large");
        const std::string record = R"({"nodeId":1,"upload":9223372036854775808,"download":18446744073709551615,)"
                                   R"("uptime":180,"timestamp":)" +
                                   std::to_string(Clock::nowMs()) + R"(,"nonce":"large-1","seq":1})";
        QSettings().setValue(TrafficMonitorService::kQueueKey, QString::fromStdString("[" + record + "]"));
        TrafficMonitorService service;
        service.onInit();
        QCoro::waitFor(service.usageReports().flush());
        QCOMPARE(service.queue().size(), 0u);
        QVERIFY(service.refusedRecords().empty());
        const Json stored = storedReports("dev-large");
        QCOMPARE(stored.size(), 1u);
        QCOMPARE(stored[0]["upload"].dump(), std::string("9223372036854775808"));
        QCOMPARE(stored[0]["download"].dump(), std::string("18446744073709551615"));
    }
};

CORVANE_TEST_MAIN(TstTrafficReportsSim)
#include "tst_traffic_reports_sim.moc"
