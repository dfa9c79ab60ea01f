// Client side of the privileged helper: one request per connection over its
// Unix-domain socket, and the three operations the core client uses.
#pragma once

#include "channel/helper_rpc.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

class HelperRpcError : public std::runtime_error
{
public:
    enum class Kind { socket, timeout, stream };
    HelperRpcError(Kind kind, const QString& message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Raised when the helper answers with "ok" false.
class HelperRefusedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class MacHelperRpcClient
{
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{2000};
    // A helper answer is one short line; anything longer is not a helper.
    static constexpr qint64 kMaxResponseBytes = 1 << 20;

    static MacHelperRpcClient& instance();

    // The socket path is a setting (defaults to the system helper's socket).
    QString socketPath() const;
    void setSocketPathForTesting(std::optional<QString> path) { m_socketOverride = std::move(path); }

    // Throws HelperRpcError on connection, time-out or stream errors.
    QCoro::Task<HelperRpcResponse> request(QString action, Json params = Json::object(),
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    std::optional<QString> m_socketOverride;
};

class MacHelperClient
{
public:
    static constexpr std::chrono::milliseconds kAvailabilityCacheTtl{5000};
    static constexpr std::chrono::milliseconds kStartTimeout{30000};
    static constexpr std::chrono::milliseconds kStopTimeout{2000};

    static MacHelperClient& instance();

    // Never throws. Answers from a process-wide 5-second cache.
    QCoro::Task<bool> isAvailable();
    // Throw HelperRefusedError (or HelperRpcError) when the helper refuses
    // or cannot be reached.
    QCoro::Task<void> startCore(QString config, QString corePath, QString logPath, QString workDir);
    QCoro::Task<void> stopCore(std::chrono::milliseconds timeout = kStopTimeout);

    void resetCacheForTesting();

private:
    std::optional<bool> m_cachedAvailable;
    std::optional<qint64> m_checkedAtMs;
};
