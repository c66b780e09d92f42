#include "platform/ReplacingMove.h"
#include "tests/platform/LockHolder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using vorn::platform::replacingMove;

namespace {

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ReplacingMove : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vorn-move-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        source = folder + "/data.pak.new";
        target = folder + "/data.pak";
    }

    void TearDown() override
    {
        const std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }

    std::uint32_t move() { return replacingMove(source.c_str(), target.c_str()); }

    std::string folder;
    std::string source;
    std::string target;
};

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
    ASSERT_EQ(0, mkdir((folder + "/download").c_str(), 0700));
    source = folder + "/download/data.pak.new";
    writeText(source, "first pack");
    EXPECT_EQ(0u, move());
    EXPECT_EQ("first pack", readText(target));
    EXPECT_EQ("<missing>", readText(source));
}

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
        LockHolder game(target, operation);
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
    const std::string games = folder + "/Spiele \xc3\xbc \xf0\x9f\x8e\xae";
    ASSERT_EQ(0, mkdir(games.c_str(), 0700));
    source = games + "/data.pak.new";
    target = games + "/data.pak";
    writeText(source, "new pack");
    EXPECT_EQ(0u, move());
    EXPECT_EQ("new pack", readText(target));
}

TEST_F(ReplacingMove, MissingFolderIsReportedNotMoved)
{
    writeText(source, "new pack");
    target = folder + "/no such folder/data.pak";
    EXPECT_EQ(std::uint32_t(ENOENT), move());
    EXPECT_EQ("new pack", readText(source));
}
#endif

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <windows.h>

using vorn::platform::replacingMove;

namespace {

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// MoveFileExW itself, on the files the launcher replaces.
class ReplacingMove : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
                 ("vorn-move-" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        source = folder / "data.pak.new";
        target = folder / "data.pak";
    }

    void TearDown() override { std::filesystem::remove_all(folder); }

    std::uint32_t move() { return replacingMove(source.c_str(), target.c_str()); }

    std::filesystem::path folder;
    std::filesystem::path source;
    std::filesystem::path target;
};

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

} // namespace

TEST_F(ReplacingMove, ReplacesAnExistingFile)
{
    writeText(source, "new pack");
    writeText(target, "old pack");
    EXPECT_EQ(0u, move());
    EXPECT_EQ("new pack", readText(target));
    EXPECT_EQ("<missing>", readText(source));
}

TEST_F(ReplacingMove, CreatesAMissingTargetAcrossFolders)
{
    std::filesystem::create_directory(folder / "download");
    source = folder / "download" / "data.pak.new";
    writeText(source, "first pack");
    EXPECT_EQ(0u, move());
    EXPECT_EQ("first pack", readText(target));
    EXPECT_EQ("<missing>", readText(source));
}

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
