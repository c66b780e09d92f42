#include "tools/gamegen/EmptyPack.h"

#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackLayout.h"
#include "assets/CookedPackSlot.h"
#include "assets/Fnv1a64.h"
#include "assets/LittleEndian.h"

#include <vector>

namespace vorn::gamegen {

bool writeEmptyPack(const std::filesystem::path& path, std::string& error)
{
    std::vector<std::uint8_t> block(assets::kPackHeaderSize, 0);
    assets::storeLe32(block.data(), assets::kPackFormatVersion);
    assets::CookedPackSlot slot;
    slot.sequence = 1;
    slot.indexOffset = assets::kPackHeaderSize;
    slot.indexCapacity = 0;
    slot.dataEnd = assets::kPackHeaderSize;
    slot.entryCount = 0;
    slot.indexHash = assets::fnv1a64(nullptr, 0);
    slot.slotHash = slot.computeSlotHash();
    slot.encode(block.data() + assets::kPackSlotOffsets[0]);

    assets::CookedPackDiskFile file;
    if (!file.open(path.c_str(), 2)) {
        error = "cannot create " + path.string() + " (system error " +
                std::to_string(file.lastOpenError()) + ")";
        return false;
    }
    // Resizing drops whatever a file of that name held beyond the header.
    if (!file.write(0, block.data(), block.size()) || !file.resize(block.size()) || !file.flush()) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

} // namespace vorn::gamegen
