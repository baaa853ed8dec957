// The switching key bindings that window managers keep in GSettings (GNOME's and Metacity's,
// MATE's Marco's, Cinnamon's Muffin's), switched off and restored through records of the state
// file's "gsettings" section.
#pragma once

#include "platform/x11/WindowManagerBindings.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace velmora::x11::GSettingsBindings {

// True for the desktops whose bindings are GSettings keys.
bool isKeptIn(Desktop desktop);

// Whether the desktop's records of the hot key are in the state.
bool hasRecords(const nlohmann::json& state, Desktop desktop, std::int32_t hotKey);

// Records the user's values of the hot key's keys, then switches them off; 0 on success.
std::int32_t disable(
    nlohmann::json& state, const std::filesystem::path& stateFile, Desktop desktop, std::int32_t hotKey);

// Restores the hot key's records, of any schema, and erases those restored; false if any failed.
bool restore(nlohmann::json& state, std::int32_t hotKey);

} // namespace velmora::x11::GSettingsBindings
