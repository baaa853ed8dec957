// What keys type, and the key labels, in layouts that setxkbmap switches on the test display.
#include "app/input/KeyNames.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11KeyboardLayout.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace velmora;
using velmora::x11::X11Connection;
using velmora::x11::X11KeyboardLayout;

namespace {

class KeyboardLayoutTest : public testing::Test {
protected:
    void SetUp() override {
        connection = X11Connection::open();
        ASSERT_TRUE(connection);
        layout = std::make_unique<X11KeyboardLayout>(connection);
    }
    void TearDown() override { std::system("setxkbmap us"); }

    static void useLayout(const std::string& name) {
        ASSERT_EQ(std::system(("setxkbmap " + name).c_str()), 0) << name;
    }

    std::shared_ptr<X11Connection> connection;
    std::unique_ptr<X11KeyboardLayout> layout;
};

TEST_F(KeyboardLayoutTest, CharactersOfTheCurrentLayout) {
    const struct {
        const char* layout;
        std::uint16_t keyCode;
        std::optional<std::string> characters;
    } cases[] = {
        // Level 0: what the key types without Shift.
        {"us", 0, "a"},
        {"us", 29, "0"},
        {"us", 10, "<"},
        {"de", 16, "z"},
        {"ru", 0, "ф"},
        {"fr", 0, "q"},
        {"fr", 29, "à"},
        // Keys that type nothing printable: a dead key (circumflex), Tab, Shift, Fn, no key.
        {"fr", 33, std::nullopt},
        {"us", 48, std::nullopt},
        {"us", 56, std::nullopt},
        {"us", 63, std::nullopt},
        {"us", 200, std::nullopt},
    };
    std::string current;
    for (const auto& c : cases) {
        if (c.layout != current)
            useLayout(current = c.layout);
        EXPECT_EQ(layout->characters(c.keyCode), c.characters) << c.layout << " " << c.keyCode;
    }
}

TEST_F(KeyboardLayoutTest, TheLayoutGroupInEffectCounts) {
    useLayout("-layout us,fr -option grp:caps_toggle");
    EXPECT_EQ(layout->characters(0).value_or("(none)"), "a");

    // Caps Lock now switches to the French group, as a user does.
    constexpr xcb_keycode_t capsLock = 66;
    xcb_test_fake_input(connection->get(), XCB_KEY_PRESS, capsLock, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection->get(), XCB_KEY_RELEASE, capsLock, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    EXPECT_EQ(layout->characters(0).value_or("(none)"), "q");
}

TEST_F(KeyboardLayoutTest, KeyNamesInRealLayouts) {
    useLayout("us");
    EXPECT_EQ(KeyNames::name(0, AppLanguage::english, layout.get()), "A");
    EXPECT_EQ(KeyNames::name(200, AppLanguage::english, layout.get()), "Key 200");
    EXPECT_EQ(KeyNames::name(50, AppLanguage::english, layout.get()), "`");
    EXPECT_EQ(KeyNames::name(50, AppLanguage::korean, layout.get()), "` (₩)");
    useLayout("fr");
    EXPECT_EQ(KeyNames::name(0, AppLanguage::english, layout.get()), "Q");
    EXPECT_EQ(KeyNames::name(33, AppLanguage::english, layout.get()), "Key 33");
    EXPECT_EQ(KeyNames::name(29, AppLanguage::french, layout.get()), "À");
}

// The key recorder names the physical key: the same X key code gives the same virtual key code
// whatever the layout types on it.
TEST_F(KeyboardLayoutTest, NativeKeyCodesNameKeyPositions) {
    for (const char* name : {"us", "fr"}) {
        useLayout(name);
        EXPECT_EQ(layout->virtualKeyCode(38), std::optional<std::uint16_t>(0)) << name;
        EXPECT_EQ(layout->virtualKeyCode(24), std::optional<std::uint16_t>(12)) << name;
        EXPECT_EQ(layout->virtualKeyCode(23), std::optional<std::uint16_t>(48)) << name;
    }
    // Nothing below the first X key code, and nothing beyond a byte.
    EXPECT_EQ(layout->virtualKeyCode(0), std::nullopt);
    EXPECT_EQ(layout->virtualKeyCode(256 + 38), std::nullopt);
}

} // namespace
