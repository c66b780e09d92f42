#pragma once

#include <cstdint>

namespace vorn::gamegen {

// A small pseudo-random generator whose sequence is the same with every
// compiler and standard library, so that one seed gives one game everywhere
// (the distributions of <random> are not portable).
class SplitMix64
{
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t value = (state_ += 0x9e3779b97f4a7c15ULL);
        value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
        value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
        return value ^ (value >> 31);
    }

    // A value from 0 to bound - 1; 0 when bound is 0. The slight bias of the
    // remainder does not matter for generated content.
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

    // A value from low to high, both included; low when high is below it.
    std::uint64_t between(std::uint64_t low, std::uint64_t high)
    {
        return high <= low ? low : low + below(high - low + 1);
    }

private:
    std::uint64_t state_;
};

} // namespace vorn::gamegen
