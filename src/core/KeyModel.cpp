// Raw values, symbols and translations of the key model.
#include "core/KeyModel.h"

namespace velmora {

// The result points at a string literal, so it stays valid for the whole run.
// holdModifierFromRawValue() matches against these same words, so changing one makes a value
// stored under the old word unreadable.
std::string_view rawValue(HoldModifier hold) {
    switch (hold) {
    case HoldModifier::option:
        return "option";
    case HoldModifier::command:
        return "command";
    case HoldModifier::control:
        return "control";
    }
    // Reached only by a value outside the enumeration; symbol() and modifiers() fall back to
    // option too, so the three stay consistent.
    return "option";
}

std::optional<HoldModifier> holdModifierFromRawValue(std::string_view raw) {
    // Comparing with the output of rawValue() keeps a single table of words for both directions.
    for (HoldModifier hold : allHoldModifiers) {
        if (rawValue(hold) == raw)
            return hold;
    }
    return std::nullopt;
}

std::string_view name(SwitchTrigger trigger) {
    switch (trigger) {
    case SwitchTrigger::next:
        return "next";
    case SwitchTrigger::previous:
        return "previous";
    case SwitchTrigger::sameApp:
        return "same-app";
    }
    return "next";
}

std::optional<SwitchTrigger> switchTriggerFromName(std::string_view name) {
    // This list is written out by hand: a trigger added to the enumeration must be added here too,
    // or its name will not be recognised.
    for (SwitchTrigger trigger : {SwitchTrigger::next, SwitchTrigger::previous, SwitchTrigger::sameApp}) {
        // The parameter hides the function of the same name, hence the qualification.
        if (velmora::name(trigger) == name)
            return trigger;
    }
    return std::nullopt;
}

std::string_view symbol(HoldModifier hold) {
    switch (hold) {
    case HoldModifier::option:
        return "\u2325";
    case HoldModifier::command:
        return "\u2318";
    case HoldModifier::control:
        return "\u2303";
    }
    return "\u2325";
}

KeyModifiers modifiers(HoldModifier hold) {
    switch (hold) {
    case HoldModifier::option:
        return KeyModifiers::option;
    case HoldModifier::command:
        return KeyModifiers::command;
    case HoldModifier::control:
        return KeyModifiers::control;
    }
    return KeyModifiers::option;
}

namespace PlatformKeyEvent {

KeyModifiers modifiers(std::uint64_t eventFlags) {
    KeyModifiers result;
    // Each bit is tested on its own, so flags combine freely: 0x120000 is Command with Shift and
    // gives the raw value 1 | 8 = 9.
    if (eventFlags & commandFlag)
        result.insert(KeyModifiers::command);
    if (eventFlags & optionFlag)
        result.insert(KeyModifiers::option);
    if (eventFlags & controlFlag)
        result.insert(KeyModifiers::control);
    if (eventFlags & shiftFlag)
        result.insert(KeyModifiers::shift);
    return result;
}

std::optional<KeyInput::Kind> kind(std::uint32_t eventType) {
    switch (eventType) {
    case keyDownType:
        return KeyInput::Kind::down;
    case keyUpType:
        return KeyInput::Kind::up;
    case flagsChangedType:
        return KeyInput::Kind::flagsChanged;
    default:
        return std::nullopt;
    }
}

std::optional<KeyInput> input(
    std::uint32_t eventType, std::int64_t keyCode, std::uint64_t eventFlags, std::int64_t autoRepeat) {
    const std::optional<KeyInput::Kind> inputKind = kind(eventType);
    // An event of another type ends here, before its other numbers are interpreted as key data.
    if (!inputKind)
        return std::nullopt;
    return KeyInput {
        .kind = *inputKind,
        .keyCode = static_cast<std::uint16_t>(keyCode),
        .modifiers = modifiers(eventFlags),
        .isRepeat = autoRepeat != 0,
    };
}

} // namespace PlatformKeyEvent

ShortcutConfig ShortcutConfig::fromSettings(HoldModifier hold, std::int64_t allWindowsKeyCode,
    bool sameAppShortcut, std::int64_t sameAppKeyCode, bool vimKeys) {
    // The cast wraps instead of clamping: a stored 65584 becomes 48. The constructor leaves
    // sameAppKey absent.
    ShortcutConfig config(hold, static_cast<std::uint16_t>(allWindowsKeyCode));
    config.vimKeys = vimKeys;
    // Absence, not a zero code, means that the shortcut is off, because 0 would be kept as an
    // ordinary key code.
    if (sameAppShortcut)
        config.sameAppKey = static_cast<std::uint16_t>(sameAppKeyCode);
    return config;
}

} // namespace velmora
