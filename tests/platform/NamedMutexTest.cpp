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

#include <cstdlib>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string lockPath(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && *runtime ? runtime : "/tmp";
    return dir + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

// Another start, in a process of its own, trying the lock without waiting.
bool anotherProcessGetsTheLock(const std::string& name)
{
    const LockHolder other(lockPath(name), LOCK_EX | LOCK_NB);
    return other.holding;
}

class NamedMutexFile : public ::testing::Test
{
protected:
    void TearDown() override { unlink(lockPath(name).c_str()); }

    const std::string name = "VornNamedMutexTest" + std::to_string(getpid());
};

} // namespace

TEST_F(NamedMutexFile, CreatingTakesNothingAndLockingExcludesOthers)
{
    NamedMutex mutex(name);
    EXPECT_TRUE(anotherProcessGetsTheLock(name));
    ASSERT_TRUE(mutex.lock(1000));
    EXPECT_FALSE(anotherProcessGetsTheLock(name));
    mutex.unlock();
    EXPECT_TRUE(anotherProcessGetsTheLock(name));

    // Gone with the object, as with the process.
    ASSERT_TRUE(mutex.lock(1000));
    {
        const NamedMutex gone(name);
    }
    EXPECT_FALSE(anotherProcessGetsTheLock(name));
}

TEST_F(NamedMutexFile, WaitsAtMostItsTimeWhileAnotherHoldsIt)
{
    NamedMutex mutex(name);
    auto other = std::make_unique<LockHolder>(lockPath(name), LOCK_EX);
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
    NamedMutex mutex(name);
    {
        const LockHolder ended(lockPath(name), LOCK_EX);
        ASSERT_TRUE(ended.holding);
    }
    EXPECT_TRUE(mutex.lock(0));
}

TEST_F(NamedMutexFile, DescriptorIsNotInheritedByChildren)
{
    NamedMutex mutex(name);
    ASSERT_TRUE(mutex.lock(1000));
    const std::string command = "ls -l /proc/self/fd | grep -c '" + name + "' > /dev/null";
    EXPECT_NE(0, std::system(command.c_str()));
}

TEST(NamedMutex, WithoutItsFileNothingIsLocked)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", "/nonexistent/vorn", 1);
    NamedMutex mutex("VornNamedMutexTest");
    EXPECT_FALSE(mutex.lock(0));
    if (runtime)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}
#endif

#ifdef _WIN32
#include <windows.h>

namespace {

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

TEST(NamedMutex, CreatesAKernelObjectThatOthersCanOpen)
{
    const NamedMutex mutex("VornNamedMutexTest");
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"VornNamedMutexTest");
    ASSERT_NE(nullptr, opened);
    CloseHandle(opened);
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
        HANDLE left = CreateMutexW(nullptr, FALSE, L"VornNamedMutexAbandoned");
        ASSERT_NE(nullptr, left);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(left, 1000));
    }).join();
    NamedMutex mutex(name);
    EXPECT_TRUE(mutex.lock(1000));
}
#endif
