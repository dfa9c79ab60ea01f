/*
 * Turns readings of the core's byte counters into signed usage records and sends them to the
 * backend through the injected sender. start() arms a timer whose ticks run collectAndReport(),
 * which fetches the totals, queues their growth and calls flush(). flush() sends the queue oldest
 * first, passes over refused records and backs off after failures. The queue, sequence number and
 * refused list live in QSettings and are rewritten after every change, so load() restores them
 * after a restart. m_reportSession changes on every start and stop, which lets a flush that
 * outlived a stop notice it and leave its loop.
 */
#include "services/usage_report_queue.h"

#include "channel/clash_core_client.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/clock.h"
#include "common/outside_text.h"
#include "http/api_error.h"
#include "model/global_data.h"

#include "bounded_json.h"

#include <QDir>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// A record member as it appears in the signed text: numbers in plain
// decimal, texts as they are. A record read back from storage holds its
// non-negative numbers unsigned, and those above 2^63-1 keep their true
// value here, as the backend reads them.
QString signPart(const Json& record, const char* key)
{
    const auto it = record.find(key);
    // A missing or null member signs as empty text, so its part still takes its place between the
    // separators.
    if (it == record.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_unsigned())
        return QString::number(it->get<quint64>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // A whole float below 9e15, where every integer is exact in a double, signs as an integer:
        // 1700000000000.0 gives 1700000000000 rather than its JSON float text.
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15)
            return QString::number(static_cast<qint64>(v));
    }
    // Anything else, such as a fractional float or an array, signs as its compact JSON text.
    return QString::fromStdString(it->dump());
}

// Drops the oldest entries of `list` beyond the last `count`.
void keepLast(Json& list, std::size_t count)
{
    // With 120 entries and count 100, the first 20 are erased; a list at or under count is left
    // alone.
    if (list.size() > count)
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count));
}

// A queued record as the backend gets it: without the refusal count kept
// beside it.
Json asSent(const Json& queued)
{
    Json record = queued;
    if (record.is_object())
        record.erase(UsageReportQueue::kRefusalsMember);
    return record;
}

Json::iterator findRecord(Json& queue, const Json& record)
{
    // Matches on the sent form, so a queued record that gained a refusal count still matches the
    // record handed to the sender; the first equal record wins.
    return std::find_if(queue.begin(), queue.end(), [&](const Json& queued) { return asSent(queued) == record; });
}

// The stored refusal count; a queue stored before counts were kept, or a
// damaged count, reads as none.
int refusalsOf(const Json& queued)
{
    const auto it = queued.find(UsageReportQueue::kRefusalsMember);
    if (it == queued.end() || !it->is_number_integer())
        return 0;
    // A stored count above the set-aside limit reads as the limit, so 7 reads as 3; a negative
    // count reads as 0.
    return static_cast<int>(std::clamp<qint64>(it->get<qint64>(), 0, UsageReportQueue::kRefusalsBeforeSetAside));
}

// A missing or non-numeric timestamp reads as 0, which lies outside the age window for a current
// clock, so pruning drops that record.
qint64 timestampOf(const Json& record)
{
    if (!record.is_object())
        return 0;
    const auto it = record.find("timestamp");
    if (it == record.end() || !it->is_number())
        return 0;
    return jsonf::truncateToInt(it->get<double>());
}

} // namespace

UsageReportQueue::UsageReportQueue(ClashCoreClient& core, Sender reportSender, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_reportSender(std::move(reportSender))
    , m_network(new QNetworkAccessManager(this))
{
}

UsageReportQueue::~UsageReportQueue() = default;

void UsageReportQueue::_startDetached(QCoro::Task<void> task)
{
    // Every detached step catches its own errors; this only keeps the task
    // alive until it ends.
    QCoro::connect(std::move(task), this, [] {});
}

void UsageReportQueue::start(std::chrono::milliseconds interval)
{
    // A second start while running changes nothing; the session and the baselines stay as they
    // are.
    if (m_reportTimer)
        return;
    // A new session: zeroed baselines make the next reading a baseline only, and any back-off of
    // an earlier run is dropped.
    ++m_reportSession;
    m_sessionStartMs = Clock::nowMs();
    m_prevUpload = 0;
    m_prevDownload = 0;
    m_backoffSeconds = 0;
    m_retryNotBeforeMs.reset();
    m_reportTimer = std::make_unique<QTimer>();
    connect(m_reportTimer.get(), &QTimer::timeout, this, [this] { _startDetached(collectAndReport()); });
    m_reportTimer->start(interval);
    // One reading at once rather than after the first interval, and a flush for what load()
    // restored; a flush called while another one is sending returns at once.
    _startDetached(collectAndReport());
    _startDetached(flush());
}

void UsageReportQueue::stop()
{
    // Dropping the timer ends the ticks; isRunning() reads false from here.
    m_reportTimer.reset();
    // The new session number makes a flush still waiting on a send leave its loop when it resumes.
    // m_flushing is cleared so a later start may send, while m_flushRunning stays set until that
    // old flush ends.
    ++m_reportSession;
    m_flushing = false;
    m_flushRequested = false;
    m_sessionStartMs.reset();
    m_prevUpload = 0;
    m_prevDownload = 0;
    m_backoffSeconds = 0;
    m_retryNotBeforeMs.reset();
}

// Reads a counter whatever JSON type it came as: unsigned values above 2^63-1 clamp to the qint64
// maximum, floats truncate, and text such as " 42 " parses after trimming. Anything unreadable,
// null included (its text is "null"), reads as 0.
qint64 UsageReportQueue::_asInt(const Json& value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_unsigned())
        return static_cast<qint64>(std::min<quint64>(value.get<quint64>(), std::numeric_limits<qint64>::max()));
    if (value.is_number_float())
        return jsonf::truncateToInt(value.get<double>());
    const QString text =
        value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

QCoro::Task<std::optional<std::pair<qint64, qint64>>> UsageReportQueue::fetchTotals()
{
    try {
        ClashCoreClient& core = m_core;
        // The totals come from the controller's /connections resource, requested with the
        // controller's own headers.
        QNetworkRequest request(core.controllerBaseUri().resolved(QUrl(QStringLiteral("/connections"))));
        const QMap<QString, QString> headers = core.controllerHeaders();
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
        request.setTransferTimeout(static_cast<int>(kTotalsTimeout.count()));
        // The reply is owned here and deleted when the coroutine ends, by any path.
        std::unique_ptr<QNetworkReply> reply(m_network->get(request));
        co_await reply.get();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status at all: the controller never answered (refused, timed out).
        if (!status.isValid())
            throw std::runtime_error(reply->errorString().toStdString());
        const QByteArray body = reply->readAll();
        // Any status other than 200 yields no reading and writes no log line.
        if (status.toInt() != 200)
            co_return std::nullopt;
        const Json json = bounded_json::parse<Json>(std::string_view(body.constData(), std::size_t(body.size())));
        if (json.is_discarded() || !json.is_object())
            co_return std::nullopt;
        // A missing total is null here, which _asInt reads as 0.
        const qint64 up = _asInt(json.value("uploadTotal", Json()));
        const qint64 down = _asInt(json.value("downloadTotal", Json()));
        co_return std::make_pair(up, down);
    } catch (const std::exception& e) {
        AppLogger::trafficError(QStringLiteral("Failed to fetch traffic totals"), QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<void> UsageReportQueue::collectAndReport()
{
    // The object may be destroyed while the fetch is awaited; self tells whether it still exists.
    QPointer<UsageReportQueue> self(this);
    auto fetch = fetchTotals();
    const auto totals = co_await fetch;
    if (!self || !totals)
        co_return;
    const auto [upload, download] = *totals;
    // Both previous totals at zero mark the first reading of a run, which only sets the baseline.
    // A core reporting 0/0 keeps this true, so readings stay baselines until it counts something.
    if (m_prevUpload == 0 && m_prevDownload == 0) {
        m_prevUpload = upload;
        m_prevDownload = download;
        co_return;
    }
    // Previous totals 1000/5000 and current totals 1500/5000 give growth 500/0, which is queued
    // because one side grew.
    const qint64 upGrowth = upload - m_prevUpload;
    const qint64 downGrowth = download - m_prevDownload;
    m_prevUpload = upload;
    m_prevDownload = download;
    // Negative growth: the core started counting again.
    if (upGrowth < 0 || downGrowth < 0)
        co_return;
    if (upGrowth == 0 && downGrowth == 0)
        co_return;
    // Seconds since start(): 400000 ms in gives 400; 0 when no session start is known.
    const qint64 uptime = m_sessionStartMs ? (Clock::nowMs() - *m_sessionStartMs) / 1000 : 0;
    enqueue(upGrowth, downGrowth, uptime);
    auto sending = flush();
    co_await sending;
}

void UsageReportQueue::enqueue(qint64 upload, qint64 download, qint64 uptime)
{
    // A node without an id counts as 0 and drops the reading as if no node were chosen.
    const qint64 nodeId = m_currentNode ? m_currentNode->id.value_or(0) : 0;
    const AppData& app = GlobalData::appData();
    const qint64 userId = app.userData.id.value_or(0);
    const QString token = app.token.value_or(QString());
    // The growth of this interval is lost, not kept for later, since the baselines have already
    // moved past it.
    if (nodeId <= 0 || userId <= 0 || token.isEmpty())
        return;
    // The counter goes up before the record is built; load() raises it to the highest stored seq,
    // so numbers are not handed out twice.
    ++m_seq;
    Json record = Json::object();
    record["nodeId"] = nodeId;
    record["upload"] = upload;
    record["download"] = download;
    record["uptime"] = uptime;
    record["timestamp"] = Clock::nowMs();
    // A fresh nonce for each new record; a stored record that is sent again keeps its nonce.
    record["nonce"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    record["seq"] = m_seq;
    m_queue.push_back(std::move(record));
    // Stored before any send: a crash from here on loses nothing, at worst
    // the head record goes out again with the same nonce.
    _saveTrafficReportState();
}

QString UsageReportQueue::buildTrafficSign(const Json& record, const QString& token, qint64 userId)
{
    // The user id comes first, then the record's members in a fixed order, joined by '|'. User 7,
    // node 12, upload 500 and download 0 begin the text with "7|12|500|0|". The HMAC-SHA256 key is
    // the session token, and the digest is returned as lowercase hex.
    const QStringList parts = {QString::number(userId),      signPart(record, "nodeId"), signPart(record, "upload"),
                               signPart(record, "download"), signPart(record, "uptime"), signPart(record, "timestamp"),
                               signPart(record, "nonce"),    signPart(record, "seq")};
    const QByteArray digest = QMessageAuthenticationCode::hash(parts.join(QLatin1Char('|')).toUtf8(), token.toUtf8(),
                                                               QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

QCoro::Task<void> UsageReportQueue::flush()
{
    // Only one flush sends at a time. A call made while one runs just returns, and the running
    // flush picks up records queued meanwhile because it searches m_queue anew on each turn.
    if (m_flushing)
        co_return;
    if (m_flushRunning) {
        // A flush that stop() abandoned still waits for its send;
        // it carries on once that send is settled, so nothing goes out twice.
        m_flushRequested = true;
        co_return;
    }
    m_flushing = true;
    m_flushRunning = true;
    // The session at entry; once start or stop changes it, the loop ends after the current send.
    const quint64 session = m_reportSession;
    QPointer<UsageReportQueue> self(this);

    try {
        const AppData& app = GlobalData::appData();
        const QString token = app.token.value_or(QString());
        const qint64 userId = app.userData.id.value_or(0);
        // Without a token or a signed-in user nothing goes out, and the records stay queued.
        if (!token.isEmpty() && userId >= 1) {
            // Stale and excess records are dropped before any send, so nothing outside the age
            // window or beyond the newest 500 is signed.
            _pruneStaleTraffic();
            // Refused in this pass: tried again in a later one, not now.
            std::vector<Json> passedOver;
            int refusalsInARow = 0;
            while (session == m_reportSession) {
                // A back-off still in force ends the pass; the next reading's flush tries again.
                if (m_retryNotBeforeMs && Clock::nowMs() < *m_retryNotBeforeMs)
                    break;
                // The oldest record not yet refused in this pass, compared in its sent form.
                const auto next = std::find_if(m_queue.begin(), m_queue.end(), [&](const Json& queued) {
                    return std::find(passedOver.begin(), passedOver.end(), asSent(queued)) == passedOver.end();
                });
                if (next == m_queue.end())
                    break;
                const Json record = asSent(*next);
                // The sign is computed over the record without its refusal count and added only to
                // the copy that is sent, never to the stored queue.
                Json signedRecord = record;
                signedRecord["sign"] = buildTrafficSign(record, token, userId).toStdString();
                auto send = m_reportSender(std::move(signedRecord));
                std::optional<ApiError> refusal;
                try {
                    co_await send;
                } catch (const ApiError& e) {
                    // Only an answer with a non-zero code says something
                    // about the record; other failures are the connection's.
                    if (e.kind() != ApiError::Kind::envelope)
                        throw;
                    refusal = e;
                }
                // The object was destroyed during the send, so none of its members may be touched.
                if (!self)
                    co_return;
                if (refusal) {
                    _countRefusal(record, refusal->message());
                    passedOver.push_back(record);
                    // The third refusal in a row is rethrown, so the catch below backs off as it
                    // does for a failed send; a success in between restarts the run at zero.
                    if (++refusalsInARow >= kRefusalsInARowPerFlush)
                        throw *refusal;
                    // An answer: the backend is in reach.
                    m_backoffSeconds = 0;
                    m_retryNotBeforeMs.reset();
                    continue;
                }
                refusalsInARow = 0;
                // The queue may have changed meanwhile (readings appended,
                // a restart's load): take out exactly the record that went.
                const auto sent = findRecord(m_queue, record);
                if (sent != m_queue.end())
                    m_queue.erase(sent);
                // A success clears any back-off.
                m_backoffSeconds = 0;
                m_retryNotBeforeMs.reset();
                // Stored after each success, so a crash after this point does not send the record
                // again.
                _saveTrafficReportState();
            }
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        AppLogger::trafficError(QStringLiteral("Failed to flush traffic queue"), QString::fromUtf8(e.what()));
        // A send abandoned by a stop does not hold back the next session.
        if (session == m_reportSession) {
            // The back-off doubles with each failed pass up to the cap: 30, 60, 120, 240, 480,
            // then 900 s, where it stays.
            m_backoffSeconds =
                m_backoffSeconds == 0 ? kInitialBackoffSeconds : std::min(m_backoffSeconds * 2, kMaxBackoffSeconds);
            m_retryNotBeforeMs = Clock::nowMs() + m_backoffSeconds * 1000;
        }
    }
    // Both flags clear only here, once the loop is over, so no other flush overlaps this one's
    // send.
    m_flushing = false;
    m_flushRunning = false;
    // A flush requested while this one waited on an abandoned send runs now, but only while a
    // session is running.
    if (m_flushRequested) {
        m_flushRequested = false;
        if (m_reportTimer)
            _startDetached(flush());
    }
}

void UsageReportQueue::_countRefusal(const Json& record, const QString& reason)
{
    // Counted per record: failures that are not answers (the backend out of
    // reach) neither add to the count nor reset it.
    const auto queued = findRecord(m_queue, record);
    if (queued == m_queue.end())
        return; // pruned or replaced while it was being sent
    // A record with 1 stored refusal now has 2 and stays queued; one with 2 reaches 3 and moves to
    // the refused list.
    const int refusals = refusalsOf(*queued) + 1;
    // The seq as JSON text: 42 gives "42", and a missing seq gives "null".
    const QString seq = QString::fromStdString(record.value("seq", Json()).dump());
    const QString why = outsideTextForLog(reason);
    if (refusals < kRefusalsBeforeSetAside) {
        (*queued)[kRefusalsMember] = refusals;
        AppLogger::traffic(QStringLiteral("Traffic report seq %1 refused (%2 of %3), kept for a later send: %4")
                               .arg(seq, QString::number(refusals), QString::number(kRefusalsBeforeSetAside), why),
                           AppLogLevel::warn);
        _saveTrafficReportState();
        return;
    }
    m_queue.erase(queued);
    Json entry = Json::object();
    // The refused entry holds the record as it was sent, without its count.
    entry["record"] = record;
    entry["refusedAt"] = Clock::nowMs();
    entry["reason"] = reason.toStdString();
    m_refused.push_back(std::move(entry));
    keepLast(m_refused, kRefusedMaxRecords);
    AppLogger::traffic(QStringLiteral("Traffic report seq %1 refused %2 times, set aside: %3")
                           .arg(seq, QString::number(kRefusalsBeforeSetAside), why),
                       AppLogLevel::warn);
    _saveTrafficReportState();
}

Json UsageReportQueue::pruneTrafficQueue(const Json& queue, qint64 nowMs)
{
    // Anything other than an array prunes to an empty array.
    Json kept = Json::array();
    if (!queue.is_array())
        return kept;
    for (const Json& record : queue) {
        const qint64 ts = timestampOf(record);
        // Kept from 23 hours before nowMs to 10 minutes after it, bounds included. At nowMs
        // 100000000, timestamps from 17200000 to 100600000 stay.
        if (ts >= nowMs - kQueueMaxAgeMs && ts <= nowMs + kQueueMaxAheadMs)
            kept.push_back(record);
    }
    // Of the records that survive, only the last 500 by position stay.
    keepLast(kept, kQueueMaxRecords);
    return kept;
}

void UsageReportQueue::_pruneStaleTraffic()
{
    Json pruned = pruneTrafficQueue(m_queue, Clock::nowMs());
    // Pruning only removes records, so the size difference counts what went; the state is stored
    // only when something did.
    const std::size_t removed = m_queue.size() - pruned.size();
    if (removed == 0)
        return;
    m_queue = std::move(pruned);
    AppLogger::traffic(QStringLiteral("Pruned %1 stale/excess traffic report(s) from the queue").arg(removed),
                       AppLogLevel::warn);
    _saveTrafficReportState();
}

void UsageReportQueue::_saveTrafficReportState()
{
    QSettings settings;
    // The queue and the refused list are stored as JSON text, written together with the sequence
    // number on every save.
    settings.setValue(kQueueKey, QString::fromStdString(m_queue.dump()));
    settings.setValue(kSeqKey, m_seq);
    settings.setValue(kRefusedKey, QString::fromStdString(m_refused.dump()));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        AppLogger::trafficError(QStringLiteral("Failed to save traffic report state"),
                                QStringLiteral("preferences store status %1").arg(int(settings.status())));
}

Json UsageReportQueue::_loadStoredList(const QSettings& settings, const QString& key, const QString& asideFile)
{
    Json list = Json::array();
    const QString text = settings.value(key).toString();
    // Nothing stored gives an empty list and writes no log.
    if (text.isEmpty())
        return list;
    try {
        const Json stored = bounded_json::parseOrThrow<Json>(text.toStdString());
        if (!stored.is_array())
            throw std::runtime_error("the stored " + key.toStdString() + " is not a JSON array");
        std::size_t skipped = 0;
        for (const Json& entry : stored) {
            // Entries that are not objects are dropped one by one, while the rest still load.
            if (entry.is_object())
                list.push_back(entry);
            else
                ++skipped;
        }
        if (skipped > 0)
            AppLogger::trafficError(
                QStringLiteral("Failed to load traffic report state"),
                QStringLiteral("%1 entries of %2 are not objects and were skipped").arg(skipped).arg(key));
    } catch (const std::exception& e) {
        AppLogger::trafficError(QStringLiteral("Failed to load traffic report state"), QString::fromUtf8(e.what()));
        // Kept aside rather than overwritten by the next save.
        QDir().mkpath(ClashCoreConst::appSupportPath());
        // QSaveFile puts the raw text under asideFile in the app support folder and replaces the
        // file only on commit. The caller gets an empty list, and its next save overwrites the
        // damaged text in the store.
        QSaveFile aside(QDir(ClashCoreConst::appSupportPath()).filePath(asideFile));
        if (aside.open(QIODevice::WriteOnly)) {
            aside.write(text.toUtf8());
            aside.commit();
        }
    }
    return list;
}

void UsageReportQueue::load()
{
    QSettings settings;
    // The sequence number is read on its own: numbers already used must not
    // be handed out again even when the queue text is damaged.
    bool seqOk = false;
    const qint64 storedSeq = settings.value(kSeqKey).toLongLong(&seqOk);
    // A missing or unreadable number starts the counter at 0.
    m_seq = seqOk ? storedSeq : 0;
    m_queue = _loadStoredList(settings, kQueueKey, QStringLiteral("traffic_report_queue.unreadable"));
    // The highest seq among the queued records raises the counter: stored 40 with a queued seq of
    // 45 gives 45, so the next record is 46.
    for (const Json& record : m_queue)
        if (const auto seq = record.find("seq"); seq != record.end() && seq->is_number())
            m_seq = std::max(m_seq, _asInt(*seq));
    m_refused = _loadStoredList(settings, kRefusedKey, QStringLiteral("traffic_report_refused.unreadable"));
    keepLast(m_refused, kRefusedMaxRecords);
    // Pruning at once drops stale records from a long-idle queue before anything is sent, and
    // stores the pruned state.
    _pruneStaleTraffic();
}
