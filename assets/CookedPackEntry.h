#pragma once

#include <array>
#include <cstdint>

namespace vorn::assets {

// One index record: the same 56 bytes on disk (little-endian) and in memory.
struct CookedPackEntry
{
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::array<std::uint8_t, 32> sha256{};

    static CookedPackEntry decode(const std::uint8_t* record);
    void encode(std::uint8_t* record) const;
};

static_assert(sizeof(CookedPackEntry) == 56, "an index record is 56 bytes");

} // namespace vorn::assets
