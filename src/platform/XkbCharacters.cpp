/*
 * Joins the UTF-8 text of the keysyms that a key yields without Shift, and gives up on the whole
 * key at the first one that is not printable.
 */
#include "platform/XkbCharacters.h"

#include <cstdint>

namespace velmora::XkbKeyCodes {

std::optional<std::string> characters(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_keysym_t* keysyms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &keysyms);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t codePoint = xkb_keysym_to_utf32(keysyms[i]);
        // A keysym without a character converts to 0, so it is dropped here with the control
        // characters.
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0))
            return std::nullopt;
        char utf8[8];
        const int size = xkb_keysym_to_utf8(keysyms[i], utf8, sizeof utf8);
        // The size counts the terminating NUL: "a" gives 2, and one byte is appended.
        if (size <= 1)
            return std::nullopt;
        text.append(utf8, static_cast<std::size_t>(size - 1));
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace velmora::XkbKeyCodes
