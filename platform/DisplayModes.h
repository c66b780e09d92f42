#pragma once

#include <optional>
#include <vector>

namespace vorn::platform {

struct DisplayMode
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};

// The display modes of the primary display device, as the system reports them
// (one size may appear once per refresh rate). Empty optional when no display
// system can be reached, so the caller can ask another source.
std::optional<std::vector<DisplayMode>> systemDisplayModes();

} // namespace vorn::platform
