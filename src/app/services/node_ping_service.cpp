/*
 * Measures latency for a list of nodes by starting one coroutine per node, then awaiting them all;
 * each result is written into the node's pingValue. A node whose backend delay is at least 1 takes
 * that figure without a probe, and a node without an address is skipped and keeps its value. The
 * probe routine can be swapped; the default picks ICMP or TCP from the node's type and protocol.
 */
#include "services/node_ping_service.h"

#include "common/app_logger.h"
#include "utils/tcp_ping_utils.h"

NodePingService::NodePingService(QObject* parent)
    : QObject(parent)
{
}

bool NodePingService::_shouldUseIcmpPing(const VpnNode& node)
{
    if (node.type == kIcmpNodeType)
        return true;
    // Lower-cased before the lookup, so "TUIC" matches while " tuic" does not.
    return node.protocolType && kIcmpProtocols.contains(node.protocolType->toLower());
}

QCoro::Task<qint64> NodePingService::_realPing(const VpnNode& node)
{
    const QString host = node.connAddress.value_or(QString());
    if (_shouldUseIcmpPing(node)) {
        auto probe = TcpPingUtils::icmpPing(host);
        const qint64 ms = co_await probe;
        co_return ms;
    }
    auto probe = TcpPingUtils::ping(host, node.connPort);
    const qint64 ms = co_await probe;
    co_return ms;
}

QCoro::Task<void> NodePingService::_pingOne(VpnNode& node, Probe probe)
{
    if (!node.connAddress || node.connAddress->isEmpty())
        co_return;
    // A delay of 0 or less is no figure, so the node is probed.
    if (node.delay && *node.delay >= 1) {
        node.pingValue = *node.delay;
        co_return;
    }
    const QString name = node.name.value_or(QString());
    try {
        auto measuring = probe(node);
        const qint64 ms = co_await measuring;
        node.pingValue = ms;
        AppLogger::vpn(QStringLiteral("%1Ping %2: %3ms")
                           .arg(_shouldUseIcmpPing(node) ? QStringLiteral("ICMP ") : QString(), name)
                           .arg(ms),
                       AppLogLevel::debug);
    } catch (const std::exception& e) {
        AppLogger::vpnError(QStringLiteral("Failed to ping node %1").arg(name), QString::fromUtf8(e.what()));
        // A failed probe marks the node as unknown rather than keeping an older value.
        node.pingValue = VpnNode::kUnknownPing;
    }
}

QCoro::Task<void> NodePingService::pingAllNodes(std::vector<VpnNode>& nodes)
{
    auto all = pingAllNodes(nodes, [](const VpnNode& node) { return _realPing(node); });
    co_await all;
}

QCoro::Task<void> NodePingService::pingAllNodes(std::vector<VpnNode>& nodes, Probe probe)
{
    // Tasks start at once when created: every probe is under way before the
    // first one is awaited.
    std::vector<QCoro::Task<void>> running;
    // Each task holds a reference to its node, so `nodes` must not be resized or freed until every
    // task is done.
    running.reserve(nodes.size());
    for (VpnNode& node : nodes)
        running.push_back(_pingOne(node, probe));
    for (auto& task : running)
        co_await task;
    // Emitted only after every task has ended; a failed probe is caught inside _pingOne and does
    // not stop the rest.
    emit pingFinished();
}
