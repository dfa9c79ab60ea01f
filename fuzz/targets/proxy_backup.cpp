// The system proxy settings kept on disk while the client has changed them,
// read at the next start to repair what a crash left behind. The read itself
// is private to the service; this is the same parse and decode.
#include "fuzz_check.h"

#include "services/networksetup_parsing.h"

#include "bounded_json.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    MacProxyBackup backup;
    try {
        backup = networksetup::backupFromJson(bounded_json::parseOrThrow<Json>(text));
    } catch (const DecodeError&) {
        return 0;
    } catch (const bounded_json::Refused&) {
        return 0;
    } catch (const Json::exception&) {
        return 0;
    }
    // The file is written from a backup and must read back to the same one.
    try {
        const MacProxyBackup again = networksetup::backupFromJson(networksetup::backupToJson(backup));
        FUZZ_CHECK(again == backup, "a backup reads back differently");
    } catch (const DecodeError& e) {
        FUZZ_CHECK(false, e.what());
    }
    return 0;
}
