// Whether this process may use the accessibility interface and capture the screen.
#pragma once

namespace velmora {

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
};

} // namespace velmora
