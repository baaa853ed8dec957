// A wl_keyboard's events in the key model: the keymap the compositor sends, its keys and its
// modifier state as the state machine's key events.
#pragma once

#include "core/KeyModel.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace velmora::wayland {

// Not thread-safe: the Wayland thread owns it. Keys are Wayland's (evdev) key codes.
//
// Modifier keys produce no events of their own: the compositor's `modifiers` event says what is
// held, and each one that changes the four modifiers the switcher knows gives `flagsChanged`.
// An injector may send that event alone, and a surface that gets the keyboard learns from it
// whether the hold modifier is still down, so the release is read from it and nowhere else.
class WaylandKeyboard {
public:
    // A keymap larger than this is refused: it comes from another process.
    static constexpr std::uint32_t maximumKeymapSize = 4 * 1024 * 1024;

    WaylandKeyboard();
    ~WaylandKeyboard();
    WaylandKeyboard(const WaylandKeyboard&) = delete;
    WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

    // wl_keyboard.keymap: takes `fd` (and closes it). False, keeping the keymap it had, for a
    // format other than xkb v1, a size over the cap, or a file that does not map or compile.
    bool setKeymap(std::uint32_t format, int fd, std::uint32_t size);
    // The keymap as text; false when it does not compile.
    bool setKeymap(const std::string& text);

    // wl_keyboard.enter: the keys already down. They give no events (the press happened
    // elsewhere); their releases come as `up` later. The modifiers are reported anew at the next
    // `modifiers` event, even when unchanged.
    void enter(std::span<const std::uint32_t> keys);
    // wl_keyboard.leave: every key counts as up.
    void leave();
    // wl_keyboard.key: `down` (a repeat when the key is already down) or `up` with the modifiers
    // now held; absent for modifier keys and keys the key model has no code for.
    std::optional<KeyInput> key(std::uint32_t key, bool isPressed);
    // wl_keyboard.modifiers: `flagsChanged` when the modifiers the switcher knows changed (or
    // after enter), absent otherwise.
    std::optional<KeyInput> modifiers(
        std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);

    // What the key types with the current modifiers (UTF-8); empty without a keymap or for a key
    // that types nothing.
    std::string text(std::uint32_t key) const;

private:
    KeyModifiers readModifiers() const;
    bool isModifierKey(std::uint32_t key) const;

    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    // The real modifiers that the keymap's Alt, Shift, Control and Super keys set.
    std::uint32_t m_alt = 0;
    std::uint32_t m_shift = 0;
    std::uint32_t m_control = 0;
    std::uint32_t m_logo = 0;
    KeyModifiers m_modifiers;
    bool m_reportModifiers = true;
    // The last modifier key pressed or released, for the flagsChanged that follows it.
    std::uint16_t m_lastModifierKey = 0;
    std::bitset<768> m_down;
};

} // namespace velmora::wayland
