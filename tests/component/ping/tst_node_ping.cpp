// Node latency: the backend's figure, TCP probes against loopback
// listeners and closed ports, the system ping tool, and which nodes get
// which probe.
#include "common/app_logger.h"
#include "services/node_ping_service.h"
#include "utils/tcp_ping_utils.h"

#include "test_main.h"
#include "test_watchdog.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// Every awaited probe is bounded by 60 s and fails the case with the given message instead of
// hanging the run.
template <class T>
T awaitTask(QCoro::Task<T> task)
{
    return corvane_test::awaitWithin(std::move(task), 60s, "a probe never finished");
}

// The name is built from the address only; a null protocol stays absent rather than empty.
VpnNode node(const QString& address, qint64 port = 0, qint64 delay = 0, qint64 type = 0,
             std::optional<QString> protocol = std::nullopt)
{
    VpnNode n;
    n.name = "n-" + address;
    n.connAddress = address;
    n.connPort = port;
    n.delay = delay;
    n.type = type;
    n.protocolType = protocol;
    return n;
}

// Binds an ephemeral loopback port and lets it go when s is destroyed on return, giving a port
// with no listener.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort(); // closed again when `s` goes
}

} // namespace

class TestNodePing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { AppLogger::init(); }

    void probeSelection_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("icmp");
        // ICMP is chosen for type 3 and for the protocol names below. Names are matched without
        // regard to case but are not trimmed, so a leading blank falls back to TCP.
        QTest::newRow("type 3") << qint64(3) << QString() << true;
        QTest::newRow("TUIC in capitals") << qint64(0) << "TUIC" << true;
        QTest::newRow("tuic with a leading blank") << qint64(0) << " tuic" << false;
        QTest::newRow("hysteria2") << qint64(1) << "hysteria2" << true;
        QTest::newRow("hy2") << qint64(0) << "Hy2" << true;
        QTest::newRow("quic") << qint64(0) << "quic" << true;
        QTest::newRow("udp") << qint64(0) << "udp" << true;
        QTest::newRow("shadowquic") << qint64(0) << "shadowquic" << true;
        QTest::newRow("vless") << qint64(0) << "vless" << false;
        QTest::newRow("none") << qint64(0) << QString() << false;
    }
    void probeSelection()
    {
        QFETCH(qint64, type);
        QFETCH(QString, protocol);
        QFETCH(bool, icmp);
        // A null QString means no protocol, unlike an empty one.
        const auto p = protocol.isNull() ? std::optional<QString>() : std::optional<QString>(protocol);
        QCOMPARE(NodePingService::_shouldUseIcmpPing(node("h", 1, 0, type, p)), icmp);
    }

    void backendDelayAndMissingAddress()
    {
        NodePingService service;
        int probes = 0;
        const NodePingService::Probe probe = [&probes](const VpnNode&) -> QCoro::Task<qint64> {
            ++probes;
            co_return 42;
        };
        // Four nodes and one probe call. Node 0 keeps the backend's 35. Node 1, with an empty
        // address, and node 3, with none, keep their old 77 and 78. Only node 2, which has no
        // delay, is probed, and it gets 42.
        std::vector<VpnNode> nodes = {node("10.9.9.9", 443, 35), node("", 443), node("10.9.9.8", 443, 0, 3)};
        nodes[1].pingValue = 77;
        nodes.push_back(node("x", 1));
        nodes.back().connAddress.reset();
        nodes.back().pingValue = 78;
        QSignalSpy finished(&service, &NodePingService::pingFinished);
        awaitTask(service.pingAllNodes(nodes, probe));
        QCOMPARE(nodes[0].pingValue, 35);
        QCOMPARE(nodes[1].pingValue, 77);
        QCOMPARE(nodes[2].pingValue, 42);
        QCOMPARE(nodes[3].pingValue, 78);
        QCOMPARE(probes, 1);
        QCOMPARE(finished.count(), 1);

        // A probe that throws counts as unreachable.
        const NodePingService::Probe failing = [](const VpnNode&) -> QCoro::Task<qint64> {
            throw std::runtime_error("no route");
            // The co_return makes the lambda a coroutine, so the throw surfaces when the task is
            // awaited rather than when the probe is called.
            co_return 0;
        };
        std::vector<VpnNode> one = {node("10.9.9.7", 443)};
        one[0].pingValue = 5;
        awaitTask(service.pingAllNodes(one, failing));
        // The old 5 is replaced, not kept, when the probe fails.
        QCOMPARE(one[0].pingValue, VpnNode::kUnknownPing);
    }

    void tcpProbes()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        const qint64 open = awaitTask(TcpPingUtils::ping("127.0.0.1", listener.serverPort()));
        QVERIFY(open >= 0 && open < TcpPingUtils::kUnreachable);

        // A closed port, a missing port, a port past 65535 and a name under the reserved .invalid
        // domain all give kUnreachable.
        QCOMPARE(awaitTask(TcpPingUtils::ping("127.0.0.1", closedPort())), TcpPingUtils::kUnreachable);
        QCOMPARE(awaitTask(TcpPingUtils::ping("127.0.0.1", std::nullopt)), TcpPingUtils::kUnreachable);
        QCOMPARE(awaitTask(TcpPingUtils::ping("127.0.0.1", 70000)), TcpPingUtils::kUnreachable);
        QCOMPARE(awaitTask(TcpPingUtils::ping("no-such-host.invalid", 443)), TcpPingUtils::kUnreachable);
    }

    void allProbesOfACall()
    {
        QList<QTcpServer*> listeners;
        std::vector<VpnNode> nodes;
        for (int i = 0; i < 50; ++i) {
            // Parented to the test object, so listeners left behind by an early QVERIFY return are
            // still freed.
            auto* l = new QTcpServer(this);
            QVERIFY(l->listen(QHostAddress::LocalHost, 0));
            listeners << l;
            nodes.push_back(node("127.0.0.1", l->serverPort()));
        }
        // The 51st node, on a closed port, shows that one call settles a failure among fifty
        // successes.
        nodes.push_back(node("127.0.0.1", closedPort()));
        NodePingService service;
        awaitTask(service.pingAllNodes(nodes));
        for (int i = 0; i < 50; ++i)
            QVERIFY(nodes[i].pingValue < VpnNode::kUnknownPing);
        QCOMPARE(nodes.back().pingValue, VpnNode::kUnknownPing);
        qDeleteAll(listeners);
    }

    // Reply times are cut to whole milliseconds but never go below 1: 0.4 and time<1 give 1, 23.9
    // gives 23, and a missing reply maps to -1 through value_or.
    void replyTimes_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("ms");
        // clang-format off
        QTest::newRow("iputils, below 1 ms") << "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.4 ms\n" << qint64(1);
        // The timeout line is skipped, and the later 5.0 ms reply is ignored.
        QTest::newRow("first reply counts")
            << "PING h\nRequest timeout for icmp_seq 0\n64 bytes from 1.2.3.4: icmp_seq=1 ttl=55 time=23.9 ms\n"
               "64 bytes from 1.2.3.4: icmp_seq=2 ttl=55 time=5.0 ms\n"
            << qint64(23);
        QTest::newRow("time<1ms") << "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time<1 ms" << qint64(1);
        QTest::newRow("no reply") << "3 packets transmitted, 0 received, 100% packet loss" << qint64(-1);
        // clang-format on
    }
    void replyTimes()
    {
        QFETCH(QString, output);
        QFETCH(qint64, ms);
        QCOMPARE(TcpPingUtils::parseFirstReplyMs(output).value_or(-1), ms);
    }

    void icmpProbes()
    {
        const QStringList args = TcpPingUtils::icmpArguments("example.test");
        QCOMPARE(args.last(), QString("example.test"));
        // The host goes last, after the count, interval and wait options.
        QVERIFY(args.contains("-c") && args.contains("-i") && args.contains("-W"));
        // A host that would read as an option is never handed to the tool.
        QCOMPARE(awaitTask(TcpPingUtils::icmpPing("-f")), TcpPingUtils::kUnreachable);
        QCOMPARE(awaitTask(TcpPingUtils::icmpPing("")), TcpPingUtils::kUnreachable);
        // Checks that need a real ping run only when one is on the PATH.
        if (QStandardPaths::findExecutable("ping").isEmpty())
            QSKIP("no ping tool (scripts/setup installs iputils-ping)");
        const qint64 loopback = awaitTask(TcpPingUtils::icmpPing("127.0.0.1"));
        // At least 1, matching the floor seen in replyTimes.
        QVERIFY2(loopback >= 1 && loopback < TcpPingUtils::kUnreachable, qPrintable(QString::number(loopback)));
        QCOMPARE(awaitTask(TcpPingUtils::icmpPing("no-such-host.invalid")), TcpPingUtils::kUnreachable);

        // Type 3 selects ICMP, as probeSelection shows, so the result comes from ping and not from
        // port 1.
        std::vector<VpnNode> nodes = {node("127.0.0.1", 1, 0, 3)};
        NodePingService service;
        awaitTask(service.pingAllNodes(nodes));
        QVERIFY(nodes[0].pingValue >= 1 && nodes[0].pingValue < VpnNode::kUnknownPing);
    }
};

CORVANE_TEST_MAIN(TestNodePing)
#include "tst_node_ping.moc"
