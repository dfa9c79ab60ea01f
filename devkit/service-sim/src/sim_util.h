// Small helpers of the simulator: random secrets, password hashing, time,
// and the service's answer shapes.
#pragma once

#include "common/json_fields.h"

#include <QByteArray>
#include <QString>

namespace sim {

// `bytes` random bytes from the system generator, as lower-case hex.
QString randomHex(int bytes = 32);
// A random decimal code of `digits` digits (leading zeros kept).
QString randomDigits(int digits);
qint64 nowMs();
// "YYYY-MM-DD" of the current UTC day.
QString utcDay();

// PBKDF2-HMAC-SHA256 with a random 16-byte salt:
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
QString hashPassword(const QString& password);
bool verifyPassword(const QString& password, const QString& stored);

// Equality that takes the same time wherever the texts differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// HMAC-SHA256 of `text` keyed with `key`, lower-case hex.
QString hmacSha256Hex(const QByteArray& key, const QByteArray& text);

inline std::string s(const QString& text)
{
    return text.toStdString();
}
inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A refusal carried to the answer: HTTP status, service code and message.
struct ApiFail
{
    int httpStatus = 400;
    int code = 400;
    QString msg;
};

[[noreturn]] inline void fail(int httpStatus, int code, const QString& msg)
{
    throw ApiFail{httpStatus, code, msg};
}
[[noreturn]] inline void badRequest(const QString& msg)
{
    throw ApiFail{400, 400, msg};
}

// {"code": 0, "msg": "ok", "data": data}
Json okEnvelope(Json data = nullptr);
// {"code": code, "msg": msg, "data": null}
Json failEnvelope(int code, const QString& msg);

// Readers of request bodies; a wrong type is a bad request naming the member.
QString bodyText(const Json& body, const char* key, bool required = true);
std::optional<qint64> bodyInt(const Json& body, const char* key, bool required = true);

} // namespace sim
