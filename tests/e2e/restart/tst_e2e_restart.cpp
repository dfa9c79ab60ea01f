// The program killed while connected, then started again: the system proxy
// it left pointed at the dead core is put back, and the usage records it had
// queued reach the service exactly once.
//
// The first run is the real program (Corvane, offscreen) connecting by
// itself; the second start is this process, wired as the program wires
// itself, sharing the same HOME and so the same preferences and files.
#include "channel/clash_core_client.h"
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/service_locator.h"
#include "controller/node_controller.h"
#include "main/init_services.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "services/system_proxy_service.h"
#include "services/traffic_monitor_service.h"

#include "../e2e_support.h"
#include "test_main.h"

#include <QSettings>
#include <QTemporaryDir>

#include <set>

using namespace std::chrono_literals;
using e2e::TinyWebServer;

namespace {

const QString kReportPath = QStringLiteral("/v1/user/report_traffic");

// The usage records waiting in the preferences store.
Json storedQueue()
{
    QSettings settings;
    const Json queue =
        Json::parse(settings.value(TrafficMonitorService::kQueueKey).toString().toStdString(), nullptr, false);
    return queue.is_array() ? queue : Json::array();
}

std::set<std::string> noncesOf(const Json& records)
{
    std::set<std::string> nonces;
    for (const Json& r : records)
        nonces.insert(r.value("nonce", std::string()));
    return nonces;
}

} // namespace

class TstE2eRestart : public QObject
{
    Q_OBJECT

    e2e::SimProcess m_sim;
    QTemporaryDir m_work;
    corvane_test::Watchdog m_watchdog{"the scenario hung"};
    QString m_port = QString::number(freePort());
    Json m_queuedAtCrash;

    QString fakeState() const { return m_work.path() + "/networksetup"; }
    QString webProxy() const { return e2e::webProxyState(fakeState()); }

    void control(const QString& path, const Json& body = Json::object())
    {
        QVERIFY2(!m_sim.post(path, body).is_discarded(), qPrintable("control call failed: " + path));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(e2e::setUpScenario(m_watchdog, m_sim, m_work.path()));

        // Settings both runs read: everything on this machine, a reading every second.
        const QString runtime = ClashCoreConst::runtimeDir();
        QVERIFY(QDir().mkpath(runtime));
        const Json settings = {
            {"serviceBaseUrl", m_sim.baseUrl().toStdString()},
            {"geoIpSourceA", "http://127.0.0.1:1"},
            {"geoIpSourceB", "http://127.0.0.1:1"},
            {"geoIpSourceC", "http://127.0.0.1:1"},
            {"proxyToolPath", CORVANE_SOURCE_DIR "/tests/fixtures/networksetup"},
            {"helperSocketPath", (m_work.path() + "/no-helper.sock").toStdString()},
            {"usageReportIntervalSeconds", 1},
        };
        QFile file(runtime + "/settings.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();

        // A first start that connects by itself on a free local port.
        QSettings prefs;
        prefs.setValue("app_data",
                       QString::fromStdString(Json{{"autoConnect", true}, {"proxyPort", m_port.toStdString()}}.dump()));
        prefs.sync();
    }

    void cleanupTestCase()
    {
        ServiceLocator::closeAll();
        m_sim.stop();
    }

    void killedWhileConnectedWithRecordsQueued()
    {
        // The service refuses usage reports for now, so records pile up.
        control("faults", {{"path", kReportPath.toStdString()}, {"count", 1000}, {"status", 503}});

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(CORVANE_BIN_DIR "/Corvane"), {});
        QVERIFY(program.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("Yes\n127.0.0.1\n" + m_port), 60000);

        // Traffic between readings turns into queued records.
        TinyWebServer web;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                e2e::fetchThroughProxy(quint16(m_port.toUInt()), web.url(), 5000);
                return storedQueue().size() >= 2;
            }(),
            60000);

        program.kill();
        QVERIFY(program.waitForFinished(10000));
        m_queuedAtCrash = storedQueue();
        QVERIFY(m_queuedAtCrash.size() >= 2);
        // The crash left every service pointed at the dead core.
        QVERIFY(webProxy().startsWith("Yes\n127.0.0.1\n" + m_port));
        QVERIFY(QFile::exists(QDir(ClashCoreConst::runtimeDir()).filePath(SystemProxyService::kBackupFileName)));
        QVERIFY(m_sim.trafficReports().empty());
    }

    void nextStartRestoresAndSendsTheQueueOnce()
    {
        control("faults/clear");
        control("requests/clear");
        {
            // No connecting by itself this time: the restore at start is
            // seen before anything is applied again.
            QSettings prefs;
            Json appData = Json::parse(prefs.value("app_data").toString().toStdString(), nullptr, false);
            QVERIFY(appData.is_object());
            appData["autoConnect"] = false;
            prefs.setValue("app_data", QString::fromStdString(appData.dump()));
            prefs.sync();
        }

        AppConfig::reload(); // the settings file written above
        QVERIFY(e2e::startAsTheProgramDoes());
        QCOMPARE(AppConfig::get().usageReportIntervalSeconds, 1);

        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("No\n"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(SystemProxyService::backupFilePath()), 10000);
        auto* traffic = ServiceLocator::find<TrafficMonitorService>();
        QCOMPARE(traffic->queue().size(), m_queuedAtCrash.size());

        // Connecting again sends what the first run left, oldest first.
        NodeController* nodes = ServiceLocator::find<NodeController>();
        QTRY_VERIFY_WITH_TIMEOUT(!nodes->nodeList().empty(), 30000);
        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::connected, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(traffic->queue().empty(), 30000);
        // A few more readings (no traffic now): nothing is sent again.
        QTest::qWait(3000);

        const Json received = m_sim.trafficReports();
        QCOMPARE(received.size(), m_queuedAtCrash.size());
        QCOMPARE(noncesOf(received), noncesOf(m_queuedAtCrash));
        for (size_t i = 0; i < received.size(); ++i)
            QCOMPARE(received[i].value("seq", qint64(0)), m_queuedAtCrash[i].value("seq", qint64(-1)));
        const Json requests = m_sim.get("requests?path=" + kReportPath).value("requests", Json::array());
        QCOMPARE(requests.size(), m_queuedAtCrash.size());
        QVERIFY(storedQueue().empty());

        nodes->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes->vpnStatus() == ClashCoreStatus::disconnected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(webProxy().startsWith("No\n"), 20000);
    }
};

CORVANE_TEST_MAIN(TstE2eRestart)
#include "tst_e2e_restart.moc"
