// What the system's proxy tool prints: the list of network services, the
// "Key: value" lines of each proxy query with the readers of their values,
// the bypass domains, and the one log line that describes a failed run of
// any proxy tool from what it printed.
#include "fuzz_check.h"

#include "platform/process_runner.h"
#include "services/networksetup_parsing.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)networksetup::parseServiceList(output);
    const QMap<QString, QString> fields = networksetup::parseOutput(output);
    for (const char* key : {"Enabled", "Server", "Port", "URL"}) {
        const auto it = fields.constFind(QString::fromLatin1(key));
        const std::optional<QString> value = it == fields.cend() ? std::nullopt : std::optional<QString>(*it);
        (void)networksetup::parseEnabled(value);
        (void)networksetup::parsePort(value);
        (void)networksetup::normalizeProxyHost(value);
    }
    (void)networksetup::parseBypassDomains(output);

    ProcessResult failed;
    failed.exitCode = 1;
    failed.standardOutput = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString line = describeToolFailure(QStringLiteral("networksetup -getwebproxy Wi-Fi"), failed);
    FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')),
               "a failure description spans several lines");
    return 0;
}
