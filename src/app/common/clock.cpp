/*
 * Serves the current time as the system clock shifted by an offset, or as a pinned moment, with
 * both test settings held in atomics.
 */
#include "common/clock.h"

#include <atomic>

namespace {
// Atomics because the core worker thread may ask for the time too.
std::atomic<bool> g_fixedSet{false};
std::atomic<std::int64_t> g_fixedUs{0};
std::atomic<std::int64_t> g_offsetUs{0};
} // namespace

Clock::TimePoint Clock::now()
{
    using namespace std::chrono;
    // A pinned moment wins over the offset; the offset is kept and applies again once pinning is
    // cleared.
    if (g_fixedSet.load())
        return TimePoint(microseconds(g_fixedUs.load()));
    return system_clock::now() + microseconds(g_offsetUs.load());
}

qint64 Clock::nowMs()
{
    using namespace std::chrono;
    // duration_cast truncates, so the sub-millisecond part is dropped.
    return duration_cast<milliseconds>(now().time_since_epoch()).count();
}

QDateTime Clock::nowDateTime()
{
    return QDateTime::fromMSecsSinceEpoch(nowMs());
}

void Clock::setFixed(std::optional<TimePoint> fixed)
{
    using namespace std::chrono;
    if (fixed) {
        // The moment is stored before the flag is raised, so a reader that sees the flag set also
        // reads the new moment.
        g_fixedUs.store(duration_cast<microseconds>(fixed->time_since_epoch()).count());
        g_fixedSet.store(true);
    } else {
        g_fixedSet.store(false);
    }
}

void Clock::setOffset(std::chrono::microseconds offset)
{
    g_offsetUs.store(offset.count());
}

void Clock::reset()
{
    g_fixedSet.store(false);
    g_offsetUs.store(0);
}
