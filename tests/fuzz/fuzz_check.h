#pragma once

#include <cstdio>
#include <cstdlib>

namespace tervalo::fuzz {

// Stops the fuzzer with a finding when a property of the reader does not hold; libFuzzer then
// keeps the input that broke it.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

}  // namespace tervalo::fuzz
