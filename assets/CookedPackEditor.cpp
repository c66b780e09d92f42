#include "assets/CookedPackEditor.h"

#include "assets/CookedPackLayout.h"
#include "assets/CookedPackSlot.h"
#include "assets/Fnv1a64.h"
#include "assets/LittleEndian.h"

#include <algorithm>
#include <limits>
#include <new>

namespace vorn::assets {

namespace {

constexpr const char* kCannotMark = "cannot mark the pack as being updated";
constexpr const char* kCannotWriteFile = "cannot write a file into the pack";
constexpr const char* kCannotWriteIndex = "cannot write the pack's index";
constexpr const char* kCannotWriteSlot = "cannot write the pack's slot";
constexpr const char* kHashZero = "a file of the pack cannot have the hash 0";
constexpr const char* kNoMemory = "not enough memory for the pack's index";
constexpr const char* kCannotReadFile = "cannot read a file of the pack";
constexpr const char* kNoMemoryToCheck = "not enough memory to check a file of the pack";

struct Region
{
    std::uint64_t begin;
    std::uint64_t end;
    std::uint64_t hash; // 0 for the index block
};

bool overlaps(std::uint64_t offsetA, std::uint64_t lengthA, std::uint64_t offsetB,
              std::uint64_t lengthB)
{
    return lengthA != 0 && lengthB != 0 && offsetA < offsetB + lengthB &&
           offsetB < offsetA + lengthA;
}

// The entries whose region overlaps another entry's or the index block's.
// Sorted by start, a region overlaps an earlier one when it starts before the
// furthest end so far, and a later one when it ends after the next start.
std::unordered_set<std::uint64_t> sharedEntries(const std::vector<CookedPackEntry>& entries,
                                                std::uint64_t indexOffset,
                                                std::uint64_t indexCapacity)
{
    std::vector<Region> regions;
    regions.reserve(entries.size() + 1);
    for (const CookedPackEntry& entry : entries) {
        if (entry.capacity != 0)
            regions.push_back({entry.offset, entry.offset + entry.capacity, entry.hash});
    }
    if (indexCapacity != 0)
        regions.push_back({indexOffset, indexOffset + indexCapacity, 0});
    std::sort(regions.begin(), regions.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
    std::unordered_set<std::uint64_t> shared;
    std::uint64_t furthestEnd = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const bool afterEarlier = i > 0 && regions[i].begin < furthestEnd;
        const bool beforeLater = i + 1 < regions.size() && regions[i + 1].begin < regions[i].end;
        if ((afterEarlier || beforeLater) && regions[i].hash != 0)
            shared.insert(regions[i].hash);
        furthestEnd = std::max(furthestEnd, regions[i].end);
    }
    return shared;
}

std::vector<std::uint8_t> serialise(const std::vector<CookedPackEntry>& entries)
{
    std::vector<std::uint8_t> records(entries.size() * kPackEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].encode(records.data() + i * kPackEntrySize);
    return records;
}

} // namespace

CookedPackEditor::CookedPackEditor(CookedPackFile& file, const CookedPackHeader& header)
    : file_(file), dataEnd_(header.dataEnd), version_(header.version),
      generation_(header.generation), dirty_(header.beingUpdated)
{
    try {
        header_ = header;
        index_.reserve(header.entries.size());
        for (const CookedPackEntry& entry : header.entries)
            index_.emplace(entry.hash, entry);
        shared_ = sharedEntries(header.entries, header.indexOffset, header.indexCapacity);
    } catch (const std::bad_alloc&) {
        broken_ = kNoMemory;
    }
}

const CookedPackEntry* CookedPackEditor::findFile(std::uint64_t hash) const
{
    const auto found = index_.find(hash);
    return found == index_.end() ? nullptr : &found->second;
}

bool CookedPackEditor::markBeingUpdated(const char*& reason)
{
    std::uint8_t marker[kPackMarkerSize];
    storeLe64(marker, header_.sequence);
    storeLe64(marker + 8, fnv1a64(marker, 8));
    if (!file_.write(kPackMarkerOffset, marker, sizeof(marker)) || !file_.flush()) {
        reason = kCannotMark;
        return false;
    }
    marked_ = true;
    return true;
}

bool CookedPackEditor::writeFile(std::uint64_t hash, const void* data, std::uint32_t size,
                                 const std::array<std::uint8_t, 32>& sha256, int& mode,
                                 const char*& reason)
{
    mode = kUnchanged;
    reason = nullptr;
    if (broken_) {
        reason = broken_;
        return false;
    }
    // The reader refuses an index holding hash 0, so committing one would
    // leave the pack without a loadable slot.
    if (hash == 0) {
        reason = kHashZero;
        return false;
    }
    const auto existing = index_.find(hash);
    const bool found = existing != index_.end();
    if (found && existing->second.size == size && existing->second.sha256 == sha256)
        return true;
    if (!marked_ && !markBeingUpdated(reason))
        return false;

    // A region that other bytes share is never rewritten: the new contents go
    // to the end instead.
    const bool inPlace = found && existing->second.capacity >= size && shared_.count(hash) == 0;
    CookedPackEntry entry;
    entry.hash = hash;
    entry.offset = inPlace ? existing->second.offset : dataEnd_;
    entry.size = size;
    entry.capacity = inPlace ? existing->second.capacity : size;
    entry.sha256 = sha256;
    mode = inPlace ? kInPlace : kAppended;
    if (size != 0 && !file_.write(entry.offset, data, size)) {
        if (inPlace) {
            index_.erase(existing);
            dirty_ = true;
        }
        reason = kCannotWriteFile;
        return false;
    }
    try {
        index_[hash] = entry;
    } catch (const std::bad_alloc&) {
        // Only a new hash allocates, so this is an append: its bytes lie
        // beyond the data end and belong to no entry.
        reason = kNoMemory;
        return false;
    }
    if (!inPlace)
        dataEnd_ += size;
    dirty_ = true;
    return true;
}

bool CookedPackEditor::removeFile(std::uint64_t hash)
{
    if (index_.erase(hash) == 0)
        return false;
    dirty_ = true;
    return true;
}

void CookedPackEditor::setVersionAndGeneration(std::uint32_t version,
                                               const std::array<std::uint8_t, 32>& generation)
{
    if (version == version_ && generation == generation_)
        return;
    version_ = version;
    generation_ = generation;
    dirty_ = true;
}

CookedPackEditor::IndexPlace
CookedPackEditor::placeIndex(const std::vector<CookedPackEntry>& entries) const
{
    const std::uint64_t length = entries.size() * kPackEntrySize;
    const std::uint64_t offset = header_.reusableIndexOffset;
    const std::uint64_t capacity = header_.reusableIndexCapacity;
    // The reusable region may only take the index when overwriting it damages
    // nothing that the slot in use or the new index still needs. Entries that
    // this commit removes or moves still belong to the slot in use until the
    // new slot is written.
    bool reusable = offset >= kPackHeaderSize && capacity >= length &&
                    !overlaps(offset, capacity, header_.indexOffset, header_.indexCapacity);
    for (const auto* list : {&header_.entries, &entries}) {
        for (std::size_t i = 0; reusable && i < list->size(); ++i)
            reusable = !overlaps(offset, capacity, (*list)[i].offset, (*list)[i].capacity);
    }
    if (reusable)
        return {offset, capacity, dataEnd_};
    const std::uint64_t appended = length + length / 8;
    return {dataEnd_, appended, dataEnd_ + appended};
}

// The commit rule: the new index goes only where the slot in use points to
// nothing (placeIndex), as appended files did, and the file is cut to the new
// data end; flush; then the other slot, with the sequence plus one and its
// check value; flush. A slot torn on the way fails its check and the reader
// takes the other. Files rewritten in place rely on writeFile's mark instead.
bool CookedPackEditor::writeIndexAndSlot(const std::vector<std::uint8_t>& records,
                                         const CookedPackHeader& next, const char*& reason)
{
    reason = kCannotWriteIndex;
    if (!records.empty() && !file_.write(next.indexOffset, records.data(), records.size()))
        return false;
    std::uint64_t fileSize = 0;
    if (!file_.size(fileSize))
        return false;
    if (fileSize != next.dataEnd && !file_.resize(next.dataEnd))
        return false;
    if (!file_.flush())
        return false;

    reason = kCannotWriteSlot;
    CookedPackSlot slot;
    slot.sequence = next.sequence;
    slot.indexOffset = next.indexOffset;
    slot.indexCapacity = next.indexCapacity;
    slot.dataEnd = next.dataEnd;
    slot.entryCount = std::uint32_t(next.entries.size());
    slot.indexHash = fnv1a64(records.data(), records.size());
    slot.version = next.version;
    slot.generation = next.generation;
    slot.slotHash = slot.computeSlotHash();
    std::uint8_t bytes[kPackSlotSize];
    slot.encode(bytes);
    if (!file_.write(kPackSlotOffsets[next.slot], bytes, sizeof(bytes)) || !file_.flush())
        return false;
    reason = nullptr;
    return true;
}

bool CookedPackEditor::commit(CookedPackHeader& out, const char*& reason)
{
    reason = nullptr;
    if (broken_) {
        reason = broken_;
        return false;
    }
    try {
        if (!dirty_) {
            out = header_;
            return true;
        }
        // The reader refuses the last sequence, and one more would wrap to
        // the mark of an empty slot.
        if (header_.sequence >= std::numeric_limits<std::uint64_t>::max() - 1 ||
            index_.size() > std::numeric_limits<std::uint32_t>::max()) {
            reason = kCannotWriteSlot;
            return false;
        }
        // Everything that needs memory is prepared before the first write.
        CookedPackHeader next;
        next.entries.reserve(index_.size());
        for (const auto& item : index_)
            next.entries.push_back(item.second);
        std::sort(
            next.entries.begin(), next.entries.end(),
            [](const CookedPackEntry& a, const CookedPackEntry& b) { return a.hash < b.hash; });
        const std::vector<std::uint8_t> records = serialise(next.entries);
        const IndexPlace place = placeIndex(next.entries);
        next.sequence = header_.sequence + 1;
        next.slot = 1 - header_.slot;
        next.indexOffset = place.offset;
        next.indexCapacity = place.capacity;
        next.dataEnd = place.dataEnd;
        next.reusableIndexOffset = header_.indexOffset;
        next.reusableIndexCapacity = header_.indexCapacity;
        next.version = version_;
        next.generation = generation_;
        auto shared = sharedEntries(next.entries, next.indexOffset, next.indexCapacity);
        out = next;

        // A pack found being updated may carry a marker newer than the slot
        // in use; bringing it back to that slot makes it stale once the new
        // slot is written.
        if (header_.beingUpdated && !marked_ && !markBeingUpdated(reason))
            return false;
        dataEnd_ = place.dataEnd;
        if (!writeIndexAndSlot(records, next, reason))
            return false;
        header_ = std::move(next);
        shared_ = std::move(shared);
        dirty_ = false;
        marked_ = false;
        return true;
    } catch (const std::bad_alloc&) {
        reason = kNoMemory;
        return false;
    }
}

bool verifyAfterInterruptedUpdate(CookedPackSource& pack, const CookedPackHeader& header,
                                  CookedPackEditor& editor, const Sha256Function& sha256,
                                  std::uint64_t& removed, const char*& reason)
{
    removed = 0;
    reason = nullptr;
    if (!header.beingUpdated)
        return true;
    std::uint64_t fileSize = 0;
    if (!pack.size(fileSize)) {
        reason = kCannotReadFile;
        return false;
    }
    try {
        // Front to back through the pack.
        std::vector<const CookedPackEntry*> order;
        order.reserve(header.entries.size());
        for (const CookedPackEntry& entry : header.entries)
            order.push_back(&entry);
        std::stable_sort(order.begin(), order.end(),
                         [](const CookedPackEntry* a, const CookedPackEntry* b) {
                             return a->offset < b->offset;
                         });
        // Drops are applied only once every entry has been checked, so that a
        // failed pass leaves the editor as it was.
        std::vector<std::uint64_t> damaged;
        std::vector<std::uint8_t> contents;
        std::array<std::uint8_t, 32> digest{};
        for (const CookedPackEntry* entry : order) {
            if (entry->offset > fileSize || entry->size > fileSize - entry->offset) {
                damaged.push_back(entry->hash);
                continue;
            }
            contents.resize(entry->size);
            if (entry->size != 0 && !pack.read(entry->offset, contents.data(), entry->size)) {
                reason = kCannotReadFile;
                return false;
            }
            // The digest function always gets a real pointer, even for no bytes.
            static const std::uint8_t none = 0;
            sha256(entry->size != 0 ? contents.data() : &none, entry->size, digest.data());
            if (digest != entry->sha256)
                damaged.push_back(entry->hash);
        }
        for (std::uint64_t hash : damaged)
            removed += editor.removeFile(hash) ? 1 : 0;
        return true;
    } catch (const std::bad_alloc&) {
        reason = kNoMemoryToCheck;
        return false;
    }
}

} // namespace vorn::assets
