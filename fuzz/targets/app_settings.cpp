// The optional settings file in the runtime directory that overrides the
// built-in addresses and intervals.
#include "common/app_config.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList problems;
    (void)AppConfig::fromSettingsText(text, &problems);
    return 0;
}
