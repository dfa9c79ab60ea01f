/*
 * Drives CoreHealthMonitor through start results and core exits and checks its state, last error,
 * restart flag and attempt count after each step. It then checks that CoreObservability turns
 * health changes and start results into events and log lines, and that a repeated state is
 * skipped. Each log line carries its level, a code, the message, and context as JSON. A sink that
 * throws is contained and reported as a warning line.
 */
#include "channel/core_health.h"
#include "channel/core_observability.h"

#include "test_main.h"

namespace {
// Builds a start failure carrying the given text, which later becomes lastError.
ClashStartResult failure(const QString& text)
{
    return {ClashStartResultKind::startFailure, text};
}
ClashStartResult success()
{
    return {ClashStartResultKind::success, QString()};
}
} // namespace

class TstCoreHealth : public QObject
{
    Q_OBJECT
private slots:
    void deathAfterSuccessThenRepeatedFailures()
    {
        CoreHealthMonitor m;
        m.onStartResult(success());
        QCOMPARE(m.state, CoreHealthState::running);
        // false means the exit was not asked for, so a running core becomes died and a restart is
        // pending.
        m.onCoreExited(false);
        QCOMPARE(m.state, CoreHealthState::died);
        QCOMPARE(m.lastError, QString("clash core exited unexpectedly"));
        QVERIFY(m.restartPending);
        m.onStartResult(failure("a")); // 1st counted failure: still within the restart window
        QCOMPARE(m.state, CoreHealthState::died);
        m.onStartResult(failure("b")); // 2nd
        QCOMPARE(m.state, CoreHealthState::died);
        m.onStartResult(failure("c")); // 3rd: a lasting failure
        QCOMPARE(m.state, CoreHealthState::failed);
        QVERIFY(!m.restartPending);
        QCOMPARE(m.lastError, QString("c"));
        m.onCoreExited(false); // three failures counted: no longer "died"
        QCOMPARE(m.state, CoreHealthState::failed);
        // true means a requested stop. The state becomes stopped and the attempt count resets to
        // zero.
        m.onCoreExited(true);
        QCOMPARE(m.state, CoreHealthState::stopped);
        QCOMPARE(m.restartAttempts, 0);
        QCOMPARE(m.lastError, QString("clash core exited unexpectedly")); // kept
        // After a stop, a single failure goes straight to failed, with no death to absorb it.
        m.onStartResult(failure("x"));
        QCOMPARE(m.state, CoreHealthState::failed);
    }

    void eventsAndLogLines()
    {
        QStringList lines;
        QList<CoreObservabilityEvent> sunk;
        CoreObservability obs([&](const CoreObservabilityEvent& e) { sunk << e; },
                              [&](const QString& l) { lines << l; });
        const Json ctx = {{"protocol", "vless"}};
        QVERIFY(obs.recordHealthState(CoreHealthState::running, ctx, QString()).has_value());
        // A state equal to the last one recorded yields no event and no log line.
        QVERIFY(!obs.recordHealthState(CoreHealthState::running, ctx, QString()).has_value());
        const auto died = obs.recordHealthState(CoreHealthState::died, ctx, "clash core exited unexpectedly");
        QVERIFY(died);
        // The first event has no "from" in its context; the "protocol" value is appended after the
        // state fields.
        QCOMPARE(lines[0],
                 QString(R"([core/info] core.state.running: core is running {"to":"running","protocol":"vless"})"));
        QCOMPARE(
            lines[1],
            QString(
                R"([core/error] core.died: clash core exited unexpectedly {"from":"running","to":"died","protocol":"vless"})"));
        // Only two events reach the sink, because the repeated running state was dropped.
        QCOMPARE(sunk.size(), 2);

        const auto cfg = obs.recordStartResult({ClashStartResultKind::configError, "bad"}, Json::object());
        QCOMPARE(cfg.code, QString("core.start.config_error"));
        QCOMPARE(cfg.toLogLine(), QString("[core/error] core.start.config_error: bad"));
        const Json j = cfg.toJson();
        // An empty context object is omitted from the JSON and the log line.
        QVERIFY(!j.contains("context"));
        // The timestamp is written in UTC, ending in 'Z'.
        QVERIFY(QString::fromStdString(j["timestamp"].get<std::string>()).endsWith('Z'));
        // With an empty message, the failed state gets the default text "core failed".
        QCOMPARE(obs.recordHealthState(CoreHealthState::failed, {}, QString())->message, QString("core failed"));
    }

    void throwingSinkIsContained()
    {
        QStringList lines;
        CoreObservability obs([](const CoreObservabilityEvent&) { throw std::runtime_error("sink down"); },
                              [&](const QString& l) { lines << l; });
        obs.recordStartResult({ClashStartResultKind::panic, "boom"}, Json::object());
        // The event's own line is logged first, then a warning carrying the exception's text.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("[core/error] core.start.panic: boom"));
        QCOMPARE(lines[1], QString("[core/warning] observability sink threw: sink down"));
    }
};

CORVANE_TEST_MAIN(TstCoreHealth)
#include "tst_core_health.moc"
