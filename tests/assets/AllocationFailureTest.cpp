// Every place where the pack and patch code needs memory in proportion to
// what a file claims fails with a reason, and leaves the pack as it was,
// when that memory is not there.
#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "assets/PatchApplier.h"
#include "tests/assets/AllocationLimit.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

constexpr std::size_t kMemory = 1 << 20;
constexpr std::uint32_t kLargestFile = 0xFFFFFFFFu;

constexpr std::uint64_t kHugeSize = std::uint64_t(1) << 48;

// A file that claims to be far larger than memory: it holds only its first
// bytes, and reads beyond them fail. Writes are counted, never kept.
class HugeFile : public CookedPackFile
{
public:
    explicit HugeFile(Bytes head, std::uint64_t size = kHugeSize)
        : head_(std::move(head)), size_(size)
    {}

    bool read(std::uint64_t offset, void* buffer, std::uint64_t length) override
    {
        if (offset > head_.size() || length > head_.size() - offset)
            return false;
        std::memcpy(buffer, head_.data() + offset, length);
        return true;
    }
    bool size(std::uint64_t& out) override
    {
        out = size_;
        return true;
    }
    bool write(std::uint64_t, const void*, std::uint64_t) override
    {
        ++writes_;
        return true;
    }
    bool flush() override { return true; }
    bool resize(std::uint64_t) override
    {
        ++writes_;
        return true;
    }

    int writes() const { return writes_; }

private:
    Bytes head_;
    std::uint64_t size_;
    int writes_ = 0;
};

// A pack whose index claims 0xFFFFFFFF entries: 240 GB to hold.
Bytes hugeIndexPack()
{
    PackBuilder builder;
    PackSlotSpec& slot = builder.commit(0, 1, {});
    slot.entryCount = 0xFFFFFFFFu;
    slot.indexCapacity = std::uint64_t(slot.entryCount) * 56;
    slot.dataEnd = slot.indexOffset + slot.indexCapacity;
    return builder.build();
}

// A pack being updated whose one file is as large as a file can be, so that
// checking it needs 4 GiB at once.
Bytes largestFilePack()
{
    PackBuilder builder;
    PackRecord record;
    record.hash = 5;
    record.offset = 4096 + 56;
    record.size = record.capacity = kLargestFile;
    PackSlotSpec& slot = builder.commit(0, 1, {record});
    slot.dataEnd = record.offset + record.capacity;
    builder.marker(1);
    return builder.build();
}

// The head of a patch whose one file is as large as a file can be.
Bytes largestFilePatchHead()
{
    Bytes head(12 + 44, 0);
    putLe(head, 0, 1, 4);
    putLe(head, 4, 7, 4);
    putLe(head, 8, 1, 4);
    putLe(head, 12, 9, 8);
    putLe(head, 20, kLargestFile, 4);
    return head;
}

// A pack of many empty files: its index is larger than the memory allowed.
Bytes manyFilesPack()
{
    std::vector<TestFile> files;
    for (std::uint64_t hash = 1; hash <= 2 * kMemory / 56; ++hash)
        files.push_back({hash, {}});
    return simplePack(files);
}

CookedPackHeader headerOf(CookedPackSource& pack)
{
    CookedPackHeader header;
    const char* reason = nullptr;
    EXPECT_TRUE(readPackHeader(pack, header, reason)) << reason;
    return header;
}

struct Outcome
{
    bool ok = true;
    std::string reason;
    bool packUntouched = false;
};

Outcome outcome(bool ok, const char* reason, bool packUntouched)
{
    return {ok, reason ? reason : "", packUntouched};
}

Outcome readHugeIndex()
{
    HugeFile pack(hugeIndexPack());
    CookedPackHeader header;
    const char* reason = nullptr;
    AllocationLimit limit(kMemory);
    const bool ok = readPackHeader(pack, header, reason);
    return outcome(ok, reason, pack.writes() == 0);
}

Outcome applyOntoHugeIndex()
{
    HugeFile pack(hugeIndexPack());
    Bytes noFiles(12, 0);
    putLe(noFiles, 0, 1, 4);
    putLe(noFiles, 4, 7, 4);
    MemoryPackFile patch(noFiles);
    PatchApplyStats stats;
    const char* reason = nullptr;
    AllocationLimit limit(kMemory);
    const bool ok = applyPatch(pack, patch, testSha256(), stats, reason);
    return outcome(ok, reason, pack.writes() == 0);
}

Outcome recoverLargestFile()
{
    HugeFile pack(largestFilePack());
    const CookedPackHeader header = headerOf(pack);
    CookedPackEditor editor(pack, header);
    std::uint64_t removed = 0;
    const char* reason = nullptr;
    bool ok = false;
    {
        AllocationLimit limit(kMemory);
        ok = verifyAfterInterruptedUpdate(pack, header, editor, testSha256(), removed, reason);
    }
    return outcome(ok, reason, pack.writes() == 0 && removed == 0 && editor.findFile(5));
}

Outcome applyLargestFile()
{
    MemoryPackFile pack(simplePack({{1, pattern(10, 1)}}));
    const Bytes head = largestFilePatchHead();
    HugeFile patch(head, head.size() + kLargestFile);
    PatchApplyStats stats;
    const char* reason = nullptr;
    AllocationLimit limit(kMemory);
    const bool ok = applyPatch(pack, patch, testSha256(), stats, reason);
    return outcome(ok, reason, pack.count(MemoryPackFile::Op::Write) == 0);
}

Outcome editWithoutMemoryForTheIndex()
{
    MemoryPackFile pack(manyFilesPack());
    const CookedPackHeader header = headerOf(pack);
    int mode = 0;
    const char* reason = nullptr;
    bool ok = false;
    {
        AllocationLimit limit(kMemory);
        CookedPackEditor editor(pack, header);
        ok = editor.writeFile(1 << 30, "x", 1, {}, mode, reason);
    }
    return outcome(ok, reason, pack.count(MemoryPackFile::Op::Write) == 0);
}

Outcome commitWithoutMemoryForTheIndex()
{
    MemoryPackFile pack(manyFilesPack());
    const CookedPackHeader header = headerOf(pack);
    CookedPackEditor editor(pack, header);
    editor.removeFile(1);
    CookedPackHeader committed;
    const char* reason = nullptr;
    bool ok = false;
    {
        AllocationLimit limit(kMemory);
        ok = editor.commit(committed, reason);
    }
    // Everything that needs memory comes before the first write.
    return outcome(ok, reason, pack.count(MemoryPackFile::Op::Write) == 0);
}

struct AllocationCase
{
    const char* name;
    std::function<Outcome()> run;
    const char* reason;
};

void PrintTo(const AllocationCase& c, std::ostream* out)
{
    *out << c.name;
}

class AllocationFails : public ::testing::TestWithParam<AllocationCase>
{};

TEST_P(AllocationFails, WithAReasonAndThePackUntouched)
{
    const Outcome result = GetParam().run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(GetParam().reason, result.reason);
    EXPECT_TRUE(result.packUntouched);
}

const AllocationCase kCases[] = {
    {"PackIndex", readHugeIndex, "not enough memory for the pack's index"},
    {"PackIndexUnderTheApplier", applyOntoHugeIndex, "not enough memory for the pack's index"},
    {"RecoveryOfTheLargestFile", recoverLargestFile,
     "not enough memory to check a file of the pack"},
    {"PatchFileOfTheLargestSize", applyLargestFile, "not enough memory for a file of the patch"},
    {"EditorIndex", editWithoutMemoryForTheIndex, "not enough memory for the pack's index"},
    {"CommitIndex", commitWithoutMemoryForTheIndex, "not enough memory for the pack's index"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AllocationFails, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
