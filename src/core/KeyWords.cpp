// The words for keys and modifiers, per wording and interface language.
#include "core/KeyWords.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora::KeyWords {

namespace {

// The names a Linux desktop gives the modifiers and the keys it names in words, in one language.
struct LinuxKeyWords {
    // These defaults are the English words, and a language below names only the fields that
    // differ. Its designated initialisers must follow the declaration order here.
    std::string_view alt = "Alt";
    std::string_view super = "Super";
    std::string_view ctrl = "Ctrl";
    std::string_view shift = "Shift";
    std::string_view enter = "Enter";
    std::string_view backspace = "Backspace";
    std::string_view deleteKey = "Delete";
    std::string_view escape = "Esc";
    std::string_view space = "Space";
    std::string_view home = "Home";
    std::string_view end = "End";
    std::string_view pageUp = "Page Up";
    std::string_view pageDown = "Page Down";
};

// Korean, Japanese and Chinese keyboards and desktops write these keys in English.
constexpr LinuxKeyWords english {};

// Alt, Super, Enter and Esc keep their defaults.
constexpr LinuxKeyWords german {
    .ctrl = "Strg",
    .shift = "Umschalt",
    .backspace = "Rücktaste",
    .deleteKey = "Entf",
    .space = "Leertaste",
    .home = "Pos1",
    .end = "Ende",
    .pageUp = "Bild auf",
    .pageDown = "Bild ab",
};

// Alt, Super and Ctrl keep their defaults.
constexpr LinuxKeyWords french {
    .shift = "Maj",
    .enter = "Entrée",
    .backspace = "Retour arrière",
    .deleteKey = "Suppr",
    .escape = "Échap",
    .space = "Espace",
    .home = "Début",
    .end = "Fin",
    .pageUp = "Page préc.",
    .pageDown = "Page suiv.",
};

constexpr LinuxKeyWords spanish {
    .shift = "Mayús",
    .enter = "Intro",
    .backspace = "Retroceso",
    .deleteKey = "Supr",
    .space = "Espacio",
    .home = "Inicio",
    .end = "Fin",
    .pageUp = "Re Pág",
    .pageDown = "Av Pág",
};

// The reference is to a constant with static storage, so views taken from it never dangle. A
// language without a table of its own gets the English words.
const LinuxKeyWords& linuxWords(AppLanguage language) {
    switch (language) {
    case AppLanguage::german:
        return german;
    case AppLanguage::french:
        return french;
    case AppLanguage::spanish:
        return spanish;
    default:
        return english;
    }
}

// The macOS names, the same in every language; a Linux desktop shares those it does not name itself.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 35> macOSNames {{
    {48, "Tab"},
    {49, "Space"},
    {36, "Return"},
    {76, "Enter"},
    {51, "Delete"},
    {117, "Forward Delete"},
    {53, "Esc"},
    {123, "←"},
    {124, "→"},
    {125, "↓"},
    {126, "↑"},
    {115, "Home"},
    {119, "End"},
    {116, "Page Up"},
    {121, "Page Down"},
    {122, "F1"},
    {120, "F2"},
    {99, "F3"},
    {118, "F4"},
    {96, "F5"},
    {97, "F6"},
    {98, "F7"},
    {100, "F8"},
    {101, "F9"},
    {109, "F10"},
    {103, "F11"},
    {111, "F12"},
    {105, "F13"},
    {107, "F14"},
    {113, "F15"},
    {106, "F16"},
    {64, "F17"},
    {79, "F18"},
    {80, "F19"},
    {90, "F20"},
}};

std::optional<std::string_view> linuxName(std::uint16_t keyCode, const LinuxKeyWords& words) {
    // Only keys whose Linux name may differ from the macOS table belong here. Codes 36 and 76
    // share one word, while macOS tells Return from Enter.
    switch (keyCode) {
    case 36:
    case 76:
        return words.enter;
    // The macOS table calls this key "Delete", the word Linux uses for code 117, so both codes
    // need a case here to keep them apart.
    case 51:
        return words.backspace;
    case 117:
        return words.deleteKey;
    case 53:
        return words.escape;
    case 49:
        return words.space;
    case 115:
        return words.home;
    case 119:
        return words.end;
    case 116:
        return words.pageUp;
    case 121:
        return words.pageDown;
    default:
        // Tab, the arrows and the function keys end up here, and specialKeyName() then takes them
        // from the macOS table.
        return std::nullopt;
    }
}

// The order in which combination() writes modifiers, whatever order the set was built in.
constexpr std::array<KeyModifiers, 4> combinationOrder {
    KeyModifiers::control, KeyModifiers::option, KeyModifiers::command, KeyModifiers::shift};

} // namespace

std::string_view modifierName(KeyModifiers modifier, AppLanguage language, Wording wording) {
    // The macOS symbols do not depend on the language, which is read only for Linux wording.
    if (!isLinuxWording(wording)) {
        // Equality, not contains(): the argument must be exactly one modifier. An empty set or a
        // union of two matches nothing and gives an empty name.
        if (modifier == KeyModifiers::command)
            return "⌘";
        if (modifier == KeyModifiers::option)
            return "⌥";
        if (modifier == KeyModifiers::control)
            return "⌃";
        if (modifier == KeyModifiers::shift)
            return "⇧";
        return {};
    }
    const LinuxKeyWords& words = linuxWords(language);
    if (modifier == KeyModifiers::command)
        return words.super;
    if (modifier == KeyModifiers::option)
        return words.alt;
    if (modifier == KeyModifiers::control)
        return words.ctrl;
    if (modifier == KeyModifiers::shift)
        return words.shift;
    return {};
}

std::string_view holdChoice(HoldModifier hold, AppLanguage language, Wording wording) {
    if (isLinuxWording(wording))
        return modifierName(modifiers(hold), language, wording);
    switch (hold) {
    case HoldModifier::option:
        return "⌥ Option";
    case HoldModifier::command:
        return "⌘ Command";
    case HoldModifier::control:
        return "⌃ Control";
    }
    return {};
}

std::string combination(
    KeyModifiers modifiers, std::string_view keyName, AppLanguage language, Wording wording) {
    // The separator follows each modifier, so the key name needs none of its own: Control, Shift
    // and Tab give "Ctrl+Shift+Tab" in English Linux wording and "⌃⇧Tab" in macOS wording.
    const std::string_view separator = isLinuxWording(wording) ? "+" : "";
    std::string text;
    for (const KeyModifiers modifier : combinationOrder) {
        if (modifiers.contains(modifier))
            text.append(modifierName(modifier, language, wording)).append(separator);
    }
    return text.append(keyName);
}

std::string recorderTitle(
    HoldModifier hold, std::string_view keyName, AppLanguage language, Wording wording) {
    // Option with Tab reads "Alt+Tab" here; the macOS form below puts spaces around the plus, "⌥ +
    // Tab", unlike combination().
    if (isLinuxWording(wording))
        return combination(modifiers(hold), keyName, language, wording);
    return std::string(symbol(hold)).append(" + ").append(keyName);
}

std::string hintKey(HoldModifier hold, std::uint16_t keyCode, std::string_view keyName, Wording wording) {
    // Linux wording shows the key alone, without the hold modifier.
    if (isLinuxWording(wording))
        return std::string(keyName);
    // Tab is drawn as its symbol whatever keyName says, giving "⌥⇥"; other keys use the name
    // passed in.
    return std::string(symbol(hold)).append(keyCode == KeyCode::tab ? "⇥" : keyName);
}

std::optional<std::string_view> specialKeyName(std::uint16_t keyCode, AppLanguage language, Wording wording) {
    // The Linux words must be asked first, since the table below also has entries for these keys:
    // code 51 in German gives "Rücktaste", not "Delete". Code 48 has no Linux word and falls
    // through to "Tab".
    if (isLinuxWording(wording)) {
        if (const auto name = linuxName(keyCode, linuxWords(language)))
            return name;
    }
    // A linear search by key code, so the table needs no sorting. A key missing from it, such as a
    // letter, has no special name.
    const auto found
        = std::ranges::find(macOSNames, keyCode, &std::pair<std::uint16_t, std::string_view>::first);
    if (found == macOSNames.end())
        return std::nullopt;
    return found->second;
}

std::string withoutHint(std::string_view hints, std::string_view key) {
    constexpr std::string_view separator = "   ";
    std::string kept;
    while (!hints.empty()) {
        // The last hint has no separator after it; find() then returns npos, which is cut down to
        // the remaining length.
        const std::size_t end = std::min(hints.find(separator), hints.size());
        const std::string_view hint = hints.substr(0, end);
        // A hint is dropped only when the key is followed by a space: key "W" removes "W Close"
        // but keeps "Wide x". The length test comes first because it makes the index valid, and it
        // also keeps a hint that consists of the key alone.
        if (!(hint.size() > key.size() && hint.starts_with(key) && hint[key.size()] == ' ')) {
            // Writing the separator before every kept hint but the first leaves none dangling when
            // an end hint is dropped: "A x   B y" without "A" becomes "B y".
            if (!kept.empty())
                kept += separator;
            kept += hint;
        }
        // Clamped because the last hint has no separator to skip. Each pass removes at least one
        // byte, even for an empty hint, so the loop ends.
        hints.remove_prefix(std::min(end + separator.size(), hints.size()));
    }
    return kept;
}

} // namespace velmora::KeyWords
