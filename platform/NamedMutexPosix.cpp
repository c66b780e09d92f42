#include "platform/NamedMutex.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorn::platform {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(5);

// A lock file that another user made, or one others may open, would let them
// hold every start back or make every start go without its turn.
bool isPrivateFile(int fd)
{
    struct stat info
    {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 07777) == 0600;
}

} // namespace

NamedMutex::NamedMutex(const std::string& name, const std::string& folder) : handle(-1)
{
    if (folder.empty()) {
        failure = "no private folder for the lock file";
        return;
    }
    // A per-user lock file stands in for the kernel object. O_CLOEXEC keeps it
    // out of the game and any other child, which would otherwise hold the lock
    // for as long as they run.
    const std::string path = folder + "/" + name + "-" + std::to_string(getuid()) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        failure = path + " cannot be opened";
        return;
    }
    if (!isPrivateFile(fd)) {
        close(fd);
        failure = path + " is not a file of the user's alone with mode 0600";
        return;
    }
    handle = fd;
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
