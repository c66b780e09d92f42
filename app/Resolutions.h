#pragma once

#include "platform/DisplayModes.h"

#include <QList>
#include <QSize>
#include <QString>

#include <vector>

// The size vocabulary of the launcher: the sizes CONFIG.INI can name by index,
// the smallest size the game accepts, and the "1920x1080" text form.

inline constexpr int kResolutionPresetCount = 8;
inline constexpr QSize kMinimumResolution(1280, 720);

// The preset's size for 0 to 7, (-1, -1) for any other index.
QSize resolutionPreset(int index);
// The index of the first preset equal to the size, or -1.
int resolutionPresetIndex(const QSize& size);
// The size the text names, or (-1, -1).
QSize parseResolutionName(const QString& name);
QString resolutionName(const QSize& size);
// The size itself when it is at least the minimum in both directions,
// otherwise exactly the minimum.
QSize clampResolution(const QSize& size);
// The sizes to offer for the monitor's modes, ascending and without
// duplicates; the configured size (clamped) is always among them.
QList<QSize> availableResolutions(const QSize& configured,
                                  const std::vector<vorn::platform::DisplayMode>& modes);
