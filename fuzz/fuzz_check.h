// The fuzzers' check: a condition that does not hold names itself and
// stops the run where libFuzzer sees it, in every build type (an assert
// would be gone under NDEBUG).
#pragma once

#include <cstdio>

#define CHECK(condition)                                                                       \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            __builtin_trap();                                                                  \
        }                                                                                      \
    } while (false)
