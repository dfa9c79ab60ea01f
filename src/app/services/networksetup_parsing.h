// The macOS proxy tool's output read into values: the list of network
// services, the "Key: value" lines of each proxy query, the bypass domains
// and the readers of those values; and the settings read that way, as kept in the backup file
// between an apply and its restore.
#pragma once

#include "common/json_fields.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The proxy settings of one network service as read before an apply.
struct MacProxyServiceState
{
    bool autoProxyEnabled = false;
    std::optional<QString> autoProxyUrl;
    bool webEnabled = false;
    std::optional<QString> webServer;
    std::optional<qint64> webPort;
    bool secureWebEnabled = false;
    std::optional<QString> secureWebServer;
    std::optional<qint64> secureWebPort;
    bool socksEnabled = false;
    std::optional<QString> socksServer;
    std::optional<qint64> socksPort;
    // The hosts and networks that bypass the proxies (empty: none). Absent
    // only in a backup written before they were kept: the restore then
    // leaves them as they are.
    std::optional<QStringList> bypassDomains = QStringList{};

    static MacProxyServiceState fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const MacProxyServiceState&) const = default;
};

// Network service name → its settings, in the tool's service order.
using MacProxyBackup = std::vector<std::pair<QString, MacProxyServiceState>>;

namespace networksetup {

// The enabled services of -listallnetworkservices, in the tool's order.
QStringList parseServiceList(const QString& text);
// The "Key: value" lines of a query; a later key replaces an earlier one.
QMap<QString, QString> parseOutput(const QString& text);
bool parseEnabled(const std::optional<QString>& value);
// A positive decimal port; nothing for anything else.
std::optional<qint64> parsePort(const std::optional<QString>& value);
// Nothing for the tool's ways of saying "no server".
std::optional<QString> normalizeProxyHost(const std::optional<QString>& value);
// The entries of -getproxybypassdomains, one a line; none when the tool
// says there are none. Not "Key: value" lines: "::1" has colons.
QStringList parseBypassDomains(const QString& text);

Json backupToJson(const MacProxyBackup& backup);
// Throws DecodeError for anything but an array of {"service", "state"}.
MacProxyBackup backupFromJson(const Json& json);

} // namespace networksetup
