#include "platform/ReplacingMove.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vorn::platform {

namespace {

std::uint32_t systemCode(int error)
{
    return error == EWOULDBLOCK ? kErrorSharingViolation : static_cast<std::uint32_t>(error);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncPath(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

// The lock that every opener of the pack holds stands in for Windows' sharing
// rules: while another process has the old file open, it cannot be replaced.
// fd is left holding the lock, or -1 when there is no old file.
std::uint32_t lockTarget(const std::string& target, int* fd)
{
    *fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0)
        return errno == ENOENT ? 0 : systemCode(errno);
    if (flock(*fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    const int error = errno;
    close(*fd);
    *fd = -1;
    return systemCode(error);
}

} // namespace

std::uint32_t replacingMove(const std::filesystem::path::value_type* source,
                            const std::filesystem::path::value_type* target)
{
    const std::string from = source;
    const std::string to = target;
    int held = -1;
    if (const std::uint32_t locked = lockTarget(to, &held))
        return locked;

    // Write-through: the moved file's bytes and both folder entries are on
    // the disk before the move reports success.
    std::uint32_t result = 0;
    if (!syncPath(from, 0) || std::rename(from.c_str(), to.c_str()) != 0)
        result = systemCode(errno);
    else if (!syncPath(folderOf(to), O_DIRECTORY) ||
             (folderOf(from) != folderOf(to) && !syncPath(folderOf(from), O_DIRECTORY)))
        result = systemCode(errno);
    if (held >= 0)
        close(held);
    return result;
}

} // namespace vorn::platform
