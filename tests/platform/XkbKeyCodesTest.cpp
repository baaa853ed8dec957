// The key-code table against the key positions xkb itself names (the evdev keycodes of xkeyboard-config).
#include "platform/XkbKeyCodes.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <xkbcommon/xkbcommon.h>

using namespace velmora;

namespace {

// Virtual key code (macOS name) and the X keyboard's name of the same key position.
const std::map<std::uint16_t, std::string> positionNames = {
    // Letters: kVK_ANSI_A ... in virtual key code order
    {0, "AC01"},
    {1, "AC02"},
    {2, "AC03"},
    {3, "AC04"},
    {4, "AC06"},
    {5, "AC05"},
    {6, "AB01"},
    {7, "AB02"},
    {8, "AB03"},
    {9, "AB04"},
    {11, "AB05"},
    {12, "AD01"},
    {13, "AD02"},
    {14, "AD03"},
    {15, "AD04"},
    {16, "AD06"},
    {17, "AD05"},
    {31, "AD09"},
    {32, "AD07"},
    {34, "AD08"},
    {35, "AD10"},
    {37, "AC09"},
    {38, "AC07"},
    {40, "AC08"},
    {45, "AB06"},
    {46, "AB07"},
    // Digits 1 to 0, minus, equal
    {18, "AE01"},
    {19, "AE02"},
    {20, "AE03"},
    {21, "AE04"},
    {23, "AE05"},
    {22, "AE06"},
    {26, "AE07"},
    {28, "AE08"},
    {25, "AE09"},
    {29, "AE10"},
    {27, "AE11"},
    {24, "AE12"},
    // [ ] ; ' ` \ , . / and the ISO key
    {33, "AD11"},
    {30, "AD12"},
    {41, "AC10"},
    {39, "AC11"},
    {50, "TLDE"},
    {42, "BKSL"},
    {43, "AB08"},
    {47, "AB09"},
    {44, "AB10"},
    {10, "LSGT"},
    // Tab, Space, Return, Delete, Escape, Forward Delete, Help, context menu
    {48, "TAB"},
    {49, "SPCE"},
    {36, "RTRN"},
    {51, "BKSP"},
    {53, "ESC"},
    {117, "DELE"},
    {114, "INS"},
    {110, "COMP"},
    // Shift, Control, Option, Command (left, right), Caps Lock
    {56, "LFSH"},
    {60, "RTSH"},
    {59, "LCTL"},
    {62, "RCTL"},
    {58, "LALT"},
    {61, "RALT"},
    {55, "LWIN"},
    {54, "RWIN"},
    {57, "CAPS"},
    // F1 to F20
    {122, "FK01"},
    {120, "FK02"},
    {99, "FK03"},
    {118, "FK04"},
    {96, "FK05"},
    {97, "FK06"},
    {98, "FK07"},
    {100, "FK08"},
    {101, "FK09"},
    {109, "FK10"},
    {103, "FK11"},
    {111, "FK12"},
    {105, "FK13"},
    {107, "FK14"},
    {113, "FK15"},
    {106, "FK16"},
    {64, "FK17"},
    {79, "FK18"},
    {80, "FK19"},
    {90, "FK20"},
    // Home, End, Page Up, Page Down, arrows
    {115, "HOME"},
    {119, "END"},
    {116, "PGUP"},
    {121, "PGDN"},
    {123, "LEFT"},
    {124, "RGHT"},
    {125, "DOWN"},
    {126, "UP"},
    // Keypad: Clear, = / * - + Enter . 0 to 9
    {71, "NMLK"},
    {81, "KPEQ"},
    {75, "KPDV"},
    {67, "KPMU"},
    {78, "KPSU"},
    {69, "KPAD"},
    {76, "KPEN"},
    {65, "KPDL"},
    {82, "KP0"},
    {83, "KP1"},
    {84, "KP2"},
    {85, "KP3"},
    {86, "KP4"},
    {87, "KP5"},
    {88, "KP6"},
    {89, "KP7"},
    {91, "KP8"},
    {92, "KP9"},
    // Mute, volume down, volume up
    {74, "MUTE"},
    {73, "VOL-"},
    {72, "VOL+"},
};

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

TEST(XkbKeyCodes, EveryPositionMatchesTheKeyXNamesThere) {
    const std::unique_ptr<xkb_context, KeymapDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    ASSERT_TRUE(context);
    const xkb_rule_names names {"evdev", "pc105", "us", "", ""};
    const std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    ASSERT_TRUE(keymap);

    for (const auto& [virtualCode, positionName] : positionNames) {
        const auto xCode = XkbKeyCodes::xKeyCode(virtualCode);
        ASSERT_TRUE(xCode) << "virtual key code " << virtualCode;
        const char* xName = xkb_keymap_key_get_name(keymap.get(), *xCode);
        EXPECT_EQ(xName ? std::string(xName) : "(none)", positionName) << "virtual key code " << virtualCode;
        EXPECT_EQ(XkbKeyCodes::virtualKeyCode(*xCode), virtualCode) << "X key code " << int(*xCode);
    }
    // Every entry of the table is one of the positions checked above.
    EXPECT_EQ(XkbKeyCodes::allPositions().size(), positionNames.size());
    for (const XkbKeyCodes::KeyPosition& p : XkbKeyCodes::allPositions())
        EXPECT_TRUE(positionNames.contains(p.virtualKeyCode)) << p.virtualKeyCode;
}

TEST(XkbKeyCodes, CodesWithoutAKeyHaveNoCounterpart) {
    // 52 is unused, 63 is Fn (no X key code), 127 ends the range, the rest lie beyond it.
    for (const std::uint16_t virtualCode : {52, 63, 127, 128, 200, 0xFFFF})
        EXPECT_EQ(XkbKeyCodes::xKeyCode(virtualCode), std::nullopt) << virtualCode;
    // 0 to 7 are below every X key code; 124 is the power key, 255 nothing.
    for (const std::uint8_t xCode : {0, 7, 8, 124, 199, 255})
        EXPECT_EQ(XkbKeyCodes::virtualKeyCode(xCode), std::nullopt) << int(xCode);
}

} // namespace
