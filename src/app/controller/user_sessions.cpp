/*
 * Keeps the account's signed-in devices in step with the service. The list starts from the
 * persisted session, and every accepted answer replaces the member, the persisted copy and the
 * list model together through setSession. refreshAsync skips calls while one is loading or within
 * kThrottle of the previous start. A 429 answer schedules a retry through a replaceable scheduler,
 * with a doubling delay capped at kRetryMax that a success resets. Signing a device out removes
 * its row locally at once, then asks for a refresh.
 */
#include "controller/user_sessions.h"

#include "common/clock.h"
#include "controller/user_support.h"
#include "http/api_error.h"
#include "http/app_api.h"
#include "model/global_data.h"
#include "services/ui_feedback.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace user_support;

UserSessions::UserSessions(QObject* parent)
    : QObject(parent)
    , m_session(GlobalData::appData().userSession)
{
    m_model.setItems(m_session.list);
    // The default scheduler is a single-shot timer with this object as context, so a pending retry
    // is dropped along with the object.
    m_scheduleRetry = [this](std::chrono::milliseconds delay, std::function<void()> retry) {
        QTimer::singleShot(delay, this, std::move(retry));
    };
}

void UserSessions::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void UserSessions::setSession(const UserSession& session)
{
    m_session = session;
    GlobalData::appData().userSession = session;
    GlobalData::save();
    m_model.setItems(session.list);
    emit sessionChanged();
}

void UserSessions::refresh()
{
    detach(refreshAsync(), this);
}

QCoro::Task<void> UserSessions::refreshAsync()
{
    QPointer<UserSessions> self(this);
    const auto now = Clock::now();
    // The throttle counts from the start of the previous attempt, failed ones included. A call 3 s
    // after one that got a 429 returns without asking.
    if (m_loading || (m_lastFetch && now - *m_lastFetch < kThrottle))
        co_return;
    m_lastFetch = now;
    setLoading(true);
    try {
        auto request = AppApi::getUserSession();
        const UserSession session = co_await request;
        if (!self)
            co_return;
        setSession(session);
        // A success resets the back-off, so the next 429 waits 2 s again.
        m_retryDelay = kRetryMin;
    } catch (const ApiError& e) {
        if (!self)
            co_return;
        if (e.status() == 429)
            scheduleRetry();
        else
            logFailure(QStringLiteral("getUserSession failed"), e);
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getUserSession failed"), e);
    }
    if (self)
        setLoading(false);
}

void UserSessions::scheduleRetry()
{
    const auto delay = m_retryDelay;
    // The current delay is used now and the doubled one is stored for next time: 2 s, 4 s, 8 s, 16
    // s, 32 s, then 60 s from there on.
    m_retryDelay = std::clamp(delay * 2, std::chrono::milliseconds(kRetryMin), std::chrono::milliseconds(kRetryMax));
    QPointer<UserSessions> self(this);
    m_scheduleRetry(delay, [self] {
        if (!self)
            return;
        // refreshAsync returns at once while loading is set, so the flag is cleared before asking
        // again.
        self->setLoading(false);
        self->refresh();
    });
}

QCoro::Task<bool> UserSessions::kickOutRow(int row)
{
    if (row < 0 || row >= static_cast<int>(m_session.list.size()))
        return []() -> QCoro::Task<bool> { co_return false; }();
    return kickOutAsync(m_session.list[static_cast<std::size_t>(row)]);
}

QCoro::Task<bool> UserSessions::kickOutAsync(UserSessionItem item)
{
    QPointer<UserSessions> self(this);
    try {
        // A row without a device record sends no eid.
        const std::optional<qint64> eid = item.device ? item.device->eid : std::nullopt;
        auto request = AppApi::kickOut(eid);
        co_await request;
        if (self) {
            // The service has signed that device out: it leaves the list at
            // once, also when the refresh below falls within the throttle.
            UserSession session = m_session;
            std::erase_if(session.list, [&](const UserSessionItem& x) { return x.device && x.device->eid == eid; });
            // When no row matched, setSession is skipped, so there is no save, model reset or
            // signal.
            if (session.list.size() != m_session.list.size())
                setSession(session);
            refresh();
        }
        co_return true;
    } catch (const ApiError& e) {
        // A service error with text is shown to the user; one without text is dropped silently.
        if (!e.message().isEmpty())
            UiFeedback::instance().toast(e.message());
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("kickOut failed"), e);
    }
    co_return false;
}
