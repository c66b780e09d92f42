#include "platform/FileSync.h"

#include <windows.h>

namespace vorn::platform {

std::uint32_t syncFile(const std::filesystem::path::value_type* path)
{
    // FlushFileBuffers needs write access; every sharing is allowed so that
    // the flush never stands in another opener's way.
    HANDLE handle =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    const std::uint32_t result = FlushFileBuffers(handle) ? 0 : GetLastError();
    CloseHandle(handle);
    return result;
}

} // namespace vorn::platform
