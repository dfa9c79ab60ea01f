/*
 * Builds connection telemetry events and their JSON, keeps them in a bounded in-memory queue, and
 * turns the queue into one upload payload. record appends and drops the oldest events past
 * kMaxEvents. buildUploadPayload drains the queue and stamps the batch with the device, platform,
 * startSession's session id and the current time.
 */
#include "services/connection_telemetry.h"

#include "common/clock.h"

#include <QRandomGenerator>

QString connTelemetryEventTypeName(ConnTelemetryEventType type)
{
    switch (type) {
    case ConnTelemetryEventType::connectAttempt: return QStringLiteral("connect_attempt");
    case ConnTelemetryEventType::connectSuccess: return QStringLiteral("connect_success");
    case ConnTelemetryEventType::connectError: return QStringLiteral("connect_error");
    case ConnTelemetryEventType::reconnect: return QStringLiteral("reconnect");
    case ConnTelemetryEventType::disconnect: return QStringLiteral("disconnect");
    }
    // Reached only for a value outside the enumerators; the empty name then goes into eventType.
    return {};
}

ConnTelemetryEvent ConnTelemetryEvent::make(ConnTelemetryEventType type, const QString& protocol,
                                            const QString& clientVersion, qint64 nodeId,
                                            std::optional<qint64> durationMs, const QString& errorCode,
                                            const QString& installDay)
{
    ConnTelemetryEvent e;
    e.type = type;
    e.protocol = protocol.trimmed();
    e.clientVersion = clientVersion;
    e.nodeId = nodeId;
    if (durationMs)
        e.durationMs = std::max<qint64>(0, *durationMs);
    e.errorCode = errorCode;
    e.installDay = installDay;
    e.timestamp = Clock::nowDateTime();
    return e;
}

Json ConnTelemetryEvent::toJson() const
{
    Json j = Json::object();
    j["eventType"] = connTelemetryEventTypeName(type).toStdString();
    j["protocol"] = protocol.toStdString();
    // Empty strings and a zero node id are left out of the JSON; eventType, protocol and timestamp
    // are always present.
    if (!clientVersion.isEmpty())
        j["clientVersion"] = clientVersion.toStdString();
    if (nodeId != 0)
        j["nodeId"] = nodeId;
    if (durationMs)
        j["durationMs"] = *durationMs;
    if (!errorCode.isEmpty())
        j["errorCode"] = errorCode.toStdString();
    if (!installDay.isEmpty())
        j["installDay"] = installDay.toStdString();
    j["timestamp"] = timestamp.toMSecsSinceEpoch();
    return j;
}

void ConnectionTelemetry::record(const ConnTelemetryEvent& event)
{
    m_events.push_back(event);
    // Recording the 201st event drops the oldest, so the newest 200 are kept.
    while (m_events.size() > kMaxEvents)
        m_events.pop_front();
}

std::vector<ConnTelemetryEvent> ConnectionTelemetry::drainBatch()
{
    std::vector<ConnTelemetryEvent> out(m_events.begin(), m_events.end());
    m_events.clear();
    return out;
}

QString ConnectionTelemetry::startSession()
{
    const quint32 random = QRandomGenerator::global()->generate();
    // The id is "s-", the milliseconds from Clock::nowMs, "-", then a random 32-bit number in
    // unpadded hex.
    m_sessionId = QStringLiteral("s-%1-%2").arg(Clock::nowMs()).arg(random, 0, 16);
    return m_sessionId;
}

Json ConnectionTelemetry::buildUploadPayload()
{
    // The buffer is emptied here, so a caller that cannot send the payload has no other copy of
    // these events.
    const std::vector<ConnTelemetryEvent> batch = drainBatch();
    Json j = Json::object();
    j["deviceId"] = deviceId.toStdString();
    j["platform"] = platform.toStdString();
    j["sessionId"] = m_sessionId.toStdString();
    j["reportedAt"] = Clock::nowMs();
    Json events = Json::array();
    for (const ConnTelemetryEvent& e : batch)
        events.push_back(e.toJson());
    j["events"] = std::move(events);
    return j;
}
