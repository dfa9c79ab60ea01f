// The gate in front of every parse of outside JSON. Its refusal, the
// discarded-value form and the throwing form must agree, and a text it lets
// through must survive what later code does with the value (copying,
// comparing, writing it out again) without running out of stack.
#include "bounded_json.h"
#include "fuzz_check.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool refused = bounded_json::refusal(text).has_value();
    const Json lenient = bounded_json::parse<Json>(text);
    if (refused)
        FUZZ_CHECK(lenient.is_discarded(), "a refused text gave a value");

    try {
        const Json strict = bounded_json::parseOrThrow<Json>(text);
        FUZZ_CHECK(!refused, "parseOrThrow accepted a refused text");
        FUZZ_CHECK(!lenient.is_discarded(), "parse discarded a text that parseOrThrow read");
        FUZZ_CHECK(strict == lenient, "the two forms read different values");

        const Json copy = strict;
        const std::string written = copy.dump();
        FUZZ_CHECK(!bounded_json::refusal(written), "the written-out value is refused");
        FUZZ_CHECK(bounded_json::parseOrThrow<Json>(written) == strict, "the written-out value reads back differently");
    } catch (const bounded_json::Refused&) {
        FUZZ_CHECK(refused, "Refused thrown for a text refusal() lets through");
    } catch (const Json::exception&) {
        // Malformed JSON, or a number out of range.
        FUZZ_CHECK(!refused, "a refused text reached the parser");
        FUZZ_CHECK(lenient.is_discarded(), "parse gave a value for a text parseOrThrow rejects");
    }
    return 0;
}
