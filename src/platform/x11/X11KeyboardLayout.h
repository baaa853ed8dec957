// What the keys type in the core keyboard's current layout, read through XKB.
#pragma once

#include "platform/KeyboardLayout.h"

#include <memory>

struct xkb_context;

namespace velmora::x11 {

class X11Connection;

class X11KeyboardLayout final : public KeyboardLayout {
public:
    explicit X11KeyboardLayout(std::shared_ptr<X11Connection> connection);
    ~X11KeyboardLayout() override;

    // Level 0 of the key in the layout group now in effect. The keymap is read anew on every call,
    // so a layout switched meanwhile (setxkbmap, a layout indicator) is always the one used.
    std::optional<std::string> characters(std::uint16_t keyCode) override;
    // By key position, whatever the layout: the X key codes are evdev codes plus 8.
    std::optional<std::uint16_t> virtualKeyCode(std::uint32_t nativeKeyCode) override;

private:
    std::shared_ptr<X11Connection> m_connection;
    bool m_hasXkb = false;
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> m_context;
};

} // namespace velmora::x11
