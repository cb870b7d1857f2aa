#pragma once

#include <cstdint>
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

// Where a target cuts its input into pieces, drawn from the input's own bytes so that a finding
// replays the same way: a xorshift generator, nothing more.
struct FuzzRng {
    std::uint32_t state;
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};
