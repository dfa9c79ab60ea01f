// The system proxy settings kept on disk between an apply and its restore,
// so a run that ends without restoring (crash, forced quit) is repaired at
// the next start. macOS's tool keeps its original form (a JSON array of
// services); a desktop back-end's record is an object naming the back-end:
// {"backend": "gnome", "settings": [...]}, restored by that back-end even if
// the next run chose another.
#pragma once

#include "platform/system_proxy_backend.h"
#include "services/networksetup_parsing.h"

#include <functional>
#include <optional>

struct SavedProxySettings
{
    SystemProxyKind kind = SystemProxyKind::networksetup;
    MacProxyBackup mac; // kind networksetup
    Json desktop;       // kind gnome or kde
};

namespace system_proxy_backup_file {

// Finds the back-end that checks a desktop record (nullptr: none here).
using BackendFor = std::function<DesktopProxyBackend*(SystemProxyKind)>;

inline const QString kFileName = QStringLiteral("system_proxy_backup.json");

QString path();
// None when there is no file, or when it cannot be used (`problem` says why).
std::optional<SavedProxySettings> read(const BackendFor& backendFor, QString* problem);
bool write(const SavedProxySettings& saved, QString* problem);
void remove();
// Moves the file out of the way as `path() + suffix`; returns where it went.
// It may be the only record of the user's settings: kept for a human
// rather than dropped or overwritten.
QString setAside(const QString& suffix);

} // namespace system_proxy_backup_file
