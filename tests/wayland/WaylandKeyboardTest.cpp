// A wl_keyboard's events in the key model: the keymap from the compositor's file, keys with the
// modifiers held, and the release of the hold modifier read from the `modifiers` event alone.
#include "platform/wayland/WaylandKeyboard.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

namespace velmora::wayland {
namespace {

// evdev key codes.
constexpr std::uint32_t leftAlt = 56;
constexpr std::uint32_t rightAlt = 100;
constexpr std::uint32_t tabKey = 15;
constexpr std::uint32_t aKey = 30;

const KeyModifiers option = KeyModifiers::option;

// The keymap of a layout, as text, and the modifier masks a compositor with it would send.
struct Layout {
    std::string text;
    std::uint32_t alt = 0;
    std::uint32_t shift = 0;

    explicit Layout(const char* layout, const char* options = "") {
        const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
            xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
        const xkb_rule_names names {"evdev", "pc105", layout, "", options};
        const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
            xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
        const std::unique_ptr<char, decltype(&std::free)> string(
            xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);
        text = string.get();
        alt = maskAfter(keymap.get(), leftAlt);
        shift = maskAfter(keymap.get(), 42);
    }

    // What the compositor's own state says is held once this key is down.
    static std::uint32_t maskAfter(xkb_keymap* keymap, std::uint32_t key) {
        xkb_state* state = xkb_state_new(keymap);
        xkb_state_update_key(state, key + 8, XKB_KEY_DOWN);
        const std::uint32_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
        xkb_state_unref(state);
        return mask;
    }
};

int fileWith(const std::string& text, std::size_t size) {
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    EXPECT_EQ(pwrite(fd, text.c_str(), std::min(size, text.size() + 1), 0),
        static_cast<ssize_t>(std::min(size, text.size() + 1)));
    return fd;
}

TEST(WaylandKeyboardTest, KeysCarryTheModifiersAndTheReleaseComesFromTheModifiersEvent) {
    const Layout us("us");
    WaylandKeyboard keyboard;
    ASSERT_TRUE(keyboard.setKeymap(us.text));

    // Alt's key gives nothing by itself: the modifiers event after it says Alt is held.
    EXPECT_EQ(keyboard.key(leftAlt, true), std::nullopt);
    EXPECT_EQ(
        keyboard.modifiers(us.alt, 0, 0, 0), (KeyInput {KeyInput::Kind::flagsChanged, 58, option, false}));
    EXPECT_EQ(keyboard.key(tabKey, true), (KeyInput {KeyInput::Kind::down, KeyCode::tab, option, false}));
    EXPECT_EQ(keyboard.key(tabKey, true), (KeyInput {KeyInput::Kind::down, KeyCode::tab, option, true}))
        << "auto-repeat";
    EXPECT_EQ(keyboard.key(tabKey, false), (KeyInput {KeyInput::Kind::up, KeyCode::tab, option, false}));
    EXPECT_EQ(keyboard.modifiers(us.alt | us.shift, 0, 0, 0)->modifiers, option | KeyModifiers::shift);
    // The same state again is no change.
    EXPECT_EQ(keyboard.modifiers(us.alt | us.shift, 0, 0, 0), std::nullopt);

    // An injector that sends the modifiers alone: the release is still seen.
    const std::optional<KeyInput> release = keyboard.modifiers(0, 0, 0, 0);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->kind, KeyInput::Kind::flagsChanged);
    EXPECT_EQ(release->modifiers, KeyModifiers());
    // Alt latched by sticky keys still counts as held.
    EXPECT_EQ(keyboard.modifiers(0, us.alt, 0, 0)->modifiers, option);
}

TEST(WaylandKeyboardTest, ASurfaceThatGetsTheKeyboardLearnsTheHeldModifiersAtOnce) {
    const Layout us("us");
    WaylandKeyboard keyboard;
    ASSERT_TRUE(keyboard.setKeymap(us.text));
    ASSERT_TRUE(keyboard.modifiers(us.alt, 0, 0, 0));

    // Entered with Alt and Tab down: the same modifiers are reported again (the switch began
    // elsewhere), and Tab's release is an ordinary release.
    const std::uint32_t held[] {leftAlt, tabKey};
    keyboard.enter(held);
    EXPECT_EQ(keyboard.modifiers(us.alt, 0, 0, 0)->modifiers, option);
    EXPECT_EQ(keyboard.key(tabKey, false)->kind, KeyInput::Kind::up);

    // Entered after Alt went up: the first modifiers event says so.
    keyboard.leave();
    keyboard.enter({});
    EXPECT_EQ(keyboard.modifiers(0, 0, 0, 0)->modifiers, KeyModifiers());

    // Right Alt is Alt too; a key the key model has no code for gives nothing.
    EXPECT_EQ(keyboard.key(rightAlt, true), std::nullopt);
    EXPECT_EQ(keyboard.key(700, true), std::nullopt);
}

TEST(WaylandKeyboardTest, TextFollowsTheLayoutAndTheShiftState) {
    struct Case {
        const char* layout;
        std::uint32_t key;
        bool shifted;
        std::string text;
    };
    const Case cases[] {
        {"us", aKey, false, "a"},
        {"us", aKey, true, "A"},
        {"fr", aKey, false, "q"},
        {"de", 21, false, "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.text);
        const Layout layout(c.layout);
        WaylandKeyboard keyboard;
        ASSERT_TRUE(keyboard.setKeymap(layout.text));
        keyboard.modifiers(c.shifted ? layout.shift : 0, 0, 0, 0);
        EXPECT_EQ(keyboard.text(c.key), c.text);
    }
}

TEST(WaylandKeyboardTest, TheCompositorsKeymapFileIsReadWithinItsCapOrNotAtAll) {
    const Layout us("us");
    const Layout fr("fr");
    WaylandKeyboard keyboard;
    EXPECT_EQ(keyboard.text(aKey), "") << "no keymap yet";

    ASSERT_TRUE(keyboard.setKeymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fileWith(us.text, us.text.size() + 1),
        static_cast<std::uint32_t>(us.text.size() + 1)));
    EXPECT_EQ(keyboard.text(aKey), "a");

    // Refused, each keeping the keymap it had: another format, a size over the cap, text that
    // does not compile, a size that the file does not have.
    EXPECT_FALSE(keyboard.setKeymap(WL_KEYBOARD_KEYMAP_FORMAT_NO_KEYMAP,
        fileWith(fr.text, fr.text.size() + 1), static_cast<std::uint32_t>(fr.text.size() + 1)));
    EXPECT_FALSE(keyboard.setKeymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fileWith(fr.text, fr.text.size() + 1),
        WaylandKeyboard::maximumKeymapSize + 1));
    EXPECT_FALSE(keyboard.setKeymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fileWith("xkb_keymap {", 13), 13));
    EXPECT_FALSE(keyboard.setKeymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, -1, 100));
    // A file shorter than the size said: reading the pages past its end would be a SIGBUS.
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_FALSE(keyboard.setKeymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1,
        fileWith(std::string(static_cast<std::size_t>(page), 'x'), static_cast<std::size_t>(page)),
        static_cast<std::uint32_t>(4 * page)));
    EXPECT_EQ(keyboard.text(aKey), "a");
}

} // namespace
} // namespace velmora::wayland
