#pragma once

#include <cstdio>
#include <cstdlib>

namespace vorn::assets::fuzz {

// A broken invariant is a finding: say which and stop, so that the fuzzer
// keeps the input.
inline void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace vorn::assets::fuzz
