// Connection telemetry: the events of each connection attempt, buffered in
// memory and uploaded by the connection service when an attempt ends.
#pragma once

#include "common/json_fields.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

// In the JSON these appear as the snake_case names from connTelemetryEventTypeName.
enum class ConnTelemetryEventType { connectAttempt, connectSuccess, connectError, reconnect, disconnect };

QString connTelemetryEventTypeName(ConnTelemetryEventType type);

// One event as uploaded; make fills it in and stamps the time, and toJson omits its empty fields.
struct ConnTelemetryEvent
{
    ConnTelemetryEventType type = ConnTelemetryEventType::connectAttempt;
    QString protocol;
    QString clientVersion;
    // 0 means no node, and toJson then omits nodeId.
    qint64 nodeId = 0;
    std::optional<qint64> durationMs; // never negative
    QString errorCode;
    QString installDay;
    // Set by make to the current time and serialised as milliseconds since the epoch.
    QDateTime timestamp;

    static ConnTelemetryEvent make(ConnTelemetryEventType type, const QString& protocol, const QString& clientVersion,
                                   qint64 nodeId, std::optional<qint64> durationMs = std::nullopt,
                                   const QString& errorCode = {}, const QString& installDay = {});
    Json toJson() const;
};

class ConnectionTelemetry
{
public:
    // The buffer's cap; record drops the oldest events beyond it.
    static constexpr std::size_t kMaxEvents = 200;

    QString clientVersion;
    const QString platform = QStringLiteral("macos");
    QString deviceId;
    // The recorder copies this into attempt and success events only.
    QString installDay;

    void record(const ConnTelemetryEvent& event);
    bool hasPending() const { return !m_events.empty(); }
    std::vector<ConnTelemetryEvent> drainBatch();
    QString startSession();
    QString sessionId() const { return m_sessionId; }
    // Drains the buffer.
    Json buildUploadPayload();

private:
    // Oldest first; a deque, so dropping the oldest event is cheap.
    std::deque<ConnTelemetryEvent> m_events;
    QString m_sessionId;
};
