// The window server's list of windows on X11: managed clients with their frames, and the other
// shown top-level windows, front to back.
#include "platform/x11/X11WindowServer.h"

namespace velmora::x11 {

// Answers window lists from one snapshot of the desktop, shared while m_sharing has a current one
// and read afresh otherwise, and restacks windows on request.
X11WindowServer::X11WindowServer(
    std::shared_ptr<X11Connection> connection, std::shared_ptr<X11DesktopReadSharing> sharing)
    : m_connection(std::move(connection))
    , m_sharing(std::move(sharing)) {
}

std::vector<WindowInfo> X11WindowServer::windowList(WindowListOption option) {
    // Holding the pointer keeps the snapshot alive for the whole call, even if sharing ends
    // meanwhile.
    std::shared_ptr<const DesktopReads> reads = m_sharing ? m_sharing->current() : nullptr;
    if (!reads)
        reads = std::make_shared<const DesktopReads>(readDesktop(*m_connection));
    if (option == WindowListOption::all)
        return reads->windows;
    std::vector<WindowInfo> shown;
    for (const WindowInfo& window : reads->windows) {
        if (window.isOnScreen)
            shown.push_back(window);
    }
    return shown;
}

std::unique_ptr<SharedWindowReads> X11WindowServer::shareReads() {
    return m_sharing ? m_sharing->start() : nullptr;
}

bool X11WindowServer::stackBelow(std::uint32_t window, std::uint32_t sibling) {
    const X11Connection& c = *m_connection;
    // The values must follow the order of the mask bits, sibling before stack mode.
    const std::uint32_t values[] = {sibling, XCB_STACK_MODE_BELOW};
    // A window cannot be its own sibling, so equal ids fail without a request.
    return window != sibling
        && c.succeeded(xcb_configure_window_checked(
            c.get(), window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values));
}

} // namespace velmora::x11
