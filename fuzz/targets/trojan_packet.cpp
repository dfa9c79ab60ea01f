// The reader of Trojan datagrams inside the server's TLS stream: packets
// one after another, possibly cut anywhere. Every packet it takes must lie
// inside the input, and the rest must parse on.
#include "fuzz_check.h"
#include "trojan_packet.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace corvane::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    for (;;) {
        TrojanPacket p;
        const auto status = parseTrojanPacket(in, p);
        if (status != TrojanPacketStatus::Complete)
            break;
        FUZZ_CHECK(p.size > 0 && p.size <= in.size(), "a packet ends past the input");
        FUZZ_CHECK(p.payload.data() + p.payload.size() <= in.data() + p.size, "the payload ends past its packet");
        const std::string again = trojanPacket(p.address.host, p.address.port, p.payload);
        TrojanPacket q;
        FUZZ_CHECK(parseTrojanPacket(again, q) == TrojanPacketStatus::Complete && q.payload == p.payload,
                   "a packet did not read back");
        in.remove_prefix(p.size);
    }
    return 0;
}
