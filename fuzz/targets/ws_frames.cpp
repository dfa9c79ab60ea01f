// The core's decoder of a WebSocket server's frames (the transport under
// VLESS). Input: a split byte, then the bytes as the server sends them.
// The raw bytes go in however they are split; then frames we build from the
// same bytes, with the mask a server never sets cleared, must give the
// payload back whole.
#include "fuzz_check.h"
#include "ws.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace corvane::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] * 31u;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    WsFrameReader raw;
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t n = std::min(piece, rest.size());
        raw.feed(rest.substr(0, n));
        rest.remove_prefix(n);
        FUZZ_CHECK(raw.available().size() <= body.size(), "more payload than bytes received");
    }

    // Our client frame, unmasked as a server would send it.
    std::string frame;
    wsClientFrame(body, frame);
    const std::size_t header = body.size() < 126 ? 2 : body.size() <= 0xffff ? 4 : 10;
    std::string server = frame.substr(0, header);
    server[1] = static_cast<char>(server[1] & 0x7f);
    std::string payload = frame.substr(header + 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ frame[header + (i & 3)]);
    server += payload;
    WsFrameReader reader;
    std::string got;
    for (std::string_view rest = server; !rest.empty();) {
        const std::size_t n = std::min(piece, rest.size());
        FUZZ_CHECK(reader.feed(rest.substr(0, n)) == WsFrameReader::Status::Ok, "a well-formed frame was refused");
        rest.remove_prefix(n);
        got.append(reader.available());
        reader.take(reader.available().size());
    }
    FUZZ_CHECK(got == body, "the payload did not come back whole");
    return 0;
}
