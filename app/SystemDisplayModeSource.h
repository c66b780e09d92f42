#pragma once

#include "app/DisplayModeSource.h"

// The modes the operating system reports for the primary display; where it
// cannot be asked (no X server: offscreen, Wayland) the sizes of the screens
// that Qt knows.
class SystemDisplayModeSource : public DisplayModeSource
{
public:
    std::vector<vorn::platform::DisplayMode> modes() const override;
};
