// The platform-free key model: modifier sets, the hold modifier, virtual key codes, one keyboard
// event as the shortcut state machine sees it, and the shortcut configuration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace velmora {

// A set of the four modifier keys that matter to the switcher. Caps Lock, Fn and the numeric-pad
// flag have no member on purpose: they must never change what a shortcut means.
struct KeyModifiers {
    std::uint8_t rawValue = 0;

    static const KeyModifiers command;
    static const KeyModifiers option;
    static const KeyModifiers control;
    static const KeyModifiers shift;

    constexpr KeyModifiers() = default;
    constexpr explicit KeyModifiers(std::uint8_t raw)
        : rawValue(raw) { }
    // The union of the listed members; an empty list is the empty set.
    constexpr KeyModifiers(std::initializer_list<KeyModifiers> members) {
        for (KeyModifiers member : members)
            rawValue |= member.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every member of `other` is in this set.
    constexpr bool contains(KeyModifiers other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(KeyModifiers of) const { return of.contains(*this); }
    constexpr bool isSuperset(KeyModifiers of) const { return contains(of); }

    constexpr KeyModifiers unionWith(KeyModifiers other) const {
        return KeyModifiers(rawValue | other.rawValue);
    }
    constexpr KeyModifiers intersection(KeyModifiers other) const {
        return KeyModifiers(rawValue & other.rawValue);
    }
    constexpr KeyModifiers subtracting(KeyModifiers other) const {
        return KeyModifiers(rawValue & ~other.rawValue);
    }
    constexpr void insert(KeyModifiers other) { rawValue |= other.rawValue; }
    constexpr void remove(KeyModifiers other) { rawValue &= static_cast<std::uint8_t>(~other.rawValue); }

    friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) { return a.unionWith(b); }
    friend constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) { return a.intersection(b); }
    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

inline constexpr KeyModifiers KeyModifiers::command {std::uint8_t {1}};
inline constexpr KeyModifiers KeyModifiers::option {std::uint8_t {2}};
inline constexpr KeyModifiers KeyModifiers::control {std::uint8_t {4}};
inline constexpr KeyModifiers KeyModifiers::shift {std::uint8_t {8}};

// The modifier the user keeps pressed while switching. Shift is not a choice: it reverses direction.
// Stored by its raw value; the declaration order is the order of `allHoldModifiers`.
enum class HoldModifier { option, command, control };

inline constexpr std::array<HoldModifier, 3> allHoldModifiers {
    HoldModifier::option, HoldModifier::command, HoldModifier::control};

// "option", "command" or "control".
std::string_view rawValue(HoldModifier hold);
// Exact, case-sensitive match of one of the three raw values.
std::optional<HoldModifier> holdModifierFromRawValue(std::string_view raw);
// One character in UTF-8: "⌥", "⌘" or "⌃".
std::string_view symbol(HoldModifier hold);
// The set with exactly the one bit of this modifier.
KeyModifiers modifiers(HoldModifier hold);

// Virtual key codes of the macOS keyboard layout model: they name key positions, not characters,
// so they stay the same whatever the keyboard layout. These are the keys the switcher recognises.
namespace KeyCode {
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t keyAboveTab = 50;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteBackward = 51;
inline constexpr std::uint16_t left = 123;
inline constexpr std::uint16_t right = 124;
inline constexpr std::uint16_t down = 125;
inline constexpr std::uint16_t up = 126;
inline constexpr std::uint16_t w = 13;
inline constexpr std::uint16_t q = 12;
inline constexpr std::uint16_t m = 46;
inline constexpr std::uint16_t h = 4;
inline constexpr std::uint16_t f = 3;
inline constexpr std::uint16_t s = 1;
inline constexpr std::uint16_t slash = 44;
inline constexpr std::uint16_t j = 38;
inline constexpr std::uint16_t k = 40;
inline constexpr std::uint16_t l = 37;
} // namespace KeyCode

// One keyboard event. For `flagsChanged`, `keyCode` is the modifier key that changed and
// `modifiers` the state after the change; modifier keys produce no other kind of event.
struct KeyInput {
    enum class Kind { down, up, flagsChanged };

    Kind kind = Kind::down;
    std::uint16_t keyCode = 0;
    KeyModifiers modifiers;
    // A key-down produced by the keyboard's auto-repeat.
    bool isRepeat = false;

    friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// The platform key event as plain numbers (event types, flag masks of the macOS event system).
// Every producer of `KeyInput` from such an event goes through here, so all agree on the bits.
namespace PlatformKeyEvent {
inline constexpr std::uint32_t keyDownType = 10;
inline constexpr std::uint32_t keyUpType = 11;
inline constexpr std::uint32_t flagsChangedType = 12;

inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t shiftFlag = 0x20000;

// Every flag without a `KeyModifiers` member (Caps Lock, Fn, numeric pad, device bits) is dropped.
KeyModifiers modifiers(std::uint64_t eventFlags);
// Absent for every event type that is not a key event.
std::optional<KeyInput::Kind> kind(std::uint32_t eventType);
// The key code keeps its low 16 bits; any non-zero auto-repeat value marks a repeat.
std::optional<KeyInput> input(
    std::uint32_t eventType, std::int64_t keyCode, std::uint64_t eventFlags, std::int64_t autoRepeat);
} // namespace PlatformKeyEvent

// The shortcut as the state machine needs it.
struct ShortcutConfig {
    HoldModifier hold;
    // Opens the switcher over the windows of all applications.
    std::uint16_t allWindowsKey;
    // Opens the switcher over the frontmost application's windows; absent switches that shortcut off.
    std::optional<std::uint16_t> sameAppKey;
    // H, J, K and L move the selection left, down, up and right while the switcher is open.
    bool vimKeys;

    constexpr ShortcutConfig(HoldModifier holdModifier, std::uint16_t allWindowsKeyCode,
        std::optional<std::uint16_t> sameAppKeyCode = std::nullopt, bool isVimKeys = false)
        : hold(holdModifier)
        , allWindowsKey(allWindowsKeyCode)
        , sameAppKey(sameAppKeyCode)
        , vimKeys(isVimKeys) { }

    // The configuration in force for the stored settings. Stored key codes are plain integers, of
    // which only the low 16 bits count; the stored same-application key is ignored while that
    // shortcut is switched off.
    static ShortcutConfig fromSettings(HoldModifier hold, std::int64_t allWindowsKeyCode,
        bool sameAppShortcut, std::int64_t sameAppKeyCode, bool vimKeys);

    friend bool operator==(const ShortcutConfig&, const ShortcutConfig&) = default;
};

// A begin of switching that the compositor's own binding caught and passes on (`velmora
// --trigger`), as the begin combination it stands for: the all-windows key with the hold modifier,
// the same with Shift, or the same-application key.
enum class SwitchTrigger { next, previous, sameApp };

// "next", "previous" or "same-app".
std::string_view name(SwitchTrigger trigger);
// Exact, case-sensitive match of one of the three names.
std::optional<SwitchTrigger> switchTriggerFromName(std::string_view name);

} // namespace velmora

template<> struct std::hash<velmora::KeyModifiers> {
    std::size_t operator()(velmora::KeyModifiers modifiers) const noexcept {
        return std::hash<std::uint8_t> {}(modifiers.rawValue);
    }
};
