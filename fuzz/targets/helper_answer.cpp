// The client's side of the helper socket: the first line the helper service
// (or whatever listens on its socket path) writes back.
#include "channel/helper_rpc.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)HelperRpcResponse::fromJsonLine(line);
    return 0;
}
