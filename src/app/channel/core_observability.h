// Coded events about the core's starts and health changes: each becomes one
// log line and is handed to a sink (the core client forwards faults to the
// connection service's telemetry).
#pragma once

#include "channel/clashrust_ffi.h"
#include "channel/core_health.h"
#include "common/json_fields.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

enum class CoreLogLevel { info, error };

struct CoreObservabilityEvent
{
    CoreLogLevel level = CoreLogLevel::info;
    QString code;
    QString message;
    QDateTime timestamp; // UTC
    Json context = Json::object();

    QString toLogLine() const;
    QString toString() const { return toLogLine(); }
    Json toJson() const;
};

CoreObservabilityEvent eventFromStartResult(const ClashStartResult& result, const Json& context);
CoreObservabilityEvent eventFromHealthTransition(std::optional<CoreHealthState> from, CoreHealthState to,
                                                 const Json& context, const QString& detail);

class CoreObservability
{
public:
    using Sink = std::function<void(const CoreObservabilityEvent&)>;
    using Logger = std::function<void(const QString&)>;

    // Where the default logger writes; start-up points it at the app log.
    static void setAppLogSink(std::function<void(const QString&)> sink);
    static void appLog(const QString& line);

    explicit CoreObservability(Sink sink, Logger logger = &CoreObservability::appLog);

    CoreObservabilityEvent recordStartResult(const ClashStartResult& result, const Json& context);
    std::optional<CoreObservabilityEvent> recordHealthState(CoreHealthState state, const Json& context,
                                                            const QString& detail);

    std::optional<CoreHealthState> lastRecordedState;

private:
    void emitEvent(const CoreObservabilityEvent& event);

    Sink m_sink;
    Logger m_logger;
};
