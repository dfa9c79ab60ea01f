/*
 * Tracks the core's health from start results and unplanned exits. After an unplanned exit a
 * restart is pending, and each failed start while it is pending counts one attempt. The state
 * stays `died` until maxRestartAttempts is reached, then becomes `failed`.
 */
#include "channel/core_health.h"

QString coreHealthStateName(CoreHealthState state)
{
    switch (state) {
    case CoreHealthState::stopped: return QStringLiteral("stopped");
    case CoreHealthState::running: return QStringLiteral("running");
    case CoreHealthState::failed: return QStringLiteral("failed");
    case CoreHealthState::died: return QStringLiteral("died");
    }
    // Reached only for a value outside the four enumerators, which gives an empty name.
    return {};
}

void CoreHealthMonitor::onStartResult(const ClashStartResult& result)
{
    if (result.kind == ClashStartResultKind::success) {
        state = CoreHealthState::running;
        lastError.clear();
        restartPending = false;
        restartAttempts = 0;
        return;
    }
    lastError = result.message;
    if (restartPending) {
        ++restartAttempts;
        if (restartAttempts < maxRestartAttempts) {
            state = CoreHealthState::died;
            return;
        }
        restartPending = false;
    }
    state = CoreHealthState::failed;
}

void CoreHealthMonitor::onCoreExited(bool userInitiated)
{
    if (userInitiated) {
        state = CoreHealthState::stopped;
        restartPending = false;
        restartAttempts = 0;
        return;
    }
    state = CoreHealthState::died;
    lastError = QStringLiteral("clash core exited unexpectedly");
    // Only failed starts raise restartAttempts. With the default limit of 3 and three failed
    // starts already counted, no restart is pending and the state drops straight to failed.
    restartPending = restartAttempts < maxRestartAttempts;
    if (!restartPending)
        state = CoreHealthState::failed;
}
