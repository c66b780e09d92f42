#include "platform/ReplacingMove.h"

#include <windows.h>

namespace vorn::platform {

std::uint32_t replacingMove(const std::filesystem::path::value_type* source,
                            const std::filesystem::path::value_type* target)
{
    if (MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError();
}

} // namespace vorn::platform
