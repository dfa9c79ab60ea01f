// Node credentials inside core configurations: the placeholder the service
// puts where a proxy password belongs, its replacement by the real
// credential before start, and the redaction of the copy written to disk.
#pragma once

#include <QString>

#include "credential_redaction.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>

inline const QString kNodeAuthPlaceholder = QString::fromLatin1(credential_redaction::kNodeAuthPlaceholder);
inline const QString kNodeAuthRedacted = QString::fromLatin1(credential_redaction::kRedacted);

bool configContainsNodeAuthPlaceholder(const QString& config);

// Replaces proxy members whose whole value is the placeholder with the
// credential's password; other texts are returned as they are.
QString injectNodeAuthToken(const QString& config, const QString& password);

// The copy written to disk: every credential of the configuration hidden
// (the list the helper's copy uses too), and so are the placeholder and,
// when given, the injected secret wherever a whole text holds them.
QString redactNodeAuthForDisk(const QString& config, const std::optional<QString>& secret);

namespace node_auth_detail {
// Applies `mapping` to every text member of every proxy entry ("proxies", and
// the sing-box "outbounds"). Returns the input byte for byte when nothing
// changed, else compact JSON.
QString _rewriteProxyAuthFields(const QString& config, const std::function<QString(const QString&)>& mapping);
} // namespace node_auth_detail

// A short-lived per-node credential issued by the service.
struct NodeAuthCredential
{
    static constexpr qint64 kRefreshMarginSeconds = 300;

    qint64 nodeId = 0;
    QString password;
    QString username;
    std::optional<qint64> expireTimeMs; // UTC, ms since the epoch

    // Tolerant: anything unreadable gives the empty credential or field.
    static NodeAuthCredential fromJson(const nlohmann::ordered_json& value);

    bool isValid() const { return !password.isEmpty(); }
    bool needsRefresh() const;
};

QString injectNodeAuthToken(const QString& config, const NodeAuthCredential& credential);

// In memory only, for the life of the process.
class NodeAuthStore
{
public:
    void put(const NodeAuthCredential& credential);
    std::optional<NodeAuthCredential> getUsable(qint64 nodeId);
    bool contains(qint64 nodeId) const { return m_byNode.contains(nodeId); }

private:
    std::map<qint64, NodeAuthCredential> m_byNode;
};
