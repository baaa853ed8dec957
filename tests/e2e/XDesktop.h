// The end-to-end tests' view of the X display: keys typed through XTEST, the window manager's
// active window and desktop, and the windows a process maps, all read from outside the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_keysyms.h>

namespace velmora::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A window mapped while the desktop watched, with the time its MapNotify was read.
struct MapEvent {
    xcb_window_t window = 0;
    bool isOverrideRedirect = false;
    Clock::time_point time;
};

class XDesktop {
public:
    // Connects to $DISPLAY; isConnected() tells whether that worked.
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool isConnected() const { return m_connection != nullptr; }
    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    // Keys by keysym (XK_ values), pressed and released through XTEST as a keyboard would.
    void keyDown(std::uint32_t keysym);
    void keyUp(std::uint32_t keysym);
    void tap(std::uint32_t keysym);
    // Each character of an ASCII text as a key tap (lower case letters, digits, space, '.').
    void type(const std::string& text);
    // The pointer moved to the middle of the window and its first button pressed and released
    // there, as a person clicks a window to use it.
    void click(xcb_window_t window);

    // _NET_ACTIVE_WINDOW; 0 when absent or during a switch.
    xcb_window_t activeWindow();
    std::uint32_t currentDesktop();
    // The window that has the keyboard focus (not the window manager's idea of the active one).
    xcb_window_t inputFocus();
    // Polls _NET_ACTIVE_WINDOW until it names the window; false at the timeout.
    bool waitForActive(xcb_window_t window, std::chrono::milliseconds timeout = 3s);
    // Polls until the predicate holds; false at the timeout.
    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s);

    // Requests to the window manager, as a pager sends them.
    void activate(xcb_window_t window);
    void switchDesktop(std::uint32_t desktop);
    std::uint32_t numberOfDesktops();
    // Asks for that many desktops (KWin on its own starts with one).
    void requestDesktops(std::uint32_t count);
    void minimize(xcb_window_t window);
    // Whether the window manager lists the atom in _NET_SUPPORTED.
    bool supports(const char* atomName);
    // A top-level window's place and size on the root window; nothing once it is gone.
    std::optional<xcb_rectangle_t> geometryOf(xcb_window_t window);
    void warpPointer(std::int16_t x, std::int16_t y);
    // Where the pointer is on the root window.
    std::optional<xcb_point_t> pointer();
    bool isMinimized(xcb_window_t window);
    // _NET_CLIENT_LIST: the managed windows.
    std::vector<xcb_window_t> clientList();

    // True while some client holds a passive grab of Alt+Tab on the root window: a grab of our
    // own is refused then. Tells from outside that the program's keyboard tap is in place.
    bool isAltTabGrabbed();

    // Top-level windows that a process (by _NET_WM_PID) has mapped and that are viewable now.
    std::vector<xcb_window_t> viewableWindowsOf(pid_t pid);
    // Whether the top-level window that holds `upper` (its frame, or itself) is stacked above the
    // one that holds `lower`.
    bool isStackedAbove(xcb_window_t upper, xcb_window_t lower);

    // From now on records every top-level MapNotify and each change of _NET_ACTIVE_WINDOW;
    // takeMaps() returns and clears the maps.
    void watchMaps();
    std::vector<MapEvent> takeMaps();
    // Reads events until a MapNotify arrives; nothing at the timeout.
    std::optional<MapEvent> waitForMap(std::chrono::milliseconds timeout);
    // Reads events until _NET_ACTIVE_WINDOW names a window other than `from` (it reads 0 for a
    // moment during a switch); the time its PropertyNotify was read, or nothing at the timeout.
    std::optional<Clock::time_point> waitForActiveChange(
        xcb_window_t from, std::chrono::milliseconds timeout);
    // Reads events until the predicate, also given each event as it is read, holds.
    bool waitForEvent(const std::function<bool(const xcb_generic_event_t*, Clock::time_point)>& matches,
        std::chrono::milliseconds timeout);
    std::optional<pid_t> pidOf(xcb_window_t window);

private:
    // The child of the root that holds the window; absent when it is gone.
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window);
    std::uint8_t keycode(std::uint32_t keysym);
    void fakeKey(std::uint8_t type, std::uint32_t keysym);
    // Reads what has arrived, or waits up to `wait` for something; each event goes to `seen`.
    void readEvents(std::chrono::milliseconds wait,
        const std::function<void(const xcb_generic_event_t*, Clock::time_point)>& seen = {});
    void sendRootMessage(xcb_window_t window, xcb_atom_t type, const std::uint32_t (&data)[5]);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_ewmh_connection_t m_ewmh {};
    xcb_key_symbols_t* m_symbols = nullptr;
    std::vector<MapEvent> m_maps;
    std::vector<Clock::time_point> m_activeChanges;
};

} // namespace velmora::e2e
