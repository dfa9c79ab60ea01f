/*
 * Runs one core from configuration text to finish: opens the log, parses, logs notes, builds a
 * Runtime and runs it; failures return their text in CoreRun and exceptions mark a panic.
 */
#include "core.hpp"

#include "runtime.hpp"

namespace corvane::core {

CoreRun runCore(std::string_view configText, const std::string& logPath, const std::string& workDir, bool handleSignals,
                const std::function<void(Runtime*)>& onRuntime)
{
    CoreRun out;
    Logger log;
    if (std::string err = log.open(logPath); !err.empty()) {
        out.text = err;
        return out;
    }
    try {
        ParseResult parsed = parseConfig(configText);
        if (!parsed.config) {
            log.error(parsed.error);
            out.text = parsed.error;
            return out;
        }
        for (const auto& note : parsed.notes)
            log.warn(note);
        Runtime rt(std::move(*parsed.config), log, workDir);
        // Declared after rt, it calls onRuntime(nullptr) on every exit, throws included, before rt
        // is destroyed, so the caller never keeps a dangling pointer.
        struct Registration
        {
            const std::function<void(Runtime*)>& cb;
            ~Registration() { cb(nullptr); }
        } registration{onRuntime};
        onRuntime(&rt);
        out.text = rt.run(handleSignals);
    } catch (const std::exception& e) {
        log.error(std::string("panic: ") + e.what());
        out.panicked = true;
    } catch (...) {
        log.error("panic: unknown exception");
        out.panicked = true;
    }
    return out;
}

} // namespace corvane::core
