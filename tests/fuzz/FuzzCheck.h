#pragma once

#include <cstdio>
#include <cstdlib>

// A broken expectation inside a fuzz target. libFuzzer takes the abort for a crash and keeps the
// input that caused it; the replay runner stops on it too.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
