// Hung asynchronous steps fail the test instead of blocking the run:
// QCoro::waitFor would otherwise wait for ever on a task that never ends.
#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <type_traits>
#include <utility>

namespace corvane_test {

// Ends the process with `what` in the message when it runs out; start it
// in init() and stop it in cleanup(), or keep one on the stack.
class Watchdog
{
public:
    explicit Watchdog(const char* what = "a step hung")
        : m_what(what)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [what = m_what] { qFatal("test watchdog: %s", what); });
    }

    void start(std::chrono::milliseconds limit) { m_timer.start(limit); }
    void stop() { m_timer.stop(); }

private:
    const char* m_what;
    QTimer m_timer;
};

// Runs `task` to its end within `limit` and returns its value.
template <class T>
T awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60),
              const char* what = "a task never finished")
{
    Watchdog watchdog(what);
    watchdog.start(limit);
    if constexpr (std::is_void_v<T>)
        QCoro::waitFor(std::move(task));
    else
        return QCoro::waitFor(std::move(task));
}

} // namespace corvane_test
