// What the keys type in the user's current keyboard layout, and which key a native key event names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The text, in UTF-8, that the key with this virtual key code types in the current layout with
    // no modifier held. Absent when the key types nothing printable (a dead key, a modifier, a
    // control character), when no key has this code, or when the layout cannot be read.
    virtual std::optional<std::string> characters(std::uint16_t keyCode) = 0;

    // The virtual key code of the physical key that a native key event reports (on X11 the X key
    // code, which Qt gives as QKeyEvent::nativeScanCode()). Absent for a key without a virtual key
    // code and for codes that name no key.
    virtual std::optional<std::uint16_t> virtualKeyCode(std::uint32_t nativeKeyCode) = 0;
};

} // namespace velmora
