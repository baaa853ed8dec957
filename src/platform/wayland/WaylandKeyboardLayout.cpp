// What the keys type on Wayland, from the seat's keymap or xkbcommon's defaults.
#include "platform/wayland/WaylandKeyboardLayout.h"

#include "platform/XkbCharacters.h"
#include "platform/XkbKeyCodes.h"

#include <string>
#include <xkbcommon/xkbcommon.h>

namespace velmora::wayland {

// Starts with a keymap from xkbcommon's defaults, so characters() can answer before a keyboard has
// sent its own. If the context or the keymap cannot be made, the keymap stays null and
// characters() returns absent.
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
    // Compiling happens before the lock, so characters() on another thread waits only for the
    // swap. The lock is needed because the swap frees the keymap that a reader might be using.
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
    return XkbKeyCodes::characters(m_keymap.get(), *xkbKeyCode, 0);
}

std::optional<std::uint16_t> WaylandKeyboardLayout::virtualKeyCode(std::uint32_t nativeKeyCode) {
    // The narrowing below would otherwise wrap: 0x126 would be looked up as 0x26.
    if (nativeKeyCode > 0xff)
        return std::nullopt;
    return XkbKeyCodes::virtualKeyCode(static_cast<std::uint8_t>(nativeKeyCode));
}

} // namespace velmora::wayland
