// Where the operating system's back-ends are chosen, one factory per OS
// (platform/linux/, platform/macos/). Each facility's current() starts from
// these; tests put their recording doubles in its place with setCurrent().
#pragma once

#include <QString>

#include <memory>

class Browser;
class Clipboard;
class DeviceInfo;
class LaunchAtLogin;
class SecretStore;
class Updater;

std::unique_ptr<Browser> makePlatformBrowser();
std::unique_ptr<Clipboard> makePlatformClipboard();
std::unique_ptr<DeviceInfo> makePlatformDeviceInfo();
std::unique_ptr<Updater> makePlatformUpdater();
std::unique_ptr<SecretStore> makePlatformSecretStore();
// `appName` names the registration (a plain name such as "Corvane":
// letters, digits, '.', '_', '-'); `executablePath` is the absolute path of
// the program to start.
std::unique_ptr<LaunchAtLogin> makePlatformLaunchAtLogin(const QString& appName, const QString& executablePath);

// Installs the back-ends that differ from the portable defaults (the
// Keychain on macOS) before anything reads them.
void installPlatformBackends();
