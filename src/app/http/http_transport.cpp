/*
 * Runs one HTTP exchange as a coroutine and turns Qt's reply into an Outcome. exchange starts the
 * request and arms a connection timer that the first sign of progress stops. It also watches the
 * announced and buffered body size and listens to an optional Canceller. Each of these ends the
 * reply through one queued abortFor, which records the first reason. When the reply finishes, the
 * recorded reason, then the HTTP status, then Qt's error code pick the Failure, and describe words
 * it for the client. Callers run decodeJson separately on the body.
 */
#include "http/http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace http {

namespace {

// Deleter for the reply's unique_ptr, so every return path of exchange schedules the reply for
// deletion.
struct DeleteLater
{
    // The reply may still be inside its own signal emission when the
    // coroutine ends, so it is never deleted directly.
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

// Qt reports every abort as OperationCanceledError, so this recorded reason is what tells a
// connect timeout, the size cap and a cancellation apart.
enum class AbortReason { none, connectTimeout, tooLarge, cancelled };

Failure classifyNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out aborts the reply
        return Failure::timeout;
    case QNetworkReply::SslHandshakeFailedError: return Failure::tls;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError: return Failure::connection;
    // Any code not listed ends as Failure::other, worded with Qt's own error string.
    default: return Failure::other;
    }
}

QString describe(Failure failure, const QNetworkReply& reply, std::optional<int> status, qint64 maxBody)
{
    switch (failure) {
    case Failure::badResponse: return QStringLiteral("The server answered with HTTP status %1").arg(status.value_or(0));
    case Failure::timeout: return QStringLiteral("The request timed out");
    case Failure::tls: return QStringLiteral("Secure connection failed: %1").arg(reply.errorString());
    case Failure::connection: return QStringLiteral("Cannot connect to the server: %1").arg(reply.errorString());
    case Failure::cancelled: return QStringLiteral("The request was cancelled");
    // Whole MiB, rounded down: the default 16 MiB cap reads "larger than 16 MiB".
    case Failure::tooLarge: return QStringLiteral("The answer is larger than %1 MiB").arg(maxBody / (1024 * 1024));
    case Failure::format: return QStringLiteral("The answer is not valid JSON");
    case Failure::other: return QStringLiteral("The request failed: %1").arg(reply.errorString());
    case Failure::none: break;
    }
    return {};
}

} // namespace

const char* failureName(Failure failure)
{
    switch (failure) {
    case Failure::none: return "none";
    case Failure::badResponse: return "badResponse";
    case Failure::timeout: return "timeout";
    case Failure::connection: return "connection";
    case Failure::tls: return "tls";
    case Failure::cancelled: return "cancelled";
    case Failure::tooLarge: return "tooLarge";
    case Failure::format: return "format";
    case Failure::other: return "other";
    }
    return "other";
}

QCoro::Task<Outcome> exchange(QNetworkAccessManager* manager, QNetworkRequest request, QByteArray verb, QByteArray body,
                              Limits limits, Canceller* canceller)
{
    // The transfer timeout restarts with each bit of progress. When it fires, the reply ends as
    // OperationCanceledError with no reason recorded, which classifyNetworkError maps to timeout.
    request.setTransferTimeout(static_cast<int>(limits.transferTimeout.count()));

    // Any verb other than "GET" goes through sendCustomRequest with the body.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(verb == "GET" ? manager->get(request)
                                                                    : manager->sendCustomRequest(request, verb, body));
    QNetworkReply* r = reply.get();
    AbortReason reason = AbortReason::none;

    // Every connection below has `context` as receiver, so none outlives this
    // frame even though the reply itself is deleted later. Aborts are queued:
    // abort() finishes the reply synchronously, which would resume (and end)
    // this coroutine inside the lambda.
    QObject context;
    // Only the first reason counts: a size or cancel trigger after a connect timeout neither
    // overwrites it nor queues a second abort.
    auto abortFor = [r, &reason](AbortReason why) {
        if (reason != AbortReason::none)
            return;
        reason = why;
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    };

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, &context, [&] { abortFor(AbortReason::connectTimeout); });
    // A sent request, upload progress, headers or data all end the connection phase; after that
    // only the transfer timeout applies.
    auto connected = [&connectTimer] { connectTimer.stop(); };
    QObject::connect(r, &QNetworkReply::requestSent, &context, connected);
    QObject::connect(r, &QNetworkReply::uploadProgress, &context, connected);
    QObject::connect(r, &QNetworkReply::metaDataChanged, &context, [&] {
        connected();
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        // Content-Length is checked as soon as headers arrive, so an announced 20 MiB body under
        // the default 16 MiB cap is refused before it is buffered.
        if (length.isValid() && length.toLongLong() > limits.maxBodyBytes)
            abortFor(AbortReason::tooLarge);
    });
    QObject::connect(r, &QNetworkReply::readyRead, &context, [&] {
        connected();
        // Nothing reads until the end, so unread bytes pile up here; this catches a body without a
        // Content-Length or with an understated one.
        if (r->bytesAvailable() > limits.maxBodyBytes)
            abortFor(AbortReason::tooLarge);
    });
    if (canceller)
        QObject::connect(canceller, &Canceller::cancelRequested, &context, [&] { abortFor(AbortReason::cancelled); });
    connectTimer.start(limits.connectTimeout);

    if (!r->isFinished())
        co_await r;
    // Stopped here too, since the reply can finish without any progress signal, for example on a
    // refused connection.
    connectTimer.stop();

    Outcome out;
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        out.status = status.toInt();
    out.contentType = r->rawHeader("Content-Type");
    const QNetworkReply::NetworkError error = r->error();

    // An abort of our own is recognised only when Qt reports it as cancelled. A connect timeout
    // becomes Failure::timeout, the same as Qt's transfer timeout.
    if (reason != AbortReason::none && error == QNetworkReply::OperationCanceledError) {
        out.failure = reason == AbortReason::tooLarge    ? Failure::tooLarge
                      : reason == AbortReason::cancelled ? Failure::cancelled
                                                         : Failure::timeout;
    } else if (out.status && (*out.status < 200 || *out.status > 299)) {
        out.failure = Failure::badResponse;
        out.body = r->read(limits.maxBodyBytes + 1);
    } else if (error != QNetworkReply::NoError) {
        out.failure = classifyNetworkError(error);
    } else {
        // Reading one byte past the cap lets the check below tell a body of exactly maxBodyBytes
        // from a larger one.
        out.body = r->read(limits.maxBodyBytes + 1);
        // The server closed before sending all it announced. Whether Qt
        // reports that as an error depends on timing; either way the
        // answer is cut short, and a retry may get it whole.
        const QVariant announced = r->header(QNetworkRequest::ContentLengthHeader);
        // Example: with Content-Length 1000 and 600 bytes read, the partial body is dropped and
        // the fixed message is returned without calling describe.
        if (announced.isValid() && out.body.size() < announced.toLongLong()) {
            out.failure = Failure::connection;
            out.body.clear();
            out.clientMessage = QStringLiteral("Cannot connect to the server: Connection closed");
            co_return out;
        }
    }
    // This also covers non-2xx bodies: an oversized error body turns badResponse into tooLarge.
    if (out.body.size() > limits.maxBodyBytes) {
        out.failure = Failure::tooLarge;
        out.body.clear();
    }
    if (!out.ok())
        out.clientMessage = describe(out.failure, *r, out.status, limits.maxBodyBytes);
    co_return out;
}

std::optional<Json> decodeJson(const QByteArray& body)
{
    // A body of only whitespace counts as empty and gives JSON null rather than a format failure.
    if (body.trimmed().isEmpty())
        return Json(nullptr);
    Json j = jsonf::parseOutside(body);
    // Unparsable text comes back as a discarded value; nullopt lets the caller report
    // Failure::format.
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

} // namespace http
