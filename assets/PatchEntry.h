#pragma once

#include <array>
#include <cstdint>

namespace vorn::assets {

// One file of a patch as the reader found it. On disk an entry is 44 bytes
// (hash, size, digest); `dataOffset` is where the reader computed its contents
// to start.
struct PatchEntry
{
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t dataOffset = 0;
};

} // namespace vorn::assets
