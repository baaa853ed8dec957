// Which X events make earlier ones redundant.
#include "platform/x11/X11EventCoalescing.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

namespace velmora::x11 {

namespace {

using Key = std::tuple<std::uint8_t, xcb_window_t, xcb_atom_t>;

// Absent for events that are each news. A ConfigureNotify keeps its synthetic bit: the window
// manager's synthetic one tells the position in root coordinates, the server's own does not.
std::optional<Key> coalescingKey(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return Key(type, e.window, e.atom);
    }
    if (type == XCB_CONFIGURE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        return Key(event.response_type, e.window, xcb_atom_t {XCB_NONE});
    }
    return std::nullopt;
}

} // namespace

std::vector<X11EventPointer> coalescedEvents(std::vector<X11EventPointer> events) {
    std::set<Key> later;
    std::vector<X11EventPointer> kept;
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        const auto key = coalescingKey(**event);
        if (key && !later.insert(*key).second)
            continue;
        kept.push_back(std::move(*event));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

} // namespace velmora::x11
