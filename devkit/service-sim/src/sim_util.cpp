/*
 * Implements the simulator's shared helpers. It makes random hex and digit strings from the system
 * generator and reads wall-clock time. It hashes passwords with PBKDF2, writing the iteration
 * count, salt and hash into the stored text so verification needs nothing else. It also compares
 * bytes without an early exit, computes HMACs and builds the two answer envelopes. Its body
 * readers turn a missing or mistyped member into an ApiFail thrown through badRequest.
 */
#include "sim_util.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <cmath>

namespace sim {

namespace {
// Written into each new hash; verifyPassword reads the count back from the stored text, so
// changing this leaves older hashes verifiable.
constexpr int kPbkdf2Iterations = 20000;
constexpr int kHashBytes = 32;
} // namespace

// Each byte is drawn separately from bounded(256), and hex doubles the length: randomHex(16)
// yields 32 characters.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(gen->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

QString randomDigits(int digits)
{
    QString out;
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < digits; ++i)
        out += QChar('0' + gen->bounded(10));
    return out;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString utcDay()
{
    return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
}

QString hashPassword(const QString& password)
{
    const QByteArray salt = QByteArray::fromHex(randomHex(16).toLatin1());
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                                               kPbkdf2Iterations, kHashBytes);
    // Example layout: pbkdf2-sha256$20000$ followed by 32 hex characters of salt, then $ and 64
    // hex characters of the 32-byte hash.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kPbkdf2Iterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(hash.toHex()));
}

bool verifyPassword(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // A count that fails to parse or lies outside 1..10,000,000 rejects the stored text before any
    // derivation, which also bounds the cost of one check.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // The derived key length is taken from the stored hash, so a record holding 32 bytes derives
    // 32 bytes to compare.
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                                               static_cast<quint64>(iterations), expected.size());
    // An empty stored hash is refused outright, since two empty arrays would compare equal.
    return !expected.isEmpty() && constantTimeEquals(hash, expected);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Differences are ORed over all bytes without an early exit, so the time depends only on the
    // length.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString hmacSha256Hex(const QByteArray& key, const QByteArray& text)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256).toHex());
}

Json okEnvelope(Json data)
{
    Json out = Json::object();
    out["code"] = 0;
    out["msg"] = "ok";
    out["data"] = std::move(data);
    return out;
}

Json failEnvelope(int code, const QString& msg)
{
    Json out = Json::object();
    out["code"] = code;
    out["msg"] = s(msg);
    out["data"] = nullptr;
    return out;
}

QString bodyText(const Json& body, const char* key, bool required)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (required)
            badRequest(QStringLiteral("\"%1\" is required").arg(key));
        return QString();
    }
    if (!it->is_string())
        badRequest(QStringLiteral("\"%1\" must be a text").arg(key));
    return q(it->get<std::string>());
}

std::optional<qint64> bodyInt(const Json& body, const char* key, bool required)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (required)
            badRequest(QStringLiteral("\"%1\" is required").arg(key));
        return std::nullopt;
    }
    // Integers are accepted directly; a float passes only when finite, whole and below 9e15 in
    // magnitude, e.g. 42.0 gives 42 while 42.5 or 1e16 is refused.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15)
            return static_cast<qint64>(d);
    }
    // badRequest throws, so control never falls off the end of this function.
    badRequest(QStringLiteral("\"%1\" must be an integer").arg(key));
}

} // namespace sim
