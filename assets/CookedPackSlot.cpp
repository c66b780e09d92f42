#include "assets/CookedPackSlot.h"

#include "assets/CookedPackLayout.h"
#include "assets/Fnv1a64.h"
#include "assets/LittleEndian.h"

#include <algorithm>
#include <limits>

namespace vorn::assets {

CookedPackSlot CookedPackSlot::decode(const std::uint8_t* bytes)
{
    CookedPackSlot slot;
    slot.sequence = loadLe64(bytes);
    slot.indexOffset = loadLe64(bytes + 8);
    slot.indexCapacity = loadLe64(bytes + 16);
    slot.dataEnd = loadLe64(bytes + 24);
    slot.entryCount = loadLe32(bytes + 32);
    slot.indexHash = loadLe64(bytes + 36);
    slot.version = loadLe32(bytes + 44);
    std::copy(bytes + 48, bytes + 80, slot.generation.begin());
    slot.slotHash = loadLe64(bytes + 80);
    return slot;
}

void CookedPackSlot::encode(std::uint8_t* bytes) const
{
    storeLe64(bytes, sequence);
    storeLe64(bytes + 8, indexOffset);
    storeLe64(bytes + 16, indexCapacity);
    storeLe64(bytes + 24, dataEnd);
    storeLe32(bytes + 32, entryCount);
    storeLe64(bytes + 36, indexHash);
    storeLe32(bytes + 44, version);
    std::copy(generation.begin(), generation.end(), bytes + 48);
    storeLe64(bytes + 80, slotHash);
}

std::uint64_t CookedPackSlot::computeSlotHash() const
{
    std::uint8_t bytes[kPackSlotSize];
    encode(bytes);
    return fnv1a64(bytes, kPackSlotHashedSize);
}

bool CookedPackSlot::isValid() const
{
    return sequence != 0 && sequence != std::numeric_limits<std::uint64_t>::max() &&
           computeSlotHash() == slotHash;
}

} // namespace vorn::assets
