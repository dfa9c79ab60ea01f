// The persisted application state, read back at start-up from the
// preferences store: a file on disk that older versions, other tools or a
// damaged disk may have written.
#include "fuzz_check.h"

#include "common/json_fields.h"
#include "model/app_data.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray stored =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    AppData appData;
    try {
        appData = AppData::fromJson(jsonf::parseObject(stored));
    } catch (const DecodeError&) {
        return 0; // start-up keeps the text aside and starts fresh
    }
    // What was read is written again on the next save and must read back.
    const QByteArray written = QByteArray::fromStdString(appData.toJson().dump());
    try {
        (void)AppData::fromJson(jsonf::parseObject(written));
    } catch (const DecodeError& e) {
        FUZZ_CHECK(false, e.what());
    }
    return 0;
}
