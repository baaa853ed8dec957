// The keyboard tap on a real X server: keys injected through XTEST while a test window has focus
// and logs the keys it receives; the switcher commands arrive on the test's (main) thread.
#include "TestClient.h"
#include "ThreadedDispatch.h"
#include "app/input/HotkeyTap.h"
#include "platform/x11/X11KeyEventSource.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/XKBlib.h>

using namespace velmora;
using namespace std::chrono_literals;
using test::TestClient;
using test::ThreadedDispatch;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Kind = SwitcherCommand::Kind;

namespace velmora {
void PrintTo(const SwitcherCommand& command, std::ostream* os) {
    *os << "command " << static_cast<int>(command.kind);
    if (command.kind == Kind::begin)
        *os << " scope " << static_cast<int>(command.scope) << " reverse " << command.reverse;
}
} // namespace velmora

namespace {

constexpr xcb_keycode_t xTab = 23;
constexpr xcb_keycode_t xGrave = 49;
constexpr xcb_keycode_t xAlt = 64;

const SwitcherCommand beginAll = SwitcherCommand::begin(SwitcherScope::allWindows, false);
const ShortcutConfig altTab(HoldModifier::option, KeyCode::tab);

// Runs one xdotool command line (commands may be chained) and waits for it to end.
void xdotool(const std::string& script) {
    ASSERT_EQ(std::system(("xdotool " + script).c_str()), 0) << script;
}

class X11HotkeyTapTest : public testing::Test {
protected:
    // One window for all tests: a new one could get the id of the one before, and the window
    // manager may still be busy with the old one when the new one maps.
    static void SetUpTestSuite() {
        window = std::make_unique<TestClient>(std::vector<std::string> {"--title", "typing"});
    }
    static void TearDownTestSuite() { window.reset(); }

    void SetUp() override {
        connection = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, events);
        xcb_flush(connection);

        ASSERT_EQ(window->windows().size(), 1u);
        ASSERT_TRUE(waitUntilFocused(window->windows().front()));
        // What the window logged before this test is not this test's business.
        keysSeenBeforeTyping();

        tap = makeTap(altTab);
    }

    void TearDown() override {
        tap.reset();
        // A failed test must not leave keys down for the next one.
        xdotool("keyup --delay 0 Tab grave Escape shift ctrl super alt");
        xcb_disconnect(connection);
    }

    std::unique_ptr<HotkeyTap> makeTap(const ShortcutConfig& config) {
        auto result
            = std::make_unique<HotkeyTap>(config, std::make_shared<x11::X11KeyEventSource>(), dispatch);
        result->onCommand = [this](const SwitcherCommand& command) {
            commands.push_back(command);
            commandThreads.push_back(std::this_thread::get_id());
        };
        return result;
    }

    // Waits for the window manager to give the window the input focus, watching the root's
    // properties (it sets _NET_ACTIVE_WINDOW once focus has moved).
    bool waitUntilFocused(xcb_window_t target) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            xcb_get_input_focus_reply_t* focus
                = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
            const bool isFocused = focus && focus->focus == target;
            std::free(focus);
            if (isFocused)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd {xcb_get_file_descriptor(connection), POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
                std::free(event);
        }
    }

    // True once no client holds the keyboard: this test's own grab succeeds (and is let go).
    bool waitUntilKeyboardIsFree() {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection,
                xcb_grab_keyboard(
                    connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr);
            const bool isFree = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
            std::free(reply);
            if (isFree) {
                xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
                std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                return true;
            }
        }
        return false;
    }

    testing::AssertionResult waitForCommands(std::size_t count) {
        if (dispatch.runMainUntil([&] { return commands.size() >= count; }, 5s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "commands: " << testing::PrintToString(commands);
    }

    // Types x once the keyboard is free and returns the key events the window logged before it
    // ("press 23 Tab ..."). By then every key injected earlier has been through the tap, so the
    // commands it posted are delivered too.
    std::vector<std::string> keysSeenBeforeTyping() {
        EXPECT_TRUE(waitUntilKeyboardIsFree()) << "the keyboard is still grabbed";
        xdotool("keydown --delay 0 x keyup --delay 0 x");
        std::vector<std::string> seen;
        while (const auto line = window->waitForLine("")) {
            if (line->starts_with("press 53 x "))
                break;
            if (line->starts_with("press ") || line->starts_with("release "))
                seen.push_back(*line);
        }
        EXPECT_TRUE(window->waitForLine("release 53 x ")) << "typing did not reach the window";
        dispatch.runMainUntil([] { return false; }, 0ms);
        return seen;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    static inline std::unique_ptr<TestClient> window;
    ThreadedDispatch dispatch;
    std::unique_ptr<HotkeyTap> tap;
    std::vector<SwitcherCommand> commands;
    std::vector<std::thread::id> commandThreads;
};

// The threads of this process with the tap thread's name, as far as Linux keeps it.
int tapThreads() {
    const std::string name = std::string(x11::X11KeyEventSource::threadName).substr(0, 15);
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// What the window logged for a key: "press 23 Tab 8 <window>" → "press Tab".
std::string keyOf(const std::string& line) {
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    const auto third = line.find(' ', second + 1);
    return line.substr(0, first) + " " + line.substr(second + 1, third - second - 1);
}

std::vector<std::string> keysOf(const std::vector<std::string>& lines) {
    std::vector<std::string> keys;
    std::transform(lines.begin(), lines.end(), std::back_inserter(keys), keyOf);
    return keys;
}

TEST_F(X11HotkeyTapTest, AltTabSwitchesWhileTheFocusedWindowSeesNoKeyOfIt) {
    ASSERT_TRUE(tap->start());
    xdotool("keydown --delay 0 alt Tab");
    ASSERT_TRUE(waitForCommands(1));
    EXPECT_EQ(commands.front(), beginAll);

    xdotool("keyup --delay 0 Tab key --delay 0 Tab keydown --delay 0 shift key --delay 0 Tab keyup --delay 0 "
            "shift");
    xdotool("key --delay 0 Right Left Up Down w m f q h");
    ASSERT_TRUE(waitForCommands(12));
    xdotool("keyup --delay 0 alt");
    ASSERT_TRUE(waitForCommands(13));

    // Alt went down before the switch began; everything after it stayed with the tap.
    EXPECT_THAT(keysOf(keysSeenBeforeTyping()), ElementsAre("press Alt_L"));
    EXPECT_THAT(commands,
        ElementsAre(beginAll, Kind::next, Kind::previous, Kind::right, Kind::left, Kind::up, Kind::down,
            Kind::closeWindow, Kind::minimizeWindow, Kind::toggleFullscreen, Kind::quitApp, Kind::hideApp,
            Kind::commit));
    EXPECT_THAT(commandThreads, Each(std::this_thread::get_id())) << "commands on the main thread";
}

TEST_F(X11HotkeyTapTest, EscapeAndSearchEndTheSwitchAndGiveTheKeyboardBack) {
    ASSERT_TRUE(tap->start());
    // Keys typed within a millisecond of the release of Tab could beat the keyboard grab; people
    // are not that quick, so the test waits for the switch to begin before typing on.
    xdotool("keydown --delay 0 alt Tab");
    ASSERT_TRUE(waitForCommands(1));
    xdotool("keyup --delay 0 Tab key --delay 0 Escape");
    ASSERT_TRUE(waitForCommands(2));
    // Alt is still down: typing goes to the window again, and the release of Alt commits nothing.
    // (A key released after the keyboard was let go, like Escape here, may reach the window.)
    std::vector<std::string> seen = keysOf(keysSeenBeforeTyping());
    EXPECT_THAT(seen, Not(Contains("press Tab")));
    EXPECT_THAT(seen, Not(Contains("press Escape")));
    xdotool("keyup --delay 0 alt");

    xdotool("keydown --delay 0 alt Tab");
    ASSERT_TRUE(waitForCommands(3));
    xdotool("keyup --delay 0 Tab key --delay 0 s");
    ASSERT_TRUE(waitForCommands(4));
    seen = keysOf(keysSeenBeforeTyping());
    EXPECT_THAT(seen, Not(Contains("press Tab")));
    EXPECT_THAT(seen, Not(Contains("press s")));
    xdotool("keyup --delay 0 alt");
    keysSeenBeforeTyping();
    EXPECT_THAT(commands, ElementsAre(beginAll, Kind::cancel, beginAll, Kind::startSearch));
}

TEST_F(X11HotkeyTapTest, HeldKeysRepeatAsTheMachineExpects) {
    ASSERT_TRUE(tap->start());
    // Repeats after 100 ms, 50 a second; held 400 ms, a key repeats about 15 times.
    ASSERT_EQ(std::system("xset r rate 100 50"), 0);
    xdotool("keydown --delay 0 alt Tab");
    ASSERT_TRUE(waitForCommands(1));
    xdotool("keyup --delay 0 Tab keydown --delay 0 w sleep 0.4 keyup --delay 0 w");
    xdotool("keydown --delay 0 Right sleep 0.4 keyup --delay 0 Right keyup --delay 0 alt");
    ASSERT_EQ(std::system("xset r rate"), 0);
    ASSERT_TRUE(
        dispatch.runMainUntil([&] { return !commands.empty() && commands.back() == Kind::commit; }, 5s));
    keysSeenBeforeTyping();

    // Action keys act once per press, movement keys on every repeat.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Kind::closeWindow), 1);
    EXPECT_GT(std::count(commands.begin(), commands.end(), Kind::right), 3);
}

TEST_F(X11HotkeyTapTest, DeactivatingLetsTheKeyboardGoAtOnce) {
    ASSERT_TRUE(tap->start());
    xdotool("keydown --delay 0 alt key --delay 0 Tab");
    ASSERT_TRUE(waitForCommands(1));
    // The switcher closed for a reason of its own: with Alt still down, typing reaches the window.
    tap->deactivate();
    EXPECT_TRUE(waitUntilKeyboardIsFree());
    xdotool("keyup --delay 0 alt");
    const std::vector<std::string> seen = keysOf(keysSeenBeforeTyping());
    EXPECT_THAT(seen, Contains("release Alt_L"));
    EXPECT_THAT(commands, ElementsAre(beginAll)) << "no commit after the reset";
}

TEST_F(X11HotkeyTapTest, QuickSwitchesCommitHoweverTheReleasesRace) {
    ASSERT_TRUE(tap->start());
    struct Case {
        const char* name;
        const char* keys;
    };
    const Case cases[] {
        {"Tab held 30 ms", "keydown --delay 0 alt Tab sleep 0.03 keyup --delay 0 Tab alt"},
        {"Alt released right after Tab", "keydown --delay 0 alt Tab keyup --delay 0 Tab alt"},
        {"Alt released before Tab", "keydown --delay 0 alt Tab keyup --delay 0 alt Tab"},
    };
    for (const Case& c : cases) {
        commands.clear();
        xdotool(c.keys);
        ASSERT_TRUE(waitForCommands(2)) << c.name;
        keysSeenBeforeTyping();
        EXPECT_THAT(commands, ElementsAre(beginAll, Kind::commit)) << c.name;
    }
}

TEST_F(X11HotkeyTapTest, AltReleasedBeforeTheGrabTakesEffectStillCommits) {
    ASSERT_TRUE(tap->start());
    // Sent in one go, the four events are over before the tap can ask for the keyboard: the
    // passive grab ends with the release of Tab, so the release of Alt goes to the window.
    for (const auto& [type, key] : {std::pair {XCB_KEY_PRESS, xAlt}, std::pair {XCB_KEY_PRESS, xTab},
             std::pair {XCB_KEY_RELEASE, xTab}, std::pair {XCB_KEY_RELEASE, xAlt}})
        xcb_test_fake_input(connection, type, key, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(connection);
    ASSERT_TRUE(waitForCommands(2));
    EXPECT_THAT(keysOf(keysSeenBeforeTyping()), ElementsAre("press Alt_L", "release Alt_L"));
    EXPECT_THAT(commands, ElementsAre(beginAll, Kind::commit));
}

TEST_F(X11HotkeyTapTest, OtherKeysAndCombinationsPassUntouched) {
    ASSERT_TRUE(tap->start());
    xdotool("key --delay 0 a Tab shift+Tab ctrl+Tab super+Tab alt+grave alt+a");
    xdotool("keydown --delay 0 alt super Tab keyup --delay 0 Tab super alt");
    const std::vector<std::string> seen = keysOf(keysSeenBeforeTyping());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "press Tab"), 5);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "press grave"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "press a"), 2);
    EXPECT_THAT(commands, IsEmpty());

    // Caps Lock and Num Lock on do not hide the shortcut.
    xdotool("key --delay 0 Caps_Lock Num_Lock keydown --delay 0 alt key --delay 0 Tab keyup --delay 0 alt");
    ASSERT_TRUE(waitForCommands(2));
    xdotool("key --delay 0 Caps_Lock Num_Lock");
    keysSeenBeforeTyping();
    EXPECT_THAT(commands, ElementsAre(beginAll, Kind::commit));
}

TEST_F(X11HotkeyTapTest, AConfigurationChangeTakesEffectWithoutRestart) {
    ASSERT_TRUE(tap->start());
    EXPECT_EQ(tap->setConfig(ShortcutConfig(HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab)),
        std::nullopt);
    xdotool("keydown --delay 0 alt key --delay 0 grave keyup --delay 0 alt");
    ASSERT_TRUE(waitForCommands(2));
    keysSeenBeforeTyping();
    EXPECT_THAT(
        commands, ElementsAre(SwitcherCommand::begin(SwitcherScope::frontmostApp, false), Kind::commit));

    commands.clear();
    EXPECT_EQ(tap->setConfig(ShortcutConfig(HoldModifier::control, KeyCode::tab)), std::nullopt);
    xdotool("key --delay 0 alt+Tab");
    xdotool("keydown --delay 0 ctrl shift key --delay 0 Tab keyup --delay 0 shift ctrl");
    ASSERT_TRUE(waitForCommands(2));
    const std::vector<std::string> seen = keysOf(keysSeenBeforeTyping());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "press Tab"), 1) << "Alt+Tab is no longer ours";
    EXPECT_THAT(commands, ElementsAre(SwitcherCommand::begin(SwitcherScope::allWindows, true), Kind::commit));
}

// The new grabs are made with replies on the tap's connection from this thread: a release read
// with those replies must still reach the machine at once, not with some later key.
TEST_F(X11HotkeyTapTest, AltReleasedDuringAReconfigurationStillCommits) {
    ASSERT_TRUE(tap->start());
    const ShortcutConfig configs[]
        = {altTab, ShortcutConfig(HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab)};
    for (int round = 0; round < 20; ++round) {
        commands.clear();
        xdotool("keydown --delay 0 alt key --delay 0 Tab");
        ASSERT_TRUE(waitForCommands(1)) << "round " << round;
        xcb_test_fake_input(connection, XCB_KEY_RELEASE, xAlt, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(connection);
        EXPECT_EQ(tap->setConfig(configs[round % 2]), std::nullopt);
        ASSERT_TRUE(waitForCommands(2)) << "round " << round;
        EXPECT_THAT(commands, ElementsAre(beginAll, Kind::commit)) << "round " << round;
        ASSERT_TRUE(waitUntilKeyboardIsFree()) << "round " << round;
    }
}

// Sticky keys, XKB's help for those who cannot hold two keys: a modifier is latched for the next
// key or locked until pressed again, and no key of it is down.
class StickyKeys {
public:
    StickyKeys()
        : m_display(XOpenDisplay(nullptr)) { }
    ~StickyKeys() {
        if (!m_display)
            return;
        XkbChangeEnabledControls(m_display, XkbUseCoreKbd, XkbStickyKeysMask, 0);
        XkbLockModifiers(m_display, XkbUseCoreKbd, 0xff, 0);
        XkbLatchModifiers(m_display, XkbUseCoreKbd, 0xff, 0);
        XCloseDisplay(m_display);
    }
    StickyKeys(const StickyKeys&) = delete;
    StickyKeys& operator=(const StickyKeys&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    // The accessibility setting: pressing a modifier alone latches it, pressing it twice locks it.
    void enable() {
        sync(XkbChangeEnabledControls(m_display, XkbUseCoreKbd, XkbStickyKeysMask, XkbStickyKeysMask));
    }
    // LatchLockState, as an accessibility tool may send it.
    void lockAlt(bool isLocked) {
        sync(XkbLockModifiers(m_display, XkbUseCoreKbd, Mod1Mask, isLocked ? Mod1Mask : 0));
    }

private:
    void sync(int sent) {
        ASSERT_TRUE(sent);
        XSync(m_display, False);
    }

    Display* m_display;
};

TEST_F(X11HotkeyTapTest, ALockedAltHoldsTheSwitcherOpenUntilItIsUnlocked) {
    StickyKeys sticky;
    ASSERT_TRUE(sticky.isOpen());
    ASSERT_TRUE(tap->start());
    sticky.lockAlt(true);
    xdotool("key --delay 0 Tab");
    ASSERT_TRUE(waitForCommands(1));
    xdotool("key --delay 0 Tab");
    ASSERT_TRUE(waitForCommands(2));
    sticky.lockAlt(false);
    ASSERT_TRUE(waitForCommands(3));
    EXPECT_THAT(keysOf(keysSeenBeforeTyping()), Not(Contains("press Tab")));
    EXPECT_THAT(commands, ElementsAre(beginAll, Kind::next, Kind::commit));
}

TEST_F(X11HotkeyTapTest, StickyKeysLockAltForTheSwitcherAndLatchItForOneSwitch) {
    StickyKeys sticky;
    ASSERT_TRUE(sticky.isOpen());
    sticky.enable();
    ASSERT_TRUE(tap->start());
    // Pressed twice, Alt stays locked until it is pressed once more.
    xdotool("key --delay 0 alt alt Tab");
    ASSERT_TRUE(waitForCommands(1));
    xdotool("key --delay 0 Tab");
    ASSERT_TRUE(waitForCommands(2));
    xdotool("key --delay 0 alt");
    ASSERT_TRUE(waitForCommands(3));
    EXPECT_THAT(commands, ElementsAre(beginAll, Kind::next, Kind::commit));

    // Pressed once, Alt is latched for the next key only: XKB lets go of it as Tab goes down, so
    // the switch is a quick one.
    commands.clear();
    xdotool("key --delay 0 alt Tab");
    ASSERT_TRUE(waitForCommands(2));
    EXPECT_THAT(keysOf(keysSeenBeforeTyping()), Not(Contains("press Tab")));
    EXPECT_THAT(commands, ElementsAre(beginAll, Kind::commit));
}

TEST_F(X11HotkeyTapTest, StopLeavesNothingGrabbed) {
    ASSERT_TRUE(tap->start());
    EXPECT_EQ(tapThreads(), 1);
    xdotool("keydown --delay 0 alt Tab");
    ASSERT_TRUE(waitForCommands(1));
    tap->stop();
    EXPECT_EQ(tapThreads(), 0);

    // Another client takes the keyboard at once, and the shortcut reaches the window again.
    xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(connection,
        xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
    std::free(grab);
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    xdotool("keyup --delay 0 Tab alt keydown --delay 0 alt key --delay 0 Tab keyup --delay 0 alt");
    const std::vector<std::string> seen = keysOf(keysSeenBeforeTyping());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "press Tab"), 1);
    EXPECT_THAT(commands, ElementsAre(beginAll));
}

TEST_F(X11HotkeyTapTest, KeyTimesReachTheSharedConnectionForFocusRequests) {
    const std::shared_ptr<x11::X11Connection> shared = x11::X11Connection::open();
    ASSERT_TRUE(shared);
    tap = std::make_unique<HotkeyTap>(altTab, std::make_shared<x11::X11KeyEventSource>("", shared), dispatch);
    tap->onCommand = [this](const SwitcherCommand& command) { commands.push_back(command); };
    ASSERT_TRUE(tap->start());
    EXPECT_EQ(shared->lastServerTime(), XCB_CURRENT_TIME);
    xdotool("keydown --delay 0 alt key --delay 0 Tab keyup --delay 0 alt");
    ASSERT_TRUE(waitForCommands(2));
    EXPECT_NE(shared->lastServerTime(), XCB_CURRENT_TIME);
}

TEST_F(X11HotkeyTapTest, AReleaseActivatesTheTargetFromTheTapsOwnThreadAndConnection) {
    ASSERT_TRUE(tap->start());
    const TestClient other(std::vector<std::string> {"--title", "target"});
    ASSERT_EQ(other.windows().size(), 1u);
    const xcb_window_t target = other.windows().front();
    const xcb_window_t typing = window->windows().front();
    // Asked from the main thread, the tap's thread sends it when it wakes.
    EXPECT_TRUE(tap->activateWindow(typing));
    ASSERT_TRUE(waitUntilFocused(typing));

    xdotool("keydown --delay 0 alt key --delay 0 Tab");
    ASSERT_TRUE(waitForCommands(1));
    tap->setCommitTarget(target);
    // Nobody on the main thread asks for anything: the window manager hears from the tap alone.
    xdotool("keyup --delay 0 alt");
    EXPECT_TRUE(waitUntilFocused(target));
    ASSERT_TRUE(waitForCommands(2));
    EXPECT_EQ(commands.back(), SwitcherCommand::Kind::commit);
    EXPECT_EQ(commands.back().activatedWindow, target);

    EXPECT_TRUE(tap->activateWindow(typing));
    EXPECT_TRUE(waitUntilFocused(typing));
}

TEST_F(X11HotkeyTapTest, AStopRightAfterTheStartEndsTheThread) {
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(tap->start());
        tap->stop();
    }
    EXPECT_EQ(tapThreads(), 0);
}

TEST_F(X11HotkeyTapTest, AShortcutHeldByAnotherClientMakesStartFailAndGrabsNothing) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    ASSERT_EQ(xcb_request_check(other,
                  xcb_grab_key_checked(
                      other, 0, root, XCB_MOD_MASK_1, xTab, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
        nullptr);

    tap = makeTap(ShortcutConfig(HoldModifier::option, KeyCode::tab, KeyCode::keyAboveTab));
    EXPECT_FALSE(tap->start());
    EXPECT_FALSE(tap->isRunning());
    ASSERT_TRUE(tap->failure());
    EXPECT_EQ(tap->failure()->combination, (KeyCombination {KeyModifiers::option, KeyCode::tab}));
    EXPECT_THAT(tap->failure()->reason, HasSubstr("Alt+Tab"));

    // The combinations the tap did get before the refusal were let go again.
    const std::pair<int, xcb_keycode_t> taken[] {{XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT, xTab},
        {XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK, xTab}, {XCB_MOD_MASK_1, xGrave}};
    for (const auto& [modifiers, key] : taken) {
        xcb_generic_error_t* error = xcb_request_check(other,
            xcb_grab_key_checked(other, 0, root, static_cast<std::uint16_t>(modifiers), key,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        EXPECT_EQ(error, nullptr) << "modifiers " << modifiers << " key " << int(key);
        std::free(error);
    }
    xcb_disconnect(other);
}

} // namespace
