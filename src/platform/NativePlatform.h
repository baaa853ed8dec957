// The platform of the desktop the executable runs on, made by the backend it links.
#pragma once

#include "platform/Dispatch.h"
#include "platform/HotKeySwitch.h"
#include "platform/Platform.h"

#include <optional>

namespace velmora {

enum class NativeBackend { automatic, x11, wayland };

// The backend to run on: the requested one; automatically Wayland when WAYLAND_DISPLAY is set and
// the compositor offers the window list and overlay protocols (a wlroots compositor), else X11
// (an Xwayland-only session stays X11). Chosen before the QApplication exists, whose Qt platform
// must match the backend.
NativeBackend chooseNativeBackend(NativeBackend requested);

// The facilities of the current desktop through the backend (automatic: as chooseNativeBackend
// says); absent when it cannot be reached. Notifications arrive on `dispatch`'s main queue, so
// `dispatch` must outlive the platform.
std::optional<Platform> makeNativePlatform(
    Dispatch& dispatch, NativeBackend backend = NativeBackend::automatic);

// For the watchdog, which restores the desktop's own switching keys: sway's bindings where sway
// runs ($SWAYSOCK), else the X11 desktop's.
SymbolicHotKeySwitch makeNativeSymbolicHotKeySwitch();
// For the watchdog, before it restores: takes away the bindings that begin a switch in sway, which
// Velmora made and could not take away itself. Nothing elsewhere.
void removeNativeOwnBindings();

} // namespace velmora
