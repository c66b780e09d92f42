#include "ReplacingMove.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vorn::platform {

namespace {

void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

std::string toUtf8(const char16_t* text)
{
    std::string out;
    for (; *text; ++text) {
        const char32_t unit = *text;
        const bool high = unit >= 0xd800 && unit < 0xdc00;
        if (high && text[1] >= 0xdc00 && text[1] < 0xe000) {
            appendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (text[1] - 0xdc00));
            ++text;
        } else if (unit >= 0xd800 && unit < 0xe000) {
            appendUtf8(out, 0xfffd);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::uint32_t systemCode(int error)
{
    switch (error) {
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
        return kErrorAccessDenied;
    case EROFS:
        return kErrorWriteProtect;
    case EXDEV:
        return kErrorNotSameDevice;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
        return kErrorSharingViolation;
    default:
        return kErrorGenFailure;
    }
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

// The lock that every writer of the pack holds stands in for Windows' sharing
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

std::uint32_t replacingMove(const char16_t* source, const char16_t* target)
{
    const std::string from = toUtf8(source);
    const std::string to = toUtf8(target);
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
