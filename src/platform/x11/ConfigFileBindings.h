// The switching key bindings of window managers configured by a file of their own (Fluxbox's keys
// file, IceWM's prefoverride, i3's configuration), switched off by editing the file and restored
// through records of the state file's "files" section. Each edit is marked in the file, so that it
// can be undone exactly even after the user has edited the file meanwhile.
#pragma once

#include "platform/x11/WindowManagerBindings.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::x11::ConfigFileBindings {

// True for the desktops whose bindings are in a file of their window manager's.
bool isKeptIn(Desktop desktop);

// Whether the desktop's records of the hot key are in the state.
bool hasRecords(const nlohmann::json& state, Desktop desktop, std::int32_t hotKey);

// Records, then switches the hot key's bindings off in the desktop's file (made from the system's
// file when the user has none) and has the window manager read it again; 0 on success.
std::int32_t disable(
    nlohmann::json& state, const WindowManagerBindings& bindings, Desktop desktop, std::int32_t hotKey);

// Undoes the edits of the hot key's records and erases those undone; false if any failed.
bool restore(nlohmann::json& state, const WindowManagerBindings& bindings, std::int32_t hotKey);

// The edits themselves, on a file's text. Lines that bind the hot key's switching are commented
// out with a mark of the hot key; what is appended comes back as `appended`.
struct Edit {
    std::string text;
    std::string appended;
};
Edit switchOff(Desktop desktop, std::string_view text, std::int32_t hotKey);
// The hot key's lines commented back in, and `appended` (its last occurrence) taken out.
std::string switchOn(std::string_view text, std::int32_t hotKey, std::string_view appended);

} // namespace velmora::x11::ConfigFileBindings
