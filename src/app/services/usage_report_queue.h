// Usage reports: the growth of the core's byte counters every few minutes
// becomes a signed record in a persisted queue, sent to the backend one at a
// time in order, with back-off after failures. A record the backend refuses
// is passed over so the records behind it still go out, and one it keeps
// refusing is set aside.
#pragma once

#include "common/json_fields.h"
#include "model/vpn_node.h"

#include <QObject>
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

class ClashCoreClient;

class UsageReportQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReportInterval{180'000};
    static constexpr std::chrono::milliseconds kTotalsTimeout{10'000};
    static constexpr qint64 kInitialBackoffSeconds = 30;
    static constexpr qint64 kMaxBackoffSeconds = 900;
    static constexpr qint64 kQueueMaxAgeMs = 82'800'000; // 23 hours
    static constexpr qint64 kQueueMaxAheadMs = 600'000;  // 10 minutes
    static constexpr std::size_t kQueueMaxRecords = 500;
    static inline const QString kQueueKey = QStringLiteral("traffic_report_queue");
    static inline const QString kSeqKey = QStringLiteral("traffic_report_seq");
    // A record the backend refuses (an answer with a non-zero code) this
    // many times leaves the queue for the refused list. The count is stored
    // in the queued record under kRefusalsMember, so a restart keeps it; it
    // is never sent.
    static constexpr int kRefusalsBeforeSetAside = 3;
    static constexpr const char* kRefusalsMember = "refusals";
    // A backend that refuses this many records in a row within one send of
    // the queue is refusing whatever it gets, not a record: the send stops
    // and backs off as after a failure, so a passing fault on its side does
    // not count against every record queued.
    static constexpr int kRefusalsInARowPerFlush = 3;
    // The refused records, kept for diagnostics and never sent again; only
    // the newest entries are kept.
    static inline const QString kRefusedKey = QStringLiteral("traffic_report_refused");
    static constexpr std::size_t kRefusedMaxRecords = 100;

    // Sends one signed record to the backend.
    using Sender = std::function<QCoro::Task<Json>(Json)>;

    // `core` answers the byte totals; `reportSender` sends one record.
    UsageReportQueue(ClashCoreClient& core, Sender reportSender, QObject* parent = nullptr);
    ~UsageReportQueue() override;

    // The persisted queue, sequence number and refused records.
    void load();

    // A reading at once and then every `interval`; the queue goes out too.
    void start(std::chrono::milliseconds interval = kReportInterval);
    void stop();
    bool isRunning() const { return m_reportTimer != nullptr; }

    // The node the usage is charged to (none while no node is chosen).
    void setCurrentNode(std::optional<VpnNode> node) { m_currentNode = std::move(node); }

    // One reading of the core's byte counters: their growth since the last
    // reading becomes a record, and the queue goes out. The first reading of
    // a run is only the baseline.
    QCoro::Task<void> collectAndReport();
    // The core's byte totals (upload, download); nothing when it gives none.
    QCoro::Task<std::optional<std::pair<qint64, qint64>>> fetchTotals();
    // Queues one record for the current node and user, stored at once;
    // nothing while no node is chosen or nobody is signed in.
    void enqueue(qint64 upload, qint64 download, qint64 uptime);
    // Sends the queued records one at a time, oldest first, unless the
    // back-off after a failure still holds. A refused record is counted and
    // passed over; the records behind it go out in the same pass.
    QCoro::Task<void> flush();

    static QString buildTrafficSign(const Json& record, const QString& token, qint64 userId);
    static Json pruneTrafficQueue(const Json& queue, qint64 nowMs);

    // The records as stored: as sent, plus the refusal count of a record the
    // backend has refused.
    const Json& queue() const { return m_queue; }
    // Entries {"record", "refusedAt" (ms), "reason" (the backend's "msg")}, oldest first.
    const Json& refusedRecords() const { return m_refused; }
    qint64 seq() const { return m_seq; }
    qint64 backoffSeconds() const { return m_backoffSeconds; }
    std::optional<qint64> retryNotBeforeMs() const { return m_retryNotBeforeMs; }
    std::pair<qint64, qint64> previousTotals() const { return {m_prevUpload, m_prevDownload}; }

private:
    ClashCoreClient& m_core;
    void _startDetached(QCoro::Task<void> task);
    static qint64 _asInt(const Json& value);
    // Counts one more refusal of `record` (as sent) in the stored queue, and
    // sets it aside when that makes kRefusalsBeforeSetAside.
    void _countRefusal(const Json& record, const QString& reason);
    void _pruneStaleTraffic();
    void _saveTrafficReportState();
    static Json _loadStoredList(const QSettings& settings, const QString& key, const QString& asideFile);

    Sender m_reportSender;
    std::optional<VpnNode> m_currentNode;
    std::unique_ptr<QTimer> m_reportTimer;
    bool m_flushing = false;
    // A flush is still waiting for a send, possibly one that stop()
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

    QNetworkAccessManager* m_network;
};
