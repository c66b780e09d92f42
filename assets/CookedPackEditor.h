#pragma once

#include "assets/CookedPackEntry.h"
#include "assets/CookedPackFile.h"
#include "assets/CookedPackHeader.h"
#include "assets/CookedPackSource.h"
#include "assets/Sha256Function.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn::assets {

// Edits a pack in place and commits the result through the other slot, so
// that the pack stays readable wherever the process is stopped.
class CookedPackEditor
{
public:
    // `writeFile` modes.
    static constexpr int kUnchanged = 0;
    static constexpr int kInPlace = 1;
    static constexpr int kAppended = 2;

    // `file` is not owned and must be open for writing.
    CookedPackEditor(CookedPackFile& file, const CookedPackHeader& header);

    const CookedPackEntry* findFile(std::uint64_t hash) const;
    bool writeFile(std::uint64_t hash, const void* data, std::uint32_t size,
                   const std::array<std::uint8_t, 32>& sha256, int& mode, const char*& reason);
    bool removeFile(std::uint64_t hash);
    void setVersionAndGeneration(std::uint32_t version,
                                 const std::array<std::uint8_t, 32>& generation);
    // Writes the index and the other slot; on success `out` is the new header.
    // False with a reason leaves the slot in use untouched: the pack reads as
    // before (or as committed, when only the last flush failed), bytes past
    // its data end belong to no entry, the being-updated mark stays where one
    // was set, and the editor keeps its changes for a later commit.
    bool commit(CookedPackHeader& out, const char*& reason);

    const CookedPackHeader& header() const { return header_; }
    bool isDirty() const { return dirty_; }

private:
    struct IndexPlace
    {
        std::uint64_t offset = 0;
        std::uint64_t capacity = 0;
        std::uint64_t dataEnd = 0;
    };

    bool markBeingUpdated(const char*& reason);
    IndexPlace placeIndex(const std::vector<CookedPackEntry>& entries) const;
    bool writeIndexAndSlot(const std::vector<std::uint8_t>& records, const CookedPackHeader& next,
                           const char*& reason);

    CookedPackFile& file_;
    CookedPackHeader header_;
    std::unordered_map<std::uint64_t, CookedPackEntry> index_;
    // Entries whose region overlaps another entry or the index block in use:
    // rewriting one in place would damage bytes that something else needs.
    std::unordered_set<std::uint64_t> shared_;
    std::uint64_t dataEnd_ = 0;
    std::uint32_t version_ = 0;
    std::array<std::uint8_t, 32> generation_{};
    bool dirty_ = false;
    bool marked_ = false;
    // Set when the index could not be held in memory; every operation fails.
    const char* broken_ = nullptr;
};

// After an interrupted update (the header says `beingUpdated`), drops from
// the editor's index every entry whose stored bytes no longer match their
// digest; an entry lying past the end of the file is dropped too. Any other
// read failure returns false with a reason, so that a passing I/O error never
// makes the caller commit the loss of intact files. Nothing reaches the disk
// until the editor commits.
bool verifyAfterInterruptedUpdate(CookedPackSource& pack, const CookedPackHeader& header,
                                  CookedPackEditor& editor, const Sha256Function& sha256,
                                  std::uint64_t& removed, const char*& reason);

} // namespace vorn::assets
