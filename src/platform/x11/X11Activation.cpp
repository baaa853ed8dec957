// Activation requests, and the direct raise and focus for when no window manager carries them out.
#include "platform/x11/X11Activation.h"

#include "platform/SwitchTrace.h"
#include "platform/x11/X11Windows.h"

#include <algorithm>
#include <cstring>

namespace velmora::x11 {

namespace {

constexpr std::uint32_t sourcePager = 2;
// WM_HINTS is nine 32-bit fields; the first holds the flags, the second the input field.
constexpr std::uint32_t wmHintsLength32 = 9;
constexpr std::uint32_t inputHint = 1;
// More atoms than any window manager or client lists.
constexpr std::uint32_t atomListLength32 = 1024;

bool contains(const std::vector<std::uint32_t>& atoms, xcb_atom_t atom) {
    return std::ranges::find(atoms, atom) != atoms.end();
}

// A WM_PROTOCOLS message goes to the client's window itself, not to the root.
void sendTakeFocus(const X11Connection& c, xcb_window_t window, xcb_timestamp_t time) {
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = c.atoms().WM_PROTOCOLS;
    event.data.data32[0] = c.atoms().WM_TAKE_FOCUS;
    event.data.data32[1] = time;
    char bytes[32];
    static_assert(sizeof event == sizeof bytes);
    std::memcpy(bytes, &event, sizeof bytes);
    c.ignoreErrors(xcb_send_event_checked(c.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, bytes));
}

// Whether the window is active, or a dialog of its that the window manager made active instead
// (one that blocks it, say).
bool isActiveFor(const X11Connection& c, xcb_window_t window) {
    const std::optional<xcb_window_t> active = activeWindow(c);
    return active && (*active == window || c.windowProperty(*active, XCB_ATOM_WM_TRANSIENT_FOR) == window);
}

} // namespace

bool windowManagerActivates(const X11Connection& c) {
    const Atoms& atoms = c.atoms();
    const Property supported = c.property(c.root(), atoms.netSupported, XCB_ATOM_ATOM, atomListLength32);
    const auto check = c.windowProperty(c.root(), atoms.netSupportingWmCheck);
    if (!check || *check == XCB_NONE || c.windowProperty(*check, atoms.netSupportingWmCheck) != check)
        return false;
    return contains(supported.values32(), atoms.netActiveWindow);
}

void focusDirectly(const X11Connection& c, xcb_window_t window, xcb_timestamp_t time) {
    const Atoms& atoms = c.atoms();
    const Property hints = c.property(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, wmHintsLength32);
    const Property protocols = c.property(window, atoms.WM_PROTOCOLS, XCB_ATOM_ATOM, atomListLength32);
    const Reply<xcb_get_window_attributes_reply> attributes(
        c.get(), xcb_get_window_attributes(c.get(), window));
    if (!attributes)
        return;
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    c.ignoreErrors(xcb_configure_window_checked(c.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, above));
    if (attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
        // A client that leaves the input field unset is taken to want input, as window managers do.
        const std::vector<std::uint32_t> fields = hints.values32();
        const bool takesInput = fields.size() < 2 || (fields[0] & inputHint) == 0 || fields[1] != 0;
        if (takesInput) {
            c.ignoreErrors(xcb_set_input_focus_checked(c.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, time));
        }
        if (contains(protocols.values32(), atoms.WM_TAKE_FOCUS))
            sendTakeFocus(c, window, time);
    }
    c.flush();
}

void requestActivation(
    const X11Connection& c, xcb_window_t window, xcb_timestamp_t time, const X11Connection& record) {
    const auto sincePrevious = record.noteActivationRequest(window);
    const bool isRepeated
        = sincePrevious && *sincePrevious >= activationGrace && *sincePrevious <= activationHorizon;
    // Read before the new request can change it; a first request goes out without waiting.
    const bool wasRefused = isRepeated && !isActiveFor(c, window);
    c.sendClientMessage(window, c.atoms().netActiveWindow, {sourcePager, time, XCB_NONE, 0, 0});
    c.flush();
    if (wasRefused || !windowManagerActivates(c)) {
        focusDirectly(c, window, time);
        SwitchTrace::shared().step("focused directly");
    }
}

} // namespace velmora::x11
