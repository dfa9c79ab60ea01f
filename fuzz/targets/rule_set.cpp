// The development core's reading of a rule-set file. The files are written
// into the working directory from the client's assets, but a configuration
// may name any path, so their contents are outside input too.
#include "fuzz_check.h"
#include "rules.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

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
    corvane::core::loadRuleSetFile(path, "binary", set);
    return 0;
}
