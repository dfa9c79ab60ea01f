// Latency for every node of the list: the backend's figure when it gave one,
// otherwise a probe (ICMP for UDP-based protocols, a timed TCP connection
// for the rest). All probes of a call run at once.
#pragma once

#include "model/vpn_node.h"

#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class NodePingService : public QObject
{
    Q_OBJECT
public:
    using Probe = std::function<QCoro::Task<qint64>(const VpnNode&)>;

    // Protocol names (lower-cased, not trimmed) probed with ICMP.
    static inline const QStringList kIcmpProtocols = {QStringLiteral("hysteria2"), QStringLiteral("hy2"),
                                                      QStringLiteral("tuic"),      QStringLiteral("quic"),
                                                      QStringLiteral("udp"),       QStringLiteral("shadowquic")};
    static constexpr qint64 kIcmpNodeType = 3;

    explicit NodePingService(QObject* parent = nullptr);

    // Probes every node of `nodes` in place; the list must outlive the call.
    QCoro::Task<void> pingAllNodes(std::vector<VpnNode>& nodes);
    // The same with another probe routine (tests, benchmarks).
    QCoro::Task<void> pingAllNodes(std::vector<VpnNode>& nodes, Probe probe);

    // Whether the node is probed with ICMP rather than TCP.
    static bool _shouldUseIcmpPing(const VpnNode& node);

signals:
    // All probes of a pingAllNodes call have finished.
    void pingFinished();

private:
    QCoro::Task<void> _pingOne(VpnNode& node, Probe probe);
    static QCoro::Task<qint64> _realPing(const VpnNode& node);
};
