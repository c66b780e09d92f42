#include "assets/PatchReader.h"

#include "assets/LittleEndian.h"

#include <cstring>
#include <new>

namespace vorn::assets {

namespace {

constexpr std::uint32_t kPatchFormatVersion = 1;
constexpr std::uint64_t kPatchHeaderSize = 12;
constexpr std::uint64_t kPatchEntrySize = 44;

bool fail(PatchContents& contents, const char*& reason, const char* text)
{
    contents.entries.clear();
    reason = text;
    return false;
}

PatchEntry decodeEntry(const std::uint8_t* record)
{
    PatchEntry entry;
    entry.hash = loadLe64(record);
    entry.size = loadLe32(record + 8);
    std::memcpy(entry.sha256.data(), record + 12, entry.sha256.size());
    return entry;
}

// Assigns each entry its contents offset; the contents follow the table back
// to back and must end exactly at the end of the file.
bool decodeEntries(const std::uint8_t* table, std::uint32_t count, std::uint64_t fileSize,
                   PatchContents& contents, const char*& reason)
{
    contents.entries.reserve(count);
    std::uint64_t dataOffset = kPatchHeaderSize + std::uint64_t(count) * kPatchEntrySize;
    std::uint64_t previousHash = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        PatchEntry entry = decodeEntry(table + std::uint64_t(i) * kPatchEntrySize);
        if (entry.hash <= previousHash)
            return fail(contents, reason, "the patch's entries are not sorted by hash");
        if (entry.size > fileSize - dataOffset)
            return fail(contents, reason, "a file of the patch runs past its end");
        entry.dataOffset = dataOffset;
        dataOffset += entry.size;
        previousHash = entry.hash;
        contents.entries.push_back(entry);
    }
    if (dataOffset != fileSize)
        return fail(contents, reason, "the patch is longer than its files");
    return true;
}

bool readPatchUnguarded(CookedPackSource& patch, PatchContents& contents, const char*& reason)
{
    std::uint64_t fileSize = 0;
    std::uint8_t head[kPatchHeaderSize];
    if (!patch.size(fileSize) || fileSize < kPatchHeaderSize ||
        !patch.read(0, head, kPatchHeaderSize))
        return fail(contents, reason, "the file is shorter than a patch's header");
    contents.number = loadLe32(head + 4);
    if (loadLe32(head) != kPatchFormatVersion)
        return fail(contents, reason, "the patch is of another version");
    const std::uint32_t count = loadLe32(head + 8);
    const std::uint64_t tableSize = std::uint64_t(count) * kPatchEntrySize;
    // Checked before anything is allocated, so a forged count costs nothing.
    if (tableSize > fileSize - kPatchHeaderSize)
        return fail(contents, reason, "the patch's entries run past its end");
    std::vector<std::uint8_t> table(tableSize);
    if (tableSize != 0 && !patch.read(kPatchHeaderSize, table.data(), tableSize))
        return fail(contents, reason, "the patch's entries cannot be read");
    return decodeEntries(table.data(), count, fileSize, contents, reason);
}

} // namespace

bool readPatch(CookedPackSource& patch, PatchContents& contents, const char*& reason)
{
    contents.number = 0;
    contents.entries.clear();
    reason = nullptr;
    try {
        return readPatchUnguarded(patch, contents, reason);
    } catch (const std::bad_alloc&) {
        // The table and the entries are bounded by the file's size, which
        // may still exceed what this process can hold.
        return fail(contents, reason, "not enough memory for the patch's entries");
    }
}

} // namespace vorn::assets
