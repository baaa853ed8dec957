// What the keys type on Wayland, from the seat's keymap or xkbcommon's defaults.
#include "platform/wayland/WaylandKeyboardLayout.h"

#include "platform/XkbKeyCodes.h"

#include <string>
#include <xkbcommon/xkbcommon.h>

namespace velmora::wayland {

WaylandKeyboardLayout::WaylandKeyboardLayout()
    : m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref)
    , m_keymap(nullptr, &xkb_keymap_unref) {
    if (m_context)
        m_keymap.reset(xkb_keymap_new_from_names(m_context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

WaylandKeyboardLayout::~WaylandKeyboardLayout() = default;

bool WaylandKeyboardLayout::setKeymap(std::string_view text) {
    if (!m_context)
        return false;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(
        m_context.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return false;
    const std::lock_guard lock(m_mutex);
    m_keymap.reset(keymap);
    return true;
}

std::optional<std::string> WaylandKeyboardLayout::characters(std::uint16_t keyCode) {
    const auto xkbKeyCode = XkbKeyCodes::xKeyCode(keyCode);
    const std::lock_guard lock(m_mutex);
    if (!m_keymap || !xkbKeyCode)
        return std::nullopt;
    // The first layout: Velmora follows no group switches it is not told about.
    const xkb_keysym_t* keysyms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(m_keymap.get(), *xkbKeyCode, 0, 0, &keysyms);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t codePoint = xkb_keysym_to_utf32(keysyms[i]);
        // Dead keys and modifiers have no character; Tab, Return and Escape have control ones.
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0))
            return std::nullopt;
        char utf8[8];
        const int size = xkb_keysym_to_utf8(keysyms[i], utf8, sizeof utf8);
        if (size <= 1)
            return std::nullopt;
        text.append(utf8, static_cast<std::size_t>(size - 1));
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::uint16_t> WaylandKeyboardLayout::virtualKeyCode(std::uint32_t nativeKeyCode) {
    if (nativeKeyCode > 0xff)
        return std::nullopt;
    return XkbKeyCodes::virtualKeyCode(static_cast<std::uint8_t>(nativeKeyCode));
}

} // namespace velmora::wayland
