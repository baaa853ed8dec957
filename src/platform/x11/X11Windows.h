// Facts about client and top-level windows, read in batches with every request in flight, and the
// focus route: desktop switch and _NET_ACTIVE_WINDOW.
#pragma once

#include "core/Geometry.h"
#include "platform/x11/X11Connection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::x11 {

// _NET_WM_DESKTOP of a window shown on every desktop.
constexpr std::uint32_t allDesktops = 0xFFFFFFFFu;

// The decorations around a client (_NET_FRAME_EXTENTS), in pixels.
struct FrameExtents {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;

    bool operator==(const FrameExtents&) const = default;
};

// _NET_FRAME_EXTENTS as read; none when the property is missing or malformed.
FrameExtents frameExtents(const Property& property);
// The client's area grown by its decorations.
Rect frameAround(const Rect& client, const FrameExtents& extents);

// What the backend knows about one window after one batch of reads.
struct WindowFacts {
    xcb_window_t window = XCB_NONE;
    bool isOverrideRedirect = false;
    bool isInputOnly = false;
    // Mapped with every ancestor mapped: shown (unless covered or off screen).
    bool isViewable = false;
    // The window with the window manager's decorations (_NET_FRAME_EXTENTS), in root coordinates.
    Rect frame;
    FrameExtents extents;
    std::optional<std::int32_t> pid;
    // _NET_WM_NAME, else WM_NAME.
    std::optional<std::string> title;
    std::vector<xcb_atom_t> states;
    std::vector<xcb_atom_t> types;
    // WM_TRANSIENT_FOR names another window.
    bool isTransient = false;
    std::optional<std::uint32_t> desktop;
    // _NET_WM_WINDOW_OPACITY as 0...1; absent means opaque.
    std::optional<double> opacity;

    bool hasState(xcb_atom_t state) const;
    bool hasType(xcb_atom_t type) const;
    bool isOnDesktop(std::optional<std::uint32_t> current) const;
};

// The window's type as EWMH has it: the first of `types` that is known; without one (no property,
// or only types of other desktops), normal, or dialog for a window transient for another.
xcb_atom_t windowType(std::span<const xcb_atom_t> types, bool isTransient, const Atoms& atoms);

// Whether a read of window facts also finds each window's owner, a round trip of its own.
enum class OwnerRead { find, skip };

// Facts of every window, in order; absent for a window that does not exist (any more). All
// requests for all windows are in flight together; the owner is found as ownerPids finds it, or
// left absent with OwnerRead::skip.
std::vector<std::optional<WindowFacts>> readWindows(
    const X11Connection& c, std::span<const xcb_window_t> windows, OwnerRead owners = OwnerRead::find);
std::optional<WindowFacts> readWindow(
    const X11Connection& c, xcb_window_t window, OwnerRead owners = OwnerRead::find);

// The child of the root that holds the window (its frame, or the window itself when it is not
// reparented); absent when the window is gone.
std::optional<xcb_window_t> topLevel(const X11Connection& c, xcb_window_t window);

// The process that owns each window: the X resource extension's local client pid, else
// _NET_WM_PID of a client on this machine (WM_CLIENT_MACHINE); absent when neither knows.
std::vector<std::optional<std::int32_t>> ownerPids(
    const X11Connection& c, std::span<const xcb_window_t> windows);

// The window manager's clients, oldest first (_NET_CLIENT_LIST) and bottom to top
// (_NET_CLIENT_LIST_STACKING; the client list stands in for it where the window manager has none).
std::vector<xcb_window_t> clientList(const X11Connection& c);
std::vector<xcb_window_t> clientStacking(const X11Connection& c);
std::optional<xcb_window_t> activeWindow(const X11Connection& c);
// The client (of _NET_CLIENT_LIST) that holds the keyboard focus, itself or through a child or its
// frame; absent when the focus is on no client.
std::optional<xcb_window_t> focusedClient(const X11Connection& c);
std::optional<std::uint32_t> currentDesktop(const X11Connection& c);
std::optional<std::uint32_t> numberOfDesktops(const X11Connection& c);

// A text property (WM_NAME and the like) as UTF-8, decoded by its type: UTF8_STRING with invalid
// sequences replaced (U+FFFD), COMPOUND_TEXT through Xlib's converters, STRING and any other type
// (and COMPOUND_TEXT that Xlib cannot convert) as Latin-1.
std::optional<std::string> textAsUtf8(const X11Connection& c, const Property& property);

// The focus route: switches to the window's desktop first when it is on another one (window
// managers do not activate across desktops), then requests the activation (requestActivation) with
// the latest server time, and makes one round trip so the messages cannot be lost. False when the
// window does not exist.
bool activateWindow(const X11Connection& c, xcb_window_t window);

// Asks the window manager to switch to the desktop (counted from 0).
void switchDesktop(const X11Connection& c, std::uint32_t desktop);

} // namespace velmora::x11
