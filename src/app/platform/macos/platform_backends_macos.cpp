// The back-ends particular to macOS (the Keychain secret store is in
// keychain_secret_store.cpp).
#include "platform/platform_backends.h"

#include "platform/macos/launch_at_login_macos.h"

std::unique_ptr<LaunchAtLogin> makePlatformLaunchAtLogin(const QString& appName, const QString& executablePath)
{
    return std::make_unique<LaunchAtLoginMacos>(appName, executablePath);
}
