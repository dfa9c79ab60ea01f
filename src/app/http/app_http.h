// The one client for the service backend: base URL from the settings,
// bounded time-outs, the bearer token and device headers, retries of
// transient failures, and unwrapping of the {"code", "msg", "data"} envelope.
// Every failure reaches the caller as ApiError (see api_error.h).
#pragma once

#include "common/json_fields.h"
#include "http/api_error.h"
#include "http/base_resp.h"
#include "http/http_transport.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

class AppHttp : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
    // Qt's transfer time-out restarts on progress, so one value bounds both
    // the send and the receive phase.
    static constexpr std::chrono::milliseconds kSendTimeout{10'000};
    static constexpr std::chrono::milliseconds kReceiveTimeout{10'000};
    static constexpr int kMaxRetries = 3;
    static constexpr std::array<std::chrono::milliseconds, kMaxRetries> kRetryDelays{
        std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000}, std::chrono::milliseconds{3000}};
    // Statuses worth another attempt: time-outs, rate limits, gateway and
    // origin trouble.
    static constexpr std::array<int, 18> kRetryStatuses{408, 429, 440, 460, 499, 500, 502, 503, 504,
                                                        520, 521, 522, 523, 524, 525, 527, 598, 599};

    static AppHttp& getInstance();

    // GET of base URL + path; the answer is an envelope whose "data" becomes
    // T (Json for untyped answers, null when "data" is absent).
    template <class T = Json>
    QCoro::Task<T> get(QString path)
    {
        // The call is its own statement: g++ 12 may destroy temporaries of a
        // co_await expression twice.
        QCoro::Task<Answer> request = _request(QStringLiteral("GET"), "GET", path, std::nullopt);
        Answer a = co_await request;
        co_return envelope::unwrap<T>(a.body, a.status);
    }

    // POST of `data` (an empty object when none) to base URL + path; the
    // answer is an envelope as for get().
    template <class T = Json>
    QCoro::Task<T> post(QString path, std::optional<Json> data = std::nullopt)
    {
        if (!data)
            data = Json::object();
        QCoro::Task<Answer> request = _request(QStringLiteral("POST"), "POST", path, std::move(data));
        Answer a = co_await request;
        co_return envelope::unwrap<T>(a.body, a.status);
    }

    // POST of `map`; the decoded answer as it is, without an envelope check.
    QCoro::Task<Json> postRaw(QString path, Json map);

    // Aborts every request in flight; they fail as cancelled, without retry.
    void cancelAll();

    // The failure text for the caller: the answer's "msg", else the answer's
    // plain text body, else the client's own message.
    static QString _extractErrorMessage(const http::Outcome& failure);
    // Whether a failed attempt deserves another one (the attempt budget aside).
    static bool shouldRetry(http::Failure failure, std::optional<int> status);
    // The debug line written before retry `attempt` (1-based).
    static QString retryLogLine(const QString& path, int attempt, std::chrono::milliseconds delay,
                                const QString& error);

    // Tests may shorten these.
    std::chrono::milliseconds connectTimeout = kConnectTimeout;
    std::chrono::milliseconds transferTimeout = kSendTimeout;
    std::array<std::chrono::milliseconds, kMaxRetries> retryDelays = kRetryDelays;

    // How many attempts ended in a retry since start-up (for tests).
    int retriesSoFar() const { return m_retries; }
    // Requests started and not yet answered, retries included; a test waits
    // for none before it reads or clears what the service received.
    int inFlight() const { return m_inFlight; }

private:
    AppHttp();

    struct Answer
    {
        Json body;
        std::optional<int> status;
    };

    // Runs the request with decoration and retries; throws ApiError.
    // `label` names the operation in log lines ("GET", "POST", "POST raw").
    QCoro::Task<Answer> _request(QString label, QByteArray verb, QString path, std::optional<Json> body);

    // Logs the failure and throws it as ApiError.
    [[noreturn]] static void _fail(const QString& label, const QString& path, const http::Outcome& outcome);

    QNetworkAccessManager* m_manager;
    http::Canceller m_canceller;
    int m_retries = 0;
    int m_inFlight = 0;
};
