// Surfaces above every window for the application's floating windows (the switcher panel, the
// preview), on platforms where a toolkit window cannot be placed there itself.
#pragma once

#include "core/Geometry.h"
#include "core/KeyModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// A rectangle of whole pixels of a surface's image.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Pixels the caller owns: premultiplied 32-bit ARGB (0xAARRGGBB in native byte order, QImage's
// Format_ARGB32_Premultiplied), rows `bytesPerLine` apart.
struct PixelView {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
};

// What the pointer did over a surface, at a position in the surface's logical coordinates.
struct OverlayPointerEvent {
    enum class Kind { enter, motion, press, release, scroll, leave };
    enum class Button { none, left, right, middle };

    Kind kind = Kind::motion;
    Point position;
    // For press and release.
    Button button = Button::none;
    // For scroll: logical pixels, positive downwards and to the right.
    double scrollX = 0;
    double scrollY = 0;

    friend bool operator==(const OverlayPointerEvent&, const OverlayPointerEvent&) = default;
};

// A key that reached a surface and that the switcher's own key handling left alone (the search
// field's typing).
struct OverlayKeyEvent {
    bool isPress = true;
    // The key's position (KeyCode); 0 for a key the core does not name.
    std::uint16_t keyCode = 0;
    KeyModifiers modifiers;
    // What the key types in the current layout (UTF-8); empty for keys that type nothing.
    std::string text;

    friend bool operator==(const OverlayKeyEvent&, const OverlayKeyEvent&) = default;
};

// Every call is made on the main thread, and every callback arrives there.
class OverlayHost {
public:
    enum class Role {
        // Takes pointer events; the switcher panel.
        panel,
        // Lets the pointer through and stays below the panel; the window preview.
        preview,
    };

    struct Client {
        std::function<void(const OverlayPointerEvent&)> onPointer;
        std::function<void(const OverlayKeyEvent&)> onKey;
    };

    class Surface {
    public:
        virtual ~Surface() = default;
        // Where the surface goes, in logical screen coordinates (top-left of the first screen, y
        // down), and the device pixels per logical pixel its image is drawn at (a whole number:
        // surfaces take whole buffer scales). The next update() brings the whole image at the new
        // size.
        virtual void setGeometry(const Rect& frame, double scale) = 0;
        // The surface's image (the frame's size times the scale, rounded up) of which only the
        // `damaged` rectangles changed since the last update. The pixels are copied before this
        // returns. Ignored when the size is not the one setGeometry() asked for.
        virtual void update(const PixelView& image, const std::vector<PixelRect>& damaged) = 0;
        virtual void show() = 0;
        virtual void hide() = 0;
        virtual bool isShown() const = 0;
    };

    virtual ~OverlayHost() = default;

    // A new surface, hidden. Absent when the host can make none now (no connection).
    virtual std::unique_ptr<Surface> createSurface(Role role, Client client) = 0;
};

} // namespace velmora
