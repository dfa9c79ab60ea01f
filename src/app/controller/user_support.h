// What the parts of the user controller share: starting a task without
// waiting, reporting a failure, and whether a token is held.
#pragma once

#include "common/app_logger.h"
#include "http/api_error.h"
#include "model/global_data.h"
#include "services/ui_feedback.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <exception>

namespace user_support {

// Started without waiting; each task catches and logs its own failures.
inline void detach(QCoro::Task<void> task, QObject* owner)
{
    QCoro::connect(std::move(task), owner, [] {});
}

template <class T>
void detach(QCoro::Task<T> task, QObject* owner)
{
    QCoro::connect(std::move(task), owner, [](auto&&) {});
}

// The service's own message for an API error, else a description.
inline QString failureText(const std::exception& e)
{
    if (const auto* api = dynamic_cast<const ApiError*>(&e))
        return api->message();
    return AppLogger::describe(e);
}

inline void logFailure(const QString& what, const std::exception& e)
{
    AppLogger::error(what, AppLogger::describe(e));
}

// For what the user started and waits on: the failure is shown as a toast
// (the service's own words where it gave some).
inline void toastFailure(const QString& what, const std::exception& e)
{
    const QString text = failureText(e);
    AppLogger::ui(what + QStringLiteral(" failed: ") + AppLogger::describe(e), AppLogLevel::warn);
    if (!text.isEmpty())
        UiFeedback::instance().toast(text);
}

// A token (guest or account) is held: the account requests may be sent.
inline bool hasToken()
{
    const auto& token = GlobalData::appData().token;
    return token && !token->isEmpty();
}

} // namespace user_support
