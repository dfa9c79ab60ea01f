// What the fuzz targets share: a failed expectation is reported like a crash,
// so libFuzzer keeps the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, (what));                      \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
