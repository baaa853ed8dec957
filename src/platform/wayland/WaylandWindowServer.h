// The window server's list on Wayland: the foreign-toplevel windows, most recently used first
// (the compositor tells no stacking order), with sway's owners and bounds.
#pragma once

#include "platform/WindowServer.h"
#include "platform/wayland/WaylandToplevels.h"

namespace velmora::wayland {

class WaylandWindowServer final : public WindowServer {
public:
    explicit WaylandWindowServer(std::shared_ptr<WaylandToplevels> toplevels)
        : m_toplevels(std::move(toplevels)) { }

    // Every toplevel is an ordinary application window (layer 0, opaque); panels and docks are
    // layer surfaces, which the list never holds.
    std::vector<WindowInfo> windowList(WindowListOption option) override;

private:
    std::shared_ptr<WaylandToplevels> m_toplevels;
};

} // namespace velmora::wayland
