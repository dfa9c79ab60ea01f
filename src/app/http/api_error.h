// The one failure type that service requests raise. Callers show message()
// to the user (it is the backend's "msg" when there was one) and may look at
// status() to tell answers apart, e.g. 429 for "too many requests".
#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

class ApiError : public std::runtime_error
{
public:
    enum class Kind {
        envelope,  // the backend answered with a non-zero "code"
        transport, // time-out, connection or TLS failure, bad HTTP status, unreadable body
        cancelled, // the request was cancelled (never retried)
        decode,    // the answer does not have the expected shape or JSON types
        invalid,   // an endpoint-specific answer check failed
    };

    ApiError(Kind kind, const QString& message, std::optional<int> status = std::nullopt)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
        , m_status(status)
    {
    }

    Kind kind() const { return m_kind; }
    // The failure text for the user; may be empty (a backend failure without "msg").
    const QString& message() const { return m_message; }
    // The HTTP status of the answer that failed, when there was an answer.
    std::optional<int> status() const { return m_status; }

private:
    Kind m_kind;
    QString m_message;
    std::optional<int> m_status;
};
