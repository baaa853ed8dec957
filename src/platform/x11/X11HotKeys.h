// The symbolic hot-key switch of the X11 backend: the window manager's own switching bindings.
#pragma once

#include "platform/HotKeySwitch.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora::x11 {

class X11Connection;

// Recognises the desktop at each use from the running window manager (read on `connection`) and
// XDG_CURRENT_DESKTOP; switching off fails while the desktop is unknown. Without a display
// (null), empty when the desktop is unknown and no bindings of an earlier run are left to restore.
SymbolicHotKeySwitch makeX11HotKeySwitch(const std::shared_ptr<X11Connection>& connection);

// Whether a hot key is on, as far as Velmora is concerned: false while its bindings are recorded
// as switched off.
std::function<bool(std::int32_t hotKey)> makeX11HotKeyReader();

} // namespace velmora::x11
