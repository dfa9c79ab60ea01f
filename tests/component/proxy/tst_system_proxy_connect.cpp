// The system proxy through a whole connection: the services and controllers
// wired as the program wires them, the service simulator with its node
// servers, the development core in-process, and the networksetup stand-in
// that answers as macOS's tool does (it refuses -getautoproxystate). Every
// enabled service is set while connected and given back afterwards; when
// the settings cannot be read, the person is told which local address
// programs can still use, and the connection stays up.
#include "common/app_config.h"
#include "common/service_locator.h"
#include "controller/node_controller.h"
#include "platform/system_proxy_backend.h"
#include "services/system_proxy_service.h"
#include "services/ui_feedback.h"

#include "../../e2e/e2e_support.h"
#include "app_log_text.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

const QStringList kEnabledServices = {QStringLiteral("Wi-Fi"), QStringLiteral("Thunderbolt Bridge")};

} // namespace

class TstSystemProxyConnect : public QObject
{
    Q_OBJECT

    e2e::SimProcess m_sim;
    QTemporaryDir m_work;
    corvane_test::Watchdog m_watchdog{"the scenario hung"};

    QString stateDir() const { return m_work.path() + "/networksetup"; }
    QString svcFile(const QString& service, const QString& name) const
    {
        return stateDir() + "/svc/" + service + "/" + name;
    }

    void writeFile(const QString& path, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // Every setting of every service, as one text to compare. A proxy that
    // is off keeps whatever server the tool last stored, as on macOS.
    QString machine() const
    {
        QString out;
        for (const char* service : {"Wi-Fi", "Bluetooth PAN", "Thunderbolt Bridge"}) {
            for (const char* name : {"web", "secureweb", "socks", "autourl", "autoon", "bypass"}) {
                QString value = e2e::readText(svcFile(service, name)).simplified();
                if (value.startsWith("No ") && QByteArray(name) != "autoon")
                    value = "off";
                out += QString("%1/%2: %3\n").arg(service, name, value);
            }
        }
        return out;
    }

    // Wi-Fi untouched, a disabled Bluetooth PAN, and Thunderbolt Bridge with
    // the user's own web proxy, PAC file and bypass list.
    void setUpMachine()
    {
        QDir(stateDir()).removeRecursively();
        writeFile(stateDir() + "/services", "1|Wi-Fi\n0|Bluetooth PAN\n1|Thunderbolt Bridge\n");
        for (const char* service : {"Wi-Fi", "Bluetooth PAN", "Thunderbolt Bridge"}) {
            for (const char* kind : {"web", "secureweb", "socks"})
                writeFile(svcFile(service, kind), "No\n\n0\n");
            writeFile(svcFile(service, "autourl"), "");
            writeFile(svcFile(service, "autoon"), "No\n");
        }
        writeFile(svcFile("Thunderbolt Bridge", "web"), "Yes\n10.0.0.2\n3128\n");
        writeFile(svcFile("Thunderbolt Bridge", "autourl"), "http://wpad.lan/proxy.pac\n");
        writeFile(svcFile("Thunderbolt Bridge", "autoon"), "Yes\n");
        writeFile(svcFile("Thunderbolt Bridge", "bypass"), "*.corp.example\n");
    }

    // Every proxy of every enabled service on the core's port, the
    // automatic proxy off and the LAN bypassed.
    bool pointsAtCore(const QString& port) const
    {
        const QString address = "Yes 127.0.0.1 " + port;
        for (const QString& service : kEnabledServices) {
            for (const char* kind : {"web", "secureweb", "socks"})
                if (e2e::readText(svcFile(service, kind)).simplified() != address)
                    return false;
            if (e2e::readText(svcFile(service, "autoon")).simplified() != "No" ||
                e2e::readText(svcFile(service, "bypass")) != systemProxyBypassList().join('\n') + '\n')
                return false;
        }
        return true;
    }

    NodeController* nodes() const { return ServiceLocator::find<NodeController>(); }

    void connectUs()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!nodes()->nodeList().empty(), 30000);
        const auto& list = nodes()->nodeList();
        const auto us = std::find_if(list.begin(), list.end(),
                                     [](const VpnNode& n) { return n.area.value_or("").toUpper() == "US"; });
        QVERIFY(us != list.end());
        nodes()->setSelectNode(*us);
        nodes()->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes()->vpnStatus() == ClashCoreStatus::connected, 60000);
    }

    void disconnect()
    {
        nodes()->startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(nodes()->vpnStatus() == ClashCoreStatus::disconnected, 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(e2e::setUpScenario(m_watchdog, m_sim, m_work.path()));
        AppConfig config;
        config.serviceBaseUrl = m_sim.baseUrl();
        config.proxyToolPath = QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/networksetup");
        config.helperSocketPath = m_work.path() + "/no-helper.sock";
        config.geoIpSourceA = config.geoIpSourceB = config.geoIpSourceC = "http://127.0.0.1:1";
        AppConfig::setForTesting(config);
        QVERIFY(e2e::startAsTheProgramDoes([] { GlobalData::appData().proxyPort = QString::number(freePort()); }));
    }

    void cleanupTestCase()
    {
        ServiceLocator::closeAll();
        m_sim.stop();
    }

    void init() { setUpMachine(); }

    // A case that failed half-way leaves no connection to the next.
    void cleanup()
    {
        if (nodes()->vpnStatus() != ClashCoreStatus::disconnected)
            disconnect();
    }

    void everyServiceIsSetAndGivenBack()
    {
        const QString before = machine();
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        const qsizetype logFrom = readAppLog().size();
        connectUs();
        const QString port = nodes()->proxyPort();
        QTRY_VERIFY_WITH_TIMEOUT(pointsAtCore(port), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(readAppLog().mid(logFrom).contains("System proxy applied successfully"), 30000);
        // The disabled service is left alone.
        QCOMPARE(e2e::readText(svcFile("Bluetooth PAN", "web")), QString("No\n\n0\n"));

        disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(machine(), before, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(SystemProxyService::backupFilePath()), 10000);
        const QByteArray log = readAppLog().mid(logFrom);
        QVERIFY2(!log.contains("ERROR [proxy]"), log.constData());
        for (const QList<QVariant>& toast : toasts)
            QVERIFY2(!toast.value(0).toString().contains("system proxy"), qPrintable(toast.value(0).toString()));
    }

    // A read that fails leaves every setting as it was and says so, in the
    // log and to the person; the connection stays up for programs pointed
    // at the port.
    void failedReadIsToldAndTheConnectionStays()
    {
        writeFile(stateDir() + "/fail", "-getsecurewebproxy\tThunderbolt Bridge\tstdout\n");
        const QString before = machine();
        QSignalSpy toasts(&UiFeedback::instance(), &UiFeedback::toastRequested);
        const qsizetype logFrom = readAppLog().size();
        connectUs();
        const QString expected =
            "The system proxy could not be set; programs can use 127.0.0.1:" + nodes()->proxyPort();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(toasts.begin(), toasts.end(), [&](const QList<QVariant>& t) { return t.value(0) == expected; }),
            30000);
        QCOMPARE(nodes()->vpnStatus(), ClashCoreStatus::connected);
        QCOMPARE(machine(), before);
        const QByteArray log = readAppLog().mid(logFrom);
        QCOMPARE(log.count("Failed to apply system proxy"), 1);
        QVERIFY2(log.contains("Failed to apply system proxy (networksetup, reading the current settings): "
                              "networksetup -getsecurewebproxy Thunderbolt Bridge exited with status 1: "
                              "** Error: Unable to commit changes to network database."),
                 log.constData());

        QFile::remove(stateDir() + "/fail");
        disconnect();
        QCOMPARE(machine(), before);
    }
};

CORVANE_TEST_MAIN(TstSystemProxyConnect)
#include "tst_system_proxy_connect.moc"
