// What the keys type in the core keyboard's current layout, read through XKB.
#include "platform/x11/X11KeyboardLayout.h"

#include "platform/XkbCharacters.h"
#include "platform/XkbKeyCodes.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace velmora::x11 {

X11KeyboardLayout::X11KeyboardLayout(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
    , m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref) {
    // The extension has to be set up on this connection before the other xkbcommon-x11 calls use
    // it. If the context or the setup fails, `characters` answers nothing, but `virtualKeyCode`
    // still works since it needs no server.
    m_hasXkb = m_context
        && xkb_x11_setup_xkb_extension(m_connection->get(), XKB_X11_MIN_MAJOR_XKB_VERSION,
            XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
            nullptr);
}

X11KeyboardLayout::~X11KeyboardLayout() = default;

std::optional<std::string> X11KeyboardLayout::characters(std::uint16_t keyCode) {
    const auto xKeyCode = XkbKeyCodes::xKeyCode(keyCode);
    if (!m_hasXkb || !xKeyCode)
        return std::nullopt;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection->get());
    if (device < 0)
        return std::nullopt;
    const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
        xkb_x11_keymap_new_from_device(
            m_context.get(), m_connection->get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap)
        return std::nullopt;
    // The state is read from the device because a newly made one would start in the first layout
    // group, not the one the user has switched to.
    const std::unique_ptr<xkb_state, void (*)(xkb_state*)> state(
        xkb_x11_state_new_from_device(keymap.get(), m_connection->get(), device), &xkb_state_unref);
    if (!state)
        return std::nullopt;

    // The group in effect for this key (a key may have fewer groups than the keyboard).
    const xkb_layout_index_t group = xkb_state_key_get_layout(state.get(), *xKeyCode);
    // Reached when the keymap has no such key or the key has no layouts at all.
    if (group == XKB_LAYOUT_INVALID)
        return std::nullopt;
    return XkbKeyCodes::characters(keymap.get(), *xKeyCode, group);
}

std::optional<std::uint16_t> X11KeyboardLayout::virtualKeyCode(std::uint32_t nativeKeyCode) {
    // Checked before the narrowing cast, which would otherwise wrap: 294 would become 38 and be
    // answered as a different key.
    if (nativeKeyCode > 255)
        return std::nullopt;
    return XkbKeyCodes::virtualKeyCode(static_cast<std::uint8_t>(nativeKeyCode));
}

} // namespace velmora::x11
