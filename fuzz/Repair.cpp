#include "fuzz/Repair.h"

#include "assets/CookedPackEntry.h"
#include "assets/CookedPackLayout.h"
#include "assets/CookedPackSlot.h"
#include "assets/Fnv1a64.h"
#include "assets/LittleEndian.h"
#include "tests/assets/kit/TestSha256.h"

#include <algorithm>

namespace vorn::assets::fuzz {

namespace {

using testkit::sha256Of;

bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize)
{
    return offset <= fileSize && length <= fileSize - offset;
}

void repairIndex(std::vector<std::uint8_t>& pack, CookedPackSlot& slot)
{
    const std::uint64_t length = std::uint64_t(slot.entryCount) * kPackEntrySize;
    if (!inside(slot.indexOffset, length, pack.size()))
        return;
    std::uint8_t* records = pack.data() + slot.indexOffset;
    for (std::uint32_t i = 0; i < slot.entryCount; ++i) {
        std::uint8_t* record = records + std::uint64_t(i) * kPackEntrySize;
        CookedPackEntry entry = CookedPackEntry::decode(record);
        if (!inside(entry.offset, entry.size, pack.size()))
            continue;
        entry.sha256 = sha256Of(pack.data() + entry.offset, entry.size);
        entry.encode(record);
    }
    slot.indexHash = fnv1a64(records, length);
}

} // namespace

void repairPack(std::vector<std::uint8_t>& pack)
{
    if (pack.size() < kPackHeaderSize)
        return;
    for (const std::uint64_t position : kPackSlotOffsets) {
        CookedPackSlot slot = CookedPackSlot::decode(pack.data() + position);
        repairIndex(pack, slot);
        slot.slotHash = slot.computeSlotHash();
        slot.encode(pack.data() + position);
    }
    std::uint8_t* marker = pack.data() + kPackMarkerOffset;
    storeLe64(marker + 8, fnv1a64(marker, 8));
}

void repairPatch(std::vector<std::uint8_t>& patch)
{
    if (patch.size() < 12)
        return;
    const std::uint64_t count = loadLe32(patch.data() + 8);
    const std::uint64_t tableEnd = 12 + count * 44;
    if (tableEnd > patch.size())
        return;
    std::uint64_t dataOffset = tableEnd;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t* entry = patch.data() + 12 + i * 44;
        const std::uint32_t size = loadLe32(entry + 8);
        if (!inside(dataOffset, size, patch.size()))
            return;
        const auto digest = sha256Of(patch.data() + dataOffset, size);
        std::copy(digest.begin(), digest.end(), entry + 12);
        dataOffset += size;
    }
}

} // namespace vorn::assets::fuzz
