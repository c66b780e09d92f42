#pragma once

#include "assets/CookedPackEntry.h"
#include "assets/CookedPackHeader.h"
#include "assets/CookedPackSlot.h"
#include "assets/CookedPackSource.h"

#include <cstdint>
#include <vector>

namespace vorn::assets {

// Reads the header block, picks the slot in use and loads its index. On false
// `reason` is a static English text and `header` is the empty header.
bool readPackHeader(CookedPackSource& source, CookedPackHeader& header, const char*& reason);

// Validates one slot against the file and loads its index. False with a null
// reason: the slot holds no whole index. False with a reason: the index could
// not be read or held, which says nothing about the slot and must not make the
// reader fall back to an older one.
bool loadPackIndex(CookedPackSource& source, const CookedPackSlot& slot, std::uint64_t fileSize,
                   std::vector<CookedPackEntry>& entries, const char*& reason);

// Whether a reason of `readPackHeader` says that the file holds no whole pack
// (too short, another format version, no loadable index). Any other reason is
// a passing failure to read or hold the index and says nothing of the file.
bool isPackDamage(const char* reason);

// The header's entry with that hash, or null.
const CookedPackEntry* findPackEntry(const CookedPackHeader& header, std::uint64_t hash);

} // namespace vorn::assets
