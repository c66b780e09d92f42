#pragma once

#include "assets/CookedPackSource.h"
#include "assets/PatchContents.h"

namespace vorn::assets {

// Validates the whole layout of a `.vpatch` file: header, entry table sorted
// by hash, and contents that end exactly at the end of the file. Contents are
// not read. On false `reason` is a static English text and `contents` holds no
// entries (its number is kept once the header was read).
bool readPatch(CookedPackSource& patch, PatchContents& contents, const char*& reason);

} // namespace vorn::assets
