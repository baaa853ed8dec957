// Frames of client windows followed through their ConfigureNotify events, with the geometry taken
// from the events themselves wherever they tell it in root coordinates.
#pragma once

#include "core/Geometry.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Windows.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

namespace velmora::x11 {

// What one ConfigureNotify of a client tells about the client's area in root coordinates: all of it
// when the event is the window manager's synthetic one (ICCCM 4.1.5 has it give root coordinates)
// or the window is a child of the root; under a reparenting window manager a real event's position
// is relative to the frame, so only the size is known and the position must be asked for.
struct ConfigureGeometry {
    Rect client;
    bool isPositionKnown = true;
};
ConfigureGeometry configureGeometry(const xcb_configure_notify_event_t& event, bool isChildOfRoot);

// Follows the frames of chosen windows. ConfigureNotify, ReparentNotify and PropertyNotify
// (_NET_FRAME_EXTENTS) of those windows must be selected on some connection and passed to
// handle(). One thread at a time.
class X11FrameTracker {
public:
    explicit X11FrameTracker(std::shared_ptr<X11Connection> connection);

    // Starts following windows whose frames and extents are known already (WindowFacts): asks for
    // their parents in one batch. A window gone meanwhile is left out.
    struct Known {
        xcb_window_t window;
        Rect frame;
        FrameExtents extents;
    };
    void add(std::span<const Known> windows);
    void remove(xcb_window_t window);
    void clear();

    // The frame in root coordinates; absent for a window not followed.
    std::optional<Rect> frame(xcb_window_t window) const;

    // The frame before and after an event that changed it.
    struct Change {
        xcb_window_t window;
        Rect before;
        Rect after;
    };
    std::optional<Change> handle(const xcb_generic_event_t& event);

    // Requests sent to the server so far, for tests and benchmarks of the cost per event.
    std::uint64_t requestCount() const { return m_requests; }

private:
    struct Window {
        // The client's own area (without decorations) in root coordinates.
        Rect client;
        FrameExtents extents;
        bool isChildOfRoot = false;
    };

    std::optional<Change> update(
        xcb_window_t window, Window& w, const Rect& client, const FrameExtents& extents);

    std::shared_ptr<X11Connection> m_connection;
    std::map<xcb_window_t, Window> m_windows;
    std::uint64_t m_requests = 0;
};

} // namespace velmora::x11
