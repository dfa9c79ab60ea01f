// Runs the core once, from configuration text to stop: shared by the library
// entry points and the clash-rs executable.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane::core {

class Runtime;

struct CoreRun
{
    bool panicked = false;
    std::string text; // "" for a normal stop, else the failure text
};

// onRuntime is called with the runtime once it exists (so that a stop can
// reach it) and with nullptr before it goes away.
CoreRun runCore(std::string_view config, const std::string& logPath, const std::string& workDir, bool handleSignals,
                const std::function<void(Runtime*)>& onRuntime);

} // namespace corvane::core
