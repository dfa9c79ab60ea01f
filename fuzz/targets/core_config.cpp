// The development core's reading of a configuration in either dialect: the
// text comes from the client, which has it from the service.
#include "config.hpp"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const corvane::core::ParseResult result = corvane::core::parseConfig(text);
    FUZZ_CHECK(result.config.has_value() == result.error.empty(), "a configuration and an error, or neither");
    return 0;
}
