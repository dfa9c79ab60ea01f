// The SOCKS5 address and UDP header readers: a client's datagrams reach the
// core's UDP relay with them, and Shadowsocks answers carry the same form.
// Whatever they accept must lie inside the input and read back the same
// when written again.
#include "fuzz_check.h"
#include "socks_address.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace corvane::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto h = parseSocksUdpHeader(in)) {
        FUZZ_CHECK(h->size <= size, "the header ends past the datagram");
        FUZZ_CHECK(!h->host.empty(), "an accepted header without a host");
    }
    if (auto a = parseSocksAddress(in)) {
        FUZZ_CHECK(a->size <= size, "the address ends past the input");
        // Names go back out as names, addresses as addresses.
        if (in[0] != 3 || a->host.find_first_of(":") == std::string::npos) {
            const std::string again = socksAddress(a->host, a->port);
            auto back = parseSocksAddress(again);
            FUZZ_CHECK(back && back->host == a->host && back->port == a->port, "an address did not read back");
        }
    }
    return 0;
}
