#include "http/app_http.h"

#include "common/app_config.h"
#include "common/app_logger.h"
#include "http/auth_interceptor.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QUrl>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace {

QUrl serviceUrl(const QString& path)
{
    QString base = AppConfig::get().serviceBaseUrl;
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + path);
}

bool isHtml(const QByteArray& contentType)
{
    return contentType.toLower().contains("html");
}

} // namespace

AppHttp::AppHttp()
    : m_manager(new QNetworkAccessManager(this))
{
    AppLogger::http(QStringLiteral("AppHttp initialised with base URL ") + AppConfig::get().serviceBaseUrl,
                    AppLogLevel::debug);
}

AppHttp& AppHttp::getInstance()
{
    // Never destroyed: requests may still be settling when the process ends.
    static AppHttp* instance = new AppHttp;
    return *instance;
}

void AppHttp::cancelAll()
{
    m_canceller.cancelAll();
}

QCoro::Task<Json> AppHttp::postRaw(QString path, Json map)
{
    QCoro::Task<Answer> request = _request(QStringLiteral("POST raw"), "POST", path, std::move(map));
    Answer a = co_await request;
    co_return std::move(a.body);
}

QCoro::Task<AppHttp::Answer> AppHttp::_request(QString label, QByteArray verb, QString path, std::optional<Json> body)
{
    // Counted until the coroutine ends, however it ends.
    ++m_inFlight;
    const auto answered = qScopeGuard([this] { --m_inFlight; });
    QNetworkRequest request(serviceUrl(path));
    request.setRawHeader("Accept", "application/json");
    QByteArray payload;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        payload = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    // Every coroutine call below is a statement of its own, its task awaited
    // by name: g++ 12 may destroy temporaries of a co_await expression twice.
    http::Outcome outcome;
    std::optional<Json> decoded;
    std::chrono::milliseconds delay{0};
    for (int attempt = 0;; ++attempt) {
        // Decorated again before every attempt so a token replaced meanwhile
        // is the one sent.
        AuthInterceptor::onRequest(request);
        QCoro::Task<http::Outcome> attemptTask = http::exchange(
            m_manager, request, verb, payload, http::Limits{connectTimeout, transferTimeout}, &m_canceller);
        outcome = co_await attemptTask;
        if (outcome.ok()) {
            decoded = http::decodeJson(outcome.body);
            if (decoded)
                break;
            outcome.failure = http::Failure::format;
            outcome.clientMessage = QStringLiteral("The answer is not valid JSON");
        }
        AuthInterceptor::onError(outcome.status, request.rawHeader("Authorization"));
        if (attempt >= kMaxRetries || !shouldRetry(outcome.failure, outcome.status))
            break;
        delay = retryDelays[static_cast<std::size_t>(attempt)];
        AppLogger::http(retryLogLine(path, attempt + 1, delay, outcome.clientMessage), AppLogLevel::debug);
        ++m_retries;
        QCoro::Task<> pause = QCoro::sleepFor(delay);
        co_await pause;
    }

    if (!decoded)
        _fail(label, path, outcome);
    co_return Answer{std::move(*decoded), outcome.status};
}

void AppHttp::_fail(const QString& label, const QString& path, const http::Outcome& outcome)
{
    if (outcome.failure == http::Failure::cancelled) {
        AppLogger::http(label + QStringLiteral(" request cancelled: ") + outcome.clientMessage, AppLogLevel::warn);
        throw ApiError(ApiError::Kind::cancelled, outcome.clientMessage, outcome.status);
    }
    AppLogger::httpError(label + QStringLiteral(" request failed: ") + path,
                         QString::fromLatin1(http::failureName(outcome.failure)) + QStringLiteral(": ") +
                             outcome.clientMessage);
    throw ApiError(ApiError::Kind::transport, _extractErrorMessage(outcome), outcome.status);
}

QString AppHttp::_extractErrorMessage(const http::Outcome& failure)
{
    // Only an answer with an error status carries a body worth showing; a 2xx
    // body that failed to parse is not a message.
    if (failure.failure == http::Failure::badResponse && !failure.body.isEmpty()) {
        const std::optional<Json> decoded = http::decodeJson(failure.body);
        if (decoded && decoded->is_object()) {
            const auto it = decoded->find("msg");
            if (it != decoded->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                return QString::fromStdString(it->get_ref<const std::string&>());
        } else if (decoded && decoded->is_string() && !decoded->get_ref<const std::string&>().empty()) {
            return QString::fromStdString(decoded->get_ref<const std::string&>());
        } else if (!decoded && !isHtml(failure.contentType)) {
            // Plain text from the server. An HTML error page (a proxy's or
            // load balancer's) is no message for a toast.
            return QString::fromUtf8(failure.body);
        }
    }
    return failure.clientMessage;
}

bool AppHttp::shouldRetry(http::Failure failure, std::optional<int> status)
{
    switch (failure) {
    case http::Failure::none:
    case http::Failure::cancelled:
    case http::Failure::format:
    case http::Failure::tooLarge: // the same body would be refused again
        return false;
    case http::Failure::badResponse:
        return !status || std::find(kRetryStatuses.begin(), kRetryStatuses.end(), *status) != kRetryStatuses.end();
    default: return true;
    }
}

QString AppHttp::retryLogLine(const QString& path, int attempt, std::chrono::milliseconds delay, const QString& error)
{
    // Concatenated rather than arg()-formatted: a path or message holding
    // "%2" must come out as it is.
    return u'[' + path + QStringLiteral("] An error occurred during request, trying again (attempt: ") +
           QString::number(attempt) + u'/' + QString::number(kMaxRetries) + QStringLiteral(", wait ") +
           QString::number(delay.count()) + QStringLiteral(" ms, error: ") + error + u')';
}
