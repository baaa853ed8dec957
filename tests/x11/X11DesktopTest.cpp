// Screens, input and permission checks against Xvfb and Openbox: work areas from struts, the
// backing scale, the main screen, modifier state from XTEST keys, pointer warps, the pointer held
// while a window closes and the click monitor, the window manager check, and the words the
// platform chooses.
#include "TestClient.h"
#include "ThreadedDispatch.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/X11PermissionChecks.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11Screens.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xtest.h>
// xcb's XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

using namespace velmora;
using namespace velmora::x11;
using velmora::test::TestClient;
using velmora::test::ThreadedDispatch;
using namespace std::chrono_literals;

namespace {

class X11DesktopTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(connection); }

    void setCardinals(xcb_window_t window, xcb_atom_t property, const std::vector<std::uint32_t>& values) {
        xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_CARDINAL, 32,
            static_cast<std::uint32_t>(values.size()), values.data());
        connection->flush();
    }

    void fake(std::uint8_t type, std::uint8_t detail) {
        xcb_test_fake_input(connection->get(), type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        connection->sync();
    }

    // Polls the server (and runs the main queue) until the condition holds, for at most five seconds.
    bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            dispatch.runMainUntil(condition, 10ms);
        }
        return true;
    }

    // A RandR monitor without outputs (xcb's own request for it is malformed in this version).
    static bool setMonitor(const std::string& name, const std::string& geometry) {
        return std::system(("xrandr --setmonitor " + name + " " + geometry + " none").c_str()) == 0;
    }

    std::shared_ptr<X11Connection> connection = X11Connection::open();
    ThreadedDispatch dispatch;
};

TEST_F(X11DesktopTest, TheVisibleFrameLeavesOutDocksAndTheScaleFollowsXftDpi) {
    X11Screens screens(connection);
    ASSERT_EQ(screens.screens().size(), 1u);
    EXPECT_EQ(screens.screens()[0].frame, Rect(0, 0, 1280, 800));
    EXPECT_EQ(screens.screens()[0].backingScaleFactor, 1);

    TestClient dock({"--type", "dock", "--size", "1280x40", "--position", "0,0"});
    ASSERT_EQ(dock.windows().size(), 1u);
    const xcb_atom_t strutPartial = connection->intern("_NET_WM_STRUT_PARTIAL");
    setCardinals(dock.windows()[0], strutPartial, {0, 0, 40, 0, 0, 0, 0, 0, 0, 1279, 0, 0});
    EXPECT_TRUE(eventually([&] { return screens.screens()[0].visibleFrame == Rect(0, 40, 1280, 760); }));

    const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, connection->root(),
        XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(resources.size()),
        resources.data());
    EXPECT_EQ(screens.screens()[0].backingScaleFactor, 1.5);
    xcb_delete_property(connection->get(), connection->root(), XCB_ATOM_RESOURCE_MANAGER);
    connection->sync();
}

TEST_F(X11DesktopTest, TheMainScreenHoldsTheActiveWindow) {
    X11Screens screens(connection);
    // Xvfb keeps its own monitor over the whole root next to the two added ones.
    ASSERT_TRUE(setMonitor("velmora-left", "640/160x800/200+0+0"));
    ASSERT_TRUE(setMonitor("velmora-right", "640/160x800/200+640+0"));
    const auto all = screens.screens();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].frame, Rect(0, 0, 640, 800));
    EXPECT_EQ(all[1].frame, Rect(640, 0, 640, 800));

    TestClient right({"--position", "900,300", "--size", "300x200"});
    ASSERT_EQ(right.windows().size(), 1u);
    EXPECT_TRUE(eventually([&] { return screens.mainScreenIndex() == 1u; }));
    TestClient left({"--position", "100,300", "--size", "300x200"});
    ASSERT_EQ(left.windows().size(), 1u);
    EXPECT_TRUE(eventually([&] { return screens.mainScreenIndex() == 0u; }));

    EXPECT_EQ(std::system("xrandr --delmonitor velmora-left && xrandr --delmonitor velmora-right"), 0);
}

TEST_F(X11DesktopTest, ModifierStateFollowsTheKeysHeld) {
    X11Input input(connection, nullptr);
    constexpr std::uint8_t shift = 50, control = 37, alt = 64, super = 133, capsLock = 66;
    EXPECT_EQ(input.currentModifiers(), ModifierState {});
    const struct {
        std::uint8_t key;
        ModifierState held;
    } cases[] = {
        {alt, {false, false, true, false}},
        {super, {false, false, false, true}},
        {control, {false, true, false, false}},
        {shift, {true, false, false, false}},
    };
    for (const auto& c : cases) {
        fake(XCB_KEY_PRESS, c.key);
        EXPECT_EQ(input.currentModifiers(), c.held) << int(c.key);
        fake(XCB_KEY_RELEASE, c.key);
    }
    fake(XCB_KEY_PRESS, alt);
    fake(XCB_KEY_PRESS, shift);
    EXPECT_EQ(input.currentModifiers(), (ModifierState {true, false, true, false}));
    fake(XCB_KEY_RELEASE, shift);
    fake(XCB_KEY_RELEASE, alt);
    EXPECT_EQ(input.currentModifiers(), ModifierState {});

    // A locked Caps Lock is no held Shift.
    fake(XCB_KEY_PRESS, capsLock);
    fake(XCB_KEY_RELEASE, capsLock);
    EXPECT_EQ(input.currentModifiers(), ModifierState {});
    fake(XCB_KEY_PRESS, capsLock);
    fake(XCB_KEY_RELEASE, capsLock);

    // Alt locked through XKB, as sticky keys lock it, is held without a key down.
    const Reply<xcb_xkb_use_extension_reply> xkb(
        connection->get(), xcb_xkb_use_extension(connection->get(), 1, 0));
    ASSERT_TRUE(xkb && xkb->supported);
    for (const bool isLocked : {true, false}) {
        xcb_xkb_latch_lock_state(connection->get(), XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_1,
            isLocked ? XCB_MOD_MASK_1 : 0, 0, 0, 0, 0, 0);
        connection->sync();
        EXPECT_EQ(input.currentModifiers(), (ModifierState {false, false, isLocked, false}));
    }
}

TEST_F(X11DesktopTest, WarpMovesThePointer) {
    X11Input input(connection, nullptr);
    input.warpPointer({123, 456});
    connection->sync();
    EXPECT_EQ(input.pointerLocation(), (Point {123, 456}));
    input.warpPointer({5000, -20});
    connection->sync();
    EXPECT_EQ(input.pointerLocation(), (Point {1279, 0})) << "kept on the screen";
}

// An override-redirect window of the connection's, mapped at once.
xcb_window_t mapUnmanaged(const X11Connection& c, Rect frame, std::uint32_t events) {
    const xcb_window_t window = xcb_generate_id(c.get());
    const std::uint32_t values[] = {1, events};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, c.root(),
        static_cast<std::int16_t>(frame.origin.x), static_cast<std::int16_t>(frame.origin.y),
        static_cast<std::uint16_t>(frame.size.width), static_cast<std::uint16_t>(frame.size.height), 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
        values);
    xcb_map_window(c.get(), window);
    c.sync();
    return window;
}

// The mode of the next EnterNotify the connection reads within five seconds.
std::optional<std::uint8_t> nextEnterMode(const X11Connection& c) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    pollfd readable {xcb_get_file_descriptor(c.get()), POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            if ((event->response_type & 0x7f) == XCB_ENTER_NOTIFY)
                return reinterpret_cast<xcb_enter_notify_event_t*>(event)->mode;
        }
        poll(&readable, 1, 50);
    }
    return std::nullopt;
}

// A window manager whose focus follows the mouse focuses the window the pointer enters, unless
// the crossing came with a grab: the panel closing from under the pointer must not tell the
// window below of a plain entry.
TEST_F(X11DesktopTest, HoldingThePointerTellsTheWindowBelowAClosingOneOnlyOfTheGrabsEnd) {
    const std::shared_ptr<X11Connection> other = X11Connection::open();
    const std::shared_ptr<X11Connection> panel = X11Connection::open();
    ASSERT_TRUE(other && panel);
    X11Input input(connection, nullptr, [&] { return panel->get(); });
    const xcb_window_t below = mapUnmanaged(*other, {0, 0, 300, 300}, XCB_EVENT_MASK_ENTER_WINDOW);
    input.warpPointer({150, 150});
    connection->sync();
    ASSERT_EQ(nextEnterMode(*other), XCB_NOTIFY_MODE_NORMAL) << "the pointer never entered the window";

    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        const xcb_window_t above = mapUnmanaged(*panel, {100, 100, 100, 100}, 0);
        std::unique_ptr<PointerHold> hold = held ? input.holdPointer() : nullptr;
        EXPECT_EQ(hold != nullptr, held);
        xcb_unmap_window(panel->get(), above);
        hold.reset();
        panel->sync();
        // Not held, this is the entry that moves the focus: the fixture shows the fault.
        EXPECT_EQ(nextEnterMode(*other), held ? XCB_NOTIFY_MODE_UNGRAB : XCB_NOTIFY_MODE_NORMAL);
        xcb_destroy_window(panel->get(), above);
    }

    // Another application holds the pointer: the caller goes on without a hold.
    const Reply<xcb_grab_pointer_reply> grab(other->get(),
        xcb_grab_pointer(other->get(), 0, other->root(), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
            XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME));
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    EXPECT_EQ(input.holdPointer(), nullptr);
    xcb_ungrab_pointer(other->get(), XCB_CURRENT_TIME);
    xcb_destroy_window(other->get(), below);
    other->sync();
}

// A hold whose grab the server answers only after the reply deadline (another client held the
// server) must still end: a grab left behind would keep every click from the desktop.
TEST_F(X11DesktopTest, AHoldAnsweredLateIsReleasedAllTheSame) {
    const std::shared_ptr<X11Connection> other = X11Connection::open();
    const std::shared_ptr<X11Connection> panel = X11Connection::open();
    ASSERT_TRUE(other && panel);
    X11Input input(connection, nullptr, [&] { return panel->get(); });
    setReplyDeadline(50ms);
    xcb_grab_server(other->get());
    other->sync();
    std::unique_ptr<PointerHold> hold = input.holdPointer();
    setReplyDeadline(std::nullopt);
    xcb_ungrab_server(other->get());
    other->sync();
    EXPECT_TRUE(hold);
    hold.reset();
    panel->sync();
    const Reply<xcb_grab_pointer_reply> grab(other->get(),
        xcb_grab_pointer(other->get(), 0, other->root(), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
            XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME));
    ASSERT_TRUE(grab);
    EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS) << "the pointer is still held";
    xcb_ungrab_pointer(other->get(), XCB_CURRENT_TIME);
    other->sync();
}

TEST_F(X11DesktopTest, ClickMonitorHearsPressesInOtherApplicationsOnly) {
    const std::shared_ptr<X11EventThread> events = X11EventThread::start(connection, dispatch);
    ASSERT_TRUE(events);
    X11Input input(connection, events);
    TestClient other({"--position", "100,100", "--size", "200x200"});
    ASSERT_EQ(other.windows().size(), 1u);

    // A window of this process, above everything (no window manager involved).
    const xcb_window_t own = xcb_generate_id(connection->get());
    const std::uint32_t values[] = {1};
    xcb_create_window(connection->get(), XCB_COPY_FROM_PARENT, own, connection->root(), 600, 100, 200, 200, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection->get(), own);
    connection->sync();

    int removedCalls = 0, calls = 0;
    const std::uint64_t removed = input.addGlobalMouseDownMonitor([&] { ++removedCalls; });
    const std::uint64_t kept = input.addGlobalMouseDownMonitor([&] {
        EXPECT_TRUE(dispatch.isMainThread());
        ++calls;
    });
    ASSERT_NE(removed, 0u);
    ASSERT_NE(kept, 0u);
    input.removeMonitor(removed);
    input.removeMonitor(removed);

    auto click = [&](Point at, std::uint8_t button) {
        input.warpPointer(at);
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    };
    // Presses on this process's window and wheel turns come first; had they counted, the count
    // would pass 1 by the time the real click is heard.
    click({700, 200}, 1);
    click({200, 200}, 4);
    click({200, 200}, 3);
    ASSERT_TRUE(eventually([&] { return calls >= 1; }));
    click({200, 200}, 1);
    ASSERT_TRUE(eventually([&] { return calls >= 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(removedCalls, 0);
    input.removeMonitor(kept);
    xcb_destroy_window(connection->get(), own);
    connection->sync();
}

TEST_F(X11DesktopTest, AccessibilityNeedsALiveWindowManagerAndCaptureNeedsComposite) {
    X11PermissionChecks checks(connection);
    EXPECT_TRUE(checks.isAccessibilityTrusted());
    EXPECT_TRUE(checks.requestAccessibility());
    EXPECT_TRUE(checks.preflightScreenCapture());
    EXPECT_TRUE(checks.requestScreenCapture());

    // The property a window manager that ended leaves behind names a window that is gone.
    const xcb_atom_t check = connection->atoms().netSupportingWmCheck;
    const auto manager = connection->windowProperty(connection->root(), check);
    ASSERT_TRUE(manager);
    const xcb_window_t gone = xcb_generate_id(connection->get());
    xcb_create_window(connection->get(), XCB_COPY_FROM_PARENT, gone, connection->root(), 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(connection->get(), gone);
    const auto setCheck = [&](xcb_window_t window) {
        xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, connection->root(), check,
            XCB_ATOM_WINDOW, 32, 1, &window);
        connection->sync();
    };
    setCheck(gone);
    EXPECT_FALSE(checks.isAccessibilityTrusted());
    setCheck(*manager);
    EXPECT_TRUE(checks.isAccessibilityTrusted());
}

TEST_F(X11DesktopTest, TheX11PlatformSpeaksALinuxDesktopsWords) {
    std::optional<Platform> platform = makeX11Platform(dispatch);
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->wording, Wording::linuxDesktop);
    Platform::install(std::move(*platform));
    EXPECT_EQ(Translations::wording(), Wording::linuxDesktop);
    EXPECT_EQ(
        Translations::text(UiTexts::showMenuBarIcon, AppLanguage::english), "Show icon in the system tray");
    Platform::install({});
    EXPECT_EQ(Translations::wording(), Wording::macOS);
}

} // namespace
