// Whether this process may use the accessibility interface and capture the screen, and where the
// user goes to allow it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

enum class Permission { accessibility, screenRecording };

// What the system lacks for a permission that no settings pane can grant.
enum class PermissionRequirement {
    // The X display cannot be reached; on Wayland, the compositor.
    display,
    // No window manager that follows EWMH (_NET_SUPPORTING_WM_CHECK) runs; on Wayland, the compositor
    // does not offer both wlr foreign-toplevel management and layer-shell.
    windowManager,
    // The X server has no Composite extension.
    compositeExtension,
    // The Wayland compositor offers no wlr-screencopy.
    screenCapture,
    // The Wayland compositor tells no window positions (only sway's IPC does), which cutting an output's
    // capture into windows needs.
    windowPositions,
};

// The System Settings panes of the two privacy permissions on macOS, for a backend there.
namespace SettingsPanes {
inline constexpr std::string_view accessibility
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view screenRecording
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
} // namespace SettingsPanes

class PermissionChecks {
public:
    virtual ~PermissionChecks() = default;

    // False when it cannot be told.
    virtual bool isAccessibilityTrusted() = 0;
    // May show the system's request; returns the state now.
    virtual bool requestAccessibility() = 0;
    // Without any prompt; false when it cannot be told.
    virtual bool preflightScreenCapture() = 0;
    // May show the system's request; returns the state now.
    virtual bool requestScreenCapture() = 0;

    // The settings pane (URL text) where the user allows the permission; absent where the system
    // has none.
    virtual std::optional<std::string> settingsPane(Permission permission) = 0;
    // What is missing for the permission where no pane can grant it; absent when nothing is
    // missing or it cannot be told.
    virtual std::optional<PermissionRequirement> missingRequirement(Permission permission) = 0;
};

} // namespace velmora
