#pragma once

#include "assets/PatchEntry.h"

#include <cstdint>
#include <vector>

namespace vorn::assets {

// A validated patch: its number and its files, ascending by hash.
struct PatchContents
{
    std::uint32_t number = 0;
    std::vector<PatchEntry> entries;
};

} // namespace vorn::assets
