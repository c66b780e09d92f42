#include "platform/NamedMutex.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vorn::platform {

namespace {

std::string lockDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    return "/tmp";
}

} // namespace

void createNamedMutex(const std::string& name)
{
    // A per-user lock file stands in for the kernel object. The descriptor is
    // kept open (and the lock held) until the process ends; O_CLOEXEC keeps
    // it out of the game and any other child.
    const std::string path =
        lockDirectory() + "/" + name + "-" + std::to_string(getuid()) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    flock(fd, LOCK_EX | LOCK_NB);
}

} // namespace vorn::platform
