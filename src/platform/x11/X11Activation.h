// The last step of the focus route: _NET_ACTIVE_WINDOW to the window manager, and what this client
// does itself when no window manager carries the request out.
#pragma once

#include "platform/x11/X11Connection.h"

#include <chrono>

namespace velmora::x11 {

// A request for the window that was asked for already, made at least `activationGrace` and at
// most `activationHorizon` after the one before, tells whether the window manager carried that
// one out: sooner, it may still be about to; later, the two belong to different switches. The
// focus checks ask again 0.15 s or more after the first request.
constexpr std::chrono::milliseconds activationGrace {100};
constexpr std::chrono::milliseconds activationHorizon {2000};

// Whether a window manager runs that carries out activation requests: its check window names
// itself (one that ended, or is restarting, leaves the root's properties behind) and it lists
// _NET_ACTIVE_WINDOW in _NET_SUPPORTED.
bool windowManagerActivates(const X11Connection& c);

// Raises the window and gives it the keyboard focus as a window manager would, with the time
// given: a window that takes input gets the focus, one with WM_TAKE_FOCUS in WM_PROTOCOLS is told
// to take it (ICCCM 4.1.7), one that wants neither is only raised. Under a window manager the raise
// reaches it as a request of the client's; a window that is not viewable cannot be focused.
void focusDirectly(const X11Connection& c, xcb_window_t window, xcb_timestamp_t time);

// Sends _NET_ACTIVE_WINDOW for the window as a pager with the time given, and flushes. Without a
// window manager that activates, or when the request repeats one for the same window (see
// activationGrace) that left another window active, focuses the window directly as well.
// `record` keeps the requests: the backend's shared connection, also when `c` is another.
void requestActivation(
    const X11Connection& c, xcb_window_t window, xcb_timestamp_t time, const X11Connection& record);

} // namespace velmora::x11
