#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using vorn::platform::NamedMutex;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

#ifndef _WIN32
#include "tests/platform/LockHolder.h"
#include "tests/platform/TestFiles.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Another start, in a process of its own, trying the lock without waiting.
bool anotherProcessGetsTheLock(const std::string& path)
{
    const LockHolder other(path, LOCK_EX | LOCK_NB);
    return other.holding;
}

// The lock's folder is a fresh one of the user's own for each case.
class NamedMutexFile : public TemporaryFolderTest
{
protected:
    NamedMutexFile() : TemporaryFolderTest("vorn-mutex-") {}

    std::string lockFolder() const { return folder.string(); }
    std::string lockPath() const
    {
        return (folder / (name + "-" + std::to_string(getuid()) + ".lock")).string();
    }

    const std::string name = "VornNamedMutexTest";
};

} // namespace

TEST_F(NamedMutexFile, CreatingTakesNothingAndLockingExcludesOthers)
{
    NamedMutex mutex(name, lockFolder());
    EXPECT_EQ("", mutex.problem());
    EXPECT_TRUE(anotherProcessGetsTheLock(lockPath()));
    ASSERT_TRUE(mutex.lock(1000));
    EXPECT_FALSE(anotherProcessGetsTheLock(lockPath()));
    mutex.unlock();
    EXPECT_TRUE(anotherProcessGetsTheLock(lockPath()));

    // Gone with the object, as with the process.
    ASSERT_TRUE(mutex.lock(1000));
    {
        const NamedMutex gone(name, lockFolder());
    }
    EXPECT_FALSE(anotherProcessGetsTheLock(lockPath()));

    struct stat info
    {};
    ASSERT_EQ(0, stat(lockPath().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
}

TEST_F(NamedMutexFile, WaitsAtMostItsTimeWhileAnotherHoldsIt)
{
    NamedMutex mutex(name, lockFolder());
    auto other = std::make_unique<LockHolder>(lockPath(), LOCK_EX);
    ASSERT_TRUE(other->holding);
    const auto start = Clock::now();
    EXPECT_FALSE(mutex.lock(200));
    EXPECT_GE(msSince(start), 200);

    // Let go in the middle of a wait: the waiting start gets it then.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.reset();
    });
    EXPECT_TRUE(mutex.lock(20000));
    release.join();
}

TEST_F(NamedMutexFile, LockOfAProcessThatEndedIsFree)
{
    NamedMutex mutex(name, lockFolder());
    {
        const LockHolder ended(lockPath(), LOCK_EX);
        ASSERT_TRUE(ended.holding);
    }
    EXPECT_TRUE(mutex.lock(0));
}

TEST_F(NamedMutexFile, DescriptorIsNotInheritedByChildren)
{
    NamedMutex mutex(name, lockFolder());
    ASSERT_TRUE(mutex.lock(1000));
    const std::string command = "ls -l /proc/self/fd | grep -c '" + name + "' > /dev/null";
    EXPECT_NE(0, std::system(command.c_str()));
}

// Whatever stands at the lock's name and is not a file of the user's alone
// with mode 0600 is refused: another user could hold such a file, or make the
// user's starts go without their turn.
TEST_F(NamedMutexFile, RefusesALockFileThatIsNotTheUsersAlone)
{
    const std::string path = lockPath();
    const std::string other = (folder / "elsewhere").string();
    const auto makeFile = [](const std::string& at, mode_t mode) {
        writeText(at, "");
        return chmod(at.c_str(), mode) == 0;
    };
    std::vector<std::pair<std::string, std::function<bool()>>> cases = {
        {"open to others", [&] { return makeFile(path, 0666); }},
        {"readable by others", [&] { return makeFile(path, 0644); }},
        {"the owner's read only", [&] { return makeFile(path, 0400); }},
        {"a link to a private file",
         [&] { return makeFile(other, 0600) && symlink(other.c_str(), path.c_str()) == 0; }},
        {"a dangling link", [&] { return symlink(other.c_str(), path.c_str()) == 0; }},
        {"a folder", [&] { return mkdir(path.c_str(), 0700) == 0; }},
        {"a pipe", [&] { return mkfifo(path.c_str(), 0600) == 0; }},
    };
    if (geteuid() == 0) {
        // The overflow user stands for any other.
        cases.push_back({"another user's", [&] {
                             return makeFile(path, 0600) && chown(path.c_str(), 65534, 65534) == 0;
                         }});
    }
    for (const auto& [what, make] : cases) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        std::filesystem::remove_all(other, error);
        ASSERT_TRUE(make()) << what;
        NamedMutex mutex(name, lockFolder());
        // Links and folders do not open; the rest are refused once open.
        EXPECT_EQ(0u, mutex.problem().rfind(path + " ", 0)) << what << ": " << mutex.problem();
        EXPECT_FALSE(mutex.lock(0)) << what;
    }
}

TEST(NamedMutex, WithoutItsFolderNothingIsLocked)
{
    for (const std::string& folder : {std::string(), std::string("/nonexistent/vorn")}) {
        NamedMutex mutex("VornNamedMutexTest", folder);
        EXPECT_NE("", mutex.problem()) << folder;
        EXPECT_FALSE(mutex.lock(0)) << folder;
    }
}

#endif

#ifdef _WIN32
#include "platform/UserSid.h"

#include <windows.h>

namespace {

// The kernel object's own name: the mutex's followed by the user's SID.
std::wstring kernelName(const std::string& name)
{
    const std::string own = name + "-" + vorn::platform::currentUserSid();
    return std::wstring(own.begin(), own.end());
}

// Another start: a thread of its own, since the kernel mutex belongs to a thread.
bool anotherThreadGetsTheLock(const std::string& name)
{
    bool got = false;
    std::thread([&name, &got] {
        NamedMutex other(name);
        got = other.lock(0);
    }).join();
    return got;
}

} // namespace

TEST(NamedMutex, CreatesAKernelObjectOfTheUsersOwnName)
{
    const NamedMutex mutex("VornNamedMutexTest");
    EXPECT_EQ("", mutex.problem());
    ASSERT_EQ(0u, kernelName("VornNamedMutexTest").rfind(L"VornNamedMutexTest-S-1-", 0));
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, kernelName("VornNamedMutexTest").c_str());
    ASSERT_NE(nullptr, opened);
    CloseHandle(opened);
    // The bare name, which any user of the session could make first, is not used.
    EXPECT_EQ(nullptr, OpenMutexW(SYNCHRONIZE, FALSE, L"VornNamedMutexTest"));

    // Another user's object under the bare name takes nothing from ours.
    HANDLE bare = CreateMutexW(nullptr, TRUE, L"VornNamedMutexTest");
    ASSERT_NE(nullptr, bare);
    std::thread([] { EXPECT_TRUE(NamedMutex("VornNamedMutexTest").lock(0)); }).join();
    ReleaseMutex(bare);
    CloseHandle(bare);
}

TEST(NamedMutex, CreatingTakesNothingAndLockingExcludesOthers)
{
    const std::string name = "VornNamedMutexLock";
    NamedMutex mutex(name);
    EXPECT_TRUE(anotherThreadGetsTheLock(name));
    ASSERT_TRUE(mutex.lock(1000));
    EXPECT_FALSE(anotherThreadGetsTheLock(name));
    const auto start = Clock::now();
    std::thread([&name] { EXPECT_FALSE(NamedMutex(name).lock(200)); }).join();
    EXPECT_GE(msSince(start), 150);
    mutex.unlock();
    EXPECT_TRUE(anotherThreadGetsTheLock(name));

    // Released when the object goes, even while it holds the lock.
    {
        NamedMutex held(name);
        ASSERT_TRUE(held.lock(1000));
    }
    EXPECT_TRUE(anotherThreadGetsTheLock(name));
}

TEST(NamedMutex, LockOfAThreadThatEndedHoldingItIsFree)
{
    const std::string name = "VornNamedMutexAbandoned";
    std::thread([] {
        // Taken and left open, as a crashed start leaves it.
        HANDLE left = CreateMutexW(nullptr, FALSE, kernelName("VornNamedMutexAbandoned").c_str());
        ASSERT_NE(nullptr, left);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(left, 1000));
    }).join();
    NamedMutex mutex(name);
    EXPECT_TRUE(mutex.lock(1000));
}
#endif
