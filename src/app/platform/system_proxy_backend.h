// The ways the system proxy can be set, and the interface of the desktop
// back-ends (GNOME's settings, KDE's proxy settings file) that the system
// proxy service drives besides the macOS tool. A back-end only reads and
// writes settings; the order of operations, the applied flag and the crash-safe
// backup file stay with the service, the same for every back-end.
#pragma once

#include "common/json_fields.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

enum class SystemProxyKind {
    networksetup, // macOS's tool (or its stand-in in tests and the demo)
    gnome,        // org.gnome.system.proxy through gsettings
    kde,          // kioslaverc through kwriteconfig5/6
    none,         // nothing to set: applications use the local port directly
};

QString systemProxyKindName(SystemProxyKind kind);
std::optional<SystemProxyKind> systemProxyKindFromName(const QString& name);

// The platform's pick (platform_backends*.cpp) and, for `none`, why: the
// one log line that tells the user applications must be pointed at the
// local port themselves.
struct SystemProxyChoice
{
    SystemProxyKind kind = SystemProxyKind::none;
    QString reason;
};

// Destinations that stay direct while the proxy is set, in every back-end:
// the machine itself and the private LAN ranges, so printers, NAS and
// routers keep working while connected. Networks are in CIDR form and
// names may start with "*.", which GNOME, KDE and macOS all accept.
const QStringList& systemProxyBypassList();

// The time limits of one operation's tool runs (the service's, which tests
// may shorten).
struct SystemProxyLimits
{
    std::chrono::milliseconds read;
    std::chrono::milliseconds apply;
    std::chrono::milliseconds restore;
};

class DesktopProxyBackend
{
public:
    virtual ~DesktopProxyBackend() = default;
    virtual SystemProxyKind kind() const = 0;
    // How log lines name the settings it changes ("GNOME proxy settings").
    virtual QString displayName() const = 0;

    // The settings in effect, as a record restoreSettings() takes back.
    // Throws when a read fails: a failed read must never be taken for "no
    // proxy set", or the restore would switch the user's own proxy off.
    virtual QCoro::Task<Json> readSettings(SystemProxyLimits limits) = 0;
    // Throws DecodeError unless `saved` is a record of readSettings().
    virtual void checkSettings(const Json& saved) const = 0;
    // Points every proxy at 127.0.0.1:port with the bypass list, mode last;
    // throws at the first write that fails or runs past its limit.
    virtual QCoro::Task<void> applyProxy(int port, SystemProxyLimits limits) = 0;
    // Writes `saved` back, every write tried even after one failed; throws
    // naming the failures.
    virtual QCoro::Task<void> restoreSettings(Json saved, SystemProxyLimits limits) = 0;
    // Without a backup: the proxy switched off.
    virtual QCoro::Task<void> switchOff(SystemProxyLimits limits) = 0;
};
