#include "assets/PatchApplier.h"
#include "assets/CookedPackLayout.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/PackSnapshot.h"
#include "tests/assets/kit/PatchBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

using Files = std::map<std::uint64_t, Bytes>;
using Op = MemoryPackFile::Op;

struct ApplyResult
{
    bool ok = false;
    const char* reason = nullptr;
    PatchApplyStats stats;
};

ApplyResult runApply(MemoryPackFile& pack, const Bytes& patchBytes,
                     const PatchProgress& progress = {})
{
    MemoryPackFile patch(patchBytes);
    ApplyResult result;
    result.ok = applyPatch(pack, patch, testSha256(), result.stats, result.reason, progress);
    return result;
}

std::array<std::uint8_t, 32> generationOf(const std::string& text)
{
    std::array<std::uint8_t, 32> generation{};
    std::copy(text.begin(), text.end(), generation.begin());
    return generation;
}

const CookedPackEntry& entryOf(const PackSnapshot& snapshot, std::uint64_t hash)
{
    for (const CookedPackEntry& entry : snapshot.header.entries)
        if (entry.hash == hash)
            return entry;
    ADD_FAILURE() << "no entry " << hash;
    static const CookedPackEntry none;
    return none;
}

// A pack of version 3 with three files laid out back to back, no headroom.
Bytes threeFilePack()
{
    return simplePack({{0x10, pattern(100, 1)}, {0x20, pattern(50, 2)}, {0x30, pattern(64, 3)}}, 0,
                      3, "gen-1");
}

// Shrinks 0x10 (in place), grows 0x20 (appended), keeps 0x30, adds 0x40 and
// an empty 0x50.
PatchBuilder mixedPatch()
{
    PatchBuilder patch;
    patch.number(4)
        .file(0x10, pattern(60, 4))
        .file(0x20, pattern(80, 5))
        .file(0x30, pattern(64, 3))
        .file(0x40, pattern(10, 6))
        .file(0x50, Bytes());
    return patch;
}

Files filesOf(const PatchBuilder& patch, Files base)
{
    for (const auto& file : patch.files())
        base[file.hash] = file.data;
    return base;
}

TEST(PatchApplier, WritesChangedFilesInPlaceOrAppendedAndSkipsHeldOnes)
{
    const Bytes initial = threeFilePack();
    const PackSnapshot before = snapshotPack(initial);
    ASSERT_TRUE(before.readable) << before.reason;
    MemoryPackFile pack(initial);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const PatchBuilder patch = mixedPatch();
    MemoryPackFile patchFile(patch.build());
    PatchApplyStats stats;
    const char* reason = nullptr;
    ASSERT_TRUE(applyPatch(
        pack, patchFile, testSha256(), stats, reason,
        [&](std::uint64_t done, std::uint64_t count) { calls.emplace_back(done, count); }))
        << reason;

    EXPECT_EQ(4u, stats.patchNumber);
    EXPECT_EQ(4u, stats.written);
    EXPECT_EQ(1u, stats.unchanged);
    EXPECT_EQ(0u, stats.removed);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expectedCalls = {
        {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
    EXPECT_EQ(expectedCalls, calls);
    // Header and table, then only the changed files that have contents.
    EXPECT_EQ(5u, patchFile.count(Op::Read));

    const PackSnapshot after = snapshotPack(pack.contents());
    ASSERT_TRUE(after.readable) << after.reason;
    EXPECT_TRUE(after.digestsMatch);
    EXPECT_EQ(filesOf(patch, before.files), after.files);
    EXPECT_EQ(4u, after.header.version);
    EXPECT_EQ(generationOf("gen-1"), after.header.generation);
    EXPECT_FALSE(after.header.beingUpdated);
    EXPECT_EQ(before.header.sequence + 1, after.header.sequence);

    const CookedPackEntry& shrunk = entryOf(after, 0x10);
    EXPECT_EQ(entryOf(before, 0x10).offset, shrunk.offset);
    EXPECT_EQ(100u, shrunk.capacity);
    EXPECT_GE(entryOf(after, 0x20).offset, before.header.dataEnd);
    EXPECT_EQ(80u, entryOf(after, 0x20).capacity);
    EXPECT_EQ(entryOf(before, 0x30).offset, entryOf(after, 0x30).offset);
    EXPECT_EQ(0u, entryOf(after, 0x50).size);
    EXPECT_EQ(0u, entryOf(after, 0x50).capacity);
}

TEST(PatchApplier, ApplyingTheSamePatchAgainWritesNothing)
{
    MemoryPackFile pack(threeFilePack());
    const Bytes patch = mixedPatch().build();
    ASSERT_TRUE(runApply(pack, patch).ok);
    const Bytes applied = pack.contents();
    const std::uint64_t writes = pack.count(Op::Write);

    const ApplyResult again = runApply(pack, patch);
    ASSERT_TRUE(again.ok) << again.reason;
    EXPECT_EQ(0u, again.stats.written);
    EXPECT_EQ(5u, again.stats.unchanged);
    EXPECT_EQ(writes, pack.count(Op::Write));
    EXPECT_EQ(applied, pack.contents());
}

TEST(PatchApplier, AnEmptyPatchOnlyStampsItsNumber)
{
    const Bytes initial = threeFilePack();
    const PackSnapshot before = snapshotPack(initial);

    MemoryPackFile same(initial);
    const ApplyResult unchanged = runApply(same, PatchBuilder().number(3).build());
    ASSERT_TRUE(unchanged.ok) << unchanged.reason;
    EXPECT_EQ(0u, same.count(Op::Write));
    EXPECT_EQ(0u, same.count(Op::Flush));

    MemoryPackFile stamped(initial);
    const ApplyResult next = runApply(stamped, PatchBuilder().number(8).build());
    ASSERT_TRUE(next.ok) << next.reason;
    const PackSnapshot after = snapshotPack(stamped.contents());
    ASSERT_TRUE(after.readable);
    EXPECT_EQ(8u, after.header.version);
    EXPECT_EQ(before.header.sequence + 1, after.header.sequence);
    EXPECT_EQ(before.files, after.files);
    EXPECT_EQ(before.header.generation, after.header.generation);
}

// A pack whose last update broke off: the marker holds the slot's sequence
// and the bytes of 0x20 and 0x30 were partly overwritten.
Bytes interruptedPack()
{
    PackBuilder builder;
    std::vector<PackRecord> records = {builder.addContents(0x10, pattern(100, 1)),
                                       builder.addContents(0x20, pattern(50, 2)),
                                       builder.addContents(0x30, pattern(64, 3))};
    builder.commit(0, 5, records).version = 3;
    builder.marker(5);
    Bytes image = builder.build();
    image[records[1].offset + 7] ^= 0xFF;
    image[records[2].offset] ^= 0xFF;
    return image;
}

TEST(PatchApplier, RecoversAnInterruptedPackBeforeWriting)
{
    MemoryPackFile pack(interruptedPack());
    // 0x20 is intact in the patch; 0x30 is not in it and is lost.
    PatchBuilder patch;
    patch.number(4).file(0x10, pattern(100, 1)).file(0x20, pattern(50, 2));
    const ApplyResult result = runApply(pack, patch.build());
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(2u, result.stats.removed);
    EXPECT_EQ(1u, result.stats.written);
    EXPECT_EQ(1u, result.stats.unchanged);

    const PackSnapshot after = snapshotPack(pack.contents());
    ASSERT_TRUE(after.readable) << after.reason;
    EXPECT_TRUE(after.digestsMatch);
    EXPECT_FALSE(after.header.beingUpdated);
    EXPECT_EQ((Files{{0x10, pattern(100, 1)}, {0x20, pattern(50, 2)}}), after.files);
}

// Fails the k-th operation of one kind on the pack, counting from 1.
std::function<bool(Op, std::uint64_t)> failNth(Op kind, std::uint64_t k)
{
    auto seen = std::make_shared<std::uint64_t>(0);
    return [=](Op op, std::uint64_t) { return op == kind && ++*seen == k; };
}

struct FailureCase
{
    std::string name;
    std::function<Bytes()> pack;
    std::function<Bytes()> patch;
    // Injected into the pack, or empty.
    std::function<bool(Op, std::uint64_t)> packFault;
    // An operation of the patch file that fails once, 0 for none.
    std::uint64_t patchFault;
    const char* reason;
    // Whether the pack is left marked as being updated (else as it was).
    bool leftMarked;
};

Bytes mixed()
{
    return mixedPatch().build();
}

std::vector<FailureCase> failureCases()
{
    return {
        {"PatchTooShort",
         threeFilePack,
         [] { return PatchBuilder().cut(1).build(); },
         {},
         0,
         "the file is shorter than a patch's header",
         false},
        {"PatchUnsorted",
         threeFilePack,
         [] { return PatchBuilder().file(2, "b").file(1, "a").build(); },
         {},
         0,
         "the patch's entries are not sorted by hash",
         false},
        {"PackOfAnotherVersion",
         [] {
             PackBuilder builder;
             builder.formatVersion(2).commit(0, 1, {});
             return builder.build();
         },
         mixed,
         {},
         0,
         "the pack is of another version",
         false},
        {"FileUnreadable",
         threeFilePack,
         mixed,
         {},
         4,
         "a file of the patch cannot be read",
         false},
        {"FirstFileDamaged",
         threeFilePack,
         [] { return mixedPatch().wrongDigest(0).build(); },
         {},
         0,
         "a file of the patch does not match its digest",
         false},
        {"LaterFileDamaged",
         threeFilePack,
         [] { return mixedPatch().wrongDigest(3).build(); },
         {},
         0,
         "a file of the patch does not match its digest",
         true},
        {"MarkerWriteFails", threeFilePack, mixed, failNth(Op::Write, 1), 0,
         "cannot mark the pack as being updated", false},
        {"ContentWriteFails", threeFilePack, mixed, failNth(Op::Write, 3), 0,
         "cannot write a file into the pack", true},
        {"IndexFlushFails", threeFilePack, mixed, failNth(Op::Flush, 2), 0,
         "cannot write the pack's index", true},
        {"RecoveryReadFails", interruptedPack, mixed, failNth(Op::Read, 3), 0,
         "cannot read a file of the pack", true},
    };
}

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class PatchApplierFailures : public testing::TestWithParam<FailureCase>
{};

TEST_P(PatchApplierFailures, StopWithTheReasonAndCommitNothing)
{
    const FailureCase& c = GetParam();
    const Bytes initial = c.pack();
    const PackSnapshot before = snapshotPack(initial);
    MemoryPackFile pack(initial);
    if (c.packFault)
        pack.failWhen(c.packFault);
    MemoryPackFile patch(c.patch());
    if (c.patchFault != 0)
        patch.failOperation(c.patchFault);
    PatchApplyStats stats;
    const char* reason = nullptr;
    EXPECT_FALSE(applyPatch(pack, patch, testSha256(), stats, reason));
    EXPECT_STREQ(c.reason, reason);

    const PackSnapshot after = snapshotPack(pack.contents());
    EXPECT_EQ(before.readable, after.readable);
    EXPECT_EQ(before.header.sequence, after.header.sequence);
    EXPECT_EQ(before.header.version, after.header.version);
    EXPECT_EQ(c.leftMarked, after.header.beingUpdated);
    if (!c.leftMarked) {
        EXPECT_EQ(before.files, after.files);
    }
}

INSTANTIATE_TEST_SUITE_P(Patch, PatchApplierFailures, testing::ValuesIn(failureCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PatchApplier, ARunAfterAFailureCompletesThePatch)
{
    MemoryPackFile pack(threeFilePack());
    const PackSnapshot before = snapshotPack(pack.contents());
    pack.failWhen(failNth(Op::Write, 3));
    ASSERT_FALSE(runApply(pack, mixed()).ok);
    pack.failWhen({});

    const ApplyResult again = runApply(pack, mixed());
    ASSERT_TRUE(again.ok) << again.reason;
    // The in-place write of 0x10 broke off, so recovery dropped it.
    EXPECT_EQ(1u, again.stats.removed);
    const PackSnapshot after = snapshotPack(pack.contents());
    EXPECT_TRUE(after.digestsMatch);
    EXPECT_EQ(filesOf(mixedPatch(), before.files), after.files);
    EXPECT_EQ(4u, after.header.version);
}

} // namespace
