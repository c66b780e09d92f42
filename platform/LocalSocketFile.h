#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::platform {

// Off Windows only: the file of a local socket, which lives in a folder of the
// user's alone so that no one else can take its name or its lock.

// Makes the folder (and those above it) where it is missing, and checks that
// it is a folder of the current user's that no one else can reach: no
// symbolic link, owned by the user, mode 0700. Returns what is wrong with it,
// or an empty text.
std::string makePrivateFolder(const std::string& path);

// Whether a socket's address has room for the path, with the terminating zero
// and the byte that Qt's local server keeps for an abstract name.
bool fitsSocketAddress(const std::string& path);

// Which file stands at the path itself (a link is not followed).
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// None when nothing stands there.
std::optional<FileIdentity> fileIdentity(const std::string& path);

} // namespace vorn::platform
