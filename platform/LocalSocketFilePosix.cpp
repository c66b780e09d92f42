#include "platform/LocalSocketFile.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace vorn::platform {

std::string makePrivateFolder(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return path + " cannot be made";
    struct stat info
    {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return path + " is no folder";
    if (info.st_uid != geteuid())
        return path + " belongs to another user";
    if ((info.st_mode & 07777) != 0700)
        return path + " is not of mode 0700";
    return {};
}

bool fitsSocketAddress(const std::string& path)
{
    return path.size() + 2 <= sizeof(sockaddr_un::sun_path);
}

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    struct stat info
    {};
    if (lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

} // namespace vorn::platform
