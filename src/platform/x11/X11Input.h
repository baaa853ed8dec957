// Input on X11: the core keyboard's modifier state, the pointer, warping it, holding it while this
// process's windows close, and a monitor of mouse-button presses in other applications (XInput2
// raw events on the root window).
#pragma once

#include "platform/Input.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventThread.h"

#include <functional>
#include <memory>

namespace velmora::x11 {

// Alt is Option, Super is Command.
ModifierState modifierStateFromMask(std::uint16_t mask);

// Holds the pointer through `connection` with an active grab on the root window that reports
// nothing, until the result is destroyed; null when the server refuses the grab (another client
// holds the pointer). The server orders the grab only with the requests of the same connection, so
// it must be the one that unmaps the windows: from another connection the release may come before
// the unmapping, and the window below hears of the pointer as before.
std::unique_ptr<PointerHold> holdPointer(xcb_connection_t* connection);

// Thread-safe. Monitors are called on the main queue while `events` runs.
class X11Input final : public Input {
public:
    // `events` may be null: clicks then cannot be watched. `windowConnection` gives the connection
    // this process's own windows are made on (the toolkit's), null when there is none now: the
    // pointer is held through it.
    X11Input(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11EventThread> events,
        std::function<xcb_connection_t*()> windowConnection = {});
    ~X11Input() override;

    ModifierState currentModifiers() override;
    std::optional<Point> pointerLocation() override;
    void warpPointer(Point location) override;
    // Presses of the wheel "buttons" are not clicks; presses on this process's own windows are
    // not in other applications.
    std::uint64_t addGlobalMouseDownMonitor(std::function<void()> callback) override;
    void removeMonitor(std::uint64_t token) override;
    std::unique_ptr<PointerHold> holdPointer() override;

    struct Monitors;

private:
    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<X11EventThread> m_events;
    std::function<xcb_connection_t*()> m_windowConnection;
    bool m_hasXkb = false;
    std::shared_ptr<Monitors> m_monitors;
};

} // namespace velmora::x11
