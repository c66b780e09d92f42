#include "platform/ReplacingMove.h"
#include "tests/platform/LockHolder.h"
#include "tests/platform/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/file.h>
#endif

using vorn::platform::replacingMove;

namespace {

// The native move itself, on the files the launcher replaces.
class ReplacingMove : public TemporaryFolderTest
{
protected:
    ReplacingMove() : TemporaryFolderTest("vorn-move-") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TemporaryFolderTest::SetUp());
        source = folder / "data.pak.new";
        target = folder / "data.pak";
    }

    std::uint32_t move() { return replacingMove(source.c_str(), target.c_str()); }

    std::filesystem::path source;
    std::filesystem::path target;
};

#ifdef _WIN32
// An open handle with the given sharing, as another program holds a file.
class HeldOpen
{
public:
    HeldOpen(const std::filesystem::path& path, DWORD sharing)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~HeldOpen()
    {
        if (holding())
            CloseHandle(handle);
    }
    bool holding() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};
#endif

} // namespace

TEST_F(ReplacingMove, ReplacesTheTargetAndRemovesTheSource)
{
    writeText(source, "new pack");
    writeText(target, "old pack");
    EXPECT_EQ(0u, move());
    EXPECT_EQ("new pack", readText(target));
    EXPECT_EQ("<missing>", readText(source));
}

TEST_F(ReplacingMove, CreatesAMissingTargetAcrossFolders)
{
    ASSERT_TRUE(std::filesystem::create_directory(folder / "download"));
    source = folder / "download" / "data.pak.new";
    writeText(source, "first pack");
    EXPECT_EQ(0u, move());
    EXPECT_EQ("first pack", readText(target));
    EXPECT_EQ("<missing>", readText(source));
}

#ifndef _WIN32
TEST_F(ReplacingMove, MissingSourceLeavesTheTarget)
{
    writeText(target, "old pack");
    EXPECT_EQ(std::uint32_t(ENOENT), move());
    EXPECT_EQ("old pack", readText(target));
}

TEST_F(ReplacingMove, TargetHeldByAnotherProcessIsASharingViolation)
{
    writeText(source, "new pack");
    writeText(target, "old pack");
    for (const int operation : {LOCK_EX, LOCK_SH}) {
        LockHolder game(target.string(), operation);
        ASSERT_TRUE(game.holding);
        EXPECT_EQ(vorn::platform::kErrorSharingViolation, move());
        EXPECT_EQ("old pack", readText(target));
        EXPECT_EQ("new pack", readText(source));
    }
    // Once the other process has let go, the move goes through.
    EXPECT_EQ(0u, move());
    EXPECT_EQ("new pack", readText(target));
}

TEST_F(ReplacingMove, NonAsciiPathsAreTakenAsUtf8)
{
    const std::filesystem::path games = folder / "Spiele \xc3\xbc \xf0\x9f\x8e\xae";
    ASSERT_TRUE(std::filesystem::create_directory(games));
    source = games / "data.pak.new";
    target = games / "data.pak";
    writeText(source, "new pack");
    EXPECT_EQ(0u, move());
    EXPECT_EQ("new pack", readText(target));
}

TEST_F(ReplacingMove, MissingFolderIsReportedNotMoved)
{
    writeText(source, "new pack");
    target = folder / "no such folder" / "data.pak";
    EXPECT_EQ(std::uint32_t(ENOENT), move());
    EXPECT_EQ("new pack", readText(source));
}
#endif

#ifdef _WIN32
TEST_F(ReplacingMove, FileHeldOpenWithoutDeleteSharingStays)
{
    writeText(source, "new pack");
    writeText(target, "old pack");
    {
        // The game holds the pack: it cannot be replaced, and nothing changes.
        HeldOpen game(target, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(game.holding());
        const std::uint32_t code = move();
        EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) << code;
        EXPECT_EQ("old pack", readText(target));
        EXPECT_EQ("new pack", readText(source));
    }
    {
        // A source held without delete sharing cannot be moved at all.
        HeldOpen reader(source, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(reader.holding());
        EXPECT_EQ(std::uint32_t(ERROR_SHARING_VIOLATION), move());
        EXPECT_EQ("old pack", readText(target));
    }
    EXPECT_EQ(0u, move());
    EXPECT_EQ("new pack", readText(target));
}

TEST_F(ReplacingMove, MissingSourceOrFolderIsReported)
{
    writeText(target, "old pack");
    EXPECT_EQ(std::uint32_t(ERROR_FILE_NOT_FOUND), move());
    EXPECT_EQ("old pack", readText(target));
    writeText(source, "new pack");
    target = folder / "no such folder" / "data.pak";
    EXPECT_EQ(std::uint32_t(ERROR_PATH_NOT_FOUND), move());
    EXPECT_EQ("new pack", readText(source));
}
#endif
