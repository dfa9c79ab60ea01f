// The one source of "now". Production reads the system clock; tests pin or
// shift it so time-dependent rules (install day, expiries, back-offs) can be
// checked without waiting.
#pragma once

#include <QDateTime>
#include <chrono>
#include <optional>

class Clock
{
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static TimePoint now();
    static QDateTime nowDateTime(); // local time, millisecond precision
    static qint64 nowMs();          // milliseconds since 1970-01-01 UTC

    // Test hooks: pin the clock to a moment, or move it by an offset.
    static void setFixed(std::optional<TimePoint> fixed);
    static void setOffset(std::chrono::microseconds offset);
    static void reset();
};
