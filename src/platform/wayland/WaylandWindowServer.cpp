// The window server's list on Wayland, from the foreign-toplevel windows.
#include "platform/wayland/WaylandWindowServer.h"

namespace velmora::wayland {

// Turns a fresh snapshot of the toplevels into WindowInfo records, in the order windows() gives
// them. Windows that are not visible are dropped under onScreenOnly; under another option they
// stay, with isOnScreen false, and ownerPid is passed on as it comes.
std::vector<WindowInfo> WaylandWindowServer::windowList(WindowListOption option) {
    std::vector<WindowInfo> list;
    for (const WaylandWindow& window : m_toplevels->windows()) {
        if (option == WindowListOption::onScreenOnly && !window.isVisible)
            continue;
        WindowInfo info;
        info.number = window.number;
        info.ownerPid = window.pid;
        info.layer = 0;
        info.bounds = window.bounds;
        info.alpha = 1.0;
        info.name = window.title;
        info.isOnScreen = window.isVisible;
        list.push_back(std::move(info));
    }
    return list;
}

} // namespace velmora::wayland
