#pragma once

#include "assets/CookedPackHeader.h"
#include "assets/CookedPackSource.h"
#include "tests/assets/kit/MemoryPackFile.h"

#include <cstdint>
#include <map>

namespace vorn::assets::testkit {

// What a reader of a pack finds: the header and every entry's contents, read
// back through the library's reader.
struct PackSnapshot
{
    bool readable = false;
    const char* reason = nullptr;
    CookedPackHeader header;
    std::map<std::uint64_t, Bytes> files;
    // Every entry's stored bytes could be read and hash to its digest.
    bool digestsMatch = true;
};

PackSnapshot snapshotPack(CookedPackSource& pack);
PackSnapshot snapshotPack(const Bytes& image);

} // namespace vorn::assets::testkit
