#include "platform/NamedMutex.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vorn::platform {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(5);

std::string lockDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    return "/tmp";
}

} // namespace

NamedMutex::NamedMutex(const std::string& name)
{
    // A per-user lock file stands in for the kernel object. O_CLOEXEC keeps it
    // out of the game and any other child, which would otherwise hold the lock
    // for as long as they run.
    const std::string path =
        lockDirectory() + "/" + name + "-" + std::to_string(getuid()) + ".lock";
    handle = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

NamedMutex::~NamedMutex()
{
    // Closing the descriptor drops the lock with it.
    if (handle >= 0)
        close(static_cast<int>(handle));
}

bool NamedMutex::lock(int timeoutMs)
{
    if (handle < 0)
        return false;
    // flock has no time-out of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kRetryPause);
    }
    locked = true;
    return true;
}

void NamedMutex::unlock()
{
    if (locked)
        flock(static_cast<int>(handle), LOCK_UN);
    locked = false;
}

} // namespace vorn::platform
