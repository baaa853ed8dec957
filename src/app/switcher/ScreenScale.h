// Window-server coordinates (device pixels on X11) as Qt's device-independent pixels.
#pragma once

#include "core/Geometry.h"
#include "platform/Screens.h"

#include <vector>

namespace velmora {

// One of Qt's screens: where it lies in the window server's coordinates and how many of those make
// one of Qt's. On X11 they are device pixels: Qt keeps each screen's top-left corner where the
// window server has it and divides the rest of the screen by its ratio (Xft.dpi, QT_SCALE_FACTOR,
// QT_SCREEN_SCALE_FACTORS). On Wayland they are Qt's own, at the ratio 1.
struct ScreenScale {
    Rect nativeFrame;
    double ratio = 1;

    friend bool operator==(const ScreenScale&, const ScreenScale&) = default;
};

// Qt's screens now; main thread only.
std::vector<ScreenScale> qtScreenScales();

// The scale of the screen holding the rectangle's centre, else the one it overlaps most; the
// unit scale when it overlaps none.
ScreenScale scaleFor(const Rect& device, const std::vector<ScreenScale>& scales);
// A rectangle in device pixels in Qt's coordinates, by the scale of the screen it lies on.
Rect toLogical(const Rect& device, const ScreenScale& scale);
// A screen as the window server gives it in Qt's coordinates; its frame picks the scale, which
// also converts its visible frame.
Screen toLogical(const Screen& device, const std::vector<ScreenScale>& scales);

} // namespace velmora
