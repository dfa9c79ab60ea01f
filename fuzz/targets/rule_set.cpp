// The development core's reading of a rule-set file. The files are written
// into the working directory from the client's assets, but a configuration
// may name any path, so their contents are outside input too, and so is the
// format the configuration declares for them.
//
// Input: the declared format, a NUL byte, then the file. An input without a
// NUL byte near its start is a file whose format the configuration leaves
// out, so every seed (the bundled JSON rule sets among them) reaches the
// readers as it is; the fuzzer finds the declared names by itself.
#include "fuzz_check.h"
#include "rules.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Longer than any format name; a NUL further on belongs to the file.
constexpr std::size_t kMaxDeclaredFormat = 16;

// The reader takes a path: one in-memory file, rewritten for every input,
// keeps the disk out of the loop.
int memoryFile()
{
    static const int fd = memfd_create("rule-set", 0);
    FUZZ_CHECK(fd >= 0, "memfd_create failed");
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string declaredFormat;
    const auto* nul =
        size == 0 ? nullptr
                  : static_cast<const std::uint8_t*>(std::memchr(data, 0, std::min(size, kMaxDeclaredFormat + 1)));
    if (nul) {
        declaredFormat.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(nul - data));
        size -= static_cast<std::size_t>(nul - data) + 1;
        data = nul + 1;
    }

    const int fd = memoryFile();
    FUZZ_CHECK(ftruncate(fd, 0) == 0, "ftruncate failed");
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        FUZZ_CHECK(n > 0, "pwrite failed");
        written += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    corvane::core::RuleSetData set;
    corvane::core::loadRuleSetFile(path, declaredFormat, set);
    return 0;
}
