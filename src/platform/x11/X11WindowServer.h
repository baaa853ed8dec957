// The window server's list of windows on X11: managed clients with their frames, and the other
// shown top-level windows, front to back.
#pragma once

#include "platform/WindowServer.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DesktopReads.h"

#include <memory>

namespace velmora::x11 {

// Layers, as the window server numbers them: 0 for ordinary windows, higher ones above.
namespace WindowLayer {
constexpr std::int64_t normal = 0;
constexpr std::int64_t floating = 3; // _NET_WM_STATE_ABOVE
constexpr std::int64_t dock = 20;
constexpr std::int64_t notification = 23;
constexpr std::int64_t unmanaged = 25; // shown top-level windows the window manager does not manage
constexpr std::int64_t popUpMenu = 101; // menus, tooltips and override-redirect windows
} // namespace WindowLayer

// Windows are numbered by their client window (the one the application made, which its
// accessibility element names), bounds are the frame with decorations. Desktop-type windows are
// left out, as are top-level windows that are not shown and not managed. Any thread.
class X11WindowServer final : public WindowServer {
public:
    // Without `sharing`, every list is read afresh.
    explicit X11WindowServer(
        std::shared_ptr<X11Connection> connection, std::shared_ptr<X11DesktopReadSharing> sharing = nullptr);

    std::vector<WindowInfo> windowList(WindowListOption option) override;
    bool stackBelow(std::uint32_t window, std::uint32_t sibling) override;
    std::unique_ptr<SharedWindowReads> shareReads() override;

private:
    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<X11DesktopReadSharing> m_sharing;
};

} // namespace velmora::x11
