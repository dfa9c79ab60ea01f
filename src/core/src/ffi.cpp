// The library's C interface: clash_start, clash_shutdown, clash_free_string.
#include "core.hpp"
#include "runtime.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using corvane::core::Runtime;

// Guards the three flags below, since clash_start and clash_shutdown may be called from different
// threads.
std::mutex g_mutex;
bool g_busy = false;        // a clash_start is in progress
bool g_stopPending = false; // shutdown arrived before the runtime existed
Runtime* g_runtime = nullptr;

char* copyText(const std::string& text)
{
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (p)
        std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

} // namespace

CORE_EXPORT char* clash_start(const char* config, const char* log_path, const char* work_dir, int32_t /*unused*/)
{
    try {
        if (!config)
            return copyText("null pointer: the configuration text is missing");
        {
            std::lock_guard lock(g_mutex);
            if (g_busy)
                return copyText("the core is already running in this process");
            g_busy = true;
            g_stopPending = false;
        }
        // Clears the busy flag and the runtime pointer on every way out of clash_start, an
        // exception included, so that a later start can run.
        struct Release
        {
            ~Release()
            {
                std::lock_guard lock(g_mutex);
                g_busy = false;
                g_runtime = nullptr;
            }
        } release;
        auto run =
            corvane::core::runCore(config, log_path ? log_path : "", work_dir ? work_dir : "", false, [](Runtime* rt) {
                std::lock_guard lock(g_mutex);
                g_runtime = rt;
                if (rt && g_stopPending) {
                    g_stopPending = false;
                    rt->requestStop();
                }
            });
        // A panic, like an exception, gives null; otherwise the caller gets a malloc'd text, empty
        // on a normal stop, and must release it with clash_free_string.
        if (run.panicked)
            return nullptr;
        return copyText(run.text);
    } catch (...) {
        return nullptr;
    }
}

// 0 when a running (or starting) core was asked to stop, 1 when none runs.
CORE_EXPORT int32_t clash_shutdown()
{
    try {
        std::lock_guard lock(g_mutex);
        if (g_runtime) {
            g_runtime->requestStop();
            return 0;
        }
        // Between the start and the runtime's creation the request is parked here and delivered by
        // the callback in clash_start.
        if (g_busy) {
            g_stopPending = true;
            return 0;
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

CORE_EXPORT void clash_free_string(char* text)
{
    std::free(text);
}
