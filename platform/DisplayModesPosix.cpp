#include "platform/DisplayModes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace vorn::platform {

namespace {

struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ResourcesFree
{
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputFree
{
    void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};

using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputPtr = std::unique_ptr<XRROutputInfo, OutputFree>;

// X names the colour depth (24), not the size of a pixel in memory (32); the
// pixmap formats tell one from the other.
int bitsPerPixel(Display* display, int depth)
{
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    int bits = depth;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth)
            bits = formats[i].bits_per_pixel;
    }
    if (formats)
        XFree(formats);
    return bits;
}

OutputPtr outputInfo(Display* display, XRRScreenResources* resources, RROutput output)
{
    return OutputPtr(XRRGetOutputInfo(display, resources, output));
}

// The primary output when one is set and connected; otherwise the first
// connected output that drives a CRTC, then the first connected one at all.
OutputPtr primaryOutput(Display* display, Window root, XRRScreenResources* resources)
{
    const RROutput primary = XRRGetOutputPrimary(display, root);
    if (primary != None) {
        OutputPtr info = outputInfo(display, resources, primary);
        if (info && info->connection == RR_Connected)
            return info;
    }
    OutputPtr fallback;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputPtr info = outputInfo(display, resources, resources->outputs[i]);
        if (!info || info->connection != RR_Connected)
            continue;
        if (info->crtc != None)
            return info;
        if (!fallback)
            fallback = std::move(info);
    }
    return fallback;
}

std::vector<DisplayMode> outputModes(const XRRScreenResources* resources,
                                     const XRROutputInfo* output, int bits)
{
    std::vector<DisplayMode> modes;
    for (int i = 0; i < output->nmode; ++i) {
        for (int k = 0; k < resources->nmode; ++k) {
            const XRRModeInfo& mode = resources->modes[k];
            if (mode.id == output->modes[i])
                modes.push_back(
                    {static_cast<int>(mode.width), static_cast<int>(mode.height), bits});
        }
    }
    return modes;
}

} // namespace

std::optional<std::vector<DisplayMode>> systemDisplayModes()
{
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Screen resources and outputs came with version 1.2.
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase) ||
        !XRRQueryVersion(display.get(), &major, &minor) || (major == 1 && minor < 2))
        return std::nullopt;

    const int screen = DefaultScreen(display.get());
    const Window root = RootWindow(display.get(), screen);
    const ResourcesPtr resources(XRRGetScreenResources(display.get(), root));
    if (!resources)
        return std::nullopt;
    const OutputPtr output = primaryOutput(display.get(), root, resources.get());
    if (!output)
        return std::vector<DisplayMode>();
    // Every mode of an X screen is shown at the screen's one depth.
    const int bits = bitsPerPixel(display.get(), DefaultDepth(display.get(), screen));
    return outputModes(resources.get(), output.get(), bits);
}

} // namespace vorn::platform
