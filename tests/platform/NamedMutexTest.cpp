#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string lockPath(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && *runtime ? runtime : "/tmp";
    return dir + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

bool lockIsHeldElsewhere(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return busy;
}

} // namespace

TEST(NamedMutex, HoldsAPerUserLockForTheLifeOfTheProcess)
{
    const std::string name = "VornNamedMutexTest" + std::to_string(getpid());
    vorn::platform::createNamedMutex(name);
    EXPECT_TRUE(lockIsHeldElsewhere(lockPath(name)));
    // A second creation in the same process is harmless and reports nothing.
    vorn::platform::createNamedMutex(name);
    EXPECT_TRUE(lockIsHeldElsewhere(lockPath(name)));
    unlink(lockPath(name).c_str());
}

TEST(NamedMutex, DescriptorIsNotInheritedByChildren)
{
    const std::string name = "VornNamedMutexExec" + std::to_string(getpid());
    vorn::platform::createNamedMutex(name);
    const std::string command = "ls -l /proc/self/fd | grep -c '" + name + "' > /dev/null";
    EXPECT_NE(0, std::system(command.c_str()));
    unlink(lockPath(name).c_str());
}
#endif

#ifdef _WIN32
#include <windows.h>

TEST(NamedMutex, CreatesAKernelObjectThatOthersCanOpen)
{
    vorn::platform::createNamedMutex("VornNamedMutexTest");
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"VornNamedMutexTest");
    ASSERT_NE(nullptr, opened);
    CloseHandle(opened);
}
#endif
