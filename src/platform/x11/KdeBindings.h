// The switching key bindings that KDE's KWin keeps in kglobalaccel, switched off and restored through
// records of the state file's "kglobalaccel" section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace velmora::x11::KdeBindings {

// Records the user's values of the hot key's bindings, then switches them off; 0 on success.
std::int32_t disable(nlohmann::json& state, const std::filesystem::path& stateFile, std::int32_t hotKey);

// Restores the hot key's records and erases those restored; false if any failed.
bool restore(nlohmann::json& state, std::int32_t hotKey);

} // namespace velmora::x11::KdeBindings
