// One HTTP exchange on a QNetworkAccessManager, shared by the service client
// and the address lookup: bounded connection phase and transfer, a cap on the
// body size, optional cancellation, and a plain outcome instead of Qt's error
// codes. TLS errors are never ignored: a certificate Qt does not trust ends
// the exchange as a TLS failure.
#pragma once

#include "common/json_fields.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace http {

// Nothing the backend or a geo-IP source sends comes near this; a larger body
// is refused rather than buffered.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

struct Limits
{
    // From the start of the request until it has been sent.
    std::chrono::milliseconds connectTimeout;
    // Longest silence while sending or receiving (restarts on progress).
    std::chrono::milliseconds transferTimeout;
    qint64 maxBodyBytes = kMaxBodyBytes;
};

enum class Failure {
    none,
    badResponse, // an answer with a status outside 2xx
    timeout,
    connection, // refused, reset, host not found, ...
    tls,
    cancelled,
    tooLarge, // the body passed the cap
    format,   // a 2xx body that is not JSON (set by callers that decode)
    other,
};

// Name of a failure kind, for logs.
const char* failureName(Failure failure);

struct Outcome
{
    Failure failure = Failure::none;
    std::optional<int> status; // the HTTP status, when an answer came
    QByteArray body;
    QByteArray contentType;
    QString clientMessage; // our own wording of the failure; empty on success

    bool ok() const { return failure == Failure::none; }
};

// Aborts every exchange started with it; they end as Failure::cancelled.
class Canceller : public QObject
{
    Q_OBJECT
public:
    void cancelAll() { emit cancelRequested(); }
signals:
    void cancelRequested();
};

// Runs one request. `verb` is "GET" or "POST". Never throws for network
// trouble: every failure is described in the outcome.
QCoro::Task<Outcome> exchange(QNetworkAccessManager* manager, QNetworkRequest request, QByteArray verb, QByteArray body,
                              Limits limits, Canceller* canceller = nullptr);

// The JSON value of a body: null for an empty body, nullopt when the body is
// not JSON text.
std::optional<Json> decodeJson(const QByteArray& body);

} // namespace http
