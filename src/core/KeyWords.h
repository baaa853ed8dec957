// How keys and modifiers are written on the screen: with the macOS symbols and names, or as a Linux
// desktop writes them ("Alt+Tab", "Strg", "Maj") in the interface language.
#pragma once

#include "core/KeyModel.h"
#include "core/Localization.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::KeyWords {

// One modifier of KeyModifiers (command, option, control or shift): its symbol on macOS ("⌥"), its
// name on a Linux desktop ("Alt", "Super", "Ctrl", "Shift" in the language's words). Empty for a set
// that is not exactly one modifier.
std::string_view modifierName(KeyModifiers modifier, AppLanguage language, Wording wording);

// A choice of the hold modifier: "⌥ Option", "⌘ Command", "⌃ Control" on macOS in every language;
// the modifier's name on a Linux desktop.
std::string_view holdChoice(HoldModifier hold, AppLanguage language, Wording wording);

// A key with its modifiers, Control, Option, Command and Shift in that order: "⌥⇧Tab" on macOS,
// "Alt+Shift+Tab" on a Linux desktop.
std::string combination(
    KeyModifiers modifiers, std::string_view keyName, AppLanguage language, Wording wording);

// A shortcut key's button in the settings: "⌥ + Tab" on macOS, "Alt+Tab" on a Linux desktop.
std::string recorderTitle(HoldModifier hold, std::string_view keyName, AppLanguage language, Wording wording);

// What the panel's key hints show for the key that moves on. The macOS line reads "⌥⇥ Next   ⇧ Back",
// with the hold symbol and ⇥ for Tab; the Linux line reads "Tab Next   Shift+Tab Back" with the key's
// name alone, since the hold key is already down.
std::string hintKey(HoldModifier hold, std::uint16_t keyCode, std::string_view keyName, Wording wording);

// The key hints without the one for `key`: the hints are separated by three spaces and each begins
// with its key and a space ("W Close   M Minimize   Q Quit app" without "M").
std::string withoutHint(std::string_view hints, std::string_view key);

// The name of a key that types no character (Tab, Esc, the arrows, F1…F20 and the like): the same in
// every language on macOS; on a Linux desktop the keyboard's words of the language ("Entf", "Échap").
// Absent for any other key.
std::optional<std::string_view> specialKeyName(std::uint16_t keyCode, AppLanguage language, Wording wording);

} // namespace velmora::KeyWords
