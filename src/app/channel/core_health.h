// Core health: a small state machine fed with start results and exits. It
// tells a death soon after a good run (`died`) from a lasting failure
// (`failed`); nothing restarts the core by itself.
#pragma once

#include "channel/clashrust_ffi.h"

#include <QString>

enum class CoreHealthState { stopped, running, failed, died };

QString coreHealthStateName(CoreHealthState state);

class CoreHealthMonitor
{
public:
    int maxRestartAttempts = 3;
    CoreHealthState state = CoreHealthState::stopped;
    QString lastError;
    int restartAttempts = 0;
    bool restartPending = false;

    void onStartResult(const ClashStartResult& result);
    void onCoreExited(bool userInitiated);
};
