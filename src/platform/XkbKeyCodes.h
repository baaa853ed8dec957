// The one translation between virtual key codes and xkb key codes (evdev code + 8: X11's key codes
// and Wayland's plus 8), by key position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmora::XkbKeyCodes {

struct KeyPosition {
    std::uint16_t virtualKeyCode;
    std::uint8_t xKeyCode;
};

// Every key position both sides know: the ANSI keyboard with its modifiers, the ISO key left of
// Z, the function keys F1 to F20, the navigation block, the numeric keypad and the volume keys.
std::span<const KeyPosition> allPositions();

// Absent for a key that X has no key code for (such as Fn) and for codes that name no key.
std::optional<std::uint8_t> xKeyCode(std::uint16_t virtualKeyCode);
std::optional<std::uint16_t> virtualKeyCode(std::uint8_t xKeyCode);

} // namespace velmora::XkbKeyCodes
