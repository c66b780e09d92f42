#include "platform/DisplayModes.h"

#include <windows.h>

namespace vorn::platform {

std::optional<std::vector<DisplayMode>> systemDisplayModes()
{
    std::vector<DisplayMode> modes;
    DEVMODEW mode;
    ZeroMemory(&mode, sizeof(mode));
    mode.dmSize = sizeof(mode);
    for (DWORD number = 0; EnumDisplaySettingsW(nullptr, number, &mode); ++number) {
        modes.push_back({static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                         static_cast<int>(mode.dmBitsPerPel)});
    }
    return modes;
}

} // namespace vorn::platform
