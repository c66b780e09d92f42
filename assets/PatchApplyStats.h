#pragma once

#include <cstdint>

namespace vorn::assets {

// What one patch apply did.
struct PatchApplyStats
{
    std::uint32_t patchNumber = 0;
    // Files written in place or appended.
    std::uint64_t written = 0;
    // Files the pack already held with the same size and digest.
    std::uint64_t unchanged = 0;
    // Entries dropped by the recovery pass before the patch was applied.
    std::uint64_t removed = 0;
};

} // namespace vorn::assets
