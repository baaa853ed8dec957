// The screens with their frames, visible frames and backing scale.
#pragma once

#include "core/Geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace velmora {

// In window-server coordinates: top-left of the first screen, y downwards, in points.
struct Screen {
    Rect frame;
    // The frame without panels, docks and menu bars.
    Rect visibleFrame;
    // Device pixels per point.
    double backingScaleFactor = 1;

    friend bool operator==(const Screen&, const Screen&) = default;
};

class Screens {
public:
    virtual ~Screens() = default;

    // The screen at the origin first; empty when no screen is known.
    virtual std::vector<Screen> screens() = 0;
    // Index into screens() of the screen holding the active window (else the first); absent
    // when there is no screen.
    virtual std::optional<std::size_t> mainScreenIndex() = 0;
    // The same for screens() read a moment ago, without reading them again.
    virtual std::optional<std::size_t> mainScreenIndex(const std::vector<Screen>& screens) = 0;
    // Whether a compositing manager draws the windows, so that translucent windows blend with
    // what lies behind them (on X11: the owner of _NET_WM_CM_S<screen>); false when unknown.
    virtual bool hasCompositingManager() = 0;
};

} // namespace velmora
