#include "platform/NamedMutex.h"

#include <windows.h>

#include <vector>

namespace vorn::platform {

void createNamedMutex(const std::string& name)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return;
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), length);
    // The handle stays open for the life of the process; the system closes it.
    CreateMutexW(nullptr, FALSE, wide.data());
}

} // namespace vorn::platform
