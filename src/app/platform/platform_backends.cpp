#include "platform/platform_backends.h"

#include "common/secret_store.h"

#include <QtGlobal>

void installPlatformBackends()
{
#ifdef Q_OS_MACOS
    SecretStore::setCurrent(makePlatformSecretStore());
#endif
}
