// One read of the whole desktop (the window list and the facts of every managed client, all
// requests in flight together), and the sharing of one such read among the window server and the
// accessibility reads while a caller holds it.
#pragma once

#include "platform/WindowServer.h"
#include "platform/x11/X11Windows.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace velmora::x11 {

struct DesktopReads {
    // Every window the window server lists, front to back, as WindowListOption::all has them.
    std::vector<WindowInfo> windows;
    // The window manager's clients, front to back.
    std::vector<xcb_window_t> clients;
    // The facts of each client that still existed when it was read.
    std::unordered_map<xcb_window_t, WindowFacts> facts;
    std::optional<xcb_window_t> active;
    std::optional<std::uint32_t> desktops;

    // Null for a window that is not a client or was gone.
    const WindowFacts* factsOf(xcb_window_t window) const;
};

DesktopReads readDesktop(const X11Connection& c);

// The desktop read being shared now, if any. Any thread.
class X11DesktopReadSharing final : public std::enable_shared_from_this<X11DesktopReadSharing> {
public:
    explicit X11DesktopReadSharing(std::shared_ptr<X11Connection> connection);

    // Reads the desktop now and shares that read until the result is dropped; a later start
    // shares its own read instead.
    std::unique_ptr<SharedWindowReads> start();
    // Null while nobody holds a read.
    std::shared_ptr<const DesktopReads> current() const;

private:
    class Hold;
    void release(const DesktopReads* reads);

    std::shared_ptr<X11Connection> m_connection;
    mutable std::mutex m_mutex;
    std::shared_ptr<const DesktopReads> m_current;
};

} // namespace velmora::x11
