// Input on X11: the core keyboard's modifier state, the pointer, warping it, and a monitor of
// mouse-button presses in other applications (XInput2 raw events on the root window).
#pragma once

#include "platform/Input.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventThread.h"

#include <memory>

namespace velmora::x11 {

// Alt is Option, Super is Command.
ModifierState modifierStateFromMask(std::uint16_t mask);

// Thread-safe. Monitors are called on the main queue while `events` runs.
class X11Input final : public Input {
public:
    // `events` may be null: clicks then cannot be watched.
    X11Input(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events);
    ~X11Input() override;

    ModifierState currentModifiers() override;
    std::optional<Point> pointerLocation() override;
    void warpPointer(Point location) override;
    // Presses of the wheel "buttons" are not clicks; presses on this process's own windows are
    // not in other applications.
    std::uint64_t addGlobalMouseDownMonitor(std::function<void()> callback) override;
    void removeMonitor(std::uint64_t token) override;

    struct Monitors;

private:
    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<X11EventThread> m_events;
    bool m_hasXkb = false;
    std::shared_ptr<Monitors> m_monitors;
};

} // namespace velmora::x11
