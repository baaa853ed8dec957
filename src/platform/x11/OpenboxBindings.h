// Openbox's switching keybinds, taken out of the rc.xml it reads and put back, through the state
// file's "openbox" section: the file as the user had it and the keybinds taken out of it.
#pragma once

#include "platform/x11/WindowManagerBindings.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace velmora::x11::OpenboxBindings {

// True when the hot key's keybinds are out.
bool hasRecords(const nlohmann::json& state, std::int32_t hotKey);

// Records, then takes the hot key's keybinds out of `bindings.openboxConfig` (made from the
// system's file when the user has none) and has Openbox read it again; 0 on success.
std::int32_t disable(nlohmann::json& state, const WindowManagerBindings& bindings, std::int32_t hotKey);

// Puts the hot key's keybinds back and erases their record; false when they could not be.
bool restore(nlohmann::json& state, const WindowManagerBindings& bindings, std::int32_t hotKey);

} // namespace velmora::x11::OpenboxBindings
