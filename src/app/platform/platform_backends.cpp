#include "platform/platform_backends.h"

#include "common/secret_store.h"
#include "platform/browser.h"
#include "platform/clipboard.h"
#include "platform/device_info.h"
#include "platform/updater.h"

// The back-ends that Qt makes portable; the others are in platform/linux/
// and platform/macos/.

std::unique_ptr<Browser> makePlatformBrowser()
{
    return std::make_unique<DesktopBrowser>();
}

std::unique_ptr<Clipboard> makePlatformClipboard()
{
    return std::make_unique<DesktopClipboard>();
}

std::unique_ptr<DeviceInfo> makePlatformDeviceInfo()
{
    // QSysInfo and the machine id; a macOS-specific description (model
    // identifier, platform UUID) would take its place in platform/macos/.
    return std::make_unique<LinuxDeviceInfo>();
}

std::unique_ptr<Updater> makePlatformUpdater()
{
    return std::make_unique<LogOnlyUpdater>();
}

void installPlatformBackends()
{
    SecretStore::setCurrent(makePlatformSecretStore());
}
