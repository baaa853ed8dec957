// Translation of X key events into the key model.
#include "platform/x11/X11KeyTranslation.h"

#include "platform/XkbKeyCodes.h"

#include <xcb/xcb.h>

namespace velmora::x11 {

namespace {

struct ModifierBit {
    std::uint16_t xMask;
    KeyModifiers modifier;
};

// Both conversions below walk this one table, so a row added here takes effect in both directions.
// Each mask and each modifier stands in a single row, which lets a modifier set survive the round
// trip.
constexpr ModifierBit modifierBits[] {
    {XCB_MOD_MASK_SHIFT, KeyModifiers::shift},
    {XCB_MOD_MASK_CONTROL, KeyModifiers::control},
    {XCB_MOD_MASK_1, KeyModifiers::option},
    {XCB_MOD_MASK_4, KeyModifiers::command},
};

// The group's index becomes a shift count in `fromMapping`, so eight groups fill the 8-bit masks
// exactly.
constexpr int modifierGroups = 8;

} // namespace

KeyModifiers modifiersFromState(std::uint16_t state) {
    KeyModifiers result;
    for (const ModifierBit& bit : modifierBits) {
        if (state & bit.xMask)
            result.insert(bit.modifier);
    }
    return result;
}

std::uint16_t stateFromModifiers(KeyModifiers modifiers) {
    std::uint16_t state = 0;
    for (const ModifierBit& bit : modifierBits) {
        if (modifiers.contains(bit.modifier))
            state |= bit.xMask;
    }
    return state;
}

ModifierMap ModifierMap::fromMapping(std::span<const std::uint8_t> keyCodes, std::uint8_t perModifier) {
    ModifierMap map;
    // The second bound ignores anything past the eighth group. It is also 0 when `perModifier` is
    // 0, so the division below is never reached with a zero divisor.
    for (std::size_t i = 0; i < keyCodes.size() && i < std::size_t {modifierGroups} * perModifier; ++i) {
        // With two codes per modifier, index 5 falls in group 2 and sets 1 << 2 = 4, the Control
        // bit. The bits are or-ed because a key code may be listed in several groups.
        if (keyCodes[i] != 0)
            map.m_masks[keyCodes[i]] |= static_cast<std::uint8_t>(1u << (i / perModifier));
    }
    return map;
}

std::uint16_t ModifierMap::stateOf(const KeysDown& keys) const {
    std::uint16_t state = 0;
    for (std::size_t key = 0; key < keys.size(); ++key) {
        if (keys.test(key))
            state |= m_masks[key];
    }
    return state;
}

// Scans upwards by key code, so the lowest matching code wins. A mask with several bits is met by
// a key that sets any one of them, and a mask of 0 by none.
std::optional<std::uint8_t> ModifierMap::firstKeyOf(std::uint16_t mask) const {
    for (std::size_t key = 0; key < m_masks.size(); ++key) {
        if (m_masks[key] & mask)
            return static_cast<std::uint8_t>(key);
    }
    return std::nullopt;
}

std::uint16_t stateAfter(const XKeyEvent& event, const ModifierMap& map, const KeysDown& keysDown) {
    const std::uint16_t mask = map.maskOf(event.keyCode);
    if (event.isPress)
        return event.state | mask;
    // `keysDown` still holds the released key here, so it is taken out of a copy first. With state
    // 5 (Shift and Control), releasing one Shift key leaves 4, and `stillHeld` brings back 1 if
    // the other Shift key is down.
    KeysDown others = keysDown;
    others.reset(event.keyCode);
    const std::uint16_t stillHeld = map.stateOf(others) & mask;
    return static_cast<std::uint16_t>((event.state & ~mask) | stillHeld);
}

std::optional<KeyInput> translate(
    const XKeyEvent& event, const ModifierMap& map, KeysDown& keysDown, std::uint16_t latchedOrLocked) {
    const bool wasDown = keysDown.test(event.keyCode);
    const std::optional<std::uint16_t> keyCode = XkbKeyCodes::virtualKeyCode(event.keyCode);
    std::optional<KeyInput> input;
    if (map.isModifierKey(event.keyCode)) {
        input = KeyInput {
            .kind = KeyInput::Kind::flagsChanged,
            .keyCode = keyCode.value_or(0),
            .modifiers = modifiersFromState(stateAfter(event, map, keysDown) | latchedOrLocked),
            .isRepeat = false,
        };
    } else if (keyCode) {
        input = KeyInput {
            .kind = event.isPress ? KeyInput::Kind::down : KeyInput::Kind::up,
            .keyCode = *keyCode,
            .modifiers = modifiersFromState(event.state),
            .isRepeat = event.isPress && wasDown,
        };
    }
    // Updated last, since `wasDown` and `stateAfter` need the keys as they were before this event.
    // It also runs for keys that give no input.
    keysDown.set(event.keyCode, event.isPress);
    return input;
}

std::optional<KeyInput> missedModifierChange(
    KeyModifiers lastReported, std::uint16_t state, const ModifierMap& map) {
    // Compared as modifier sets and not as raw states, so a change of Caps Lock alone counts as no
    // change.
    const KeyModifiers now = modifiersFromState(state);
    if (now == lastReported)
        return std::nullopt;
    // The exclusive or keeps just the modifiers that differ: Shift and Option before, Shift now,
    // leaves Option, and a key for Mod1 is looked up. If several changed at once, one event names
    // one key, while `modifiers` carries the whole new set.
    const KeyModifiers changed(static_cast<std::uint8_t>(now.rawValue ^ lastReported.rawValue));
    std::uint16_t keyCode = 0;
    if (const auto xKey = map.firstKeyOf(stateFromModifiers(changed)))
        keyCode = XkbKeyCodes::virtualKeyCode(*xKey).value_or(0);
    return KeyInput {
        .kind = KeyInput::Kind::flagsChanged, .keyCode = keyCode, .modifiers = now, .isRepeat = false};
}

} // namespace velmora::x11
