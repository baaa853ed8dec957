// The switching key bindings that Xfce's window manager xfwm4 keeps in xfconf, switched off and restored
// through records of the state file's "xfconf" section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace velmora::x11::XfceBindings {

// Records the user's values of the hot key's bindings, then switches them off; 0 on success.
std::int32_t disable(nlohmann::json& state, const std::filesystem::path& stateFile, std::int32_t hotKey);

// Restores the hot key's records and erases those restored; false if any failed. The values are
// set as xfwm4 takes them back while it runs (`isXfwm4Running`).
bool restore(nlohmann::json& state, std::int32_t hotKey, bool isXfwm4Running);

} // namespace velmora::x11::XfceBindings
