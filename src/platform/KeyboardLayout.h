// What the keys type in the user's current keyboard layout.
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
};

} // namespace velmora
