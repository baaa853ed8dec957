// The permission checks on X11: accessibility needs a reachable display with an EWMH window
// manager, screen capture needs the Composite extension. Nothing is ever asked of the user.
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

private:
    std::shared_ptr<X11Connection> m_connection;
};

} // namespace velmora::x11
