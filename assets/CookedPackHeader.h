#pragma once

#include "assets/CookedPackEntry.h"
#include "assets/CookedPackLayout.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vorn::assets {

// The pack as the reader found it: the slot in use and its loaded index.
// Default-constructed, it is the empty header.
struct CookedPackHeader
{
    std::uint64_t sequence = 0;
    int slot = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t indexCapacity = 0;
    std::uint64_t dataEnd = kPackHeaderSize;
    std::uint64_t reusableIndexOffset = 0;
    std::uint64_t reusableIndexCapacity = 0;
    bool beingUpdated = false;
    std::uint32_t version = 0;
    std::array<std::uint8_t, 32> generation{};
    std::vector<CookedPackEntry> entries;
};

} // namespace vorn::assets
