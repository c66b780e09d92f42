#include "tests/assets/kit/MemoryPackFile.h"

#include <gtest/gtest.h>

using namespace vorn::assets::testkit;

namespace {

Bytes filled(std::size_t length, std::uint8_t value)
{
    return Bytes(length, value);
}

} // namespace

TEST(MemoryPackFile, WritesBecomeDurableOnlyAfterAFlush)
{
    MemoryPackFile file(filled(1024, 0));
    const Bytes data = filled(16, 7);
    ASSERT_TRUE(file.write(100, data.data(), data.size()));
    EXPECT_EQ(7, file.contents()[100]);
    EXPECT_EQ(0, file.durable()[100]);
    ASSERT_EQ(1u, file.pending().size());
    ASSERT_TRUE(file.flush());
    EXPECT_EQ(7, file.durable()[100]);
    EXPECT_TRUE(file.pending().empty());
}

TEST(MemoryPackFile, ReadPastTheEndFailsAndWritesExtend)
{
    MemoryPackFile file(filled(10, 1));
    std::uint8_t buffer[8];
    EXPECT_FALSE(file.read(5, buffer, 8));
    EXPECT_TRUE(file.read(2, buffer, 8));
    EXPECT_TRUE(file.read(10, buffer, 0));
    const Bytes data = filled(4, 9);
    ASSERT_TRUE(file.write(20, data.data(), data.size()));
    std::uint64_t size = 0;
    ASSERT_TRUE(file.size(size));
    EXPECT_EQ(24u, size);
    ASSERT_TRUE(file.resize(12));
    ASSERT_TRUE(file.size(size));
    EXPECT_EQ(12u, size);
}

TEST(MemoryPackFile, AFailedOperationFailsOnceAndAFailedWriteKeepsHalf)
{
    MemoryPackFile file(filled(8, 0));
    file.failOperation(1);
    const Bytes data = filled(8, 5);
    EXPECT_FALSE(file.write(0, data.data(), data.size()));
    EXPECT_EQ((Bytes{5, 5, 5, 5, 0, 0, 0, 0}), file.contents());
    EXPECT_TRUE(file.write(0, data.data(), data.size()));
}

TEST(MemoryPackFile, ACrashStopsEveryLaterOperationAndKeepsTheWriteInFlight)
{
    MemoryPackFile file(filled(1024, 0));
    file.crashAtOperation(2);
    const Bytes data = filled(600, 3);
    ASSERT_TRUE(file.flush());
    EXPECT_FALSE(file.write(0, data.data(), data.size()));
    EXPECT_TRUE(file.crashed());
    std::uint64_t size = 0;
    EXPECT_FALSE(file.size(size));
    ASSERT_EQ(1u, file.pending().size());
    EXPECT_EQ(0, file.contents()[0]);
}

TEST(MemoryPackFile, CrashImagesCoverLostKeptAndTornWrites)
{
    MemoryPackFile file(filled(2048, 0));
    const Bytes data = filled(1024, 4);
    ASSERT_TRUE(file.write(256, data.data(), data.size()));
    // The write covers sectors [256,512), [512,1024) and [1024,1280).
    const Bytes torn = crashImage(file.durable(), file.pending(), {Fate::Torn}, 0b101);
    EXPECT_EQ(4, torn[256]);
    EXPECT_EQ(0, torn[512]);
    EXPECT_EQ(4, torn[1024]);
    EXPECT_EQ(0, torn[1280]);
    EXPECT_EQ(file.durable(), crashImage(file.durable(), file.pending(), {Fate::Lost}));
    EXPECT_EQ(file.contents(), crashImage(file.durable(), file.pending(), {Fate::Kept}));
    const auto images = crashImages(file, 1, 2);
    EXPECT_EQ(4u, images.size());
    EXPECT_EQ(file.durable(), images.front());
    EXPECT_EQ(file.contents(), images[1]);
}
