// The public window-capture route, used when the window server's own capture is missing.
#pragma once

#include "core/Geometry.h"
#include "platform/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

struct ShareableWindow {
    std::uint32_t number = 0;
    // In points, window-server coordinates.
    Rect frame;
    friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // Every window that can be captured, on and off screen; absent when the list is refused.
    virtual std::optional<std::vector<ShareableWindow>> shareableWindows() = 0;
    // One window scaled to this many pixels, without shadow or cursor; absent on failure.
    virtual std::optional<Image> capture(std::uint32_t window, int pixelWidth, int pixelHeight) = 0;
};

} // namespace velmora
