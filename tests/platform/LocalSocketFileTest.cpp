#include "platform/LocalSocketFile.h"
#include "tests/platform/TestFiles.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LocalSocketFile : public TemporaryFolderTest
{
protected:
    LocalSocketFile() : TemporaryFolderTest("vorn-socket-file-") {}
};

} // namespace

// The folder that holds the channel and its lock where the runtime folder will not do.
TEST_F(LocalSocketFile, PrivateFolderIsMadeAndChecked)
{
    using vorn::platform::makePrivateFolder;
    const std::string made = (folder / "cache/vornlauncher").string();
    EXPECT_EQ("", makePrivateFolder(made));
    struct stat info
    {};
    ASSERT_EQ(0, lstat(made.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(0700u, info.st_mode & 07777);
    EXPECT_EQ("", makePrivateFolder(made));

    ASSERT_EQ(0, chmod(made.c_str(), 0755));
    EXPECT_EQ(made + " is not of mode 0700", makePrivateFolder(made));
    const std::string linked = (folder / "linked").string();
    ASSERT_EQ(0, chmod(made.c_str(), 0700));
    ASSERT_EQ(0, symlink(made.c_str(), linked.c_str()));
    EXPECT_EQ(linked + " is no folder", makePrivateFolder(linked));
    const std::string file = (folder / "file").string();
    writeText(file, "");
    EXPECT_EQ(file + " is no folder", makePrivateFolder(file));
    EXPECT_EQ(file + "/below cannot be made", makePrivateFolder(file + "/below"));
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(made.c_str(), 65534, 65534));
        EXPECT_EQ(made + " belongs to another user", makePrivateFolder(made));
    }
}

TEST(LocalSocketAddress, PathFitsASocketAddressWithTwoBytesToSpare)
{
    EXPECT_TRUE(vorn::platform::fitsSocketAddress("/" + std::string(105, 'a')));
    EXPECT_FALSE(vorn::platform::fitsSocketAddress("/" + std::string(106, 'a')));
}

TEST_F(LocalSocketFile, IdentityTellsAReplacedFileApart)
{
    using vorn::platform::fileIdentity;
    const std::string path = (folder / "socket").string();
    EXPECT_FALSE(fileIdentity(path));
    writeText(path, "");
    const auto first = fileIdentity(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, fileIdentity(path));
    const std::string other = (folder / "other").string();
    writeText(other, "");
    ASSERT_EQ(0, rename(other.c_str(), path.c_str()));
    EXPECT_NE(first, fileIdentity(path));
}
#endif
