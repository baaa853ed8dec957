// The symbolic hot-key switch of the X11 backend: the window manager's own switching bindings.
#pragma once

#include "platform/HotKeySwitch.h"

namespace velmora::x11 {

class X11Connection;

// Recognises the desktop from the running window manager (read on `connection`, which may be
// null when there is no display) and XDG_CURRENT_DESKTOP. Empty when the desktop is unknown and
// no bindings of an earlier run are left to restore.
SymbolicHotKeySwitch makeX11HotKeySwitch(const X11Connection* connection);

} // namespace velmora::x11
