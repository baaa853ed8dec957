// Frames of client windows followed through their ConfigureNotify events.
#include "platform/x11/X11FrameTracker.h"

#include <vector>

namespace velmora::x11 {

// Turns the event into the client area and tells whether its position is relative to the root. An
// event at (10, 20) with border 2 and size 300x200 gives origin (12, 22) and the same size. When
// the position is not known, only the size may be used.
ConfigureGeometry configureGeometry(const xcb_configure_notify_event_t& event, bool isChildOfRoot) {
    // The top bit marks an event sent with SendEvent. Window managers send these with root
    // coordinates, while the server's own are relative to the parent.
    const bool isSynthetic = (event.response_type & 0x80) != 0;
    // x and y are those of the border's outer corner; the client's area starts inside the border.
    const double border = event.border_width;
    return {{event.x + border, event.y + border, static_cast<double>(event.width),
                static_cast<double>(event.height)},
        isSynthetic || isChildOfRoot};
}

X11FrameTracker::X11FrameTracker(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {
}

// Starts following the windows, or replaces what is known of them. All tree requests go out before
// the first reply is read. A window whose query fails is skipped.
void X11FrameTracker::add(std::span<const Known> windows) {
    const X11Connection& c = *m_connection;
    std::vector<Reply<xcb_query_tree_reply>> trees;
    trees.reserve(windows.size());
    for (const Known& known : windows)
        trees.emplace_back(c.get(), xcb_query_tree(c.get(), known.window));
    m_requests += windows.size();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!trees[i])
            continue;
        const Known& known = windows[i];
        const FrameExtents& e = known.extents;
        // The client area is stored, not the frame, because ConfigureNotify reports the client. A
        // frame at (100, 100) of 800x600 with extents left 4, right 4, top 24, bottom 4 gives a
        // client at (104, 124) of 792x572.
        const Rect client {known.frame.origin.x + e.left, known.frame.origin.y + e.top,
            known.frame.size.width - e.left - e.right, known.frame.size.height - e.top - e.bottom};
        m_windows[known.window] = {client, e, trees[i]->parent == c.root()};
    }
}

void X11FrameTracker::remove(xcb_window_t window) {
    m_windows.erase(window);
}

void X11FrameTracker::clear() {
    m_windows.clear();
}

std::optional<Rect> X11FrameTracker::frame(xcb_window_t window) const {
    const auto it = m_windows.find(window);
    if (it == m_windows.end())
        return std::nullopt;
    return frameAround(it->second.client, it->second.extents);
}

// Updates the tracked window and returns a Change only when its frame differs from before. Events
// must come in server order, and some cases wait for a reply from the server.
std::optional<X11FrameTracker::Change> X11FrameTracker::handle(const xcb_generic_event_t& event) {
    const X11Connection& c = *m_connection;
    // The mask drops the SendEvent bit, so real and synthetic events reach the same case.
    switch (event.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        const auto it = m_windows.find(e.window);
        if (it == m_windows.end())
            return std::nullopt;
        ConfigureGeometry geometry = configureGeometry(e, it->second.isChildOfRoot);
        if (!geometry.isPositionKnown) {
            // A real event inside the frame: the frame may have moved with it (a resize from the
            // left, a change of decorations), and no synthetic event follows a resize.
            const Reply<xcb_translate_coordinates_reply> origin(
                c.get(), xcb_translate_coordinates(c.get(), e.window, c.root(), 0, 0));
            ++m_requests;
            if (!origin)
                return std::nullopt; // gone: its DestroyNotify follows
            // The translated point (0, 0) is already inside the border, so no border width is
            // added. The size still comes from the event.
            geometry.client.origin = {static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y)};
        }
        return update(e.window, it->second, geometry.client, it->second.extents);
    }
    case XCB_REPARENT_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        const auto it = m_windows.find(e.window);
        if (it == m_windows.end())
            return std::nullopt;
        // Set before the query, so that later ConfigureNotify events are read by the right rule
        // even if this query fails.
        it->second.isChildOfRoot = e.parent == c.root();
        // The position in the new parent says nothing about the root's: ask once.
        const Reply<xcb_translate_coordinates_reply> origin(
            c.get(), xcb_translate_coordinates(c.get(), e.window, c.root(), 0, 0));
        ++m_requests;
        if (!origin)
            return std::nullopt;
        // A ReparentNotify carries no size, so the last known one is kept.
        Rect client = it->second.client;
        client.origin = {static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y)};
        return update(e.window, it->second, client, it->second.extents);
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.atom != c.atoms().netFrameExtents)
            return std::nullopt;
        const auto it = m_windows.find(e.window);
        if (it == m_windows.end())
            return std::nullopt;
        // The event tells only that the property changed, not its new value, so it has to be read.
        const Property extents = c.property(e.window, c.atoms().netFrameExtents, XCB_ATOM_CARDINAL, 4);
        ++m_requests;
        return update(e.window, it->second, it->second.client, frameExtents(extents));
    }
    default:
        return std::nullopt;
    }
}

// w is the entry in m_windows itself, so the new geometry is kept even when no Change is returned.
// The old frame must be worked out before w is overwritten. An event that repeats known geometry
// yields nothing.
std::optional<X11FrameTracker::Change> X11FrameTracker::update(
    xcb_window_t window, Window& w, const Rect& client, const FrameExtents& extents) {
    const Rect before = frameAround(w.client, w.extents);
    w.client = client;
    w.extents = extents;
    const Rect after = frameAround(w.client, w.extents);
    if (after == before)
        return std::nullopt;
    return Change {window, before, after};
}

} // namespace velmora::x11
