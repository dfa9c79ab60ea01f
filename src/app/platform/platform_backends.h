// Where the operating system's back-ends are chosen: each facility with an
// OS-specific implementation is installed here, once, at start-up.
#pragma once

#include <memory>

class SecretStore;

// The macOS Keychain; defined in platform/macos/ only.
std::unique_ptr<SecretStore> makePlatformSecretStore();

// Installs this OS's back-ends before anything reads them. On Linux the
// defaults already are the right ones.
void installPlatformBackends();
