/*
 * Decides which system proxy back-end a Linux session gets, and builds the desktop back-ends. The
 * order is an explicit setting first, then a configured proxy tool path (networksetup), then the
 * desktops named in XDG_CURRENT_DESKTOP, where KDE is tried before the GNOME family. A chosen
 * desktop whose tools cannot be run gets none with a reason that can be shown. kdeProxyTools is
 * shared by the choice and by makeDesktopProxyBackend, so both resolve the same
 * kreadconfig/kwriteconfig paths.
 */
#include "platform/linux/system_proxy_choice.h"

#include "platform/linux/system_proxy_gnome.h"
#include "platform/platform_backends.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

bool isRunnable(const QString& path)
{
    const QFileInfo info(path);
    // An empty path fails here, whatever QFileInfo would say about it.
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// The first of the names found on PATH, in order.
QString findTool(const QStringList& names)
{
    // The first name found wins, so the list order is the preference order.
    for (const QString& name : names) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

bool isGnomeFamily(const QString& desktop)
{
    // These desktops keep their proxy in org.gnome.system.proxy, which GLib
    // programs (and Chromium, Firefox) read there.
    static const QStringList names = {
        QStringLiteral("gnome"),  QStringLiteral("gnome-classic"),  QStringLiteral("gnome-flashback"),
        QStringLiteral("unity"),  QStringLiteral("cinnamon"),       QStringLiteral("x-cinnamon"),
        QStringLiteral("budgie"), QStringLiteral("budgie-desktop"), QStringLiteral("pantheon")};
    // The match is exact and case-sensitive; the caller lowercases and trims each desktop name
    // first.
    return names.contains(desktop);
}

} // namespace

LinuxSession currentLinuxSession()
{
    return {qEnvironmentVariable("XDG_CURRENT_DESKTOP"), qEnvironmentVariable("KDE_SESSION_VERSION")};
}

KdeSystemProxy::Tools kdeProxyTools(const AppConfig& config, const LinuxSession& session)
{
    // A version that is missing or not a number reads as 0, so version 5 tools are preferred. For
    // "6" the search tries kreadconfig6, then kreadconfig5.
    const bool plasma6 = session.kdeSessionVersion.trimmed().toInt() >= 6;
    const auto pick = [plasma6](const QString& configured, const QString& base) {
        if (!configured.isEmpty())
            return configured;
        // A configured path is used as it is, with no search and no check; chooseLinuxSystemProxy
        // checks that it can run.
        return plasma6 ? findTool({base + u'6', base + u'5'}) : findTool({base + u'5', base + u'6'});
    };
    KdeSystemProxy::Tools tools;
    tools.kreadconfig = pick(config.kreadconfigToolPath, QStringLiteral("kreadconfig"));
    tools.kwriteconfig = pick(config.kwriteconfigToolPath, QStringLiteral("kwriteconfig"));
    // dbus-send is taken only from the settings, with no PATH search.
    tools.dbusSend = config.dbusSendToolPath;
    return tools;
}

SystemProxyChoice chooseLinuxSystemProxy(const AppConfig& config, const LinuxSession& session)
{
    // The setting is trimmed and lowercased, so " KDE " and "kde" name the same kind.
    const QString setting = config.systemProxyBackend.trimmed().toLower();
    if (const auto named = systemProxyKindFromName(setting)) {
        SystemProxyChoice choice{*named, {}};
        if (*named == SystemProxyKind::none)
            choice.reason = QStringLiteral("the settings turn the system proxy off");
        return choice;
    }
    // A proxy tool path that differs from the default AppConfig's, or a default path that runs,
    // keeps the networksetup back-end before any desktop is looked at.
    if (config.proxyToolPath != AppConfig{}.proxyToolPath || isRunnable(config.proxyToolPath))
        return {SystemProxyKind::networksetup, {}};

    QStringList desktops;
    // "ubuntu:GNOME" becomes ["ubuntu", "gnome"]; empty parts between colons are dropped.
    for (const QString& name : session.currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << name.trimmed().toLower();
    // Messages quote the variable as set, not the lowercased names.
    const QString shown = session.currentDesktop.isEmpty() ? QStringLiteral("unset") : session.currentDesktop;
    // KDE is checked first, so a list naming both KDE and a GNOME-family desktop gets the KDE
    // back-end.
    if (desktops.contains(QStringLiteral("kde"))) {
        const KdeSystemProxy::Tools tools = kdeProxyTools(config, session);
        // Both tools must be runnable; a missing one gives none rather than a half-working
        // back-end.
        if (!isRunnable(tools.kreadconfig) || !isRunnable(tools.kwriteconfig))
            return {SystemProxyKind::none, QStringLiteral("KDE Plasma without kreadconfig/kwriteconfig (5 or 6)")};
        return {SystemProxyKind::kde, {}};
    }
    if (std::any_of(desktops.begin(), desktops.end(), isGnomeFamily)) {
        // The gsettings path comes only from the settings, and the reason quotes that path.
        if (!isRunnable(config.gsettingsToolPath))
            return {SystemProxyKind::none,
                    QStringLiteral("%1 desktop without %2").arg(shown, config.gsettingsToolPath)};
        return {SystemProxyKind::gnome, {}};
    }
    return {SystemProxyKind::none,
            QStringLiteral("no GNOME or KDE proxy settings on this desktop (XDG_CURRENT_DESKTOP %1)").arg(shown)};
}

// The platform factory's system-proxy part on Linux.
SystemProxyChoice choosePlatformSystemProxy()
{
    // Reads the live configuration and environment; tests call chooseLinuxSystemProxy with their
    // own values instead.
    return chooseLinuxSystemProxy(AppConfig::get(), currentLinuxSession());
}

std::unique_ptr<DesktopProxyBackend> makeDesktopProxyBackend(SystemProxyKind kind,
                                                             std::shared_ptr<ProcessRunner> runner)
{
    const AppConfig& config = AppConfig::get();
    switch (kind) {
    case SystemProxyKind::gnome: return std::make_unique<GnomeSystemProxy>(std::move(runner), config.gsettingsToolPath);
    case SystemProxyKind::kde:
        // The tools are resolved again from the current session, with the same rules the choice
        // used.
        return std::make_unique<KdeSystemProxy>(std::move(runner), kdeProxyTools(config, currentLinuxSession()));
    case SystemProxyKind::networksetup:
    case SystemProxyKind::none: break;
    }
    // networksetup and none have no desktop back-end here, so the caller gets null.
    return nullptr;
}
