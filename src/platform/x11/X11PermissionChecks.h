// The permission checks on X11: accessibility needs a reachable display with an EWMH window
// manager, screen capture needs the Composite extension. Nothing is ever asked of the user: what
// is missing is told instead.
#pragma once

#include "platform/PermissionChecks.h"
#include "platform/x11/X11Connection.h"

#include <memory>

namespace velmora::x11 {

class X11PermissionChecks final : public PermissionChecks {
public:
    explicit X11PermissionChecks(std::shared_ptr<X11Connection> connection);

    bool isAccessibilityTrusted() override;
    bool requestAccessibility() override { return isAccessibilityTrusted(); }
    bool preflightScreenCapture() override;
    bool requestScreenCapture() override { return preflightScreenCapture(); }
    // No pane exists on X11: what is missing is the display, the window manager or Composite.
    std::optional<std::string> settingsPane(Permission) override { return std::nullopt; }
    std::optional<PermissionRequirement> missingRequirement(Permission permission) override;

private:
    std::shared_ptr<X11Connection> m_connection;
};

} // namespace velmora::x11
