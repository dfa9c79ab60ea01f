/*
 * Maps proxy kinds to and from their text names and supplies the shared bypass list; both name
 * conversions go through the one switch below.
 */
#include "platform/system_proxy_backend.h"

QString systemProxyKindName(SystemProxyKind kind)
{
    switch (kind) {
    case SystemProxyKind::networksetup: return QStringLiteral("networksetup");
    case SystemProxyKind::gnome: return QStringLiteral("gnome");
    case SystemProxyKind::kde: return QStringLiteral("kde");
    case SystemProxyKind::none: break;
    }
    // Reached for none and for any value outside the enumerators, so every kind gets a name.
    return QStringLiteral("none");
}

std::optional<SystemProxyKind> systemProxyKindFromName(const QString& name)
{
    // Tries each kind through systemProxyKindName, so the two directions stay in step; matching is
    // case-sensitive, so a name such as "Gnome" gives nullopt.
    for (const SystemProxyKind kind :
         {SystemProxyKind::networksetup, SystemProxyKind::gnome, SystemProxyKind::kde, SystemProxyKind::none}) {
        if (name == systemProxyKindName(kind))
            return kind;
    }
    return std::nullopt;
}

const QStringList& systemProxyBypassList()
{
    // "*.local" covers printers and file servers found by name over mDNS;
    // the rest are loopback, the private IPv4 ranges, link-local and IPv6
    // unique-local addresses.
    static const QStringList list = {
        QStringLiteral("localhost"),      QStringLiteral("127.0.0.0/8"),   QStringLiteral("::1"),
        QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16"),
        QStringLiteral("169.254.0.0/16"), QStringLiteral("fc00::/7"),      QStringLiteral("fe80::/10"),
        QStringLiteral("*.local"),
    };
    return list;
}
