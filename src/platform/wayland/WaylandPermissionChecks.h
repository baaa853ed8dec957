// The permission checks on Wayland: nothing is granted by the user; what counts is whether the
// compositor offers the protocols. Listing and raising windows need foreign-toplevel management
// (and layer-shell for the panel), which the backend is only chosen with; window images need
// screencopy, and sway's window positions to cut an output's capture into windows.
#pragma once

#include "platform/PermissionChecks.h"
#include "platform/wayland/WaylandThread.h"

#include <memory>

namespace velmora::wayland {

class WaylandPermissionChecks final : public PermissionChecks {
public:
    // `knowsWindowPositions`: whether sway's IPC tells where the windows are.
    WaylandPermissionChecks(std::shared_ptr<WaylandThread> thread, bool knowsWindowPositions);

    bool isAccessibilityTrusted() override;
    bool requestAccessibility() override { return isAccessibilityTrusted(); }
    bool preflightScreenCapture() override;
    bool requestScreenCapture() override { return preflightScreenCapture(); }
    std::optional<std::string> settingsPane(Permission) override { return std::nullopt; }
    // The compositor gone reads as the display being unreachable, and missing window management as
    // no window manager (the Wayland wording names the compositor for both); window images miss
    // screencopy or, with it, the window positions.
    std::optional<PermissionRequirement> missingRequirement(Permission permission) override;

private:
    std::shared_ptr<WaylandThread> m_thread;
    bool m_offersWindowManagement = false;
    bool m_offersScreencopy = false;
    bool m_knowsWindowPositions = false;
};

} // namespace velmora::wayland
