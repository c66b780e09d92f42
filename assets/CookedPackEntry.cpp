#include "assets/CookedPackEntry.h"

#include "assets/LittleEndian.h"

#include <algorithm>

namespace vorn::assets {

CookedPackEntry CookedPackEntry::decode(const std::uint8_t* record)
{
    CookedPackEntry entry;
    entry.hash = loadLe64(record);
    entry.offset = loadLe64(record + 8);
    entry.size = loadLe32(record + 16);
    entry.capacity = loadLe32(record + 20);
    std::copy(record + 24, record + 56, entry.sha256.begin());
    return entry;
}

void CookedPackEntry::encode(std::uint8_t* record) const
{
    storeLe64(record, hash);
    storeLe64(record + 8, offset);
    storeLe32(record + 16, size);
    storeLe32(record + 20, capacity);
    std::copy(sha256.begin(), sha256.end(), record + 24);
}

} // namespace vorn::assets
