// X key events become the state machine's KeyInput: modifier bits, the state after a modifier
// change, auto-repeats, and the change missed before a grab.
#include "platform/x11/X11KeyTranslation.h"

#include <gtest/gtest.h>
#include <vector>
#include <xcb/xcb.h>

using namespace velmora;
using namespace velmora::x11;

namespace {

// X key codes of a PC keyboard under evdev, as Xvfb maps it.
constexpr std::uint8_t xTab = 23;
constexpr std::uint8_t xGrave = 49;
constexpr std::uint8_t xShiftL = 50;
constexpr std::uint8_t xAltL = 64;
constexpr std::uint8_t xCapsLock = 66;
constexpr std::uint8_t xNumLock = 77;
constexpr std::uint8_t xAltR = 108;
constexpr std::uint8_t xSuperL = 133;
constexpr std::uint8_t xUnknown = 255;

// Virtual key codes of the same keys.
constexpr std::uint16_t optionKey = 58;
constexpr std::uint16_t rightOptionKey = 61;
constexpr std::uint16_t shiftKey = 56;
constexpr std::uint16_t capsLockKey = 57;

constexpr std::uint16_t shiftMask = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t altMask = XCB_MOD_MASK_1;
constexpr std::uint16_t numLockMask = XCB_MOD_MASK_2;
constexpr std::uint16_t superMask = XCB_MOD_MASK_4;

const KeyModifiers none;
const KeyModifiers option = KeyModifiers::option;

// The modifier mapping Xvfb starts with: two keys per modifier.
ModifierMap pcModifiers() {
    const std::vector<std::uint8_t> mapping {
        xShiftL, 62, // Shift
        xCapsLock, 0, // Lock
        37, 105, // Control
        xAltL, xAltR, // Mod1
        xNumLock, 0, // Mod2
        0, 0, // Mod3
        xSuperL, 134, // Mod4
        92, 203, // Mod5
    };
    return ModifierMap::fromMapping(mapping, 2);
}

KeyInput flags(std::uint16_t key, KeyModifiers after) {
    return {KeyInput::Kind::flagsChanged, key, after, false};
}

TEST(X11KeyTranslation, StateBitsBecomeModifiersAndLocksDropOut) {
    struct Case {
        std::uint16_t state;
        KeyModifiers expected;
    };
    const Case cases[] {
        {0, none},
        {altMask, option},
        {superMask | lockMask, KeyModifiers::command},
        {XCB_MOD_MASK_CONTROL | numLockMask | XCB_MOD_MASK_3 | XCB_MOD_MASK_5, KeyModifiers::control},
        {shiftMask | altMask | lockMask | numLockMask, option | KeyModifiers::shift},
        // Pointer buttons and the XKB group ride in the same field.
        {XCB_KEY_BUT_MASK_BUTTON_1 | (1u << 13) | superMask, KeyModifiers::command},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modifiersFromState(c.state), c.expected) << "state " << c.state;
        EXPECT_EQ(modifiersFromState(stateFromModifiers(c.expected)), c.expected);
    }
}

TEST(X11KeyTranslation, OrdinaryKeysCarryTheStateAtTheTimeAndRepeatWhileDown) {
    const ModifierMap map = pcModifiers();
    KeysDown keys;
    struct Step {
        XKeyEvent event;
        KeyInput expected;
    };
    const Step steps[] {
        {{true, xTab, altMask | numLockMask}, {KeyInput::Kind::down, KeyCode::tab, option, false}},
        {{true, xTab, altMask}, {KeyInput::Kind::down, KeyCode::tab, option, true}},
        {{false, xTab, altMask | shiftMask},
            {KeyInput::Kind::up, KeyCode::tab, option | KeyModifiers::shift, false}},
        {{true, xTab, altMask}, {KeyInput::Kind::down, KeyCode::tab, option, false}},
        {{true, xGrave, lockMask}, {KeyInput::Kind::down, KeyCode::keyAboveTab, none, false}},
    };
    for (const Step& step : steps)
        EXPECT_EQ(translate(step.event, map, keys), step.expected) << "key " << int(step.event.keyCode);
}

TEST(X11KeyTranslation, ModifierKeysGiveTheStateAfterTheChange) {
    const ModifierMap map = pcModifiers();
    KeysDown keys;
    // X reports the state before each event; the Alt release arrives with Alt still set.
    EXPECT_EQ(translate({true, xAltL, 0}, map, keys), flags(optionKey, option));
    EXPECT_EQ(translate({true, xShiftL, altMask}, map, keys), flags(shiftKey, option | KeyModifiers::shift));
    EXPECT_EQ(translate({false, xShiftL, altMask | shiftMask}, map, keys), flags(shiftKey, option));
    // Caps Lock is a modifier key, yet its bit is no modifier of ours.
    EXPECT_EQ(translate({true, xCapsLock, altMask}, map, keys), flags(capsLockKey, option));
    EXPECT_EQ(translate({false, xCapsLock, altMask | lockMask}, map, keys), flags(capsLockKey, option));
    EXPECT_EQ(translate({false, xAltL, altMask | lockMask}, map, keys), flags(optionKey, none));
    EXPECT_TRUE(keys.none());
}

TEST(X11KeyTranslation, ReleasingOneAltWhileTheOtherIsHeldReleasesNoAlt) {
    const ModifierMap map = pcModifiers();
    KeysDown keys;
    translate({true, xAltL, 0}, map, keys);
    EXPECT_EQ(translate({true, xAltR, altMask}, map, keys), flags(rightOptionKey, option));
    EXPECT_EQ(translate({false, xAltL, altMask}, map, keys), flags(optionKey, option));
    EXPECT_EQ(translate({false, xAltR, altMask}, map, keys), flags(rightOptionKey, none));

    // Same bit, other key: Super with Alt still held keeps only Alt.
    translate({true, xAltL, 0}, map, keys);
    translate({true, xSuperL, altMask}, map, keys);
    EXPECT_EQ(translate({false, xSuperL, altMask | superMask}, map, keys).value().modifiers, option);
}

TEST(X11KeyTranslation, KeysWithoutVirtualKeyCodeAreDroppedButStillTracked) {
    const ModifierMap map = pcModifiers();
    KeysDown keys;
    EXPECT_EQ(translate({true, xUnknown, altMask}, map, keys), std::nullopt);
    EXPECT_TRUE(keys.test(xUnknown));
    // A modifier key outside the table still reports the modifiers; its key code is 0.
    const ModifierMap unknownAlt
        = ModifierMap::fromMapping(std::vector<std::uint8_t> {0, 0, 0, xUnknown, 0, 0, 0, 0}, 1);
    EXPECT_EQ(translate({true, xUnknown, 0}, unknownAlt, keys), flags(0, option));
}

TEST(X11KeyTranslation, MissedModifierChangeComparesWhatWasReportedWithTheKeysDown) {
    const ModifierMap map = pcModifiers();
    KeysDown altDown;
    altDown.set(xAltL);
    KeysDown tabOnly;
    tabOnly.set(xTab);
    KeysDown altRightAndLock;
    altRightAndLock.set(xAltR);
    altRightAndLock.set(xCapsLock);

    // Alt was released before the grab took effect: the machine hears of it now.
    EXPECT_EQ(missedModifierChange(option, map.stateOf(tabOnly), map), flags(optionKey, none));
    EXPECT_EQ(missedModifierChange(option, map.stateOf(altDown), map), std::nullopt);
    // Any Alt key counts, and a lock key held changes nothing.
    EXPECT_EQ(missedModifierChange(option, map.stateOf(altRightAndLock), map), std::nullopt);
    EXPECT_EQ(missedModifierChange(none, map.stateOf(altRightAndLock), map), flags(optionKey, option));
    EXPECT_EQ(missedModifierChange(option | KeyModifiers::shift, map.stateOf(altDown), map),
        flags(shiftKey, option));
    // Alt locked by sticky keys with no key down is held; unlocked, it is released.
    EXPECT_EQ(missedModifierChange(option, map.stateOf(tabOnly) | altMask, map), std::nullopt);
}

// Sticky keys latch or lock a modifier without a key held: the release of its key (the press
// that unlocks it, say) releases nothing while XKB still holds the bit.
TEST(X11KeyTranslation, LatchedOrLockedModifiersCountAsHeld) {
    const ModifierMap map = pcModifiers();
    KeysDown keys;
    EXPECT_EQ(translate({true, xAltL, altMask}, map, keys, altMask), flags(optionKey, option));
    EXPECT_EQ(translate({false, xAltL, altMask}, map, keys, altMask), flags(optionKey, option));
    EXPECT_EQ(translate({true, xShiftL, altMask}, map, keys, altMask),
        flags(shiftKey, option | KeyModifiers::shift));
    EXPECT_EQ(translate({false, xShiftL, altMask | shiftMask}, map, keys, altMask), flags(shiftKey, option));
    // Once XKB has let go of the bit, the release of the key releases Alt as ever.
    translate({true, xAltL, altMask}, map, keys, altMask);
    EXPECT_EQ(translate({false, xAltL, altMask}, map, keys, 0), flags(optionKey, none));
}

} // namespace
