// Window-server coordinates (device pixels on X11) as Qt's device-independent pixels.
#include "app/switcher/ScreenScale.h"

#include <QGuiApplication>
#include <QScreen>

namespace velmora {

std::vector<ScreenScale> qtScreenScales() {
    // A Wayland compositor's coordinates are logical already, and Qt's are the same: the device
    // pixel ratio there is the surfaces' buffer scale, not a unit of the window server.
    const bool isLogical = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    std::vector<ScreenScale> scales;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const double ratio = isLogical ? 1 : screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1;
        scales.push_back(
            {Rect(logical.x(), logical.y(), logical.width() * ratio, logical.height() * ratio), ratio});
    }
    return scales;
}

ScreenScale scaleFor(const Rect& device, const std::vector<ScreenScale>& scales) {
    const ScreenScale* best = nullptr;
    double bestArea = 0;
    for (const ScreenScale& scale : scales) {
        if (scale.nativeFrame.contains(device.center()))
            return scale;
        const Rect common = scale.nativeFrame.intersection(device);
        if (!common.isEmpty() && common.width() * common.height() > bestArea) {
            best = &scale;
            bestArea = common.width() * common.height();
        }
    }
    return best ? *best : ScreenScale {device, 1};
}

Rect toLogical(const Rect& device, const ScreenScale& scale) {
    const Point origin = scale.nativeFrame.origin;
    const double ratio = scale.ratio > 0 ? scale.ratio : 1;
    return Rect(origin.x + (device.minX() - origin.x) / ratio, origin.y + (device.minY() - origin.y) / ratio,
        device.width() / ratio, device.height() / ratio);
}

Screen toLogical(const Screen& device, const std::vector<ScreenScale>& scales) {
    const ScreenScale scale = scaleFor(device.frame, scales);
    return {toLogical(device.frame, scale), toLogical(device.visibleFrame, scale), device.backingScaleFactor};
}

} // namespace velmora
