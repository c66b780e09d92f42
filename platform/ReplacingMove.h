#pragma once

#include <cstdint>

namespace vorn::platform {

// System error codes as Windows numbers them; the POSIX side maps its own
// errors onto these so that callers handle one set.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorNotSameDevice = 17;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorDiskFull = 112;

// Moves source over target in one step, replacing target, and returns once
// the move has reached the disk. While another process holds target open the
// move fails with a sharing violation and neither file changes. Both paths are
// null-terminated UTF-16 in native form. Returns 0, or the system error code.
std::uint32_t replacingMove(const char16_t* source, const char16_t* target);

} // namespace vorn::platform
