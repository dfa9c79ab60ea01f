// Waiting inside a coroutine for the next emission of a signal.
//
//     auto ended = nextSignal(runner, &ClashFfiRunner::runEnded, 3s);
//     if (co_await ended) ...   // true: emitted; false: timed out or the
//                               // object went away
//
// QCoro's own signal awaiter delivers through a queued connection that
// captures the awaiter itself: when the signal is emitted twice before the
// first delivery, the second delivery still runs after the coroutine has
// moved on and destroyed that awaiter. Here the connection only holds a
// shared state, so a late delivery finds the wait finished and does nothing.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace signalwait {

struct WaitState
{
    std::coroutine_handle<> waiting;
    std::vector<QMetaObject::Connection> connections;
    bool finished = false;
    bool emitted = false;

    // Ends the wait once; the coroutine resumes with `emitted`.
    void finish(bool signalCame)
    {
        if (finished)
            return;
        finished = true;
        emitted = signalCame;
        for (const auto& c : connections)
            QObject::disconnect(c);
        if (waiting)
            waiting.resume();
    }
};

// Ends the wait for good when the last copy of the awaiter goes (the
// coroutine finished or was destroyed while waiting), so nothing can resume
// a coroutine that no longer exists.
struct WaitGuard
{
    explicit WaitGuard(std::shared_ptr<WaitState> s)
        : state(std::move(s))
    {
    }
    WaitGuard(const WaitGuard&) = delete;
    WaitGuard& operator=(const WaitGuard&) = delete;
    std::shared_ptr<WaitState> state;
    ~WaitGuard()
    {
        state->finished = true;
        for (const auto& c : state->connections)
            QObject::disconnect(c);
    }
};

// Copies share one wait (the coroutine machinery may copy an awaiter).
template <class T, class Signal>
class NextSignal
{
public:
    NextSignal(T* object, Signal signal, std::chrono::milliseconds timeout)
        : m_object(object)
        , m_signal(signal)
        , m_timeout(timeout)
        , m_state(std::make_shared<WaitState>())
        , m_guard(std::make_shared<WaitGuard>(m_state))
    {
    }

    bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        std::shared_ptr<WaitState> state = m_state;
        state->waiting = waiting;
        // The slot takes none of the signal's arguments (some signals carry
        // a private tag that must not be bound to anything).
        state->connections.push_back(QObject::connect(
            m_object.data(), m_signal, m_object.data(), [state]() { state->finish(true); }, Qt::QueuedConnection));
        // Resumed in a later turn, never from inside the object's destructor.
        state->connections.push_back(QObject::connect(m_object.data(), &QObject::destroyed, [state] {
            QTimer::singleShot(0, [state] { state->finish(false); });
        }));
        if (m_timeout.count() >= 0)
            QTimer::singleShot(m_timeout, [state] { state->finish(false); });
    }

    bool await_resume() const noexcept { return m_state->emitted; }

private:
    QPointer<T> m_object;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<WaitState> m_state;
    std::shared_ptr<WaitGuard> m_guard;
};

} // namespace signalwait

// A negative timeout waits without limit.
template <class T, class Signal>
signalwait::NextSignal<T, Signal> nextSignal(T* object, Signal signal,
                                             std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    return signalwait::NextSignal<T, Signal>(object, signal, timeout);
}
