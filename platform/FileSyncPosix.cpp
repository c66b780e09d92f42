#include "platform/FileSync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vorn::platform {

std::uint32_t syncFile(const std::filesystem::path::value_type* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return static_cast<std::uint32_t>(errno);
    const std::uint32_t result = fsync(fd) == 0 ? 0 : static_cast<std::uint32_t>(errno);
    close(fd);
    return result;
}

} // namespace vorn::platform
