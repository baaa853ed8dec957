// What a key types on its own, read from an xkb keymap: both backends name letter keys by it.
#pragma once

#include <optional>
#include <string>
#include <xkbcommon/xkbcommon.h>

namespace velmora::XkbKeyCodes {

// The characters of `key`'s first shift level in `layout`; absent for dead keys, modifiers and
// keys whose character is a control character (Tab, Return, Escape).
std::optional<std::string> characters(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout);

} // namespace velmora::XkbKeyCodes
