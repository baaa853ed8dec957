// Tests of the key model: modifier sets, hold modifiers, platform event translation, configuration.
#include "core/KeyModel.h"

#include <gtest/gtest.h>
#include <unordered_set>

using namespace velmora;

// Follows keyboard data from its raw form to the values the shortcut logic compares. Modifiers are
// bit sets with set operations, and a hold modifier is a named choice that maps to such a set.
// Platform events are reduced to a kind, a 16-bit key code, known modifiers and a repeat flag, or
// to nothing. Stored settings are narrowed in a similar way into a shortcut configuration.
TEST(KeyModifiers, ListConstructionIsTheUnionOfItsMembers) {
    EXPECT_EQ(KeyModifiers {}.rawValue, 0);
    EXPECT_EQ((KeyModifiers {KeyModifiers::option, KeyModifiers::option}), KeyModifiers::option);
    const KeyModifiers optionShift {KeyModifiers::option, KeyModifiers::shift};
    EXPECT_EQ(optionShift.rawValue, 2 | 8);
    EXPECT_EQ((KeyModifiers {
                   KeyModifiers::command, KeyModifiers::option, KeyModifiers::control, KeyModifiers::shift})
                  .rawValue,
        15);
}

TEST(KeyModifiers, SetAlgebra) {
    const KeyModifiers optionShift {KeyModifiers::option, KeyModifiers::shift};
    EXPECT_TRUE(optionShift.contains(KeyModifiers::shift));
    EXPECT_TRUE(optionShift.contains(optionShift));
    // All members must be present: option is in the set, but command is not.
    EXPECT_FALSE(optionShift.contains({KeyModifiers::option, KeyModifiers::command}));
    EXPECT_EQ(optionShift.subtracting(KeyModifiers::shift), KeyModifiers::option);
    EXPECT_EQ(optionShift & (KeyModifiers::shift | KeyModifiers::command), KeyModifiers::shift);
    EXPECT_TRUE(KeyModifiers::option.isSubset(optionShift));
    EXPECT_FALSE(optionShift.isSubset(KeyModifiers::option));
    EXPECT_TRUE(optionShift.isSuperset(KeyModifiers {}));

    KeyModifiers edited = KeyModifiers::control;
    edited.insert(KeyModifiers::command);
    edited.remove(KeyModifiers::control);
    // Shift is not in the set at this point, so removing it must change nothing; flipping the bit
    // would add it instead.
    edited.remove(KeyModifiers::shift);
    EXPECT_EQ(edited, KeyModifiers::command);
    edited.remove(KeyModifiers::command);
    EXPECT_TRUE(edited.isEmpty());

    // Raw value 10 is 2 | 8, the same set as optionShift. The two collapse into one entry only if
    // hash and equality agree.
    const std::unordered_set<KeyModifiers> sets {optionShift, KeyModifiers {std::uint8_t {10}}};
    EXPECT_EQ(sets.size(), 1u);
}

TEST(HoldModifier, RawValuesSymbolsAndModifiers) {
    struct Row {
        HoldModifier hold;
        std::string_view raw;
        std::string_view symbol;
        KeyModifiers modifiers;
    };
    const Row rows[] {
        {HoldModifier::option, "option", "\u2325", KeyModifiers::option},
        {HoldModifier::command, "command", "\u2318", KeyModifiers::command},
        {HoldModifier::control, "control", "\u2303", KeyModifiers::control},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(rawValue(row.hold), row.raw);
        EXPECT_EQ(holdModifierFromRawValue(row.raw), row.hold);
        EXPECT_EQ(symbol(row.hold), row.symbol);
        EXPECT_EQ(modifiers(row.hold), row.modifiers);
        // Shift stays out of every hold modifier.
        EXPECT_FALSE(modifiers(row.hold).contains(KeyModifiers::shift));
    }
    // Array equality compares position by position, so this fixes the order as well as the
    // members.
    EXPECT_EQ(
        allHoldModifiers, (std::array {HoldModifier::option, HoldModifier::command, HoldModifier::control}));
}

TEST(HoldModifier, OnlyTheExactRawValuesAreAccepted) {
    // Matching is exact in case and spacing, and shift is rejected although it exists as a key
    // modifier.
    for (std::string_view raw : {"Option", "COMMAND", "shift", "", "option ", "alt"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(holdModifierFromRawValue(raw), std::nullopt);
    }
}

TEST(PlatformKeyEvent, FlagsWithoutAMemberAreDropped) {
    constexpr std::uint64_t capsLock = 0x10000;
    constexpr std::uint64_t numericPad = 0x200000;
    constexpr std::uint64_t fn = 0x800000;
    // 8 is also a bit in the raw values of KeyModifiers, so copying low platform bits straight
    // across would add a modifier that was not reported.
    constexpr std::uint64_t deviceLeftCommand = 0x8;
    EXPECT_EQ(PlatformKeyEvent::modifiers(
                  PlatformKeyEvent::commandFlag | capsLock | fn | numericPad | deviceLeftCommand),
        KeyModifiers::command);
    // 0x1E0000 is the four adjacent bits 0x20000 to 0x100000, one for each modifier. Caps lock
    // lies directly below them and the numeric pad flag directly above, so a mask that is one bit
    // too wide would take in a neighbour.
    EXPECT_EQ(PlatformKeyEvent::modifiers(0x1E0000),
        (KeyModifiers {
            KeyModifiers::command, KeyModifiers::option, KeyModifiers::control, KeyModifiers::shift}));
    EXPECT_TRUE(PlatformKeyEvent::modifiers(capsLock | fn).isEmpty());
}

TEST(PlatformKeyEvent, KeyEventsBecomeInputsAndOtherEventsNothing) {
    // The arguments are event type, key code, flags and auto-repeat field; types 10, 11 and 12
    // become down, up and flagsChanged.
    EXPECT_EQ(PlatformKeyEvent::input(10, 48, PlatformKeyEvent::optionFlag, 0),
        (KeyInput {KeyInput::Kind::down, KeyCode::tab, KeyModifiers::option, false}));
    EXPECT_EQ(
        PlatformKeyEvent::input(11, 48, 0, 0), (KeyInput {KeyInput::Kind::up, KeyCode::tab, {}, false}));
    EXPECT_EQ(
        PlatformKeyEvent::input(12, 58, 0, 0), (KeyInput {KeyInput::Kind::flagsChanged, 58, {}, false}));
    // Any non-zero auto-repeat field is a repeat; only the low 16 bits of the key code count.
    EXPECT_EQ(PlatformKeyEvent::input(10, 0x10000 + 13, 0, 2),
        (KeyInput {KeyInput::Kind::down, KeyCode::w, {}, true}));
    // 9 and 13 lie just outside the accepted range of 10 to 12. The key code is a valid one, so
    // the type alone causes the rejection.
    for (std::uint32_t type : {0u, 1u, 9u, 13u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(PlatformKeyEvent::input(type, 48, 0, 0), std::nullopt);
    }
}

TEST(ShortcutConfig, FromSettings) {
    EXPECT_EQ(ShortcutConfig::fromSettings(HoldModifier::option, 48, true, 50, false),
        (ShortcutConfig {HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab, false}));
    // A switched-off same-application shortcut has no key, whatever is stored for it.
    for (std::int64_t stored : {50, 0, 48, -1}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(ShortcutConfig::fromSettings(HoldModifier::command, 48, false, stored, true).sameAppKey,
            std::nullopt);
    }
    // Key codes keep their low 16 bits: 0x10030 becomes 0x30, which is 48, and -1 becomes 0xFFFF.
    // A stored -1 therefore does not mean "no key"; the boolean before it decides that.
    const ShortcutConfig wide = ShortcutConfig::fromSettings(HoldModifier::control, 0x10030, true, -1, true);
    EXPECT_EQ(wide.allWindowsKey, 48);
    EXPECT_EQ(wide.sameAppKey, 0xFFFF);
    EXPECT_EQ(wide.hold, HoldModifier::control);
    EXPECT_TRUE(wide.vimKeys);
}
