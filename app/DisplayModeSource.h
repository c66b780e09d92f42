#pragma once

#include "platform/DisplayModes.h"

#include <vector>

// Where the list of offered sizes gets the monitor's modes from; tests put a
// fixed list in place of the monitor.
class DisplayModeSource
{
public:
    virtual ~DisplayModeSource() = default;
    virtual std::vector<vorn::platform::DisplayMode> modes() const = 0;
};
