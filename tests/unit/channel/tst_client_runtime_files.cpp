// What the client leaves in its runtime folder when it runs the core itself
// (the real development core, in-process): the copy of the configuration
// and the core's log are readable by the user only, whatever the umask of
// the session, and the copy holds no credential.
#include "channel/clash_core_client.h"
#include "channel/mac_helper_rpc_client.h"
#include "common/app_logger.h"
#include "common/clash_const.h"

#include "file_mode.h"
#include "free_port.h"
#include "test_main.h"
#include "test_watchdog.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

using corvane_test::modeOf;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstClientRuntimeFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_sockets;
    corvane_test::Watchdog m_watchdog{"a core start or stop hung"};

private slots:
    void initTestCase()
    {
        ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
        QVERIFY(AppLogger::init());
        // No helper answers: the client runs the core itself.
        MacHelperRpcClient::instance().setSocketPathForTesting(m_sockets.filePath("helper.sock"));
        MacHelperClient::instance().resetCacheForTesting();
        // A desktop session's usual umask; the files must not follow it.
        ::umask(022);
    }

    void theCopyAndTheCoreLogAreTheUsersOnly()
    {
        m_watchdog.start(90s);
        // An earlier, looser version left both files open to everyone.
        QVERIFY(QDir().mkpath(ClashCoreConst::logPath()));
        for (const QString& path : {ClashCoreConst::configPath(), ClashCoreConst::coreLogPath()}) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }

        Json config = Json::object();
        config["mixed-port"] = freePort();
        config["external-controller"] = "127.0.0.1:" + std::to_string(freePort());
        config["secret"] = "controller-s3cret";
        config["authentication"] = Json::array({"alice:inbound-pass"});
        config["proxies"] = Json::array({Json{{"name", "node"},
                                              {"type", "socks5"},
                                              {"server", "127.0.0.1"},
                                              {"port", 1},
                                              {"username", "node-user"},
                                              {"password", "node-pass"}}});
        config["rules"] = Json::array({"MATCH,DIRECT"});

        ClashCoreClient client;
        client.settlePause = 10ms;
        client.nodeAuthPassword = "node-pass";
        QVERIFY(QCoro::waitFor(client.startVPN(QString::fromStdString(config.dump()))));

        QCOMPARE(modeOf(ClashCoreConst::configPath()), mode_t(0600));
        QCOMPARE(modeOf(ClashCoreConst::coreLogPath()), mode_t(0600));
        const QByteArray onDisk = readFile(ClashCoreConst::configPath());
        QVERIFY(onDisk.contains("CORV_NODE_AUTH_REDACTED"));
        for (const char* secret : {"controller-s3cret", "alice:inbound-pass", "node-pass"})
            QVERIFY2(!onDisk.contains(secret), secret);
        QTRY_VERIFY(!readFile(ClashCoreConst::coreLogPath()).isEmpty());

        QCoro::waitFor(client.stopVPN());
        QTRY_VERIFY(!client.ffiRunner().hasWorker());
        m_watchdog.stop();
    }
};

CORVANE_TEST_MAIN(TstClientRuntimeFiles)
#include "tst_client_runtime_files.moc"
