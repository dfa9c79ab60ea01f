// The bundled rule-set files as the development core reads them: a sing-box
// configuration patched for route mode with every bundled set sends matching
// names and addresses to the "select" outbound (here one that refuses) and
// the rest direct.
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "model/global_data.h"
#include "services/config_transformer_service.h"

#include "free_port.h"
#include "test_main.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Bounds both the start of the core process and the wait until its mixed port accepts a
// connection.
constexpr int kStartDeadlineMs = 15000;
// Bounds each connect and each status-line read separately, and also the grace time given to a
// terminated core.
constexpr int kReplyDeadlineMs = 5000;

// The status line of the core's answer to CONNECT, or why there is none.
QByteArray connectThrough(quint16 proxyPort, const QString& target)
{
    // The CONNECT is answered with a status line: 403 when the core routes the target to the
    // blocking "select" outbound, 200 when it goes direct and reaches the target.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!socket.waitForConnected(kReplyDeadlineMs))
        return "no connection: " + socket.errorString().toUtf8();
    socket.write("CONNECT " + target.toUtf8() + " HTTP/1.1\r\nHost: " + target.toUtf8() + "\r\n\r\n");
    QByteArray answer;
    QDeadlineTimer deadline(kReplyDeadlineMs);
    // Reads until the first CRLF arrives. Each wait gets only the time left on the shared
    // deadline, so all the reads together take no more than kReplyDeadlineMs.
    while (!answer.contains("\r\n") && !deadline.hasExpired() && socket.waitForReadyRead(int(deadline.remainingTime())))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}

} // namespace

class TstRuleSetRouting : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_core;
    // Stays zero until initTestCase picks a free port for the core's mixed inbound.
    quint16 m_mixedPort = 0;
    // Listens on a port the system picks, so the "not listed, direct" row has something the core
    // can connect to.
    QTcpServer m_target; // stands in for a site reached directly

private slots:
    void initTestCase()
    {
        QVERIFY(AppLogger::init());
        QVERIFY(m_dir.isValid());
        // Cleared first so that state left by earlier code does not survive, then pointed at the
        // temporary folder, where the core also runs.
        ClashCoreConst::resetForTesting();
        ClashCoreConst::setAppSupportPath(m_dir.path());
        QVERIFY(m_target.listen(QHostAddress::LocalHost, 0));

        ConfigTransformerService service;
        service.initSrs();
        AppData& app = GlobalData::appData();
        app.bypasserType = 2;
        // Every bundled set is declared, so the core has to read all 15 files.
        app.routeSubList.clear();
        // Each bundled entry's data.tag is added to the route list, so every set is used.
        for (const Json& entry : ConfigTransformerService::rawRuleSet())
            app.routeSubList.append(QString::fromStdString(entry["data"]["tag"].get<std::string>()));

        m_mixedPort = freePort();
        const quint16 controllerPort = freePort();
        // Both ports are checked to be non-zero before they are used.
        QVERIFY(m_mixedPort && controllerPort);
        const QString server =
            QStringLiteral(
                R"({"inbounds": [{"type": "mixed", "tag": "in", "listen": "127.0.0.1", "listen_port": %1}],
                "outbounds": [{"type": "direct", "tag": "direct"}, {"type": "block", "tag": "select"}],
                "route": {"rules": []},
                "experimental": {"clash_api": {"external_controller": "127.0.0.1:%2"}}})")
                .arg(m_mixedPort)
                .arg(controllerPort);
        const QString patched = service.transformConfig(server);
        // The patched configuration must declare exactly kRuleSetCount rule sets, one for each
        // bundled file.
        QCOMPARE(int(Json::parse(patched.toStdString())["route"]["rule_set"].size()),
                 ConfigTransformerService::kRuleSetCount);

        QFile config(m_dir.filePath("config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(patched.toUtf8());
        // The file is closed so its contents are on disk before the core reads them.
        config.close();

        // The core's stderr goes to the test's own stderr, so its log appears in the run's output.
        m_core.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The core gets "-c" with the patched configuration and "-d" with its working folder.
        m_core.start(QStringLiteral(CORVANE_BIN_DIR "/clash-rs"), {"-c", config.fileName(), "-d", m_dir.path()});
        QVERIFY2(m_core.waitForStarted(kStartDeadlineMs), qPrintable(m_core.errorString()));
        QDeadlineTimer ready(kStartDeadlineMs);
        bool listening = false;
        // Probes the mixed port about every 300 ms until it answers, the deadline passes or the
        // core exits.
        while (!listening && !ready.hasExpired() && m_core.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_mixedPort);
            listening = probe.waitForConnected(200);
            if (!listening)
                m_core.waitForFinished(100); // returns early only when the core ends
        }
        QVERIFY2(listening, "the development core did not open its mixed port");
    }

    void cleanupTestCase()
    {
        // Asks the core to end, and kills it if it has not ended within kReplyDeadlineMs.
        if (m_core.state() != QProcess::NotRunning) {
            m_core.terminate();
            if (!m_core.waitForFinished(kReplyDeadlineMs))
                m_core.kill();
        }
        ClashCoreConst::resetForTesting();
    }

    void routesByRuleSet_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("status");
        // clang-format off
        QTest::newRow("listed domain") << "netflix.com:443" << QByteArray("HTTP/1.1 403 Forbidden");
        QTest::newRow("subdomain of a listed suffix") << "assets.nflxext.com:443" << QByteArray("HTTP/1.1 403 Forbidden");
        QTest::newRow("keyword") << "mynetflixmirror.invalid:443" << QByteArray("HTTP/1.1 403 Forbidden");
        QTest::newRow("address in a listed network") << "149.154.167.50:443" << QByteArray("HTTP/1.1 403 Forbidden");
        // This row reads m_target's port, which is valid because QtTest runs initTestCase before
        // any _data function.
        QTest::newRow("not listed, direct")
            << QStringLiteral("127.0.0.1:%1").arg(m_target.serverPort()) << QByteArray("HTTP/1.1 200 Connection established");
        // clang-format on
    }
    void routesByRuleSet()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, status);
        // Compares the whole status line, without the CRLF, so a timeout or an error text also
        // fails the row.
        QCOMPARE(connectThrough(m_mixedPort, target), status);
    }
};

// The entry point runs without windows and gives the process its own empty HOME.
CORVANE_TEST_MAIN(TstRuleSetRouting)
#include "tst_rule_set_routing.moc"
