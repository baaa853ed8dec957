// The permission checks on X11: accessibility needs a reachable display with an EWMH window
// manager, screen capture needs the Composite extension. Nothing is ever asked of the user: what
// is missing is told instead.
#include "platform/x11/X11PermissionChecks.h"

#include <xcb/composite.h>

namespace velmora::x11 {

X11PermissionChecks::X11PermissionChecks(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {
}

bool X11PermissionChecks::isAccessibilityTrusted() {
    if (!m_connection || m_connection->hasError())
        return false;
    // A window manager that ended leaves its root property behind: the check window it names
    // must exist and name itself.
    const xcb_atom_t check = m_connection->atoms().netSupportingWmCheck;
    const auto window = m_connection->windowProperty(m_connection->root(), check);
    return window && *window != XCB_WINDOW_NONE && m_connection->windowProperty(*window, check) == window;
}

bool X11PermissionChecks::preflightScreenCapture() {
    if (!m_connection || m_connection->hasError())
        return false;
    const xcb_query_extension_reply_t* composite
        = xcb_get_extension_data(m_connection->get(), &xcb_composite_id);
    return composite && composite->present;
}

std::optional<PermissionRequirement> X11PermissionChecks::missingRequirement(Permission permission) {
    if (!m_connection || m_connection->hasError())
        return PermissionRequirement::display;
    switch (permission) {
    case Permission::accessibility:
        if (!isAccessibilityTrusted())
            return PermissionRequirement::windowManager;
        break;
    case Permission::screenRecording:
        if (!preflightScreenCapture())
            return PermissionRequirement::compositeExtension;
        break;
    }
    return std::nullopt;
}

} // namespace velmora::x11
