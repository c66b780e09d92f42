#include "assets/CookedPackReader.h"
#include "assets/Fnv1a64.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

constexpr std::uint64_t kLastSequence = std::numeric_limits<std::uint64_t>::max();

struct ReadResult
{
    bool ok = false;
    std::string reason;
    CookedPackHeader header;
};

ReadResult readBytes(const Bytes& bytes)
{
    MemoryPackFile file(bytes);
    ReadResult result;
    const char* reason = nullptr;
    result.ok = readPackHeader(file, result.header, reason);
    result.reason = reason ? reason : "";
    return result;
}

// Two committed states: slot 0 (sequence 7) holds file 10, slot 1
// (sequence 8) holds files 10 and 20.
PackBuilder twoStates()
{
    PackBuilder builder;
    const PackRecord a = builder.addContents(10, pattern(100, 1));
    builder.commit(0, 7, {a}, 56);
    const PackRecord b = builder.addContents(20, pattern(50, 2));
    builder.commit(1, 8, {a, b});
    return builder;
}

bool isEmptyHeader(const CookedPackHeader& header)
{
    return header.sequence == 0 && header.slot == 0 && header.dataEnd == 4096 &&
           header.entries.empty() && !header.beingUpdated && header.indexOffset == 0;
}

} // namespace

TEST(Fnv1a64, MatchesTheReferenceValues)
{
    EXPECT_EQ(0xcbf29ce484222325ULL, fnv1a64(nullptr, 0));
    EXPECT_EQ(0xaf63dc4c8601ec8cULL, fnv1a64("a", 1));
    EXPECT_EQ(0x85944171f73967e8ULL, fnv1a64("foobar", 6));
    // Continuing from a value is the same as hashing the concatenation.
    EXPECT_EQ(fnv1a64("foobar", 6), fnv1a64("bar", 3, fnv1a64("foo", 3)));
}

TEST(PackReader, ReadsTheGoldenEmptyPack)
{
    Bytes golden(4096, 0);
    putLe(golden, 0, 1, 4);
    putLe(golden, 512, 1, 8);                     // sequence
    putLe(golden, 520, 4096, 8);                  // indexOffset
    putLe(golden, 528, 0, 8);                     // indexCapacity
    putLe(golden, 536, 4096, 8);                  // dataEnd
    putLe(golden, 544, 0, 4);                     // entryCount
    putLe(golden, 548, 0xcbf29ce484222325ULL, 8); // indexHash of no bytes
    putLe(golden, 556, 0, 4);                     // version
    putLe(golden, 592, 0x219929b13145140dULL, 8); // slotHash

    PackBuilder builder;
    PackSlotSpec& slot = builder.commit(0, 1, {});
    slot.version = 0;
    slot.generation = "";
    ASSERT_EQ(golden, builder.build());

    const ReadResult result = readBytes(golden);
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(1u, result.header.sequence);
    EXPECT_EQ(0, result.header.slot);
    EXPECT_EQ(4096u, result.header.indexOffset);
    EXPECT_EQ(0u, result.header.indexCapacity);
    EXPECT_EQ(4096u, result.header.dataEnd);
    EXPECT_EQ(0u, result.header.reusableIndexOffset);
    EXPECT_EQ(0u, result.header.reusableIndexCapacity);
    EXPECT_FALSE(result.header.beingUpdated);
    EXPECT_TRUE(result.header.entries.empty());
}

TEST(PackReader, LoadsEntriesVersionAndGeneration)
{
    const Bytes pack = simplePack({{30, pattern(10, 3)}, {5, pattern(0, 0)}, {9, pattern(700, 4)}},
                                  4, 42, "spring");
    const ReadResult result = readBytes(pack);
    ASSERT_TRUE(result.ok) << result.reason;
    ASSERT_EQ(3u, result.header.entries.size());
    EXPECT_EQ(5u, result.header.entries[0].hash);
    EXPECT_EQ(9u, result.header.entries[1].hash);
    EXPECT_EQ(30u, result.header.entries[2].hash);
    EXPECT_EQ(700u, result.header.entries[1].size);
    EXPECT_EQ(704u, result.header.entries[1].capacity);
    EXPECT_EQ(sha256Of(pattern(700, 4)), result.header.entries[1].sha256);
    EXPECT_EQ(42u, result.header.version);
    EXPECT_EQ(std::string("spring"),
              std::string(reinterpret_cast<const char*>(result.header.generation.data())));
    EXPECT_EQ(pack.size(), result.header.dataEnd);
}

// Each case bends one thing of a valid pack; the reader must refuse the pack,
// or skip the bent slot and use the other one.
struct RejectCase
{
    const char* name;
    std::function<Bytes()> build;
    const char* reason; // null: the pack reads, using `slot`
    int slot = 0;
};

void PrintTo(const RejectCase& c, std::ostream* out)
{
    *out << c.name;
}

class PackReaderRejects : public ::testing::TestWithParam<RejectCase>
{};

TEST_P(PackReaderRejects, RefusesOrSkips)
{
    const ReadResult result = readBytes(GetParam().build());
    if (GetParam().reason) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(GetParam().reason, result.reason);
        EXPECT_TRUE(isEmptyHeader(result.header));
    } else {
        ASSERT_TRUE(result.ok) << result.reason;
        EXPECT_EQ(GetParam().slot, result.header.slot);
    }
}

namespace {

constexpr const char* kShort = "the file is shorter than a pack's header";
constexpr const char* kVersion = "the pack is of another version";
constexpr const char* kNoSlot = "no slot of the pack holds a whole index";

// A one-state pack with two files in slot 0, bent by `bend`.
std::function<Bytes()> oneState(std::function<void(PackBuilder&, std::vector<PackRecord>&)> before,
                                std::function<void(PackSlotSpec&)> bend = {})
{
    return [before, bend] {
        PackBuilder builder;
        std::vector<PackRecord> records = {builder.addContents(10, pattern(100, 1)),
                                           builder.addContents(20, pattern(60, 2))};
        if (before)
            before(builder, records);
        PackSlotSpec& slot = builder.commit(0, 1, records);
        if (bend)
            bend(slot);
        return builder.build();
    };
}

// Slot 1 (sequence 8) bent; slot 0 (sequence 7) is whole.
std::function<Bytes()> newerBent(std::function<void(PackSlotSpec&)> bend)
{
    return [bend] {
        PackBuilder builder = twoStates();
        bend(builder.slot(1));
        return builder.build();
    };
}

const RejectCase kRejectCases[] = {
    {"FileOf4095Bytes", [] { return Bytes(4095, 0); }, kShort},
    {"EmptyFile", [] { return Bytes(); }, kShort},
    {"FormatVersion2",
     [] {
         PackBuilder builder;
         builder.commit(0, 1, {});
         return builder.formatVersion(2).build();
     },
     kVersion},
    {"FormatVersion0", [] { return Bytes(4096, 0); }, kVersion},
    {"NoSlotWritten",
     [] {
         Bytes bytes(4096, 0);
         bytes[0] = 1;
         return bytes;
     },
     kNoSlot},
    {"SequenceZeroWithMatchingCheck", oneState({}, [](PackSlotSpec& s) { s.sequence = 0; }),
     kNoSlot},
    {"LastSequenceIsRefused", oneState({}, [](PackSlotSpec& s) { s.sequence = kLastSequence; }),
     kNoSlot},
    {"SlotCheckValueWrong", oneState({}, [](PackSlotSpec& s) { s.breakSlotHash = true; }), kNoSlot},
    {"IndexHashWrong", oneState({}, [](PackSlotSpec& s) { s.indexHash ^= 1; }), kNoSlot},
    {"DataEndPastTheFile", oneState({}, [](PackSlotSpec& s) { s.dataEnd += 1; }), kNoSlot},
    {"DataEndInsideTheHeader", oneState({}, [](PackSlotSpec& s) { s.dataEnd = 4095; }), kNoSlot},
    {"CountExceedsCapacity", oneState({}, [](PackSlotSpec& s) { s.indexCapacity -= 1; }), kNoSlot},
    {"IndexInsideTheHeader", oneState({}, [](PackSlotSpec& s) { s.indexOffset = 4000; }), kNoSlot},
    {"IndexPastTheDataEnd", oneState({}, [](PackSlotSpec& s) { s.indexOffset = s.dataEnd + 1; }),
     kNoSlot},
    {"IndexCapacityPastTheDataEnd",
     oneState({}, [](PackSlotSpec& s) { s.indexCapacity = s.dataEnd - s.indexOffset + 1; }),
     kNoSlot},
    {"IndexCapacityWrapsAround",
     oneState({}, [](PackSlotSpec& s) { s.indexCapacity = kLastSequence - 10; }), kNoSlot},
    {"FirstHashZero", oneState([](PackBuilder&, std::vector<PackRecord>& r) { r[0].hash = 0; }),
     kNoSlot},
    {"EqualHashes",
     oneState([](PackBuilder&, std::vector<PackRecord>& r) { r[1].hash = r[0].hash; }), kNoSlot},
    {"DescendingHashes",
     oneState([](PackBuilder&, std::vector<PackRecord>& r) { std::swap(r[0], r[1]); }), kNoSlot},
    {"SizeAboveCapacity",
     oneState([](PackBuilder&, std::vector<PackRecord>& r) { r[0].size = r[0].capacity + 1; }),
     kNoSlot},
    {"ContentsInsideTheHeader",
     oneState([](PackBuilder&, std::vector<PackRecord>& r) { r[0].offset = 4095; }), kNoSlot},
    {"ContentsPastTheDataEnd",
     oneState([](PackBuilder& b, std::vector<PackRecord>& r) { r[1].offset = b.end() + 57 * 2; }),
     kNoSlot},
    {"CapacityPastTheDataEnd", oneState([](PackBuilder& b, std::vector<PackRecord>& r) {
         r[1].capacity = std::uint32_t(b.end() + 2 * 56 - r[1].offset + 1);
     }),
     kNoSlot},
    {"ContentsOffsetWrapsAround",
     oneState([](PackBuilder&, std::vector<PackRecord>& r) { r[1].offset = kLastSequence - 3; }),
     kNoSlot},
    {"NewerSlotCheckWrong", newerBent([](PackSlotSpec& s) { s.breakSlotHash = true; }), nullptr, 0},
    {"NewerIndexHashWrong", newerBent([](PackSlotSpec& s) { s.indexHash ^= 1; }), nullptr, 0},
    {"NewerDataEndPastTheFile", newerBent([](PackSlotSpec& s) { s.dataEnd += 1000; }), nullptr, 0},
    {"NewerAtTheLastSequence", newerBent([](PackSlotSpec& s) { s.sequence = kLastSequence; }),
     nullptr, 0},
    {"NewerSequenceZero", newerBent([](PackSlotSpec& s) { s.sequence = 0; }), nullptr, 0},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, PackReaderRejects, ::testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackReader, HeaderReadFailuresReadAsAShortFile)
{
    const Bytes pack = simplePack({{1, pattern(10, 1)}});
    for (const auto op : {MemoryPackFile::Op::Size, MemoryPackFile::Op::Read}) {
        MemoryPackFile file(pack);
        file.failWhen([op](MemoryPackFile::Op o, std::uint64_t) { return o == op; });
        CookedPackHeader header;
        const char* reason = nullptr;
        EXPECT_FALSE(readPackHeader(file, header, reason));
        EXPECT_STREQ(kShort, reason);
    }
}

TEST(PackReader, AnUnreadableIndexFailsInsteadOfFallingBack)
{
    // Falling back to the older slot on a passing I/O error would have the
    // next commit overwrite the newer state for good.
    MemoryPackFile file(twoStates().build());
    file.failWhen([](MemoryPackFile::Op op, std::uint64_t n) {
        return op == MemoryPackFile::Op::Read && n == 3;
    });
    CookedPackHeader header;
    const char* reason = nullptr;
    EXPECT_FALSE(readPackHeader(file, header, reason));
    EXPECT_STREQ("cannot read the pack's index", reason);
    EXPECT_TRUE(isEmptyHeader(header));
}

// The update engine downloads the whole game only for a pack that is not
// whole; every other reason leaves the player's pack alone.
TEST(PackReader, OnlyReasonsOfAPackThatIsNotWholeAreDamage)
{
    const struct
    {
        const char* reason;
        bool damage;
    } cases[] = {
        {kShort, true},
        {kVersion, true},
        {kNoSlot, true},
        {"cannot read the pack's index", false},
        {"not enough memory for the pack's index", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.damage, isPackDamage(c.reason)) << (c.reason ? c.reason : "no reason");
    // Compared by text, not by address.
    const std::string copy = kNoSlot;
    EXPECT_TRUE(isPackDamage(copy.c_str()));
}

TEST(PackReader, TheNewerSlotIsUsedAndTheOlderIndexRegionIsReusable)
{
    PackBuilder builder = twoStates();
    const PackSlotSpec older = builder.slot(0);
    const ReadResult result = readBytes(builder.build());
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(1, result.header.slot);
    EXPECT_EQ(8u, result.header.sequence);
    EXPECT_EQ(2u, result.header.entries.size());
    EXPECT_EQ(older.indexOffset, result.header.reusableIndexOffset);
    EXPECT_EQ(older.indexCapacity, result.header.reusableIndexCapacity);
    EXPECT_FALSE(result.header.beingUpdated);
}

TEST(PackReader, FallingBackFromADamagedNewerSlotMeansRecovery)
{
    // The newer cycle may have rewritten in place what the older slot refers
    // to, so the pack must be checked although no marker says so.
    PackBuilder builder = twoStates();
    builder.slot(1).indexHash ^= 1;
    const ReadResult result = readBytes(builder.build());
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(0, result.header.slot);
    EXPECT_EQ(7u, result.header.sequence);
    EXPECT_EQ(0u, result.header.reusableIndexOffset);
    EXPECT_EQ(0u, result.header.reusableIndexCapacity);
    EXPECT_TRUE(result.header.beingUpdated);

    // An older slot that is merely invalid (not a loadable-looking newer one)
    // is no such sign.
    PackBuilder plain = twoStates();
    plain.slot(0).breakSlotHash = true;
    EXPECT_FALSE(readBytes(plain.build()).header.beingUpdated);
}

TEST(PackReader, EqualSequencesTrySlotZeroFirstAndReuseNothing)
{
    for (const bool breakSlot0 : {false, true}) {
        PackBuilder builder;
        const PackRecord a = builder.addContents(10, pattern(100, 1));
        builder.commit(0, 5, {a});
        builder.commit(1, 5, {a});
        if (breakSlot0)
            builder.slot(0).indexHash ^= 1;
        const ReadResult result = readBytes(builder.build());
        ASSERT_TRUE(result.ok) << result.reason;
        EXPECT_EQ(breakSlot0 ? 1 : 0, result.header.slot);
        EXPECT_EQ(0u, result.header.reusableIndexOffset);
        EXPECT_EQ(0u, result.header.reusableIndexCapacity);
        EXPECT_FALSE(result.header.beingUpdated);
    }
}

TEST(PackReader, ReusableRegionNeedsAnOlderValidSlotInsideTheDataEnd)
{
    struct Case
    {
        const char* name;
        std::function<void(PackSlotSpec& older, const PackSlotSpec& inUse)> bend;
        bool reusable;
    };
    const Case cases[] = {
        {"whole", [](PackSlotSpec&, const PackSlotSpec&) {}, true},
        {"older slot invalid", [](PackSlotSpec& o, const PackSlotSpec&) { o.breakSlotHash = true; },
         false},
        {"older slot empty", [](PackSlotSpec& o, const PackSlotSpec&) { o.sequence = 0; }, false},
        {"offset inside the header",
         [](PackSlotSpec& o, const PackSlotSpec&) { o.indexOffset = 100; }, false},
        {"offset past the data end",
         [](PackSlotSpec& o, const PackSlotSpec& u) { o.indexOffset = u.dataEnd + 1; }, false},
        {"capacity past the data end",
         [](PackSlotSpec& o, const PackSlotSpec& u) {
             o.indexCapacity = u.dataEnd - o.indexOffset + 1;
         },
         false},
        {"capacity up to the data end",
         [](PackSlotSpec& o, const PackSlotSpec& u) {
             o.indexCapacity = u.dataEnd - o.indexOffset;
         },
         true},
    };
    for (const Case& c : cases) {
        PackBuilder builder = twoStates();
        c.bend(builder.slot(0), builder.slot(1));
        const PackSlotSpec older = builder.slot(0);
        const ReadResult result = readBytes(builder.build());
        ASSERT_TRUE(result.ok) << c.name;
        EXPECT_EQ(1, result.header.slot) << c.name;
        EXPECT_EQ(c.reusable ? older.indexOffset : 0, result.header.reusableIndexOffset) << c.name;
        EXPECT_EQ(c.reusable ? older.indexCapacity : 0, result.header.reusableIndexCapacity)
            << c.name;
    }
}

TEST(PackReader, TheMarkerSaysBeingUpdatedForTheSlotInUseOrANewerOne)
{
    struct Case
    {
        std::uint64_t sequence;
        bool validCheck;
        bool beingUpdated;
    };
    // Slot in use has sequence 8; the older slot has 7.
    const Case cases[] = {
        {8, true, true}, {7, true, false}, {8, false, false}, {9, true, true}, {0, true, false},
    };
    for (const Case& c : cases) {
        PackBuilder builder = twoStates();
        builder.marker(c.sequence, c.validCheck);
        const ReadResult result = readBytes(builder.build());
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(c.beingUpdated, result.header.beingUpdated)
            << "marker " << c.sequence << (c.validCheck ? "" : " with a bad check value");
    }
}

TEST(PackReader, FindsEntriesByBisection)
{
    const ReadResult result =
        readBytes(simplePack({{3, pattern(1, 1)}, {17, pattern(2, 2)}, {900, pattern(3, 3)}}));
    ASSERT_TRUE(result.ok);
    for (const std::uint64_t hash : {3u, 17u, 900u}) {
        const CookedPackEntry* entry = findPackEntry(result.header, hash);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(hash, entry->hash);
    }
    for (const std::uint64_t hash : {0u, 2u, 4u, 18u, 901u})
        EXPECT_EQ(nullptr, findPackEntry(result.header, hash));
    EXPECT_EQ(nullptr, findPackEntry(CookedPackHeader(), 3));
}
