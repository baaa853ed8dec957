// The permission checks on Wayland: the protocols the compositor offers.
#include "platform/wayland/WaylandPermissionChecks.h"

namespace velmora::wayland {

using namespace std::chrono_literals;

// The lambda runs on the Wayland thread, where the connection is used. Both flags start false, so
// a protocol counts as offered once the lambda has found it.
WaylandPermissionChecks::WaylandPermissionChecks(
    std::shared_ptr<WaylandThread> thread, bool knowsWindowPositions)
    : m_thread(std::move(thread))
    , m_knowsWindowPositions(knowsWindowPositions) {
    // Globals of these kinds do not come and go: read them once.
    m_thread->call(
        [this] {
            const WaylandConnection& connection = m_thread->connection();
            // The same pair the factory demands before it builds the platform.
            m_offersWindowManagement
                = connection.offers("zwlr_foreign_toplevel_manager_v1") && connection.layerShell();
            m_offersScreencopy = connection.screencopyManager() != nullptr;
        },
        1000ms);
}

bool WaylandPermissionChecks::isAccessibilityTrusted() {
    return m_thread->isConnected() && m_offersWindowManagement;
}

// Needs all three: screencopy without sway's IPC still gives false, since the factory passes `sway
// != nullptr` as the last.
bool WaylandPermissionChecks::preflightScreenCapture() {
    return m_thread->isConnected() && m_offersScreencopy && m_knowsWindowPositions;
}

std::optional<PermissionRequirement> WaylandPermissionChecks::missingRequirement(Permission permission) {
    // Asked first because the flags are read once and stay true after the compositor has gone.
    if (!m_thread->isConnected())
        return PermissionRequirement::display;
    if (permission == Permission::accessibility)
        return m_offersWindowManagement ? std::nullopt : std::optional(PermissionRequirement::windowManager);
    // With both screencopy and positions lacking, screencopy is the one reported.
    if (!m_offersScreencopy)
        return PermissionRequirement::screenCapture;
    if (!m_knowsWindowPositions)
        return PermissionRequirement::windowPositions;
    return std::nullopt;
}

} // namespace velmora::wayland
