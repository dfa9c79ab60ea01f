// Where the operating system's back-ends are chosen, one factory per OS
// (platform/linux/, platform/macos/). Each facility's current() starts from
// these; tests put their recording doubles in its place with setCurrent().
#pragma once

#include <QString>

#include "platform/system_proxy_backend.h"

#include <memory>

class Browser;
class Clipboard;
class DeviceInfo;
class DesktopProxyBackend;
class LaunchAtLogin;
class ProcessRunner;
class SecretStore;
class ShareSheet;
class Updater;

std::unique_ptr<Browser> makePlatformBrowser();
std::unique_ptr<Clipboard> makePlatformClipboard();
std::unique_ptr<DeviceInfo> makePlatformDeviceInfo();
std::unique_ptr<Updater> makePlatformUpdater();
std::unique_ptr<SecretStore> makePlatformSecretStore();
// macOS's share sheet; elsewhere the file is shown in the file manager.
std::unique_ptr<ShareSheet> makePlatformShareSheet();
// `appName` names the registration (a plain name such as "Corvane":
// letters, digits, '.', '_', '-'); `executablePath` is the absolute path of
// the program to start.
std::unique_ptr<LaunchAtLogin> makePlatformLaunchAtLogin(const QString& appName, const QString& executablePath);

// Which settings the system proxy service points at the core: macOS's
// tool on macOS; on Linux the desktop's (see linux/system_proxy_choice.h).
// Reads the settings in effect.
SystemProxyChoice choosePlatformSystemProxy();
// The back-end for a desktop's own settings (gnome, kde); nullptr for the
// other kinds and where the desktop does not exist (macOS).
std::unique_ptr<DesktopProxyBackend> makeDesktopProxyBackend(SystemProxyKind kind,
                                                             std::shared_ptr<ProcessRunner> runner);

// Installs the back-ends that differ from the portable defaults (the
// Keychain on macOS) before anything reads them.
void installPlatformBackends();
