#pragma once

#include <cstdint>
#include <filesystem>

namespace vorn::platform {

// The Windows code for a file that another process holds open; the POSIX side
// reports it too, so that callers need only one test for "in use".
constexpr std::uint32_t kErrorSharingViolation = 32;

// Moves source over target in one step, replacing target, and returns once
// the move has reached the disk. While another process holds target open the
// move fails with a sharing violation and neither file changes. Paths are in
// native form: UTF-16 on Windows, UTF-8 elsewhere. Returns 0, or the system
// error code (the Windows code, or errno on POSIX).
std::uint32_t replacingMove(const std::filesystem::path::value_type* source,
                            const std::filesystem::path::value_type* target);

} // namespace vorn::platform
