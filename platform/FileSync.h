#pragma once

#include <cstdint>
#include <filesystem>

namespace vorn::platform {

// Waits until the file's contents have reached the disk (fsync on POSIX,
// FlushFileBuffers on Windows), so that a power cut cannot take back what was
// written to it. The path is in native form. Returns 0, or the system error
// code (the Windows code, or errno on POSIX).
std::uint32_t syncFile(const std::filesystem::path::value_type* path);

} // namespace vorn::platform
