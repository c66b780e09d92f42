#include "assets/PatchApplier.h"

#include "assets/CookedPackEditor.h"
#include "assets/CookedPackHeader.h"
#include "assets/CookedPackReader.h"
#include "assets/PatchContents.h"
#include "assets/PatchReader.h"

#include <array>
#include <new>
#include <vector>

namespace vorn::assets {

namespace {

constexpr const char* kFileUnreadable = "a file of the patch cannot be read";
constexpr const char* kDigestMismatch = "a file of the patch does not match its digest";
constexpr const char* kNoMemory = "not enough memory for a file of the patch";

// The buffer holds one file at a time. It only grows, and drops its old
// bytes before growing, so memory peaks at the largest file and no smaller
// file pays for clearing fresh bytes.
bool makeRoom(std::vector<std::uint8_t>& buffer, std::uint64_t size, const char*& reason)
{
    // At least one byte, so the digest function always gets a real pointer.
    const std::uint64_t needed = size == 0 ? 1 : size;
    if (buffer.size() >= needed)
        return true;
    std::vector<std::uint8_t>().swap(buffer);
    try {
        buffer.resize(needed);
    } catch (const std::bad_alloc&) {
        reason = kNoMemory;
        return false;
    }
    return true;
}

// Reads one file's contents from the patch and checks them against the
// entry's digest, so that a damaged download never reaches the pack.
bool readVerified(CookedPackSource& patch, const PatchEntry& entry, const Sha256Function& sha256,
                  std::vector<std::uint8_t>& buffer, const char*& reason)
{
    if (!makeRoom(buffer, entry.size, reason))
        return false;
    if (entry.size != 0 && !patch.read(entry.dataOffset, buffer.data(), entry.size)) {
        reason = kFileUnreadable;
        return false;
    }
    std::array<std::uint8_t, 32> digest{};
    sha256(buffer.data(), entry.size, digest.data());
    if (digest != entry.sha256) {
        reason = kDigestMismatch;
        return false;
    }
    return true;
}

bool alreadyHeld(const CookedPackEditor& editor, const PatchEntry& entry)
{
    const CookedPackEntry* held = editor.findFile(entry.hash);
    return held != nullptr && held->size == entry.size && held->sha256 == entry.sha256;
}

bool writeEntries(CookedPackEditor& editor, CookedPackSource& patch, const PatchContents& contents,
                  const Sha256Function& sha256, PatchApplyStats& stats, const char*& reason,
                  const PatchProgress& progress)
{
    const std::uint64_t count = contents.entries.size();
    std::vector<std::uint8_t> buffer;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (progress)
            progress(i, count);
        const PatchEntry& entry = contents.entries[i];
        if (alreadyHeld(editor, entry)) {
            ++stats.unchanged;
            continue;
        }
        if (!readVerified(patch, entry, sha256, buffer, reason))
            return false;
        int mode = CookedPackEditor::kUnchanged;
        if (!editor.writeFile(entry.hash, buffer.data(), entry.size, entry.sha256, mode, reason))
            return false;
        if (mode == CookedPackEditor::kUnchanged)
            ++stats.unchanged;
        else
            ++stats.written;
    }
    if (progress)
        progress(count, count);
    return true;
}

} // namespace

bool applyPatch(CookedPackFile& pack, CookedPackSource& patch, const Sha256Function& sha256,
                PatchApplyStats& stats, const char*& reason, const PatchProgress& progress)
{
    stats = PatchApplyStats();
    reason = nullptr;
    PatchContents contents;
    if (!readPatch(patch, contents, reason))
        return false;
    stats.patchNumber = contents.number;
    CookedPackHeader header;
    if (!readPackHeader(pack, header, reason))
        return false;
    CookedPackEditor editor(pack, header);
    if (header.beingUpdated &&
        !verifyAfterInterruptedUpdate(pack, header, editor, sha256, stats.removed, reason))
        return false;
    if (!writeEntries(editor, patch, contents, sha256, stats, reason, progress))
        return false;
    editor.setVersionAndGeneration(contents.number, header.generation);
    CookedPackHeader committed;
    return editor.commit(committed, reason);
}

} // namespace vorn::assets
