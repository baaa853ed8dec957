// What the keys type on Wayland: xkbcommon's default layout until the seat's keymap arrives.
#include "platform/wayland/WaylandKeyboardLayout.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <xkbcommon/xkbcommon.h>

namespace velmora::wayland {
namespace {

// Virtual key codes of the keys at the positions of US A and Y, and A's XKB key code.
constexpr std::uint16_t keyA = 0x00;
constexpr std::uint16_t keyY = 0x10;
constexpr std::uint32_t xkbKeyCodeA = 38;

// The keymap text a German keyboard's wl_keyboard would send.
std::string germanKeymapText() {
    const std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
    const xkb_rule_names names {nullptr, nullptr, "de", nullptr, nullptr};
    const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    const std::unique_ptr<char, void (*)(void*)> text(
        keymap ? xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr, &std::free);
    return text ? text.get() : "";
}

TEST(WaylandKeyboardLayout, FollowsTheDefaultsUntilTheSeatsKeymapComes) {
    for (const char* variable : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT",
             "XKB_DEFAULT_VARIANT", "XKB_DEFAULT_OPTIONS"})
        unsetenv(variable);
    WaylandKeyboardLayout layout;
    EXPECT_EQ(layout.characters(keyA), "a");
    EXPECT_EQ(layout.characters(keyY), "y");
    EXPECT_EQ(layout.virtualKeyCode(xkbKeyCodeA), keyA);
    EXPECT_FALSE(layout.virtualKeyCode(0x1000));

    // A keymap that does not compile leaves the one in use.
    EXPECT_FALSE(layout.setKeymap("xkb_keymap { nonsense"));
    EXPECT_EQ(layout.characters(keyY), "y");

    const std::string german = germanKeymapText();
    ASSERT_FALSE(german.empty());
    ASSERT_TRUE(layout.setKeymap(german));
    EXPECT_EQ(layout.characters(keyY), "z");
    // Physical positions do not move with the layout.
    EXPECT_EQ(layout.virtualKeyCode(xkbKeyCodeA), keyA);
}

} // namespace
} // namespace velmora::wayland
