#include "app/SystemDisplayModeSource.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// A screen's current size is a mode the desktop already shows, so it counts
// as a full-colour one whatever depth the platform plugin names.
constexpr int kScreenBitsPerPixel = 32;

std::vector<vorn::platform::DisplayMode> screenModes()
{
    std::vector<vorn::platform::DisplayMode> modes;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return modes;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return modes;
    const QSize size = screen->size() * screen->devicePixelRatio();
    modes.push_back({size.width(), size.height(), kScreenBitsPerPixel});
    return modes;
}

} // namespace

std::vector<vorn::platform::DisplayMode> SystemDisplayModeSource::modes() const
{
    if (auto native = vorn::platform::systemDisplayModes())
        return *native;
    return screenModes();
}
