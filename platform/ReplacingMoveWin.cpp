#include "ReplacingMove.h"

#include <windows.h>

namespace vorn::platform {

std::uint32_t replacingMove(const char16_t* source, const char16_t* target)
{
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(source), reinterpret_cast<LPCWSTR>(target), flags))
        return 0;
    return GetLastError();
}

} // namespace vorn::platform
