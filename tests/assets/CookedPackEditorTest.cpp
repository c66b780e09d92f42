#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

using Op = MemoryPackFile::Op;
using Sha = std::array<std::uint8_t, 32>;

CookedPackHeader readHeader(MemoryPackFile& file)
{
    CookedPackHeader header;
    const char* reason = nullptr;
    EXPECT_TRUE(readPackHeader(file, header, reason)) << (reason ? reason : "");
    return header;
}

CookedPackHeader readHeader(const Bytes& bytes)
{
    MemoryPackFile file(bytes);
    return readHeader(file);
}

// The stored contents of an entry.
Bytes contentsOf(const Bytes& pack, const CookedPackEntry& entry)
{
    return Bytes(pack.begin() + entry.offset, pack.begin() + entry.offset + entry.size);
}

std::uint64_t markerSequence(const Bytes& pack)
{
    return getLe(pack, 1536, 8);
}

// An open pack with its header, as an operation of the launcher holds it.
struct Rig
{
    explicit Rig(const Bytes& bytes) : file(bytes), header(readHeader(file)), editor(file, header)
    {}

    int write(std::uint64_t hash, const Bytes& data, const char* expectReason = nullptr)
    {
        int mode = -1;
        const char* reason = nullptr;
        const bool ok = editor.writeFile(hash, data.data(), std::uint32_t(data.size()),
                                         sha256Of(data), mode, reason);
        EXPECT_EQ(expectReason == nullptr, ok) << (reason ? reason : "");
        if (expectReason) {
            EXPECT_STREQ(expectReason, reason);
        }
        return mode;
    }

    CookedPackHeader commit()
    {
        CookedPackHeader out;
        const char* reason = nullptr;
        EXPECT_TRUE(editor.commit(out, reason)) << (reason ? reason : "");
        return out;
    }

    MemoryPackFile file;
    CookedPackHeader header;
    CookedPackEditor editor;
};

// Every entry of the pack as read from disk holds bytes that match its digest.
void expectWholePack(const Bytes& pack)
{
    const CookedPackHeader header = readHeader(pack);
    for (const CookedPackEntry& entry : header.entries)
        EXPECT_EQ(entry.sha256, sha256Of(contentsOf(pack, entry))) << "entry " << entry.hash;
}

void expectSameHeader(const CookedPackHeader& a, const CookedPackHeader& b)
{
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.slot, b.slot);
    EXPECT_EQ(a.indexOffset, b.indexOffset);
    EXPECT_EQ(a.indexCapacity, b.indexCapacity);
    EXPECT_EQ(a.dataEnd, b.dataEnd);
    EXPECT_EQ(a.reusableIndexOffset, b.reusableIndexOffset);
    EXPECT_EQ(a.reusableIndexCapacity, b.reusableIndexCapacity);
    EXPECT_EQ(a.beingUpdated, b.beingUpdated);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.generation, b.generation);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].hash, b.entries[i].hash);
        EXPECT_EQ(a.entries[i].offset, b.entries[i].offset);
        EXPECT_EQ(a.entries[i].size, b.entries[i].size);
        EXPECT_EQ(a.entries[i].capacity, b.entries[i].capacity);
        EXPECT_EQ(a.entries[i].sha256, b.entries[i].sha256);
    }
}

const Bytes kA = pattern(1000, 1);
const Bytes kB = pattern(300, 2);

Bytes twoFilePack(std::uint32_t headroom = 0)
{
    return simplePack({{10, kA}, {20, kB}}, headroom);
}

} // namespace

TEST(PackEditor, AnUnchangedFileCostsNoWriteAndNoCommit)
{
    Rig rig(twoFilePack());
    const std::uint64_t before = rig.file.operationCount();
    EXPECT_EQ(CookedPackEditor::kUnchanged, rig.write(10, kA));
    EXPECT_FALSE(rig.editor.isDirty());
    const CookedPackHeader out = rig.commit();
    EXPECT_EQ(before, rig.file.operationCount());
    expectSameHeader(rig.header, out);
    EXPECT_EQ(0u, markerSequence(rig.file.contents()));
}

TEST(PackEditor, ShrinkingRewritesInPlaceAndGrowingAppends)
{
    Rig rig(twoFilePack(50));
    const CookedPackEntry old = *rig.editor.findFile(10);

    const Bytes smaller = pattern(900, 3);
    EXPECT_EQ(CookedPackEditor::kInPlace, rig.write(10, smaller));
    EXPECT_EQ(old.offset, rig.editor.findFile(10)->offset);
    EXPECT_EQ(1050u, rig.editor.findFile(10)->capacity);

    const Bytes larger = pattern(1051, 4);
    const std::uint64_t end = rig.header.dataEnd;
    EXPECT_EQ(CookedPackEditor::kAppended, rig.write(10, larger));
    EXPECT_EQ(end, rig.editor.findFile(10)->offset);
    EXPECT_EQ(1051u, rig.editor.findFile(10)->capacity);

    // The abandoned region is never used again: a smaller file now goes into
    // the appended region.
    EXPECT_EQ(CookedPackEditor::kInPlace, rig.write(10, smaller));
    EXPECT_EQ(end, rig.editor.findFile(10)->offset);

    const CookedPackHeader out = rig.commit();
    expectSameHeader(out, readHeader(rig.file));
    EXPECT_EQ(smaller, contentsOf(rig.file.contents(), *findPackEntry(out, 10)));
    expectWholePack(rig.file.contents());
}

TEST(PackEditor, AnEmptyNewFileGetsAnEntryAtTheDataEndWithoutContents)
{
    Rig rig(twoFilePack());
    const std::uint64_t writesBefore = rig.file.count(Op::Write);
    EXPECT_EQ(CookedPackEditor::kAppended, rig.write(30, {}));
    // Only the marker was written.
    EXPECT_EQ(writesBefore + 1, rig.file.count(Op::Write));
    const CookedPackEntry* entry = rig.editor.findFile(30);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(rig.header.dataEnd, entry->offset);
    EXPECT_EQ(0u, entry->size);
    EXPECT_EQ(0u, entry->capacity);
    const CookedPackHeader out = rig.commit();
    expectSameHeader(out, readHeader(rig.file));
}

TEST(PackEditor, TheMarkerIsWrittenOncePerCycleWithTheSequenceInUse)
{
    Rig rig(twoFilePack(100));
    const std::uint64_t flushes = rig.file.count(Op::Flush);
    rig.write(10, pattern(10, 5));
    EXPECT_EQ(1u, markerSequence(rig.file.durable()));
    EXPECT_EQ(flushes + 1, rig.file.count(Op::Flush));
    const std::uint64_t writes = rig.file.count(Op::Write);
    rig.write(20, pattern(10, 6));
    EXPECT_EQ(writes + 1, rig.file.count(Op::Write));

    // A marker for the slot in use says the pack is being updated.
    EXPECT_TRUE(readHeader(rig.file.contents()).beingUpdated);
    rig.commit();
    EXPECT_FALSE(readHeader(rig.file.contents()).beingUpdated);

    rig.write(10, pattern(11, 7));
    EXPECT_EQ(2u, markerSequence(rig.file.durable()));
}

TEST(PackEditor, MarkerFailureChangesNothingAndTheNextCallTriesAgain)
{
    for (const Op failing : {Op::Write, Op::Flush}) {
        Rig rig(twoFilePack());
        rig.file.failWhen([failing, done = false](Op op, std::uint64_t) mutable {
            if (op != failing || done)
                return false;
            done = true;
            return true;
        });
        rig.write(10, pattern(5, 1), "cannot mark the pack as being updated");
        EXPECT_FALSE(rig.editor.isDirty());
        EXPECT_EQ(kA.size(), rig.editor.findFile(10)->size);
        EXPECT_EQ(CookedPackEditor::kInPlace, rig.write(10, pattern(5, 1)));
    }
}

TEST(PackEditor, AFailedInPlaceWriteDropsTheEntryAndAFailedAppendChangesNothing)
{
    {
        Rig rig(twoFilePack());
        rig.write(20, pattern(1, 9)); // marks the pack
        rig.file.failWhen([](Op op, std::uint64_t) { return op == Op::Write; });
        rig.write(10, pattern(500, 1), "cannot write a file into the pack");
        rig.file.failWhen({});
        EXPECT_EQ(nullptr, rig.editor.findFile(10));
        const CookedPackHeader out = rig.commit();
        EXPECT_EQ(nullptr, findPackEntry(readHeader(rig.file), 10));
        EXPECT_EQ(1u, out.entries.size());
    }
    {
        Rig rig(twoFilePack());
        rig.write(20, pattern(1, 9));
        rig.file.failWhen([](Op op, std::uint64_t) { return op == Op::Write; });
        const std::uint64_t end = rig.file.contents().size();
        rig.write(10, pattern(2000, 1), "cannot write a file into the pack");
        rig.file.failWhen({});
        // The half-written bytes lie beyond the data end and the commit trims them.
        EXPECT_GT(rig.file.contents().size(), end);
        EXPECT_EQ(kA.size(), rig.editor.findFile(10)->size);
        const CookedPackHeader out = rig.commit();
        EXPECT_EQ(out.dataEnd, rig.file.contents().size());
        EXPECT_EQ(kA, contentsOf(rig.file.contents(), *findPackEntry(out, 10)));
    }
}

TEST(PackEditor, HashZeroIsRefused)
{
    Rig rig(twoFilePack());
    EXPECT_EQ(CookedPackEditor::kUnchanged,
              rig.write(0, pattern(5, 1), "a file of the pack cannot have the hash 0"));
    EXPECT_FALSE(rig.editor.isDirty());
    EXPECT_EQ(0u, rig.file.count(Op::Write));
}

TEST(PackEditor, RemovalAndVersionChangesReachTheDiskOnlyByACommit)
{
    Rig rig(twoFilePack());
    EXPECT_FALSE(rig.editor.removeFile(99));
    rig.editor.setVersionAndGeneration(rig.header.version, rig.header.generation);
    EXPECT_FALSE(rig.editor.isDirty());

    EXPECT_TRUE(rig.editor.removeFile(10));
    Sha generation{};
    generation[0] = 'x';
    rig.editor.setVersionAndGeneration(77, generation);
    EXPECT_EQ(0u, rig.file.count(Op::Write));
    const CookedPackHeader out = rig.commit();
    const CookedPackHeader reread = readHeader(rig.file);
    expectSameHeader(out, reread);
    EXPECT_EQ(77u, reread.version);
    EXPECT_EQ(generation, reread.generation);
    EXPECT_EQ(nullptr, findPackEntry(reread, 10));
    EXPECT_EQ(2u, reread.sequence);
    EXPECT_EQ(1, reread.slot);
}

TEST(PackEditor, CommitOfNoEntriesWritesNoIndexBytes)
{
    Rig rig(simplePack({{10, kA}}));
    rig.editor.removeFile(10);
    const std::uint64_t writes = rig.file.count(Op::Write);
    const CookedPackHeader out = rig.commit();
    // Only the slot was written.
    EXPECT_EQ(writes + 1, rig.file.count(Op::Write));
    EXPECT_EQ(rig.header.dataEnd, out.indexOffset);
    EXPECT_EQ(0u, out.indexCapacity);
    EXPECT_EQ(rig.header.dataEnd, out.dataEnd);
    expectSameHeader(out, readHeader(rig.file));
}

TEST(PackEditor, CommitsAlternateBetweenTwoIndexRegions)
{
    Rig rig(twoFilePack(10));
    // No reusable region yet: the index is appended with an eighth of room.
    rig.write(30, pattern(40, 1));
    const CookedPackHeader first = rig.commit();
    const std::uint64_t length = 3 * 56;
    EXPECT_EQ(rig.header.dataEnd + 40, first.indexOffset);
    EXPECT_EQ(length + length / 8, first.indexCapacity);
    EXPECT_EQ(first.indexOffset + first.indexCapacity, first.dataEnd);
    EXPECT_EQ(rig.header.indexOffset, first.reusableIndexOffset);
    EXPECT_EQ(rig.header.indexCapacity, first.reusableIndexCapacity);
    expectSameHeader(first, readHeader(rig.file));

    // The reusable region (two records) is too small for three: appended again.
    rig.write(10, pattern(5, 2));
    const CookedPackHeader second = rig.commit();
    EXPECT_EQ(first.dataEnd, second.indexOffset);
    EXPECT_EQ(first.indexOffset, second.reusableIndexOffset);

    // From now on the two appended regions take turns and the file stays put.
    const std::uint64_t size = rig.file.contents().size();
    rig.write(20, pattern(7, 3));
    const CookedPackHeader third = rig.commit();
    EXPECT_EQ(first.indexOffset, third.indexOffset);
    EXPECT_EQ(first.indexCapacity, third.indexCapacity);
    rig.write(20, pattern(8, 3));
    const CookedPackHeader fourth = rig.commit();
    EXPECT_EQ(second.indexOffset, fourth.indexOffset);
    EXPECT_EQ(size, rig.file.contents().size());
    expectSameHeader(fourth, readHeader(rig.file));
    expectWholePack(rig.file.contents());
}

TEST(PackEditor, CommitFailuresLeaveTheSlotInUseReadable)
{
    struct Case
    {
        Op op;
        int nth; // which operation of that kind inside the commit fails
        const char* reason;
    };
    const Case cases[] = {
        {Op::Write, 1, "cannot write the pack's index"},
        {Op::Size, 1, "cannot write the pack's index"},
        {Op::Resize, 1, "cannot write the pack's index"},
        {Op::Flush, 1, "cannot write the pack's index"},
        {Op::Write, 2, "cannot write the pack's slot"},
        {Op::Flush, 2, "cannot write the pack's slot"},
    };
    for (const Case& c : cases) {
        Rig rig(twoFilePack());
        rig.write(30, pattern(3000, 4));
        const Bytes before = rig.file.contents();
        int seen = 0;
        rig.file.failWhen([&](Op op, std::uint64_t) { return op == c.op && ++seen == c.nth; });
        CookedPackHeader out;
        const char* reason = nullptr;
        EXPECT_FALSE(rig.editor.commit(out, reason));
        EXPECT_STREQ(c.reason, reason);
        const CookedPackHeader reread = readHeader(rig.file.contents());
        // A slot written but not flushed may or may not have reached the disk;
        // either slot the reader then picks is whole.
        if (c.op == Op::Flush && c.nth == 2) {
            EXPECT_EQ(reread.sequence == 1, reread.beingUpdated);
        } else {
            EXPECT_EQ(1u, reread.sequence);
            EXPECT_TRUE(reread.beingUpdated);
        }
        expectWholePack(rig.file.contents());
    }
}

TEST(PackEditor, CommitRefusesToRunOutOfSequences)
{
    PackBuilder builder;
    builder.commit(0, std::numeric_limits<std::uint64_t>::max() - 1, {builder.addContents(10, kA)});
    Rig rig(builder.build());
    rig.editor.removeFile(10);
    CookedPackHeader out;
    const char* reason = nullptr;
    EXPECT_FALSE(rig.editor.commit(out, reason));
    EXPECT_STREQ("cannot write the pack's slot", reason);
    EXPECT_EQ(0u, rig.file.count(Op::Write));
}

TEST(PackEditor, ASharedRegionIsNeverRewrittenInPlace)
{
    // Two entries point at the same bytes: rewriting one in place would
    // silently change the other.
    PackBuilder builder;
    const PackRecord a = builder.addContents(10, kA);
    PackRecord twin = a;
    twin.hash = 11;
    const PackRecord b = builder.addContents(20, kB);
    // An entry whose region holds the first index record: rewriting it in
    // place would damage the index in use.
    PackRecord overIndex;
    overIndex.hash = 30;
    overIndex.offset = builder.end();
    overIndex.size = 56;
    overIndex.capacity = 56;
    std::vector<PackRecord> records = {a, twin, b, overIndex};
    // The index's first record is `a`; its stored digest is of those 56 bytes.
    records[3].sha256 = sha256Of(encodeRecord(a));
    builder.commit(0, 1, records);
    const Bytes pack = builder.build();
    expectWholePack(pack);

    Rig rig(pack);
    EXPECT_EQ(CookedPackEditor::kAppended, rig.write(10, pattern(1000, 8)));
    EXPECT_EQ(CookedPackEditor::kAppended, rig.write(30, pattern(56, 9)));
    // An entry of its own is still rewritten in place.
    EXPECT_EQ(CookedPackEditor::kInPlace, rig.write(20, pattern(300, 7)));
    rig.commit();
    const Bytes after = rig.file.contents();
    expectWholePack(after);
    EXPECT_EQ(kA, contentsOf(after, *findPackEntry(readHeader(after), 11)));
}

TEST(PackEditor, TheReusableRegionIsSkippedWhenItOverlapsWhatIsStillNeeded)
{
    struct Case
    {
        const char* name;
        bool overlapIndexInUse;
        bool overlapEntry;
        std::uint64_t removed;
    };
    // File 20 is the entry that the older index region may span; removing it
    // in this commit does not free its bytes while the slot in use holds it.
    for (const Case c :
         {Case{"free", false, false, 10}, Case{"over the index in use", true, false, 10},
          Case{"over an entry", false, true, 10},
          Case{"over an entry that the commit removes", false, true, 20}}) {
        PackBuilder builder;
        const PackRecord a = builder.addContents(10, kA);
        const PackRecord b = builder.addContents(20, kB);
        builder.commit(0, 1, {a, b}, 200);
        builder.commit(1, 2, {a, b}, 200);
        PackSlotSpec& older = builder.slot(0);
        if (c.overlapIndexInUse)
            older.indexCapacity = builder.slot(1).indexOffset + 10 - older.indexOffset;
        if (c.overlapEntry) {
            older.indexOffset = b.offset;
            older.indexCapacity = b.capacity + 200;
        }
        Rig rig(builder.build());
        ASSERT_EQ(1, rig.header.slot) << c.name;
        ASSERT_EQ(older.indexOffset, rig.header.reusableIndexOffset) << c.name;
        rig.editor.removeFile(c.removed);
        const CookedPackHeader out = rig.commit();
        const bool reused = !c.overlapIndexInUse && !c.overlapEntry;
        EXPECT_EQ(reused ? older.indexOffset : rig.header.dataEnd, out.indexOffset) << c.name;
        const Bytes after = rig.file.contents();
        expectSameHeader(out, readHeader(after));
        expectWholePack(after);
        EXPECT_EQ(kB, Bytes(after.begin() + b.offset, after.begin() + b.offset + b.size)) << c.name;
    }
}

TEST(PackEditor, RecoveryDropsExactlyTheDamagedEntries)
{
    const Bytes c = pattern(200, 3);
    Bytes pack = simplePack({{10, kA}, {20, kB}, {30, c}});
    CookedPackHeader header = readHeader(pack);
    // Damage the second entry's bytes and mark the pack as being updated.
    pack[findPackEntry(header, 20)->offset + 5] ^= 0xff;
    putLe(pack, 1536, 1, 8);
    putLe(pack, 1544, testFnv(pack.data() + 1536, 8), 8);

    Rig rig(pack);
    ASSERT_TRUE(rig.header.beingUpdated);
    EXPECT_TRUE(rig.editor.isDirty());
    std::uint64_t removed = 0;
    const char* reason = nullptr;
    ASSERT_TRUE(verifyAfterInterruptedUpdate(rig.file, rig.header, rig.editor, testSha256(),
                                             removed, reason));
    EXPECT_EQ(1u, removed);
    EXPECT_EQ(nullptr, rig.editor.findFile(20));
    const CookedPackHeader out = rig.commit();
    EXPECT_EQ(2u, out.sequence);
    EXPECT_EQ(2u, out.entries.size());
    const CookedPackHeader reread = readHeader(rig.file);
    EXPECT_FALSE(reread.beingUpdated);
    expectSameHeader(out, reread);
}

TEST(PackEditor, RecoveryOfAPackThatIsNotBeingUpdatedDoesNothing)
{
    Rig rig(twoFilePack());
    const std::uint64_t before = rig.file.operationCount();
    std::uint64_t removed = 7;
    const char* reason = nullptr;
    EXPECT_TRUE(verifyAfterInterruptedUpdate(rig.file, rig.header, rig.editor, testSha256(),
                                             removed, reason));
    EXPECT_EQ(0u, removed);
    EXPECT_EQ(before, rig.file.operationCount());
}

TEST(PackEditor, RecoveryDropsEntriesPastTheEndButStopsOnOtherReadErrors)
{
    Bytes pack = simplePack({{10, kA}, {20, kB}});
    putLe(pack, 1536, 1, 8);
    putLe(pack, 1544, testFnv(pack.data() + 1536, 8), 8);
    const CookedPackHeader header = readHeader(pack);

    // The file lost its tail after the header was read: entry 20 lies past it.
    {
        MemoryPackFile file(pack);
        CookedPackEditor editor(file, header);
        const CookedPackEntry* last = findPackEntry(header, 20);
        file.resize(last->offset + 10);
        std::uint64_t removed = 0;
        const char* reason = nullptr;
        EXPECT_TRUE(
            verifyAfterInterruptedUpdate(file, header, editor, testSha256(), removed, reason));
        EXPECT_EQ(1u, removed);
        EXPECT_NE(nullptr, editor.findFile(10));
    }
    // A passing read error must not cost the files for good.
    for (const Op failing : {Op::Read, Op::Size}) {
        MemoryPackFile file(pack);
        CookedPackEditor editor(file, header);
        file.failWhen([failing](Op op, std::uint64_t) { return op == failing; });
        std::uint64_t removed = 0;
        const char* reason = nullptr;
        EXPECT_FALSE(
            verifyAfterInterruptedUpdate(file, header, editor, testSha256(), removed, reason));
        EXPECT_STREQ("cannot read a file of the pack", reason);
        EXPECT_EQ(0u, removed);
        EXPECT_NE(nullptr, editor.findFile(10));
        EXPECT_NE(nullptr, editor.findFile(20));
    }
}

TEST(PackEditor, ACommitWithoutChangesEndsTheBeingUpdatedState)
{
    Bytes pack = twoFilePack();
    putLe(pack, 1536, 1, 8);
    putLe(pack, 1544, testFnv(pack.data() + 1536, 8), 8);
    Rig rig(pack);
    const CookedPackHeader out = rig.commit();
    EXPECT_EQ(2u, out.sequence);
    EXPECT_EQ(2u, out.entries.size());
    EXPECT_FALSE(readHeader(rig.file).beingUpdated);
}

TEST(PackEditor, RecoveryAfterFallingBackFromADamagedNewerSlot)
{
    // State 1 (slot 0) holds file 10 in a region that state 2 (slot 1)
    // rewrote in place; then slot 1's index got damaged and the marker holds
    // sequence 2. The fallback to state 1 must drop file 10.
    Rig rig(twoFilePack(0));
    rig.write(30, pattern(64, 3));
    rig.commit();
    rig.write(10, pattern(1000, 9)); // in place, under marker 2
    Bytes image = rig.file.contents();
    const CookedPackHeader second = readHeader(image);
    image[second.indexOffset] ^= 1; // slot 1's index no longer matches

    Rig after(image);
    EXPECT_EQ(0, after.header.slot);
    ASSERT_TRUE(after.header.beingUpdated);
    std::uint64_t removed = 0;
    const char* reason = nullptr;
    ASSERT_TRUE(verifyAfterInterruptedUpdate(after.file, after.header, after.editor, testSha256(),
                                             removed, reason));
    EXPECT_EQ(1u, removed);
    EXPECT_EQ(nullptr, after.editor.findFile(10));
    after.commit();
    expectWholePack(after.file.contents());
    EXPECT_FALSE(readHeader(after.file).beingUpdated);
}
