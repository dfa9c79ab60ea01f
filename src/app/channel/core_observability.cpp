/*
 * Turns core start results and health changes into coded events, writes each one as a log line
 * through a logger, and hands it to an optional sink. Every start result produces an event. A
 * health state produces one only when it differs from lastRecordedState, so repeated reports of
 * the same state are dropped. The default logger goes through a process-wide app log sink that
 * discards lines until setAppLogSink replaces it.
 */
#include "channel/core_observability.h"

#include "common/clock.h"

namespace {

std::function<void(const QString&)>& appLogSink()
{
    // A function-local static exists before any caller uses it, whatever the order of static
    // initialisation; until it is replaced it swallows every line.
    static std::function<void(const QString&)> sink = [](const QString&) {};
    return sink;
}

QString levelName(CoreLogLevel level)
{
    return level == CoreLogLevel::info ? QStringLiteral("info") : QStringLiteral("error");
}

CoreObservabilityEvent makeEvent(CoreLogLevel level, const QString& code, const QString& message, const Json& context)
{
    // The timestamp is taken here, in UTC. A context that is not an object becomes an empty
    // object, so toLogLine and toJson only ever see an object.
    return CoreObservabilityEvent{level, code, message, Clock::nowDateTime().toUTC(),
                                  context.is_object() ? context : Json::object()};
}

} // namespace

QString CoreObservabilityEvent::toLogLine() const
{
    QString line =
        QStringLiteral("[core/") + levelName(level) + QStringLiteral("] ") + code + QStringLiteral(": ") + message;
    // An empty context adds nothing, as in "[core/error] core.start.panic: boom"; otherwise its
    // compact JSON follows after one space.
    if (!context.empty())
        line += u' ' + QString::fromStdString(context.dump());
    return line;
}

Json CoreObservabilityEvent::toJson() const
{
    Json j = Json::object();
    j["level"] = levelName(level).toStdString();
    j["code"] = code.toStdString();
    j["message"] = message.toStdString();
    j["timestamp"] = timestamp.toUTC().toString(Qt::ISODateWithMs).toStdString();
    if (!context.empty())
        j["context"] = context;
    return j;
}

CoreObservabilityEvent eventFromStartResult(const ClashStartResult& result, const Json& context)
{
    switch (result.kind) {
    case ClashStartResultKind::success:
        return makeEvent(CoreLogLevel::info, QStringLiteral("core.start.success"), QStringLiteral("clash core started"),
                         context);
    case ClashStartResultKind::configError:
        return makeEvent(CoreLogLevel::error, QStringLiteral("core.start.config_error"), result.message, context);
    case ClashStartResultKind::panic:
        return makeEvent(CoreLogLevel::error, QStringLiteral("core.start.panic"), result.message, context);
    // startFailure, and any value outside the enum, falls through to the generic failure code
    // below.
    case ClashStartResultKind::startFailure: break;
    }
    return makeEvent(CoreLogLevel::error, QStringLiteral("core.start.failure"), result.message, context);
}

CoreObservabilityEvent eventFromHealthTransition(std::optional<CoreHealthState> from, CoreHealthState to,
                                                 const Json& context, const QString& detail)
{
    // "from" and "to" are written first and every member of context is copied over them, so a
    // caller's own "to" key replaces the computed one.
    Json ctx = Json::object();
    if (from)
        ctx["from"] = coreHealthStateName(*from).toStdString();
    ctx["to"] = coreHealthStateName(to).toStdString();
    if (context.is_object()) {
        for (auto it = context.begin(); it != context.end(); ++it)
            ctx[it.key()] = it.value();
    }
    switch (to) {
    case CoreHealthState::stopped:
        return makeEvent(CoreLogLevel::info, QStringLiteral("core.state.stopped"),
                         QStringLiteral("core stopped (user initiated)"), ctx);
    case CoreHealthState::running:
        return makeEvent(CoreLogLevel::info, QStringLiteral("core.state.running"), QStringLiteral("core is running"),
                         ctx);
    case CoreHealthState::failed:
        return makeEvent(CoreLogLevel::error, QStringLiteral("core.state.failed"),
                         detail.isEmpty() ? QStringLiteral("core failed") : detail, ctx);
    case CoreHealthState::died: break;
    }
    return makeEvent(CoreLogLevel::error, QStringLiteral("core.died"),
                     detail.isEmpty() ? QStringLiteral("core exited unexpectedly") : detail, ctx);
}

void CoreObservability::setAppLogSink(std::function<void(const QString&)> sink)
{
    // A null function is replaced by the no-op, so appLog can always call the sink without a
    // check.
    appLogSink() = sink ? std::move(sink) : [](const QString&) {};
}

void CoreObservability::appLog(const QString& line)
{
    appLogSink()(line);
}

CoreObservability::CoreObservability(Sink sink, Logger logger)
    : m_sink(std::move(sink))
    , m_logger(std::move(logger))
{
}

CoreObservabilityEvent CoreObservability::recordStartResult(const ClashStartResult& result, const Json& context)
{
    CoreObservabilityEvent event = eventFromStartResult(result, context);
    emitEvent(event);
    return event;
}

std::optional<CoreObservabilityEvent> CoreObservability::recordHealthState(CoreHealthState state, const Json& context,
                                                                           const QString& detail)
{
    // The same state as last time builds, logs and sends nothing. The first call always emits, and
    // its event has no "from" because nothing was recorded yet.
    if (lastRecordedState == state)
        return std::nullopt;
    CoreObservabilityEvent event = eventFromHealthTransition(lastRecordedState, state, context, detail);
    // Recorded before the sink runs, so a sink that throws still leaves the transition counted and
    // the same state is not reported twice.
    lastRecordedState = state;
    emitEvent(event);
    return event;
}

void CoreObservability::emitEvent(const CoreObservabilityEvent& event)
{
    // The log line is written first, and it is written even when there is no sink.
    if (m_logger)
        m_logger(event.toLogLine());
    if (!m_sink)
        return;
    // Exceptions from the sink are caught and logged as a warning, so a faulty sink cannot break
    // the caller that recorded the event.
    try {
        m_sink(event);
    } catch (const std::exception& e) {
        if (m_logger)
            m_logger(QStringLiteral("[core/warning] observability sink threw: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        if (m_logger)
            m_logger(QStringLiteral("[core/warning] observability sink threw: unknown error"));
    }
}
