// The account's signed-in devices: the list, its refresh with a minimum
// spacing and a back-off after 429 answers, and signing a device out.
#pragma once

#include "controller/user_list_models.h"
#include "model/user_session.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class UserSessions : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kThrottle{5000};
    static constexpr std::chrono::milliseconds kRetryMin{2000};
    static constexpr std::chrono::milliseconds kRetryMax{60000};

    // Runs `retry` after `delay`.
    using RetryScheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> retry)>;

    explicit UserSessions(QObject* parent = nullptr);

    const UserSession& session() const { return m_session; }
    bool loading() const { return m_loading; }
    std::chrono::milliseconds retryDelay() const { return m_retryDelay; }
    SessionListModel* model() { return &m_model; }

    void refresh();
    QCoro::Task<void> refreshAsync();
    // Whether the service signed the device out; a row outside the list
    // signs nothing out.
    QCoro::Task<bool> kickOutRow(int row);
    QCoro::Task<bool> kickOutAsync(UserSessionItem item);

    // A timer by default; tests replace it to run the back-off without
    // waiting.
    void setRetryScheduler(RetryScheduler scheduler) { m_scheduleRetry = std::move(scheduler); }

signals:
    // The list (or the number of devices allowed) was replaced.
    void sessionChanged();
    void loadingChanged();

private:
    void scheduleRetry();
    void setLoading(bool loading);
    void setSession(const UserSession& session);

    UserSession m_session;
    std::optional<std::chrono::system_clock::time_point> m_lastFetch;
    bool m_loading = false;
    std::chrono::milliseconds m_retryDelay = kRetryMin;
    RetryScheduler m_scheduleRetry;
    SessionListModel m_model;
};
