#include "platform/RandomAccessFile.h"
#include "tests/platform/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using vorn::platform::RandomAccessFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

class RandomAccessFileTest : public TemporaryFolderTest
{
protected:
    RandomAccessFileTest() : TemporaryFolderTest("vorn-file-") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TemporaryFolderTest::SetUp());
        path_ = folder / "data.pak";
    }

    void createFile(const Bytes& bytes)
    {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    Bytes fileBytes() const
    {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path path_;
};

Bytes pattern(std::size_t length)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = std::uint8_t(i * 7 + 3);
    return bytes;
}

Bytes prefix(const Bytes& bytes, std::size_t length)
{
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
}

#ifdef _WIN32
constexpr std::uint32_t kFileNotFound = 2; // ERROR_FILE_NOT_FOUND
#else
constexpr std::uint32_t kFileNotFound = ENOENT;

// Runs `child` in a forked process and returns its exit code.
template<typename F>
int inChild(F child)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(child());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

} // namespace

TEST_F(RandomAccessFileTest, OpensExistingFilesAndCreatesOnlyInMode2)
{
    RandomAccessFile file;
    EXPECT_FALSE(file.open(path_.c_str(), 0));
    EXPECT_EQ(kFileNotFound, file.lastOpenError());
    EXPECT_FALSE(file.open(path_.c_str(), 1));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.open(path_.c_str(), 3));
    ASSERT_TRUE(file.open(path_.c_str(), 2));
    std::uint64_t size = 1;
    EXPECT_TRUE(file.size(size));
    EXPECT_EQ(0u, size);
    file.close();
    EXPECT_TRUE(file.open(path_.c_str(), 0));
    EXPECT_TRUE(file.open(path_.c_str(), 1));
}

#ifndef _WIN32
TEST_F(RandomAccessFileTest, RefusesWhatIsNotARegularFile)
{
    RandomAccessFile file;
    EXPECT_FALSE(file.open(folder.c_str(), 0));
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Must not block waiting for a writer.
    EXPECT_FALSE(file.open(fifo.c_str(), 0));
    EXPECT_FALSE(file.isOpen());
}
#endif

TEST_F(RandomAccessFileTest, ReadsAndWritesAtOffsetsAcrossChunks)
{
    createFile(pattern(5000));
    for (const std::uint64_t chunk : {RandomAccessFile::kMaxChunk, std::uint64_t(7)}) {
        RandomAccessFile file(chunk);
        ASSERT_TRUE(file.open(path_.c_str(), 1));
        const Bytes data = pattern(1000);
        ASSERT_TRUE(file.write(1234, data.data(), data.size()));
        Bytes back(1000);
        ASSERT_TRUE(file.read(1234, back.data(), back.size()));
        EXPECT_EQ(data, back);
        Bytes head(10);
        ASSERT_TRUE(file.read(0, head.data(), head.size()));
        EXPECT_EQ(prefix(pattern(5000), 10), head);
        // Writing past the end extends the file.
        ASSERT_TRUE(file.write(6000, data.data(), data.size()));
        std::uint64_t size = 0;
        ASSERT_TRUE(file.size(size));
        EXPECT_EQ(7000u, size);
        EXPECT_TRUE(file.flush());
    }
}

TEST_F(RandomAccessFileTest, AReadPastTheEndFailsAndAnEmptyReadSucceeds)
{
    createFile(pattern(100));
    for (const std::uint64_t chunk : {RandomAccessFile::kMaxChunk, std::uint64_t(16)}) {
        RandomAccessFile file(chunk);
        ASSERT_TRUE(file.open(path_.c_str(), 0));
        Bytes buffer(64, 0xAA);
        EXPECT_FALSE(file.read(50, buffer.data(), buffer.size()));
        // The bytes before the end were delivered all the same.
        EXPECT_EQ(pattern(100)[50], buffer[0]);
        EXPECT_TRUE(file.read(100, buffer.data(), 0));
        EXPECT_TRUE(file.read(1000, nullptr, 0));
        EXPECT_FALSE(file.read(std::uint64_t(-1), buffer.data(), 1));
        // A reader cannot write.
        EXPECT_FALSE(file.write(0, buffer.data(), 1));
    }
}

TEST_F(RandomAccessFileTest, ResizeExtendsAndTruncates)
{
    createFile(pattern(100));
    RandomAccessFile file;
    ASSERT_TRUE(file.open(path_.c_str(), 1));
    std::uint64_t size = 0;
    ASSERT_TRUE(file.resize(4096));
    ASSERT_TRUE(file.size(size));
    EXPECT_EQ(4096u, size);
    ASSERT_TRUE(file.resize(10));
    ASSERT_TRUE(file.size(size));
    EXPECT_EQ(10u, size);
    file.close();
    EXPECT_EQ(prefix(pattern(100), 10), fileBytes());
}

TEST_F(RandomAccessFileTest, AClosedFileRefusesEveryOperation)
{
    createFile(pattern(10));
    RandomAccessFile file;
    for (int round = 0; round < 2; ++round) {
        std::uint8_t byte = 0;
        std::uint64_t size = 0;
        EXPECT_FALSE(file.read(0, &byte, 1));
        EXPECT_FALSE(file.read(0, &byte, 0));
        EXPECT_FALSE(file.write(0, &byte, 1));
        EXPECT_FALSE(file.size(size));
        EXPECT_FALSE(file.flush());
        EXPECT_FALSE(file.resize(0));
        // Closed again by a failed re-open.
        ASSERT_TRUE(file.open(path_.c_str(), 1));
        EXPECT_FALSE(file.open((folder / "missing").c_str(), 1));
        EXPECT_FALSE(file.isOpen());
    }
}

TEST_F(RandomAccessFileTest, ShareModesBetweenTwoObjectsOfOneProcess)
{
    createFile(pattern(10));
    struct Case
    {
        int first;
        int second;
        bool opens;
    };
    const Case cases[] = {{0, 0, true},  {0, 1, false}, {1, 0, false},
                          {1, 1, false}, {2, 0, false}, {0, 2, false}};
    for (const Case& c : cases) {
        RandomAccessFile holder;
        RandomAccessFile other;
        ASSERT_TRUE(holder.open(path_.c_str(), c.first));
        EXPECT_EQ(c.opens, other.open(path_.c_str(), c.second))
            << "mode " << c.second << " beside mode " << c.first;
        if (!c.opens) {
            EXPECT_EQ(RandomAccessFile::kSharingViolation, other.lastOpenError());
        }
        holder.close();
        EXPECT_TRUE(other.open(path_.c_str(), c.second));
    }
}

#ifndef _WIN32
TEST_F(RandomAccessFileTest, AnotherProcessHoldingThePackForWritingBlocksEveryOpener)
{
    createFile(pattern(10));
    int ready[2];
    int release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    const pid_t pid = fork();
    if (pid == 0) {
        RandomAccessFile game;
        const char opened = game.open(path_.c_str(), 1) ? 'y' : 'n';
        (void)!::write(ready[1], &opened, 1);
        char done;
        (void)!::read(release[0], &done, 1);
        _exit(0);
    }
    char opened = 0;
    ASSERT_EQ(1, ::read(ready[0], &opened, 1));
    ASSERT_EQ('y', opened);
    for (const int mode : {0, 1}) {
        RandomAccessFile file;
        EXPECT_FALSE(file.open(path_.c_str(), mode));
        EXPECT_EQ(RandomAccessFile::kSharingViolation, file.lastOpenError());
    }
    ASSERT_EQ(1, ::write(release[1], "x", 1));
    int status = 0;
    waitpid(pid, &status, 0);
    RandomAccessFile file;
    EXPECT_TRUE(file.open(path_.c_str(), 1));
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}

TEST_F(RandomAccessFileTest, AReaderInOneProcessLetsOtherReadersInButNoWriter)
{
    createFile(pattern(10));
    RandomAccessFile reader;
    ASSERT_TRUE(reader.open(path_.c_str(), 0));
    const std::string path = path_.string();
    EXPECT_EQ(0, inChild([&path] {
                  RandomAccessFile file;
                  return file.open(path.c_str(), 0) ? 0 : 1;
              }));
    EXPECT_EQ(32, inChild([&path] {
                  RandomAccessFile file;
                  return file.open(path.c_str(), 1) ? 0 : int(file.lastOpenError());
              }));
}

TEST_F(RandomAccessFileTest, TheDescriptorIsNotInheritedByStartedPrograms)
{
    createFile(pattern(10));
    RandomAccessFile file;
    ASSERT_TRUE(file.open(path_.c_str(), 1));
    const std::string command = "ls -l /proc/self/fd | grep -q '" + folder.string() + "'";
    EXPECT_NE(0, std::system(command.c_str()));
}
#endif
