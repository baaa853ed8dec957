// The X11 test session itself: Openbox leaves the switching keys free, and the test window client
// shows its windows as asked, logs the keys it receives and closes politely.
#include "TestClient.h"

#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xtest.h>

using velmora::test::TestClient;
using namespace std::chrono_literals;

namespace {

// Checks the test environment over an X connection of its own, separate from the one the test
// client uses. The fixture loads the EWMH atoms, finds the root window and listens for its
// property changes, which is how a wait for the active window gets woken. The tests then compare
// what the server holds (key grabs, window properties) or what the client prints with the options
// and input they sent. Synthetic keys go to whichever window has the focus, so a test must see its
// window active before sending them.
constexpr xcb_keycode_t tabKey = 23;
constexpr xcb_keycode_t graveKey = 49;
constexpr xcb_keycode_t altKey = 64;

class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        // xcb_connect gives back a connection object even when it fails, so the error has to be
        // asked for separately. A failed assertion here keeps the test body from running.
        connection = xcb_connect(nullptr, &screenNumber);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        // This fills ewmh.screens as well as the atoms, so it has to come before the root window
        // is looked up.
        ASSERT_TRUE(xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr));
        root = ewmh.screens[screenNumber]->root;
        // The window manager announces the active window as a property of the root; without this
        // mask, poll in waitUntilActive would not wake for the change.
        const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, events);
        xcb_flush(connection);
    }

    void TearDown() override {
        xcb_ewmh_connection_wipe(&ewmh);
        xcb_disconnect(connection);
    }

    std::optional<xcb_window_t> activeWindow() {
        xcb_window_t window = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(
                &ewmh, xcb_ewmh_get_active_window(&ewmh, screenNumber), &window, nullptr))
            return std::nullopt;
        return window;
    }

    // Waits for the window manager to make the window active, watching the root's properties.
    bool waitUntilActive(xcb_window_t window) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // An unreadable property gives nullopt, which differs from any window id, so the wait goes
        // on.
        while (activeWindow() != window) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd {xcb_get_file_descriptor(connection), POLLIN, 0};
            // The time left is worked out anew on each pass, so unrelated property changes cannot
            // stretch the five seconds. It is tested before poll because a negative timeout would
            // make poll wait without limit.
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            // Events serve as wake-ups and their content is ignored; the loop condition reads the
            // property again. The caller owns what xcb returns and frees it.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
                std::free(event);
        }
        return true;
    }

    std::vector<xcb_atom_t> states(xcb_window_t window) {
        xcb_ewmh_get_atoms_reply_t reply {};
        if (!xcb_ewmh_get_wm_state_reply(&ewmh, xcb_ewmh_get_wm_state(&ewmh, window), &reply, nullptr))
            return {};
        // The atoms lie in the reply's own memory, so they are copied before the wipe. A window
        // without the property gives an empty list, like one with no states.
        std::vector<xcb_atom_t> atoms(reply.atoms, reply.atoms + reply.atoms_len);
        xcb_ewmh_get_atoms_reply_wipe(&reply);
        return atoms;
    }

    void key(std::uint8_t type, xcb_keycode_t code) {
        // For XTEST the time is a delay, and XCB_CURRENT_TIME is 0: no delay. The request is only
        // queued, so callers flush after their last key.
        xcb_test_fake_input(connection, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    }

    xcb_connection_t* connection = nullptr;
    int screenNumber = 0;
    xcb_ewmh_connection_t ewmh {};
    xcb_window_t root = XCB_NONE;
};

TEST_F(SessionTest, WindowManagerLeavesTheSwitchingKeysFree) {
    // Openbox's default configuration binds the first three; a passive grab of them would fail.
    const struct {
        std::uint16_t modifiers;
        xcb_keycode_t key;
    } combinations[] = {
        {XCB_MOD_MASK_1, tabKey},
        {XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT, tabKey},
        {XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, tabKey},
        {XCB_MOD_MASK_4, tabKey},
        {XCB_MOD_MASK_1, graveKey},
    };
    for (const auto& c : combinations) {
        // A null error means the grab succeeded, so no other client holds that combination on the
        // root. The grabs are not undone here; they end when TearDown disconnects.
        const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(connection,
                xcb_grab_key_checked(
                    connection, 1, root, c.modifiers, c.key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            &std::free);
        EXPECT_EQ(error, nullptr) << "modifiers " << c.modifiers << " key " << int(c.key);
    }
}

TEST_F(SessionTest, TestClientOpensWindowsWithTheChosenProperties) {
    TestClient client({"--title", "Ünïcode 창", "--pid", "4242", "--desktop", "2", "--next", "--minimized",
        "--next", "--fullscreen", "--next", "--title", "plain", "--no-net-wm-name", "--no-pid"});
    ASSERT_EQ(client.windows().size(), 4u);
    const xcb_window_t onOtherDesktop = client.windows()[0], minimized = client.windows()[1],
                       fullScreen = client.windows()[2], plain = client.windows()[3];

    xcb_ewmh_get_utf8_strings_reply_t name {};
    ASSERT_TRUE(
        xcb_ewmh_get_wm_name_reply(&ewmh, xcb_ewmh_get_wm_name(&ewmh, onOtherDesktop), &name, nullptr));
    // The string in the reply is not null-terminated, so its length is passed along.
    EXPECT_EQ(std::string(name.strings, name.strings_len), "Ünïcode 창");
    xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    EXPECT_FALSE(xcb_ewmh_get_wm_name_reply(&ewmh, xcb_ewmh_get_wm_name(&ewmh, plain), &name, nullptr));

    std::uint32_t pid = 0;
    ASSERT_TRUE(xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, onOtherDesktop), &pid, nullptr));
    EXPECT_EQ(pid, 4242u);
    // This window was given no --pid, so it should carry the client's real process id.
    ASSERT_TRUE(xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, minimized), &pid, nullptr));
    EXPECT_EQ(pid, static_cast<std::uint32_t>(client.pid()));
    EXPECT_FALSE(xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, plain), &pid, nullptr));

    std::uint32_t desktop = 0;
    ASSERT_TRUE(xcb_ewmh_get_wm_desktop_reply(
        &ewmh, xcb_ewmh_get_wm_desktop(&ewmh, onOtherDesktop), &desktop, nullptr));
    EXPECT_EQ(desktop, 2u);

    // The whole list is compared, so an additional state would fail the test too.
    EXPECT_EQ(states(minimized), std::vector {ewmh._NET_WM_STATE_HIDDEN});
    EXPECT_EQ(states(fullScreen), std::vector {ewmh._NET_WM_STATE_FULLSCREEN});
}

TEST_F(SessionTest, TestClientLogsKeysAndClosesPolitely) {
    TestClient client({"--title", "keys"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];
    ASSERT_TRUE(waitUntilActive(window));

    key(XCB_KEY_PRESS, altKey);
    key(XCB_KEY_PRESS, tabKey);
    key(XCB_KEY_RELEASE, tabKey);
    key(XCB_KEY_RELEASE, altKey);
    xcb_flush(connection);
    const std::string w = std::to_string(window);
    // The number after the key name is the modifier state just before the event: 0 when Alt goes
    // down, 8 (Mod1) while it is held, and still 8 when Alt itself is released.
    EXPECT_EQ(client.waitForLine("press"), "press 64 Alt_L 0 " + w);
    EXPECT_EQ(client.waitForLine("press"), "press 23 Tab 8 " + w);
    EXPECT_EQ(client.waitForLine("release"), "release 23 Tab 8 " + w);
    EXPECT_EQ(client.waitForLine("release"), "release 64 Alt_L 8 " + w);

    // The request goes through the window manager. A clean end gives status 0, whereas death by a
    // signal would give 128 plus its number.
    xcb_ewmh_request_close_window(
        &ewmh, screenNumber, window, XCB_CURRENT_TIME, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(connection);
    EXPECT_EQ(client.waitForLine("closed"), "closed " + w);
    EXPECT_EQ(client.waitForExit(), 0);
}

} // namespace
