// What the keys type on Wayland: the seat's keymap once the keyboard has sent it, else the keymap
// xkbcommon builds from the default rules, model, layout, variant and options (the XKB_DEFAULT_*
// variables, else "us").
#pragma once

#include "platform/KeyboardLayout.h"

#include <memory>
#include <mutex>
#include <string_view>

struct xkb_context;
struct xkb_keymap;

namespace velmora::wayland {

class WaylandKeyboardLayout final : public KeyboardLayout {
public:
    WaylandKeyboardLayout();
    ~WaylandKeyboardLayout() override;

    // The keymap a wl_keyboard sent (XKB text format); false when it does not compile, the
    // keymap in use then staying. Any thread.
    bool setKeymap(std::string_view text);

    std::optional<std::string> characters(std::uint16_t keyCode) override;
    // The native key code is the XKB key code (evdev code + 8), as on X11.
    std::optional<std::uint16_t> virtualKeyCode(std::uint32_t nativeKeyCode) override;

private:
    std::mutex m_mutex;
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> m_context;
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> m_keymap;
};

} // namespace velmora::wayland
