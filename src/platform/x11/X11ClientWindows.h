// The facts of client windows that do not change while they are managed (owner, class, type),
// read in one batch, and the process behind a window.
#pragma once

#include "platform/x11/DesktopEntries.h"
#include "platform/x11/X11Connection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::x11 {

struct ClientWindow {
    std::int32_t pid = 0;
    std::string instance;
    std::string wmClass;
    // A normal window by its type (windowType).
    bool isNormal = false;
    // A dock (panel), desktop or notification: part of the desktop, not a window a user switches to
    // or closes.
    bool isDesktopPart = false;
};

// The facts of each window, in order, all requests in flight at once; absent for a window that
// vanished. The owner is asked anew at each read: a destroyed window's id can come back for
// another client. A window whose owner cannot be told has pid 0.
std::vector<std::optional<ClientWindow>> readClientWindows(
    const X11Connection& connection, std::span<const xcb_window_t> windows);

// What identifies the process behind a client window to the desktop entries.
ProcessIdentity processIdentity(std::int32_t pid, const ClientWindow& window);

// The process that owns a window: _NET_WM_PID, else the X resource extension's client id. Absent
// for a vanished window or a remote client.
std::optional<std::int32_t> windowProcess(const X11Connection& connection, xcb_window_t window);

} // namespace velmora::x11
