// What the system's proxy tool prints: the list of network services and the
// "Key: value" lines of each proxy query, with the readers of their values.
#include "services/system_proxy_service.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)SystemProxyService::_parseServiceList(output);
    const QMap<QString, QString> fields = SystemProxyService::_parseNetworksetupOutput(output);
    for (const char* key : {"Enabled", "Server", "Port", "URL"}) {
        const auto it = fields.constFind(QString::fromLatin1(key));
        const std::optional<QString> value = it == fields.cend() ? std::nullopt : std::optional<QString>(*it);
        (void)SystemProxyService::_parseEnabled(value);
        (void)SystemProxyService::_parsePort(value);
        (void)SystemProxyService::_normalizeProxyHost(value);
    }
    return 0;
}
