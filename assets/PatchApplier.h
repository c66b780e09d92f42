#pragma once

#include "assets/CookedPackFile.h"
#include "assets/CookedPackSource.h"
#include "assets/PatchApplyStats.h"
#include "assets/Sha256Function.h"

#include <cstdint>
#include <functional>

namespace vorn::assets {

// Told (files done, file count) before each file and once at the end.
using PatchProgress = std::function<void(std::uint64_t done, std::uint64_t count)>;

// Writes every file of the patch into the pack (skipping files it already
// holds with the same size and digest), stamps the patch number as the pack's
// version and commits. The patch is validated whole before the pack is
// touched, and each file's digest is verified before it is written. A pack
// left marked as being updated by an interrupted run is recovered first. On
// false `reason` is a static English text; a failure after the first write
// leaves the pack marked, for the next run to recover.
bool applyPatch(CookedPackFile& pack, CookedPackSource& patch, const Sha256Function& sha256,
                PatchApplyStats& stats, const char*& reason, const PatchProgress& progress = {});

} // namespace vorn::assets
