// How a fuzz target reports a broken invariant: it aborts, which the fuzzer
// records as a crash together with the input.
#pragma once

#include <cstdlib>

inline void fuzz_check(bool condition)
{
    if (!condition)
        std::abort();
}
