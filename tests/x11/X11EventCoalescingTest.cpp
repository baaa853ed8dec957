// Which X events a later one makes redundant before the main thread hears of them.
#include "platform/x11/X11EventCoalescing.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace velmora::x11;

namespace {

// Copies a typed event into a zeroed 32-byte heap block, the size of a core X event. Event must
// not be larger than that, since the copy takes its full size. The deleter calls free to match
// calloc.
template<typename Event> X11EventPointer make(const Event& event) {
    auto* copy = static_cast<xcb_generic_event_t*>(std::calloc(1, 32));
    std::memcpy(copy, &event, sizeof event);
    return X11EventPointer(
        copy, [](const xcb_generic_event_t* e) { std::free(const_cast<xcb_generic_event_t*>(e)); });
}

X11EventPointer property(xcb_window_t window, xcb_atom_t atom) {
    xcb_property_notify_event_t e {};
    e.response_type = XCB_PROPERTY_NOTIFY;
    e.window = window;
    e.atom = atom;
    return make(e);
}

X11EventPointer configure(xcb_window_t window, std::int16_t x, bool isSent = false) {
    xcb_configure_notify_event_t e {};
    // The top bit of response_type marks an event that came through SendEvent.
    e.response_type = XCB_CONFIGURE_NOTIFY | (isSent ? 0x80 : 0);
    e.window = window;
    e.x = x;
    return make(e);
}

X11EventPointer destroyed(xcb_window_t window) {
    xcb_destroy_notify_event_t e {};
    e.response_type = XCB_DESTROY_NOTIFY;
    e.window = window;
    return make(e);
}

std::string describe(const xcb_generic_event_t& event) {
    // Masking off the SendEvent bit lets sent and real events share a case; the configure case
    // then reads the bit again for its prefix.
    switch (event.response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return "property " + std::to_string(e.window) + "/" + std::to_string(e.atom);
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        return std::string(event.response_type & 0x80 ? "sent " : "") + "configure "
            + std::to_string(e.window) + " x " + std::to_string(e.x);
    }
    default:
        return "other " + std::to_string(event.response_type);
    }
}

TEST(X11EventCoalescing, OnlyTheLastChangeOfAPropertyOrOfAWindowsGeometryStays) {
    std::vector<std::string> kept;
    // Survivors keep their order. The first property 1/10 falls to the later one, while 1/11 is
    // another atom and stays. Real configures of window 1 at x 1 and 2 fall to x 4, even across
    // the destroy (type 17), but the sent one at x 3 stays because sent and real events are
    // matched separately.
    for (const auto& event :
        coalescedEvents({property(1, 10), configure(1, 1), property(1, 11), property(1, 10), configure(2, 5),
            destroyed(1), configure(1, 2), configure(1, 3, true), configure(1, 4)}))
        kept.push_back(describe(*event));
    EXPECT_EQ(kept,
        (std::vector<std::string> {"property 1/11", "property 1/10", "configure 2 x 5", "other 17",
            "sent configure 1 x 3", "configure 1 x 4"}));
    EXPECT_TRUE(coalescedEvents({}).empty());
}

} // namespace
