// The choice between the X11 and the Wayland backend at start-up.
#include "platform/NativePlatform.h"

#include "platform/wayland/SwayBindings.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandPlatform.h"
#include "platform/x11/X11Platform.h"

#include <cstdlib>

namespace velmora {

NativeBackend chooseNativeBackend(NativeBackend requested) {
    // An explicit request is returned untested; the environment matters for automatic alone.
    if (requested != NativeBackend::automatic)
        return requested;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset, and an unsupported compositor falls through to
    // X11.
    if (display && *display && wayland::compositorIsSupported())
        return NativeBackend::wayland;
    return NativeBackend::x11;
}

std::optional<Platform> makeNativePlatform(Dispatch& dispatch, NativeBackend backend) {
    // Resolves automatic first, so the backend built here is wayland or falls to X11.
    if (chooseNativeBackend(backend) == NativeBackend::wayland)
        return wayland::makeWaylandPlatform(dispatch);
    return x11::makeX11Platform(dispatch);
}

SymbolicHotKeySwitch makeNativeSymbolicHotKeySwitch() {
    // The sway socket path decides here, not the chosen backend. The lambda owns its bindings, so
    // they live as long as the returned switch.
    if (wayland::swaySocketPath())
        return [bindings = wayland::SwayBindings::forUser()](
                   std::int32_t hotKey, bool enabled) { return bindings.set(hotKey, enabled); };
    return makeSymbolicHotKeySwitch();
}

void removeNativeOwnBindings() {
    if (wayland::swaySocketPath())
        wayland::SwayBindings::forUser().removeRecordedOwn();
}

} // namespace velmora
