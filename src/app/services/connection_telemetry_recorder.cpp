/*
 * Turns the core's status changes into telemetry events for one connection attempt. beginConnect
 * must come first: it sets the node, protocol and start time, opens a new session and records the
 * attempt. onStatusChanged then records success, error, reconnect or disconnect. Only the first
 * success or error after beginConnect carries the time since the start.
 */
#include "services/connection_telemetry_recorder.h"

#include "common/clock.h"

ConnectionTelemetryRecorder::ConnectionTelemetryRecorder(ConnectionTelemetry& telemetry)
    : m_telemetry(telemetry)
{
}

void ConnectionTelemetryRecorder::record(ConnTelemetryEventType type, std::optional<qint64> durationMs,
                                         const QString& errorCode, bool withInstallDay)
{
    // Only attempt and success events carry the install day.
    m_telemetry.record(ConnTelemetryEvent::make(type, m_protocol, m_telemetry.clientVersion, m_nodeId, durationMs,
                                                errorCode, withInstallDay ? m_telemetry.installDay : QString()));
}

void ConnectionTelemetryRecorder::beginConnect(qint64 nodeId, const QString& protocol)
{
    m_protocol = protocol;
    m_nodeId = nodeId;
    m_startMs = Clock::nowMs();
    m_telemetry.startSession();
    m_lastStatus = ClashCoreStatus::connecting;
    record(ConnTelemetryEventType::connectAttempt, std::nullopt, {}, true);
}

void ConnectionTelemetryRecorder::onStatusChanged(ClashCoreStatus status)
{
    // A repeated status is ignored, so each change records at most one event.
    if (m_lastStatus == status)
        return;
    const std::optional<ClashCoreStatus> previous = m_lastStatus;
    m_lastStatus = status;
    switch (status) {
    case ClashCoreStatus::connected:
        record(ConnTelemetryEventType::connectSuccess, _elapsedMs(), {}, true);
        // Clearing the start means a later success or error in the same attempt carries no
        // duration.
        m_startMs.reset();
        break;
    case ClashCoreStatus::connectError:
        record(ConnTelemetryEventType::connectError, _elapsedMs(), QStringLiteral("connect_error"));
        m_startMs.reset();
        break;
    case ClashCoreStatus::connecting:
        // Only a drop from connected counts as a reconnect; connecting after an error records
        // nothing.
        if (previous == ClashCoreStatus::connected)
            record(ConnTelemetryEventType::reconnect);
        break;
    case ClashCoreStatus::disconnected:
        if (previous == ClashCoreStatus::connected)
            record(ConnTelemetryEventType::disconnect);
        break;
    case ClashCoreStatus::disconnecting:
    case ClashCoreStatus::none: break;
    }
}

void ConnectionTelemetryRecorder::recordCoreFault(const QString& code)
{
    record(ConnTelemetryEventType::connectError, std::nullopt, code);
}

std::optional<qint64> ConnectionTelemetryRecorder::_elapsedMs() const
{
    if (!m_startMs)
        return std::nullopt;
    return std::max<qint64>(0, Clock::nowMs() - *m_startMs);
}
