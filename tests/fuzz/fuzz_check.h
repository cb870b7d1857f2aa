#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target checks. Aborts so that libFuzzer records the input as a crash and
// the corpus replay fails.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
