// The core's reader of a Shadowsocks server's AEAD stream. Input: a method
// byte, a split byte (how the stream arrives in pieces), then the bytes.
// The raw bytes go to the reader as a server would send them; then the same
// bytes, sealed by our writer, must come back whole however they are split,
// which reaches the chunk decoding a forged tag never gets past.
#include "aead.hpp"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace corvane::core;

namespace {

void feedInPieces(AeadChunkReader& reader, std::string_view bytes, std::size_t piece, std::string* plain)
{
    while (!bytes.empty()) {
        const std::size_t n = std::min(piece, bytes.size());
        const bool ok = reader.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (!ok)
            return;
        if (plain) {
            plain->append(reader.available());
            reader.take(reader.available().size());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const AeadMethod method = kAeadMethods[data[0] % 3].method;
    const std::size_t piece = 1 + data[1] * 97u;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string key = aeadMasterKey("fuzz", aeadKeySize(method));

    AeadChunkReader raw(method, key);
    feedInPieces(raw, body, piece, nullptr);
    FUZZ_CHECK(raw.available().size() <= body.size(), "more plaintext than bytes received");

    std::string sealed;
    AeadChunkWriter writer(method, key);
    writer.write(body, sealed);
    AeadChunkReader reader(method, key);
    std::string plain;
    feedInPieces(reader, sealed, piece, &plain);
    FUZZ_CHECK(!reader.broken(), "our own stream failed authentication");
    FUZZ_CHECK(plain == body, "the stream did not come back whole");

    // A packet of one datagram: the same round trip, and a raw one.
    const std::string packet = aeadSealPacket(method, key, body);
    auto opened = aeadOpenPacket(method, key, packet);
    FUZZ_CHECK(opened && *opened == body, "a sealed packet did not open");
    (void)aeadOpenPacket(method, key, body);
    return 0;
}
