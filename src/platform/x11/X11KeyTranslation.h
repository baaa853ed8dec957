// X key events in the key model: modifier bits, modifier keys and the modifier state after a change.
#pragma once

#include "core/KeyModel.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::x11 {

// One bit per X key code: the keys known to be down.
using KeysDown = std::bitset<256>;

// Alt (Mod1) is Option, Super (Mod4) is Command; Lock, Num Lock and the other bits drop out.
KeyModifiers modifiersFromState(std::uint16_t state);
// The X modifier mask of a modifier set, the inverse of `modifiersFromState`.
std::uint16_t stateFromModifiers(KeyModifiers modifiers);

// Which key codes are modifier keys and which modifier bits each one sets, as the server's
// modifier mapping says.
class ModifierMap {
public:
    ModifierMap() = default;
    // `keyCodes` is the reply of GetModifierMapping: eight groups (Shift, Lock, Control, Mod1 to
    // Mod5) of `perModifier` key codes each, 0 in unused places.
    static ModifierMap fromMapping(std::span<const std::uint8_t> keyCodes, std::uint8_t perModifier);

    // The modifier bits the key sets; 0 for an ordinary key.
    std::uint8_t maskOf(std::uint8_t keyCode) const { return m_masks[keyCode]; }
    bool isModifierKey(std::uint8_t keyCode) const { return m_masks[keyCode] != 0; }
    // The modifier bits that these keys held down set together.
    std::uint16_t stateOf(const KeysDown& keys) const;
    // The first key, in the mapping's order, that sets one of these bits.
    std::optional<std::uint8_t> firstKeyOf(std::uint16_t mask) const;

private:
    std::array<std::uint8_t, 256> m_masks {};
};

// One key press or release as the server reports it.
struct XKeyEvent {
    bool isPress = true;
    std::uint8_t keyCode = 0;
    // The modifier state before the event, as X reports it.
    std::uint16_t state = 0;
};

// The modifier state once a modifier key event has happened. A released key's bit stays set while
// another key with the same bit is down (releasing Alt_L while Alt_R is held releases no Alt).
std::uint16_t stateAfter(const XKeyEvent& event, const ModifierMap& map, const KeysDown& keysDown);

// The event for the state machine, updating `keysDown`: a modifier key gives `flagsChanged` with
// the state after the change, any other key `down` or `up` with the state at the time; a press of
// a key that is already down is an auto-repeat. Absent for an ordinary key without a virtual key
// code, which no shortcut can name. A modifier key without one is reported with key code 0.
//
// `latchedOrLocked` are the modifier bits XKB holds without a key (sticky keys latch a modifier
// for the next key, or lock it until it is pressed again): they count as held, so the release of
// a locked modifier's key changes nothing. The state of a key event includes them already.
std::optional<KeyInput> translate(
    const XKeyEvent& event, const ModifierMap& map, KeysDown& keysDown, std::uint16_t latchedOrLocked = 0);

// The `flagsChanged` that was missed when the modifiers the client last heard of differ from
// those of `state`, the X modifier state now (of the keys down, with the latched and locked
// modifiers): a release that happened before a grab took effect, or a modifier that XKB unlocked,
// for instance. Absent when they agree.
std::optional<KeyInput> missedModifierChange(
    KeyModifiers lastReported, std::uint16_t state, const ModifierMap& map);

} // namespace velmora::x11
