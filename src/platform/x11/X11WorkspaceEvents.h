// The workspace's reading of X events: client list, active window and desktop changes, and the
// state changes of windows that Velmora hid.
#pragma once

#include <xcb/xcb.h>

namespace velmora::x11 {

struct X11WorkspaceState;

namespace X11WorkspaceEvents {

// Brings the state up to date with one event and posts the notifications it means. Main thread.
void handle(X11WorkspaceState& state, const xcb_generic_event_t& event);

} // namespace X11WorkspaceEvents

} // namespace velmora::x11
