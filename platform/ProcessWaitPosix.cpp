#include "platform/ProcessWait.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn::platform {

ProcessWaitResult waitForProcessEnd(std::int64_t processId, int timeoutMs)
{
    if (processId <= 0)
        return ProcessWaitResult::NotOpened;
    // A pidfd becomes readable when the process ends, even while it is still
    // an unreaped zombie of some other parent; kill(pid, 0) would not see that.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (fd < 0)
        return ProcessWaitResult::NotOpened;
    pollfd watch{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&watch, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    close(fd);
    if (ready > 0)
        return ProcessWaitResult::Ended;
    return ready == 0 ? ProcessWaitResult::TimedOut : ProcessWaitResult::Failed;
}

std::int64_t currentProcessId()
{
    return static_cast<std::int64_t>(getpid());
}

} // namespace vorn::platform
