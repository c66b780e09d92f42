#include "ReplacingMove.h"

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
#include <sys/wait.h>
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

// Another process that holds the file open with a lock, as the running game
// holds data.pak, until the test lets it go.
class LockHolder
{
public:
    LockHolder(const std::string& path, int operation)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR);
            const char locked = fd >= 0 && flock(fd, operation) == 0 ? 'y' : 'n';
            if (write(ready[1], &locked, 1) != 1)
                _exit(1);
            char ignored;
            while (read(release[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd = release[1];
        char locked = 'n';
        holding = read(ready[0], &locked, 1) == 1 && locked == 'y';
        close(ready[0]);
    }

    ~LockHolder()
    {
        if (releaseFd >= 0)
            close(releaseFd);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }

    bool holding = false;

private:
    pid_t pid = -1;
    int releaseFd = -1;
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
