// The permission checks on Wayland: nothing is granted by the user; what counts is whether the
// compositor offers the protocols. Listing and raising windows need foreign-toplevel management
// (and layer-shell for the panel), which the backend is only chosen with; window images need
// screencopy.
#pragma once

#include "platform/PermissionChecks.h"
#include "platform/wayland/WaylandThread.h"

#include <memory>

namespace velmora::wayland {

class WaylandPermissionChecks final : public PermissionChecks {
public:
    // `canCapture`: whether this backend captures window images at all.
    WaylandPermissionChecks(std::shared_ptr<WaylandThread> thread, bool canCapture);

    bool isAccessibilityTrusted() override;
    bool requestAccessibility() override { return isAccessibilityTrusted(); }
    bool preflightScreenCapture() override;
    bool requestScreenCapture() override { return preflightScreenCapture(); }
    std::optional<std::string> settingsPane(Permission) override { return std::nullopt; }
    // The compositor gone reads as the display being unreachable, and missing window management as
    // no window manager: the two requirements the interface has words for. A compositor without
    // screencopy has no requirement of those words, so none is told (the panel shows icons).
    std::optional<PermissionRequirement> missingRequirement(Permission permission) override;

private:
    std::shared_ptr<WaylandThread> m_thread;
    bool m_offersWindowManagement = false;
    bool m_offersScreencopy = false;
    bool m_canCapture = false;
};

} // namespace velmora::wayland
