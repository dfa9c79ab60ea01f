// Turns connection-status changes and core faults into telemetry events.
#pragma once

#include "channel/clash_core_client.h"
#include "services/connection_telemetry.h"

#include <optional>

// Both the ConnectionTelemetry it holds by reference and this recorder are bound together, so the
// telemetry object must outlive the recorder.
class ConnectionTelemetryRecorder
{
public:
    explicit ConnectionTelemetryRecorder(ConnectionTelemetry& telemetry);

    void beginConnect(qint64 nodeId, const QString& protocol);
    void onStatusChanged(ClashCoreStatus status);
    void recordCoreFault(const QString& code);

    // Returns an optional, so callers must handle the case where no elapsed time can be given.
    std::optional<qint64> _elapsedMs() const;

private:
    // By default an event carries no duration, an empty error code and no install day.
    void record(ConnTelemetryEventType type, std::optional<qint64> durationMs = std::nullopt,
                const QString& errorCode = {}, bool withInstallDay = false);

    ConnectionTelemetry& m_telemetry;
    QString m_protocol;
    qint64 m_nodeId = 0;
    std::optional<qint64> m_startMs;
    // Optional, so the state before the first status is distinct from every ClashCoreStatus value.
    std::optional<ClashCoreStatus> m_lastStatus;
};
