#include "assets/PatchReader.h"
#include "tests/assets/kit/MemoryPackFile.h"
#include "tests/assets/kit/PatchBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

struct ReaderCase
{
    std::string name;
    std::function<Bytes()> patch;
    // An operation of the patch file that fails once, 0 for none.
    std::uint64_t failingOperation;
    const char* reason; // null: the patch reads
    std::uint32_t number;
    std::size_t entries;
};

Bytes twoFiles(std::function<void(PatchBuilder&)> tweak)
{
    PatchBuilder builder;
    builder.number(9).file(0x10, "first").file(0x20, "second file");
    tweak(builder);
    return builder.build();
}

const char* const kShort = "the file is shorter than a patch's header";
const char* const kVersion = "the patch is of another version";
const char* const kTablePastEnd = "the patch's entries run past its end";
const char* const kTableUnreadable = "the patch's entries cannot be read";
const char* const kUnsorted = "the patch's entries are not sorted by hash";
const char* const kFilePastEnd = "a file of the patch runs past its end";
const char* const kTooLong = "the patch is longer than its files";

std::vector<ReaderCase> readerCases()
{
    auto none = [](PatchBuilder&) {};
    return {
        {"EmptyPatch", [] { return PatchBuilder().number(7).build(); }, 0, nullptr, 7, 0},
        {"TwoFiles", [=] { return twoFiles(none); }, 0, nullptr, 9, 2},
        {"EmptyFile", [] { return PatchBuilder().file(1, "").file(2, "x").build(); }, 0, nullptr, 1,
         2},
        {"NoBytes", [] { return Bytes(); }, 0, kShort, 0, 0},
        {"ElevenBytes", [] { return PatchBuilder().number(7).cut(1).build(); }, 0, kShort, 0, 0},
        {"SizeUnknown", [=] { return twoFiles(none); }, 1, kShort, 0, 0},
        {"HeaderUnreadable", [=] { return twoFiles(none); }, 2, kShort, 0, 0},
        {"VersionTwo", [=] { return twoFiles([](auto& b) { b.formatVersion(2); }); }, 0, kVersion,
         9, 0},
        {"VersionZero", [=] { return twoFiles([](auto& b) { b.formatVersion(0); }); }, 0, kVersion,
         9, 0},
        {"TableOneByteShort",
         [] { return PatchBuilder().number(3).entryCount(1).trailing(43).build(); }, 0,
         kTablePastEnd, 3, 0},
        {"HugeCount", [=] { return twoFiles([](auto& b) { b.entryCount(0xFFFFFFFFu); }); }, 0,
         kTablePastEnd, 9, 0},
        {"TableUnreadable", [=] { return twoFiles(none); }, 3, kTableUnreadable, 9, 0},
        {"DuplicateHash", [] { return PatchBuilder().file(5, "a").file(5, "b").build(); }, 0,
         kUnsorted, 1, 0},
        {"Descending", [] { return PatchBuilder().file(6, "a").file(5, "b").build(); }, 0,
         kUnsorted, 1, 0},
        {"FirstHashZero", [] { return PatchBuilder().file(0, "a").build(); }, 0, kUnsorted, 1, 0},
        {"LastFileOneByteShort", [=] { return twoFiles([](auto& b) { b.cut(1); }); }, 0,
         kFilePastEnd, 9, 0},
        {"OneExtraByte", [=] { return twoFiles([](auto& b) { b.trailing(1); }); }, 0, kTooLong, 9,
         0},
        {"BytesAfterAnEmptyTable", [] { return PatchBuilder().trailing(44).build(); }, 0, kTooLong,
         1, 0},
        // A count below the files makes the rest of the table read as contents.
        {"CountTooSmall", [=] { return twoFiles([](auto& b) { b.entryCount(1); }); }, 0, kTooLong,
         9, 0},
    };
}

void PrintTo(const ReaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class PatchReaderCases : public testing::TestWithParam<ReaderCase>
{};

TEST_P(PatchReaderCases, ChecksInOrder)
{
    const ReaderCase& c = GetParam();
    MemoryPackFile patch(c.patch());
    if (c.failingOperation != 0)
        patch.failOperation(c.failingOperation);
    PatchContents contents;
    contents.number = 12345;
    contents.entries.resize(3);
    const char* reason = "stale";
    const bool ok = readPatch(patch, contents, reason);
    EXPECT_EQ(c.reason == nullptr, ok);
    if (c.reason != nullptr) {
        EXPECT_STREQ(c.reason, reason);
    }
    EXPECT_EQ(c.number, contents.number);
    EXPECT_EQ(c.entries, contents.entries.size());
    // The header and the whole table are read once each; contents never.
    EXPECT_LE(patch.count(MemoryPackFile::Op::Read), 2u);
}

INSTANTIATE_TEST_SUITE_P(Patch, PatchReaderCases, testing::ValuesIn(readerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PatchReader, EntriesCarryTheirDigestsAndContentOffsets)
{
    PatchBuilder builder;
    builder.number(4).file(0x10, "abc").file(0x11, "").file(0xFFFFFFFFFFFFFFFFull, "defgh");
    MemoryPackFile patch(builder.build());
    PatchContents contents;
    const char* reason = nullptr;
    ASSERT_TRUE(readPatch(patch, contents, reason)) << reason;
    ASSERT_EQ(3u, contents.entries.size());
    const std::uint64_t first = 12 + 3 * 44;
    const std::uint64_t offsets[] = {first, first + 3, first + 3};
    const std::uint32_t sizes[] = {3, 0, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        const PatchEntry& entry = contents.entries[i];
        EXPECT_EQ(builder.files()[i].hash, entry.hash);
        EXPECT_EQ(sizes[i], entry.size);
        EXPECT_EQ(offsets[i], entry.dataOffset);
        EXPECT_EQ(sha256Of(builder.files()[i].data), entry.sha256);
    }
}

TEST(PatchReader, AForgedCountIsRefusedWithoutReadingTheTable)
{
    MemoryPackFile patch(PatchBuilder().entryCount(0x10000000u).trailing(4096).build());
    PatchContents contents;
    const char* reason = nullptr;
    EXPECT_FALSE(readPatch(patch, contents, reason));
    EXPECT_STREQ(kTablePastEnd, reason);
    EXPECT_EQ(1u, patch.count(MemoryPackFile::Op::Read));
}

#if defined(__SANITIZE_ADDRESS__)
#define VORN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ASAN 1
#endif
#endif

// A source that claims to be far larger than memory; its reads fail.
class HugeSource : public CookedPackSource
{
public:
    bool read(std::uint64_t offset, void* buffer, std::uint64_t length) override
    {
        if (offset != 0 || length != 12)
            return false;
        const Bytes head = PatchBuilder().number(5).entryCount(0xFFFFFFFFu).build();
        std::copy(head.begin(), head.end(), static_cast<std::uint8_t*>(buffer));
        return true;
    }
    bool size(std::uint64_t& out) override
    {
        out = std::uint64_t(1) << 48;
        return true;
    }
};

// AddressSanitizer reports an impossible allocation instead of throwing.
#ifndef VORN_ASAN
TEST(PatchReader, ATableTooLargeForMemoryIsAReason)
{
    HugeSource patch;
    PatchContents contents;
    const char* reason = nullptr;
    EXPECT_FALSE(readPatch(patch, contents, reason));
    EXPECT_STREQ("not enough memory for the patch's entries", reason);
    EXPECT_EQ(5u, contents.number);
}
#endif

} // namespace
