// The connection's traffic behind one service: live speeds from the core's
// "/traffic" stream (LiveSpeedStream) and usage reports, the growth of the
// core's byte counters sent to the backend as signed records from a
// persisted queue (UsageReportQueue). The connection starts and stops both.
#pragma once

#include "bean/traffic.h"
#include "channel/clash_core_client.h"
#include "common/json_fields.h"
#include "model/vpn_node.h"
#include "services/live_speed_stream.h"
#include "services/usage_report_queue.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class TrafficMonitorService : public QObject
{
    Q_OBJECT
public:
    // The parts' settings under the names callers have always used.
    static constexpr std::chrono::milliseconds kKeepAlivePing = LiveSpeedStream::kKeepAlivePing;
    static constexpr std::chrono::milliseconds kReportInterval = UsageReportQueue::kReportInterval;
    static constexpr std::chrono::milliseconds kTotalsTimeout = UsageReportQueue::kTotalsTimeout;
    static constexpr std::chrono::seconds kMaxReconnectDelay = LiveSpeedStream::kMaxReconnectDelay;
    static constexpr qint64 kInitialBackoffSeconds = UsageReportQueue::kInitialBackoffSeconds;
    static constexpr qint64 kMaxBackoffSeconds = UsageReportQueue::kMaxBackoffSeconds;
    static constexpr qint64 kQueueMaxAgeMs = UsageReportQueue::kQueueMaxAgeMs;
    static constexpr qint64 kQueueMaxAheadMs = UsageReportQueue::kQueueMaxAheadMs;
    static constexpr std::size_t kQueueMaxRecords = UsageReportQueue::kQueueMaxRecords;
    static constexpr const QString& kQueueKey = UsageReportQueue::kQueueKey;
    static constexpr const QString& kSeqKey = UsageReportQueue::kSeqKey;
    static constexpr int kRefusalsBeforeSetAside = UsageReportQueue::kRefusalsBeforeSetAside;
    static constexpr const QString& kRefusedKey = UsageReportQueue::kRefusedKey;
    static constexpr std::size_t kRefusedMaxRecords = UsageReportQueue::kRefusedMaxRecords;

    // `core`: the proxy core whose controller gives the speeds and totals.
    explicit TrafficMonitorService(ClashCoreClient& core = ClashCoreClient::instance(), QObject* parent = nullptr);
    ~TrafficMonitorService() override;

    // Registry hooks: onStart loads the persisted queue (onInit).
    void onStart() { onInit(); }
    void onInit();
    void onClose();

    void startTrafficMonitoring();
    void stopTrafficMonitoring();
    void startTrafficReport();
    void stopTrafficReport();

    // The node the usage is charged to (none while no node is chosen).
    void setCurrentNode(std::optional<VpnNode> node) { m_reports.setCurrentNode(std::move(node)); }
    const Traffic& currentTraffic() const { return m_speeds.currentTraffic(); }
    bool isMonitoring() const { return m_speeds.isRunning(); }
    bool isReporting() const { return m_reports.isRunning(); }

    // Tests may shorten these; each applies from the next start on.
    std::chrono::milliseconds reportInterval = kReportInterval;
    std::chrono::milliseconds keepAlivePing = kKeepAlivePing;
    // Sends one signed record; the backend's usage endpoint by default.
    std::function<QCoro::Task<Json>(Json)> reportSender;

    // The usage reports themselves, for a reading or a send of the queue
    // outside the timer's rhythm.
    UsageReportQueue& usageReports() { return m_reports; }

    // State, for tests.
    const Json& queue() const { return m_reports.queue(); }
    // Entries {"record", "refusedAt" (ms), "reason" (the backend's "msg")}, oldest first.
    const Json& refusedRecords() const { return m_reports.refusedRecords(); }
    qint64 seq() const { return m_reports.seq(); }
    qint64 backoffSeconds() const { return m_reports.backoffSeconds(); }
    std::optional<qint64> retryNotBeforeMs() const { return m_reports.retryNotBeforeMs(); }
    int reconnectAttempts() const { return m_speeds.reconnectAttempts(); }
    bool isReconnectPending() const { return m_speeds.isReconnectPending(); }
    std::pair<qint64, qint64> previousTotals() const { return m_reports.previousTotals(); }

signals:
    // Every new speed reading, delivered in a later turn of the event loop.
    void trafficStream(const Traffic& traffic);

private:
    LiveSpeedStream m_speeds;
    UsageReportQueue m_reports;
};
