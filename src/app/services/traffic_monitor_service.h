// Live speeds from the core's "/traffic" stream, and usage reports: the
// growth of the core's byte counters every few minutes becomes a signed
// record in a persisted queue, sent to the backend one at a time in order,
// with back-off after failures. A record the backend keeps refusing is set
// aside so it cannot hold up the records behind it.
#pragma once

#include "bean/traffic.h"
#include "common/json_fields.h"
#include "model/vpn_node.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QSettings;
class QWebSocket;

class TrafficMonitorService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kKeepAlivePing{10'000};
    static constexpr std::chrono::milliseconds kReportInterval{180'000};
    static constexpr std::chrono::milliseconds kTotalsTimeout{10'000};
    static constexpr std::chrono::seconds kMaxReconnectDelay{60};
    static constexpr qint64 kInitialBackoffSeconds = 30;
    static constexpr qint64 kMaxBackoffSeconds = 900;
    static constexpr qint64 kQueueMaxAgeMs = 82'800'000;  // 23 hours
    static constexpr qint64 kQueueMaxAheadMs = 600'000;   // 10 minutes
    static constexpr std::size_t kQueueMaxRecords = 500;
    static inline const QString kQueueKey = QStringLiteral("traffic_report_queue");
    static inline const QString kSeqKey = QStringLiteral("traffic_report_seq");
    // A head record the backend refuses (an answer with a non-zero code)
    // this many times in a row leaves the queue for the refused list.
    static constexpr int kRefusalsBeforeSetAside = 3;
    // The refused records, kept for diagnostics and never sent again; only
    // the newest entries are kept.
    static inline const QString kRefusedKey = QStringLiteral("traffic_report_refused");
    static constexpr std::size_t kRefusedMaxRecords = 100;

    explicit TrafficMonitorService(QObject* parent = nullptr);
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
    void setCurrentNode(std::optional<VpnNode> node) { m_currentNode = std::move(node); }
    const Traffic& currentTraffic() const { return m_traffic; }
    bool isMonitoring() const { return m_monitoring; }
    bool isReporting() const { return m_reportTimer != nullptr; }

    static QString buildTrafficSign(const Json& record, const QString& token, qint64 userId);
    static std::chrono::seconds computeReconnectDelay(int attempt);
    static Json pruneTrafficQueue(const Json& queue, qint64 nowMs);

    // Tests may shorten these.
    std::chrono::milliseconds reportInterval = kReportInterval;
    std::chrono::milliseconds keepAlivePing = kKeepAlivePing;
    // Sends one signed record; the backend's usage endpoint by default.
    std::function<QCoro::Task<Json>(Json)> reportSender;

    // State, for tests.
    const Json& queue() const { return m_queue; }
    // Entries {"record", "refusedAt" (ms), "reason" (the backend's "msg")}, oldest first.
    const Json& refusedRecords() const { return m_refused; }
    qint64 seq() const { return m_seq; }
    qint64 backoffSeconds() const { return m_backoffSeconds; }
    std::optional<qint64> retryNotBeforeMs() const { return m_retryNotBeforeMs; }
    int reconnectAttempts() const { return m_reconnectAttempt; }
    bool isReconnectPending() const { return m_reconnectTimer.isActive(); }
    std::pair<qint64, qint64> previousTotals() const { return {m_prevUpload, m_prevDownload}; }

    // Steps, public for tests.
    void _openTrafficSocket();
    void _onTrafficMessage(const QString& message);
    void _scheduleReconnect();
    QCoro::Task<void> _collectAndReportTraffic();
    QCoro::Task<std::optional<std::pair<qint64, qint64>>> _fetchTrafficTotals();
    static qint64 _asInt(const Json& value);
    void _enqueueTraffic(qint64 upload, qint64 download, qint64 uptime);
    QCoro::Task<void> _flushTrafficQueue();
    void _pruneStaleTraffic();
    void _loadTrafficReportState();
    void _saveTrafficReportState();

signals:
    // Every new speed reading, delivered in a later turn of the event loop.
    void trafficStream(const Traffic& traffic);

private:
    void _closeSocket();
    void _startDetached(QCoro::Task<void> task);
    // Counts one more refusal of `head`; true when it was set aside.
    bool _setAsideIfRefusedAgain(const Json& head, const QString& reason);
    static Json _loadStoredList(const QSettings& settings, const QString& key, const QString& asideFile);

    // Live speeds.
    bool m_monitoring = false;
    QPointer<QWebSocket> m_socket;
    QTimer m_reconnectTimer;
    QTimer m_keepAliveTimer;
    int m_reconnectAttempt = 0;
    // The current socket has completed its handshake: a failure before that
    // means the stream could not be started at all.
    bool m_streamUp = false;
    Traffic m_traffic;
    std::optional<VpnNode> m_currentNode;

    // Usage reports.
    std::unique_ptr<QTimer> m_reportTimer;
    bool m_flushing = false;
    // A flush is still waiting for a send, possibly one that stopTrafficReport
    // abandoned; a second flush must not run beside it.
    bool m_flushRunning = false;
    bool m_flushRequested = false;
    // Changes with every start and stop of the reports.
    quint64 m_reportSession = 0;
    qint64 m_seq = 0;
    qint64 m_prevUpload = 0;
    qint64 m_prevDownload = 0;
    std::optional<qint64> m_sessionStartMs;
    qint64 m_backoffSeconds = 0;
    std::optional<qint64> m_retryNotBeforeMs;
    Json m_queue = Json::array();
    Json m_refused = Json::array();
    // The record the backend refused last and how often in a row.
    Json m_refusedHead;
    int m_headRefusals = 0;

    QNetworkAccessManager* m_network;
};
