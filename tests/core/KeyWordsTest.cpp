// Key and modifier words per wording and language, and the key-hint lines that must use them.
#include "core/KeyWords.h"

#include "core/KoreanTexts.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora;

namespace {

using enum AppLanguage;
using enum Wording;

// Cuts a hint line at each run of three spaces, so "W Close   M Minimize" gives "W Close" and "M
// Minimize". Single spaces stay inside a group. The pieces are views into the caller's characters,
// so the string passed in must outlive the result.
std::vector<std::string_view> groups(std::string_view text) {
    std::vector<std::string_view> pieces;
    // The search starts at the front again each time because remove_prefix has already moved the
    // view past the last separator.
    for (auto at = text.find("   "); at != std::string_view::npos; at = text.find("   ")) {
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + 3);
    }
    // What follows the last separator is added even when empty. The result therefore has one piece
    // more than there are separators and is never empty, not even for an empty text.
    pieces.push_back(text);
    return pieces;
}

} // namespace

// Checks one modifier at a time. A name exists only for exactly one modifier: the empty set and
// the option and shift pair both give an empty string, not a joined name.
TEST(KeyWords, ModifierNamesPerWordingAndLanguage) {
    const struct {
        KeyModifiers modifier;
        AppLanguage language;
        Wording wording;
        std::string_view name;
    } cases[] = {
        // macOS: the symbols, whatever the language.
        {KeyModifiers::option, english, macOS, "⌥"},
        {KeyModifiers::command, german, macOS, "⌘"},
        {KeyModifiers::control, japanese, macOS, "⌃"},
        {KeyModifiers::shift, french, macOS, "⇧"},
        // A Linux desktop: the keyboard's words of the language.
        {KeyModifiers::option, english, linuxDesktop, "Alt"},
        {KeyModifiers::command, english, linuxDesktop, "Super"},
        {KeyModifiers::control, english, linuxDesktop, "Ctrl"},
        {KeyModifiers::shift, english, linuxDesktop, "Shift"},
        {KeyModifiers::control, german, linuxDesktop, "Strg"},
        {KeyModifiers::shift, german, linuxDesktop, "Umschalt"},
        {KeyModifiers::option, german, linuxDesktop, "Alt"},
        {KeyModifiers::shift, french, linuxDesktop, "Maj"},
        {KeyModifiers::control, french, linuxDesktop, "Ctrl"},
        {KeyModifiers::shift, spanish, linuxDesktop, "Mayús"},
        {KeyModifiers::shift, korean, linuxDesktop, "Shift"},
        {KeyModifiers::control, chineseTraditional, linuxDesktop, "Ctrl"},
        {KeyModifiers::command, japanese, linuxDesktop, "Super"},
        // Not exactly one modifier: no name.
        {KeyModifiers {}, english, linuxDesktop, ""},
        {KeyModifiers::option | KeyModifiers::shift, english, macOS, ""},
    };
    for (const auto& c : cases) {
        // The casts make a failing row print its modifier and wording as plain numbers.
        EXPECT_EQ(KeyWords::modifierName(c.modifier, c.language, c.wording), c.name)
            << int(c.modifier.rawValue) << " " << rawValue(c.language) << " " << int(c.wording);
    }
}

// The macOS choice is the symbol plus an English name, so German, Japanese and Korean get the same
// kind of text. The Linux choice is the bare word that modifierName gives, which is why control
// reads "Strg" in German.
TEST(KeyWords, HoldChoicesAreTheMacOSNamesOrTheLinuxDesktopsInTheLanguage) {
    EXPECT_EQ(KeyWords::holdChoice(HoldModifier::option, german, macOS), "⌥ Option");
    EXPECT_EQ(KeyWords::holdChoice(HoldModifier::command, japanese, macOS), "⌘ Command");
    EXPECT_EQ(KeyWords::holdChoice(HoldModifier::control, korean, macOS), "⌃ Control");
    EXPECT_EQ(KeyWords::holdChoice(HoldModifier::option, english, linuxDesktop), "Alt");
    EXPECT_EQ(KeyWords::holdChoice(HoldModifier::command, english, linuxDesktop), "Super");
    EXPECT_EQ(KeyWords::holdChoice(HoldModifier::control, english, linuxDesktop), "Ctrl");
    EXPECT_EQ(KeyWords::holdChoice(HoldModifier::control, german, linuxDesktop), "Strg");
}

TEST(KeyWords, CombinationsAreWrittenAsEachDesktopWritesThem) {
    // The modifiers are listed in another order than the expected texts show them. The written
    // order, control, option, command, shift, must therefore come from combination() and not from
    // the caller.
    const KeyModifiers all {
        KeyModifiers::shift, KeyModifiers::command, KeyModifiers::option, KeyModifiers::control};
    EXPECT_EQ(KeyWords::combination(all, "Tab", english, macOS), "⌃⌥⌘⇧Tab");
    EXPECT_EQ(KeyWords::combination(all, "Tab", english, linuxDesktop), "Ctrl+Alt+Super+Shift+Tab");
    EXPECT_EQ(KeyWords::combination(all, "Tab", german, linuxDesktop), "Strg+Alt+Super+Umschalt+Tab");
    EXPECT_EQ(KeyWords::combination(KeyModifiers::option, "Tab", french, linuxDesktop), "Alt+Tab");
    // A partial set keeps the same relative order, option before shift.
    EXPECT_EQ(
        KeyWords::combination(KeyModifiers::option | KeyModifiers::shift, "Tab", english, macOS), "⌥⇧Tab");
    // With no modifier the key stands alone, with no "+" in front of it.
    EXPECT_EQ(KeyWords::combination(KeyModifiers {}, "F5", english, linuxDesktop), "F5");

    // The recorder's title differs from combination() on macOS only, where " + " with spaces
    // separates symbol and key. On Linux it is the ordinary "Alt+Tab" form.
    EXPECT_EQ(KeyWords::recorderTitle(HoldModifier::option, "Tab", english, macOS), "⌥ + Tab");
    EXPECT_EQ(KeyWords::recorderTitle(HoldModifier::option, "Tab", english, linuxDesktop), "Alt+Tab");
    EXPECT_EQ(KeyWords::recorderTitle(HoldModifier::control, "`", german, linuxDesktop), "Strg+`");

    // The hint line's key: macOS puts the hold symbol first and writes Tab as ⇥.
    EXPECT_EQ(KeyWords::hintKey(HoldModifier::option, KeyCode::tab, "Tab", macOS), "⌥⇥");
    EXPECT_EQ(KeyWords::hintKey(HoldModifier::command, KeyCode::keyAboveTab, "`", macOS), "⌘`");
    // The Linux hint names only the key to press and leaves out the hold modifier, so option with
    // Tab gives "Tab" and not "Alt+Tab".
    EXPECT_EQ(KeyWords::hintKey(HoldModifier::option, KeyCode::tab, "Tab", linuxDesktop), "Tab");
}

// The group to drop is found by its whole key, and one separator has to go with it. The rows place
// "M" in the middle, first, last and alone, since each position leaves a different separator to
// remove. A line without that key comes back unchanged.
TEST(KeyWordsTest, AHintIsDroppedByItsKeyAlone) {
    struct Case {
        std::string_view hints;
        std::string_view expected;
    };
    // In the French row "Maj+Tab Précédente" also starts with M, yet only "M Réduire" may go, so
    // comparing the first letter is not enough.
    const Case cases[] {
        {"Tab Next   W Close   M Minimize   Q Quit app", "Tab Next   W Close   Q Quit app"},
        {"M Minimize   Q Quit app", "Q Quit app"},
        {"W Close   M Minimize", "W Close"},
        {"M Minimize", ""},
        // Another key that begins with the letter stays.
        {"Tab Suivante   Maj+Tab Précédente   M Réduire", "Tab Suivante   Maj+Tab Précédente"},
        {"Tab Next   W Close", "Tab Next   W Close"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyWords::withoutHint(c.hints, "M"), c.expected) << c.hints;
}

// The same code can have different names per wording, and the same name can mean different keys:
// "Delete" is code 51 on macOS but 117 on the Linux desktop, where 51 is "Backspace". A lookup
// must therefore take both code and wording into account.
TEST(KeyWords, SpecialKeyNames) {
    const struct {
        std::uint16_t keyCode;
        AppLanguage language;
        Wording wording;
        // A key without a special name gives nullopt, not an empty string, so callers can tell
        // that they need another source for its name.
        std::optional<std::string_view> name;
    } cases[] = {
        {48, german, macOS, "Tab"},
        {36, english, macOS, "Return"},
        {51, english, macOS, "Delete"},
        {117, french, macOS, "Forward Delete"},
        {53, french, macOS, "Esc"},
        {48, german, linuxDesktop, "Tab"},
        {36, english, linuxDesktop, "Enter"},
        {76, english, linuxDesktop, "Enter"},
        {51, english, linuxDesktop, "Backspace"},
        {117, english, linuxDesktop, "Delete"},
        {117, german, linuxDesktop, "Entf"},
        {53, french, linuxDesktop, "Échap"},
        {36, spanish, linuxDesktop, "Intro"},
        {115, german, linuxDesktop, "Pos1"},
        {49, korean, linuxDesktop, "Space"},
        // Shared by both: arrows and function keys.
        {123, japanese, linuxDesktop, "←"},
        {90, english, linuxDesktop, "F20"},
        // Keys that type a character have no special name.
        {0, english, macOS, std::nullopt},
        {200, english, linuxDesktop, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyWords::specialKeyName(c.keyCode, c.language, c.wording), c.name) << c.keyCode;
}

// The hint lines are stored as whole translated sentences while the key names come from KeyWords,
// so the two can drift apart. This test ties them together in each language, by building the
// expected start of a group from KeyWords.
TEST(KeyWords, TheLinuxKeyHintLinesUseTheKeyWordsOfTheirLanguage) {
    // Translations::text reads this process-wide setting, unlike the KeyWords calls, which take
    // the wording as an argument.
    Translations::setWording(linuxDesktop);
    for (AppLanguage language : allAppLanguages) {
        SCOPED_TRACE(rawValue(language));
        // The dereference relies on returnKey having a Linux name in each language. The string is
        // a copy so that a space can be appended for the comparisons below.
        const std::string enter(*KeyWords::specialKeyName(KeyCode::returnKey, language, linuxDesktop));
        const std::string escape(*KeyWords::specialKeyName(KeyCode::escape, language, linuxDesktop));
        const std::string shift(KeyWords::modifierName(KeyModifiers::shift, language, linuxDesktop));

        // The text is kept in a named string because groups() returns views into it.
        const std::string search = Translations::text(UiTexts::searchKeyHints, language);
        const auto searchGroups = groups(search);
        // This must stop the test on a mismatch, since the lines below index groups 0 to 3.
        ASSERT_EQ(searchGroups.size(), 4u) << search;
        // The added space makes the key match as a whole word and shows that something separates
        // it from its label.
        EXPECT_TRUE(searchGroups[0].starts_with(enter + " ")) << search;
        EXPECT_TRUE(searchGroups[1].starts_with("Tab ")) << search;
        EXPECT_TRUE(searchGroups[2].starts_with("↑↓←→ ")) << search;
        EXPECT_TRUE(searchGroups[3].starts_with(escape + " ")) << search;

        const std::string hints = Translations::text(UiTexts::keyHints, language);
        const auto hintGroups = groups(hints);
        ASSERT_EQ(hintGroups.size(), 7u) << hints;
        EXPECT_TRUE(hintGroups[0].starts_with("%@ ")) << hints;
        // The step back is written as the translated shift word, "+" and the placeholder, for
        // example "Umschalt+%@ " in German.
        EXPECT_TRUE(hintGroups[1].starts_with(shift + "+%@ ")) << hints;
        // Groups 2 to 5 have a one-letter key, so the second character must be the space before
        // the label. The letters themselves are not compared here.
        for (std::size_t i = 2; i < 6; ++i)
            EXPECT_EQ(hintGroups[i][1], ' ') << hints; // W, M, Q, S
        EXPECT_TRUE(hintGroups[6].starts_with(escape + " ")) << hints;
    }
    // The wording outlives this test, and tests that read macOS texts expect to find it set to
    // macOS.
    Translations::setWording(macOS);
}

// Gathers the Linux key words of a language first, from hold choices, a combination of all four
// modifiers and the special keys, then searches each for macOS words.
TEST(KeyWords, NoLinuxKeyWordIsAMacOSWord) {
    for (AppLanguage language : allAppLanguages) {
        std::vector<std::string> shown;
        for (const HoldModifier hold : allHoldModifiers)
            shown.emplace_back(KeyWords::holdChoice(hold, language, linuxDesktop));
        shown.push_back(KeyWords::combination(KeyModifiers {KeyModifiers::shift, KeyModifiers::command,
                                                  KeyModifiers::option, KeyModifiers::control},
            "Tab", language, linuxDesktop));
        // Runs through codes 0 to 127 and skips those without a special name.
        for (std::uint16_t code = 0; code < 128; ++code) {
            if (const auto name = KeyWords::specialKeyName(code, language, linuxDesktop))
                shown.emplace_back(*name);
        }
        for (const std::string& text : shown) {
            // "Delete" is not in this list because it is also a correct Linux name, for code 117.
            // "Forward" is what catches the macOS name "Forward Delete".
            for (std::string_view word :
                {"⌘", "⌥", "⌃", "⇧", "⇥", "↩", "Option", "Command", "Return", "Forward"})
                EXPECT_EQ(text.find(word), std::string::npos) << rawValue(language) << ": " << text;
        }
    }
}

// Compares the two wordings call by call, so a Linux key word that changes needs no change here
// unless it is one of the three fixed texts at the end.
TEST(KeyWords, TheWaylandWordingWritesKeysAsTheLinuxDesktopDoes) {
    const KeyModifiers all {
        KeyModifiers::shift, KeyModifiers::command, KeyModifiers::option, KeyModifiers::control};
    for (AppLanguage language : allAppLanguages) {
        SCOPED_TRACE(rawValue(language));
        for (const KeyModifiers modifier :
            {KeyModifiers::command, KeyModifiers::option, KeyModifiers::control, KeyModifiers::shift})
            EXPECT_EQ(KeyWords::modifierName(modifier, language, waylandDesktop),
                KeyWords::modifierName(modifier, language, linuxDesktop));
        for (const HoldModifier hold : allHoldModifiers) {
            EXPECT_EQ(KeyWords::holdChoice(hold, language, waylandDesktop),
                KeyWords::holdChoice(hold, language, linuxDesktop));
            EXPECT_EQ(KeyWords::recorderTitle(hold, "Tab", language, waylandDesktop),
                KeyWords::recorderTitle(hold, "Tab", language, linuxDesktop));
            EXPECT_EQ(KeyWords::hintKey(hold, KeyCode::tab, "Tab", waylandDesktop),
                KeyWords::hintKey(hold, KeyCode::tab, "Tab", linuxDesktop));
        }
        EXPECT_EQ(KeyWords::combination(all, "Tab", language, waylandDesktop),
            KeyWords::combination(all, "Tab", language, linuxDesktop));
        // The comparison is between optionals, so a code without a name on one desktop must have
        // none on the other.
        for (std::uint16_t code = 0; code < 128; ++code)
            EXPECT_EQ(KeyWords::specialKeyName(code, language, waylandDesktop),
                KeyWords::specialKeyName(code, language, linuxDesktop))
                << code;
    }
    // And those are the Linux words, not the macOS ones.
    EXPECT_EQ(KeyWords::recorderTitle(HoldModifier::option, "Tab", german, waylandDesktop), "Alt+Tab");
    EXPECT_EQ(KeyWords::combination(all, "Tab", german, waylandDesktop), "Strg+Alt+Super+Umschalt+Tab");
    EXPECT_EQ(KeyWords::specialKeyName(KeyCode::escape, french, waylandDesktop), "Échap");
}
