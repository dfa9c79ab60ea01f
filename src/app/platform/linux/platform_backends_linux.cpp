// The back-ends particular to a Linux desktop.
#include "platform/platform_backends.h"

#include "common/secret_store.h"
#include "platform/linux/launch_at_login_linux.h"
#include "platform/linux/share_sheet_linux.h"

// Secrets are kept as files in FileSecretStore's default folder.
std::unique_ptr<SecretStore> makePlatformSecretStore()
{
    return std::make_unique<FileSecretStore>(FileSecretStore::defaultDir());
}

// Sharing shows the file in the file manager over the session bus.
std::unique_ptr<ShareSheet> makePlatformShareSheet()
{
    return std::make_unique<FileManagerShareSheet>();
}

// The back-end only stores these two values here. Names and paths are checked when enable() runs.
std::unique_ptr<LaunchAtLogin> makePlatformLaunchAtLogin(const QString& appName, const QString& executablePath)
{
    return std::make_unique<LaunchAtLoginLinux>(appName, executablePath);
}
