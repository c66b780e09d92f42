#pragma once

#include "app/DisplayModeSource.h"

#include <memory>

// A monitor that reports a fixed list of modes.
class FakeDisplayModes : public DisplayModeSource
{
public:
    explicit FakeDisplayModes(std::vector<vorn::platform::DisplayMode> modes)
        : m_modes(std::move(modes))
    {}

    std::vector<vorn::platform::DisplayMode> modes() const override { return m_modes; }

    static std::unique_ptr<DisplayModeSource> full()
    {
        return std::make_unique<FakeDisplayModes>(
            std::vector<vorn::platform::DisplayMode>{{1280, 720, 32},
                                                     {1920, 1080, 32},
                                                     {1920, 1080, 32},
                                                     {2560, 1440, 32},
                                                     {1024, 768, 32}});
    }

private:
    std::vector<vorn::platform::DisplayMode> m_modes;
};
