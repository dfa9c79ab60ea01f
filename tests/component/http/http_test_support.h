// Runs a request coroutine to its end under a watchdog and hands back its
// value or its ApiError (QCoro::waitFor does not rethrow, so the failure is
// caught inside a coroutine and returned).
#pragma once

#include "app_log_text.h"
#include "test_watchdog.h"

#include "common/app_logger.h"
#include "common/clash_const.h"
#include "http/api_error.h"

#include <QFile>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

template <class T>
struct Result
{
    std::optional<T> value;
    std::optional<ApiError> error;
};

template <class T>
QCoro::Task<Result<T>> capture(QCoro::Task<T> task)
{
    Result<T> r;
    try {
        r.value = co_await std::move(task);
    } catch (const ApiError& e) {
        r.error = e;
    } catch (const std::exception& e) {
        r.error = ApiError(ApiError::Kind::decode, QStringLiteral("unexpected exception type: ") + e.what());
    }
    co_return r;
}

template <class T>
Result<T> runWithWatchdog(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return corvane_test::awaitWithin(capture(std::move(task)), limit, "a request never finished");
}
