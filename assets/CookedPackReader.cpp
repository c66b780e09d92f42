#include "assets/CookedPackReader.h"

#include "assets/CookedPackLayout.h"
#include "assets/Fnv1a64.h"
#include "assets/LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn::assets {

namespace {

constexpr const char* kShortFile = "the file is shorter than a pack's header";
constexpr const char* kOtherVersion = "the pack is of another version";
constexpr const char* kNoWholeIndex = "no slot of the pack holds a whole index";
constexpr const char* kIndexUnreadable = "cannot read the pack's index";
constexpr const char* kIndexTooLarge = "not enough memory for the pack's index";

// Whether [offset, offset + length) lies inside [kPackHeaderSize, dataEnd).
bool regionFits(std::uint64_t offset, std::uint64_t length, std::uint64_t dataEnd)
{
    return offset >= kPackHeaderSize && offset <= dataEnd && length <= dataEnd - offset;
}

bool slotFitsFile(const CookedPackSlot& slot, std::uint64_t fileSize)
{
    return slot.dataEnd >= kPackHeaderSize && slot.dataEnd <= fileSize &&
           std::uint64_t(slot.entryCount) * kPackEntrySize <= slot.indexCapacity &&
           regionFits(slot.indexOffset, slot.indexCapacity, slot.dataEnd);
}

bool decodeIndex(const std::vector<std::uint8_t>& bytes, const CookedPackSlot& slot,
                 std::vector<CookedPackEntry>& entries)
{
    std::uint64_t previous = 0;
    for (std::uint32_t i = 0; i < slot.entryCount; ++i) {
        const CookedPackEntry entry = CookedPackEntry::decode(bytes.data() + i * kPackEntrySize);
        if (entry.hash <= previous || entry.size > entry.capacity ||
            !regionFits(entry.offset, entry.capacity, slot.dataEnd))
            return false;
        previous = entry.hash;
        entries.push_back(entry);
    }
    return true;
}

// The order in which the valid slots are tried: the higher sequence first,
// slot 0 first when both are equal.
int trialCount(const CookedPackSlot (&slots)[2], int (&order)[2])
{
    const bool valid0 = slots[0].isValid();
    const bool valid1 = slots[1].isValid();
    int count = 0;
    if (valid1 && (!valid0 || slots[1].sequence > slots[0].sequence)) {
        order[count++] = 1;
        if (valid0)
            order[count++] = 0;
    } else {
        if (valid0)
            order[count++] = 0;
        if (valid1)
            order[count++] = 1;
    }
    return count;
}

void takeReusableRegion(const CookedPackSlot& other, CookedPackHeader& header)
{
    if (other.isValid() && other.sequence < header.sequence &&
        regionFits(other.indexOffset, other.indexCapacity, header.dataEnd)) {
        header.reusableIndexOffset = other.indexOffset;
        header.reusableIndexCapacity = other.indexCapacity;
    }
}

bool markerHolds(const std::uint8_t* marker, std::uint64_t& sequence)
{
    sequence = loadLe64(marker);
    return fnv1a64(marker, 8) == loadLe64(marker + 8);
}

} // namespace

bool loadPackIndex(CookedPackSource& source, const CookedPackSlot& slot, std::uint64_t fileSize,
                   std::vector<CookedPackEntry>& entries, const char*& reason)
{
    entries.clear();
    reason = nullptr;
    if (!slotFitsFile(slot, fileSize))
        return false;
    const std::uint64_t length = std::uint64_t(slot.entryCount) * kPackEntrySize;
    try {
        std::vector<std::uint8_t> bytes(length);
        // The index lies inside the file, so a failed read is an I/O error,
        // not a sign of a damaged slot.
        if (length != 0 && !source.read(slot.indexOffset, bytes.data(), length)) {
            reason = kIndexUnreadable;
            return false;
        }
        if (fnv1a64(bytes.data(), length) != slot.indexHash)
            return false;
        entries.reserve(slot.entryCount);
        if (decodeIndex(bytes, slot, entries))
            return true;
    } catch (const std::bad_alloc&) {
        reason = kIndexTooLarge;
    }
    entries.clear();
    return false;
}

bool readPackHeader(CookedPackSource& source, CookedPackHeader& header, const char*& reason)
{
    header = CookedPackHeader();
    reason = nullptr;
    std::uint64_t fileSize = 0;
    std::uint8_t block[kPackHeaderSize];
    if (!source.size(fileSize) || fileSize < kPackHeaderSize ||
        !source.read(0, block, kPackHeaderSize)) {
        reason = kShortFile;
        return false;
    }
    if (loadLe32(block) != kPackFormatVersion) {
        reason = kOtherVersion;
        return false;
    }
    const CookedPackSlot slots[2] = {CookedPackSlot::decode(block + kPackSlotOffsets[0]),
                                     CookedPackSlot::decode(block + kPackSlotOffsets[1])};
    int order[2] = {};
    const int count = trialCount(slots, order);
    int inUse = -1;
    bool newerFailed = false;
    for (int i = 0; i < count && inUse < 0; ++i) {
        const char* failure = nullptr;
        if (loadPackIndex(source, slots[order[i]], fileSize, header.entries, failure)) {
            inUse = order[i];
        } else if (failure) {
            header = CookedPackHeader();
            reason = failure;
            return false;
        } else {
            newerFailed = newerFailed || i == 0;
        }
    }
    if (inUse < 0) {
        reason = kNoWholeIndex;
        return false;
    }
    const CookedPackSlot& slot = slots[inUse];
    header.sequence = slot.sequence;
    header.slot = inUse;
    header.indexOffset = slot.indexOffset;
    header.indexCapacity = slot.indexCapacity;
    header.dataEnd = slot.dataEnd;
    header.version = slot.version;
    header.generation = slot.generation;
    takeReusableRegion(slots[1 - inUse], header);

    // Contents that the slot in use refers to may have been rewritten in place
    // in a newer cycle: when the marker says so, or when a newer slot exists
    // but could not be loaded, the pack has to be recovered.
    std::uint64_t markerSequence = 0;
    const bool markerValid = markerHolds(block + kPackMarkerOffset, markerSequence);
    const bool fellBack = newerFailed && slots[1 - inUse].sequence > slot.sequence;
    header.beingUpdated = (markerValid && markerSequence >= slot.sequence) || fellBack;
    return true;
}

bool isPackDamage(const char* reason)
{
    if (reason == nullptr)
        return false;
    for (const char* damage : {kShortFile, kOtherVersion, kNoWholeIndex}) {
        if (std::strcmp(reason, damage) == 0)
            return true;
    }
    return false;
}

const CookedPackEntry* findPackEntry(const CookedPackHeader& header, std::uint64_t hash)
{
    const auto found = std::lower_bound(
        header.entries.begin(), header.entries.end(), hash,
        [](const CookedPackEntry& entry, std::uint64_t value) { return entry.hash < value; });
    if (found == header.entries.end() || found->hash != hash)
        return nullptr;
    return &*found;
}

} // namespace vorn::assets
