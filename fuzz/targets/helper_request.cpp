// The privileged helper's side of its socket: one request line from a local
// program, decoded, and the one answer line that echoes its id. The helper
// runs as root, so nothing a caller writes may crash it.
#include "helper_request.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace corvane::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The server hands over what came before the first line feed.
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto end = line.find('\n'); end != std::string_view::npos)
        line = line.substr(0, end);

    const DecodedRequest decoded = decodeHelperRequest(line);
    FUZZ_CHECK(decoded.request.has_value() == decoded.error.empty(), "a request and an error, or neither");
    FUZZ_CHECK(decoded.id.is_null() || decoded.id.is_string() || decoded.id.is_number(), "an id of another type");

    const std::string answer = helperResponseLine(decoded.id, decoded.request.has_value(), decoded.error);
    FUZZ_CHECK(answer.find('\n') == answer.size() - 1, "the answer is not exactly one line");
    return 0;
}
