// All probes of one pingAllNodes call run at once: the call should take
// about as long as its slowest probe, not the sum. Prints the median of
// five rounds of wall time, slowest probe and their ratio, then peak RSS.
#include "services/node_ping_service.h"
#include "utils/tcp_ping_utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Number of nodes from the first argument, at least 1, with 1000 as the default.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the open-file soft limit to the hard limit. Each node holds a listening descriptor
    // and each probe opens a socket, so 1000 nodes need about 2000 descriptors.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    // One loopback listener per node, on a port the kernel chooses, so every probe has its own
    // target. Accepted connections are dropped as soon as they arrive.
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    for (int i = 0; i < count; ++i) {
        auto l = std::make_unique<QTcpServer>();
        l->setMaxPendingConnections(4);
        if (!l->listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "listen failed at %d\n", i);
            return 1;
        }
        QObject::connect(l.get(), &QTcpServer::newConnection, l.get(), [s = l.get()] {
            while (QTcpSocket* c = s->nextPendingConnection())
                c->deleteLater();
        });
        listeners.push_back(std::move(l));
    }

    NodePingService service;
    std::vector<double> ratios, walls, slowest;
    for (int round = 0; round < 5; ++round) {
        std::vector<VpnNode> nodes(count);
        for (int i = 0; i < count; ++i) {
            nodes[i].name = QString::number(i);
            nodes[i].connAddress = QStringLiteral("127.0.0.1");
            nodes[i].connPort = listeners[i]->serverPort();
        }
        std::vector<qint64> probeUs(count, 0);
        // The real TCP probe, timed from its own start to its own end.
        const NodePingService::Probe timed = [&probeUs, &nodes](const VpnNode& node) -> QCoro::Task<qint64> {
            // The index is the node's offset within nodes, so the probe relies on receiving a
            // reference to an element of that vector.
            const std::size_t index = &node - nodes.data();
            QElapsedTimer t;
            t.start();
            auto probe = TcpPingUtils::ping(node.connAddress.value_or(QString()), node.connPort);
            const qint64 ms = co_await probe;
            probeUs[index] = t.nsecsElapsed() / 1000;
            co_return ms;
        };
        QElapsedTimer wall;
        wall.start();
        QCoro::waitFor(service.pingAllNodes(nodes, timed));
        const double wallUs = wall.nsecsElapsed() / 1000.0;
        // A ratio near 1 means the probes overlapped, and one near count means they ran one after
        // another. For example, 1000 serial probes of 2 ms each would take about 2000 ms, a ratio
        // of about 1000.
        const double maxUs = double(*std::max_element(probeUs.begin(), probeUs.end()));
        // A probe counts as failed when pingAllNodes has left pingValue at or above kUnknownPing.
        const auto failed = std::count_if(nodes.begin(), nodes.end(),
                                          [](const VpnNode& n) { return n.pingValue >= VpnNode::kUnknownPing; });
        if (failed)
            std::fprintf(stderr, "round %d: %ld probes failed\n", round, long(failed));
        walls.push_back(wallUs);
        slowest.push_back(maxUs);
        ratios.push_back(wallUs / maxUs);
    }
    // With five rounds, this is the third value after sorting (index 5 / 2 = 2).
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    rusage usage{};
    // On Linux, ru_maxrss is the peak resident set in kilobytes.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("nodes %d: wall %.1f ms, slowest probe %.1f ms, ratio %.3f (medians of 5), peak RSS %ld KiB\n", count,
                median(walls) / 1000, median(slowest) / 1000, median(ratios), usage.ru_maxrss);
    return 0;
}
