// The back-ends particular to macOS (the Keychain secret store is in
// keychain_secret_store.cpp).
#include "platform/platform_backends.h"

#include "common/app_config.h"
#include "platform/macos/launch_at_login_macos.h"
#include "platform/macos/share_sheet_macos.h"

std::unique_ptr<ShareSheet> makePlatformShareSheet()
{
    return std::make_unique<SharingServiceSheet>();
}

std::unique_ptr<LaunchAtLogin> makePlatformLaunchAtLogin(const QString& appName, const QString& executablePath)
{
    return std::make_unique<LaunchAtLoginMacos>(appName, executablePath);
}

SystemProxyChoice choosePlatformSystemProxy()
{
    // The settings may still name another back-end (a development machine).
    if (const auto named = systemProxyKindFromName(AppConfig::get().systemProxyBackend.trimmed().toLower());
        named && *named == SystemProxyKind::none)
        return {SystemProxyKind::none, QStringLiteral("the settings turn the system proxy off")};
    return {SystemProxyKind::networksetup, {}};
}

std::unique_ptr<DesktopProxyBackend> makeDesktopProxyBackend(SystemProxyKind, std::shared_ptr<ProcessRunner>)
{
    // GNOME's and KDE's settings do not exist on macOS.
    return nullptr;
}
