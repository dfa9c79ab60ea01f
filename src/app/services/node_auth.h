// Node credentials inside core configurations: the placeholder the service
// puts where a proxy password belongs, its replacement by the real
// credential before start, and the redaction of the copy written to disk.
#pragma once

#include <QString>

#include <functional>
#include <optional>

inline const QString kNodeAuthPlaceholder = QStringLiteral("CORV_NODE_AUTH_TOKEN");
inline const QString kNodeAuthRedacted = QStringLiteral("CORV_NODE_AUTH_REDACTED");


bool configContainsNodeAuthPlaceholder(const QString& config);

// Replaces proxy members whose whole value is the placeholder with the
// credential's password; other texts are returned as they are.
QString injectNodeAuthToken(const QString& config, const QString& password);

// Replaces the placeholder and, when given, the secret, wherever a whole
// proxy member holds them.
QString redactNodeAuthForDisk(const QString& config, const std::optional<QString>& secret);

namespace node_auth_detail {
// Applies `mapping` to every text member of every proxy entry ("proxies", and
// the sing-box "outbounds"). Returns the input byte for byte when nothing
// changed, else compact JSON.
QString _rewriteProxyAuthFields(const QString& config, const std::function<QString(const QString&)>& mapping);
} // namespace node_auth_detail
