// Keyboard modifier state, the pointer and clicks in other applications.
#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// Modifier keys held now, combined over every keyboard.
struct ModifierState {
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;

    friend bool operator==(const ModifierState&, const ModifierState&) = default;
};

// Ends its hold of the pointer when destroyed (Input::holdPointer).
class PointerHold {
public:
    virtual ~PointerHold() = default;
};

class Input {
public:
    virtual ~Input() = default;

    // Nothing held when the state cannot be read.
    virtual ModifierState currentModifiers() = 0;
    // In window-server coordinates; absent when unknown.
    virtual std::optional<Point> pointerLocation() = 0;
    // Moves the pointer without generating motion for applications; ignored when impossible.
    virtual void warpPointer(Point location) = 0;

    // Calls back on the main thread for mouse-button presses in other applications; returns
    // the token to remove it with, 0 when clicks cannot be watched. Whoever adds one removes it.
    virtual std::uint64_t addGlobalMouseDownMonitor(std::function<void()> callback) = 0;
    // Ignores unknown tokens.
    virtual void removeMonitor(std::uint64_t token) = 0;

    // While the result lives, no other application hears of the pointer crossing windows: one of
    // this process's windows that closes from under the pointer meanwhile does not tell the window
    // below that the pointer entered it, which a window manager whose focus follows the mouse
    // would take for the user moving to that window. At the end the window below hears of the
    // pointer as at the end of a grab. Null when the pointer cannot be held (another application
    // holds it, or the backend cannot); a caller then goes on without.
    virtual std::unique_ptr<PointerHold> holdPointer() { return nullptr; }
};

} // namespace velmora
