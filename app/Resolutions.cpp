#include "app/Resolutions.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<QSize, kResolutionPresetCount> kPresets = {
    QSize(1024, 768),  QSize(1280, 720),  QSize(1366, 768),  QSize(1600, 900),
    QSize(1920, 1080), QSize(2560, 1080), QSize(2560, 1440), QSize(3840, 2160),
};

constexpr int kOfferedBitsPerPixel = 32;

bool lessBySize(const QSize& a, const QSize& b)
{
    return a.width() != b.width() ? a.width() < b.width() : a.height() < b.height();
}

} // namespace

QSize resolutionPreset(int index)
{
    if (index < 0 || index >= kResolutionPresetCount)
        return QSize(-1, -1);
    return kPresets[static_cast<size_t>(index)];
}

int resolutionPresetIndex(const QSize& size)
{
    const auto found = std::find(kPresets.begin(), kPresets.end(), size);
    return found == kPresets.end() ? -1 : static_cast<int>(found - kPresets.begin());
}

QSize parseResolutionName(const QString& name)
{
    QString compact = name;
    compact.remove(QLatin1Char(' '));
    const QStringList parts = compact.split(QLatin1Char('x'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return QSize(-1, -1);
    bool widthOk = false;
    bool heightOk = false;
    const int width = parts.at(0).toInt(&widthOk, 10);
    const int height = parts.at(1).toInt(&heightOk, 10);
    if (!widthOk || !heightOk)
        return QSize(-1, -1);
    return QSize(width, height);
}

QString resolutionName(const QSize& size)
{
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

QSize clampResolution(const QSize& size)
{
    if (size.width() >= kMinimumResolution.width() && size.height() >= kMinimumResolution.height())
        return size;
    return kMinimumResolution;
}

QList<QSize> availableResolutions(const QSize& configured,
                                  const std::vector<vorn::platform::DisplayMode>& modes)
{
    QList<QSize> sizes;
    for (const vorn::platform::DisplayMode& mode : modes) {
        const QSize size(mode.width, mode.height);
        if (mode.bitsPerPixel == kOfferedBitsPerPixel && clampResolution(size) == size)
            sizes.append(size);
    }
    sizes.append(clampResolution(configured));
    std::sort(sizes.begin(), sizes.end(), lessBySize);
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}
