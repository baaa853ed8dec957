// The switch of the desktop's own window-switching hot keys, apart from the rest of the platform.
// The watchdog process that restores them needs nothing else.
#pragma once

#include <cstdint>
#include <functional>

namespace velmora {

// Switches one hot key of the desktop's window switcher off or on; 0 on success.
using SymbolicHotKeySwitch = std::function<std::int32_t(std::int32_t hotKey, bool enabled)>;

// Made by the backend the executable links; empty when it knows nothing to switch on this desktop.
SymbolicHotKeySwitch makeSymbolicHotKeySwitch();

} // namespace velmora
