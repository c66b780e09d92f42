#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::platform {

namespace {

constexpr std::uint64_t kMaxOffset = std::uint64_t(std::numeric_limits<off_t>::max());

int openFlags(int mode)
{
    // O_NONBLOCK keeps open() from waiting on a FIFO before it can be refused.
    const int common = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case 0:
        return O_RDONLY | common;
    case 1:
        return O_RDWR | common;
    case 2:
        return O_RDWR | O_CREAT | common;
    default:
        return -1;
    }
}

// Readers share the file with readers; writers share it with nobody, as the
// share modes of the Windows handle do.
bool lockFor(int fd, int mode)
{
    const int operation = (mode == 0 ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool isRegularFile(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool clearNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

RandomAccessFile::RandomAccessFile(std::uint64_t maxChunk)
    : maxChunk_(std::clamp<std::uint64_t>(maxChunk, 1, kMaxChunk))
{}

RandomAccessFile::~RandomAccessFile()
{
    close();
}

bool RandomAccessFile::open(const PathChar* path, int mode)
{
    close();
    const int flags = openFlags(mode);
    if (flags == -1) {
        lastOpenError_ = EINVAL;
        return false;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        lastOpenError_ = std::uint32_t(errno);
        return false;
    }
    std::uint32_t error = 0;
    if (!isRegularFile(fd))
        error = EISDIR;
    else if (!lockFor(fd, mode))
        error = errno == EWOULDBLOCK ? kSharingViolation : std::uint32_t(errno);
    else if (!clearNonBlocking(fd))
        error = std::uint32_t(errno);
    if (error != 0) {
        ::close(fd);
        lastOpenError_ = error;
        return false;
    }
    fd_ = fd;
    return true;
}

void RandomAccessFile::close()
{
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RandomAccessFile::isOpen() const
{
    return fd_ != -1;
}

bool RandomAccessFile::read(std::uint64_t offset, void* buffer, std::uint64_t length)
{
    return transferAt(offset, buffer, length, false);
}

bool RandomAccessFile::write(std::uint64_t offset, const void* data, std::uint64_t length)
{
    return transferAt(offset, const_cast<void*>(data), length, true);
}

bool RandomAccessFile::transferAt(std::uint64_t offset, void* buffer, std::uint64_t length,
                                  bool writing)
{
    if (fd_ == -1)
        return false;
    if (offset > kMaxOffset || length > kMaxOffset - offset)
        return false;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const std::uint64_t chunk = std::min(length, maxChunk_);
        const ssize_t done = writing ? pwrite(fd_, bytes, chunk, off_t(offset))
                                     : pread(fd_, bytes, chunk, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        // A read that reaches the end of the file fails rather than coming up short.
        if (done <= 0)
            return false;
        // A short transfer is not an error on POSIX: carry on from where it stopped.
        offset += std::uint64_t(done);
        bytes += done;
        length -= std::uint64_t(done);
    }
    return true;
}

bool RandomAccessFile::size(std::uint64_t& out)
{
    struct stat info;
    if (fd_ == -1 || fstat(fd_, &info) != 0 || info.st_size < 0)
        return false;
    out = std::uint64_t(info.st_size);
    return true;
}

bool RandomAccessFile::flush()
{
    if (fd_ == -1)
        return false;
    int result;
    do {
        result = fsync(fd_);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool RandomAccessFile::resize(std::uint64_t newEndOfFile)
{
    if (fd_ == -1 || newEndOfFile > kMaxOffset)
        return false;
    int result;
    do {
        result = ftruncate(fd_, off_t(newEndOfFile));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace vorn::platform
