// Which X events make earlier ones redundant: of several that say only that a property or a
// window's geometry changed, the last tells as much as all of them.
#pragma once

#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace velmora::x11 {

// One X event as read from the server, owned (xcb allocates it), 32 bytes or more for extension
// events.
using X11EventPointer = std::shared_ptr<const xcb_generic_event_t>;

// The events in order, less each PropertyNotify that a later one about the same property of the
// same window follows, and each ConfigureNotify that a later one of the same window and the same
// origin (the server, or a client's SendEvent) follows. Every other event stays.
std::vector<X11EventPointer> coalescedEvents(std::vector<X11EventPointer> events);

} // namespace velmora::x11
