// The whole switch: the velmora executable on a private X desktop, keys typed through XTEST, the
// outcome read from the window manager's active window and from the program's debug log.
#include "TestClient.h"
#include "VelmoraProcess.h"
#include "XDesktop.h"

#include <X11/keysym.h>
// xcb's XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <thread>

namespace velmora::e2e {
namespace {

using test::TestClient;

// The window numbers of a "windows: " or "begin " log line, in their order.
std::vector<xcb_window_t> idsIn(const std::string& line) {
    static const std::regex number("#([0-9]+)");
    std::vector<xcb_window_t> ids;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), number); it != std::sregex_iterator(); ++it)
        ids.push_back(static_cast<xcb_window_t>(std::stoul((*it)[1])));
    return ids;
}

bool containsAll(const std::vector<xcb_window_t>& ids, const std::vector<xcb_window_t>& wanted) {
    return std::all_of(wanted.begin(), wanted.end(),
        [&](xcb_window_t w) { return std::find(ids.begin(), ids.end(), w) != ids.end(); });
}

class SwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.isConnected()) << "no X display";
        // New windows open on the current desktop: every test starts on the first.
        desktop.switchDesktop(0);
        ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.currentDesktop() == 0; }));
    }

    // Back on the first desktop while the windows still live: Muffin's workspace-switch effect
    // crashes it when it switches desktops just as the test's windows close.
    void TearDown() override {
        if (desktop.currentDesktop() == 0)
            return;
        desktop.switchDesktop(0);
        EXPECT_TRUE(XDesktop::waitUntil([&] { return desktop.currentDesktop() == 0; }));
    }

    // One application (its own process and WM_CLASS) with one window.
    xcb_window_t open(
        const std::string& title, const std::string& className, std::vector<std::string> extra = {}) {
        std::vector<std::string> options {"--title", title, "--class", className + "," + className};
        options.insert(options.end(), extra.begin(), extra.end());
        clients.push_back(std::make_unique<TestClient>(options));
        const auto& windows = clients.back()->windows();
        EXPECT_EQ(windows.size(), 1u) << "testwin did not open " << title;
        return windows.empty() ? 0 : windows.front();
    }

    // Four applications, used so that the most recent first is a, b, c, d; a is active.
    void openFour() {
        d = open("Velmora — Browser", "Browser");
        c = open("Terminal", "Terminal");
        b = open("Inbox — Mail", "Mail");
        a = open("notes.txt — Editor", "Editor");
    }

    // Starts velmora and waits until its shortcut is grabbed and its window list has every
    // window opened so far.
    void startVelmora(const std::map<std::string, std::int64_t>& settings) {
        velmora = std::make_unique<VelmoraProcess>(settings);
        ASSERT_TRUE(velmora->start());
        ASSERT_TRUE(isTapped()) << "Alt+Tab never grabbed; velmora running: " << velmora->isRunning()
                                << "; log:\n"
                                << velmora->logText();
        std::vector<xcb_window_t> all;
        for (const auto& client : clients)
            all.insert(all.end(), client->windows().begin(), client->windows().end());
        ASSERT_TRUE(velmora->waitForLine([&](const std::string& line) {
            return logMessage(line).starts_with("windows: ") && containsAll(idsIn(line), all);
        })) << "the window list never had every test window; log:\n"
            << velmora->logText();
    }

    // Whether velmora's keyboard tap holds Alt+Tab: a window manager may hold the keys until
    // velmora has taken them over, so the grab alone does not tell whose it is.
    bool isTapped() {
        return XDesktop::waitUntil([&] { return desktop.isAltTabGrabbed() || !velmora->isRunning(); }, 10s)
            && velmora->waitForLine(
                [](const std::string& l) { return logMessage(l) == "services started"; }, 10s)
            && velmora->isRunning();
    }

    std::size_t logMark() const { return velmora->logLines().size(); }

    // Makes the window active as a pager would, asking again if the window manager was still
    // busy (with a desktop switch, say) when the request came.
    bool activate(xcb_window_t window) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            desktop.activate(window);
            if (desktop.waitForActive(window, 300ms))
                return true;
        }
        return false;
    }

    // Uses the windows, least recent first, each until velmora has it first in its list (as a
    // person stays on a window longer than velmora takes to notice); lines from `since` on count.
    void useInOrder(
        const std::vector<xcb_window_t>& leastRecentFirst, std::optional<std::size_t> since = {}) {
        std::size_t mark = since ? *since : logMark();
        for (const xcb_window_t w : leastRecentFirst) {
            ASSERT_TRUE(activate(w)) << "the window manager did not activate " << w << "; active "
                                     << desktop.activeWindow() << " on desktop " << desktop.currentDesktop();
            ASSERT_TRUE(velmora->waitForLine(
                [&](const std::string& line) {
                    const auto ids = idsIn(line);
                    return logMessage(line).starts_with("windows: ") && !ids.empty() && ids.front() == w;
                },
                5s, mark))
                << "velmora never listed " << w << " first after it was used; log:\n"
                << velmora->logText();
            mark = logMark();
        }
    }

    // Uses the windows as useInOrder does, each by a click instead of a request to the window
    // manager.
    void clickInOrder(const std::vector<xcb_window_t>& leastRecentFirst) {
        std::size_t mark = logMark();
        for (const xcb_window_t w : leastRecentFirst) {
            desktop.click(w);
            ASSERT_TRUE(desktop.waitForActive(w))
                << "a click did not make " << w << " active; active is " << desktop.activeWindow()
                << ", focus on " << desktop.inputFocus();
            ASSERT_TRUE(velmora->waitForLine(
                [&](const std::string& line) {
                    const auto ids = idsIn(line);
                    return logMessage(line).starts_with("windows: ") && !ids.empty() && ids.front() == w;
                },
                5s, mark))
                << "velmora never listed " << w << " first after it was used; log:\n"
                << velmora->logText();
            mark = logMark();
        }
    }

    bool isPanelShown() { return !desktop.viewableWindowsOf(velmora->pid()).empty(); }

    // The "focus <app> #<id> <title>" lines of the controller's commits.
    std::vector<std::string> commits() const {
        std::vector<std::string> found;
        for (const std::string& line : velmora->linesStartingWith("focus ")) {
            // Window focus's own progress lines start with "focus " too, followed by a request label.
            if (logMessage(line) == "focus nothing"
                || std::regex_search(line, std::regex("^[0-9.]+ focus [^:]* #[0-9]+ ")))
                found.push_back(line);
        }
        return found;
    }

    // Waits for one commit naming the window and for the window manager to make it active.
    void expectSwitchedTo(xcb_window_t window) {
        EXPECT_TRUE(desktop.waitForActive(window))
            << "active is " << desktop.activeWindow() << ", wanted " << window << "; log:\n"
            << velmora->logText();
        // The keyboard tap may activate the window before the main thread logs the commit.
        EXPECT_TRUE(velmora->waitForLine([](const std::string& line) {
            return std::regex_search(line, std::regex("^[0-9.]+ focus [^:]* #[0-9]+ "))
                || logMessage(line) == "focus nothing";
        }));
        const auto lines = commits();
        ASSERT_EQ(lines.size(), 1u) << velmora->logText();
        EXPECT_EQ(idsIn(lines.front()), std::vector<xcb_window_t> {window}) << lines.front();
    }

    XDesktop desktop;
    std::vector<std::unique_ptr<TestClient>> clients;
    std::unique_ptr<VelmoraProcess> velmora;
    xcb_window_t a = 0, b = 0, c = 0, d = 0;
};

// A hold of Alt: the keys typed while it is down, then its release.
struct HeldCase {
    const char* name;
    std::vector<std::string> keys;
    int expectedRecency; // 0 = the window that was active
    bool commits;
};

std::uint32_t keysym(const std::string& key) {
    if (key == "Tab")
        return XK_Tab;
    if (key == "Right")
        return XK_Right;
    if (key == "Left")
        return XK_Left;
    if (key == "Escape")
        return XK_Escape;
    return 0;
}

class HeldSwitchTest : public SwitchTest, public ::testing::WithParamInterface<HeldCase> { };

TEST_P(HeldSwitchTest, ReleasingAltRaisesTheSelection) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));
    const xcb_window_t byRecency[] = {a, b, c, d};

    desktop.keyDown(XK_Alt_L);
    for (const std::string& key : GetParam().keys) {
        if (key == "Shift+Tab") {
            desktop.keyDown(XK_Shift_L);
            desktop.tap(XK_Tab);
            desktop.keyUp(XK_Shift_L);
        } else {
            desktop.tap(keysym(key));
        }
        if (key == GetParam().keys.front()) {
            EXPECT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); }))
                << "no panel with a show delay of 0";
        }
    }
    if (!GetParam().commits) {
        ASSERT_TRUE(velmora->waitForLine(
            [](const std::string& l) { return logMessage(l).starts_with("command cancel"); }));
    }
    desktop.keyUp(XK_Alt_L);

    if (GetParam().commits) {
        expectSwitchedTo(byRecency[GetParam().expectedRecency]);
    } else {
        EXPECT_EQ(desktop.activeWindow(), a);
        // A later switch shows whether the release after the cancel committed anything: its
        // commit would be logged before this one's.
        desktop.keyDown(XK_Alt_L);
        desktop.tap(XK_Tab);
        desktop.keyUp(XK_Alt_L);
        expectSwitchedTo(b);
    }
    EXPECT_TRUE(XDesktop::waitUntil([&] { return !isPanelShown(); })) << "the panel stayed after the switch";
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldSwitchTest,
    ::testing::Values(HeldCase {"TabTabPicksTheThirdMostRecent", {"Tab", "Tab"}, 2, true},
        HeldCase {"ShiftTabFirstPicksTheLeastRecent", {"Shift+Tab"}, 3, true},
        HeldCase {"ShiftTabStepsBack", {"Tab", "Tab", "Tab", "Shift+Tab"}, 2, true},
        HeldCase {"ArrowsMoveTheSelection", {"Tab", "Right", "Right", "Left"}, 2, true},
        HeldCase {"ArrowsWrapAround", {"Tab", "Left", "Left"}, 3, true},
        HeldCase {"EscapeKeepsTheActiveWindow", {"Tab", "Tab", "Escape"}, 0, false}),
    [](const ::testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

TEST_F(SwitchTest, QuickTapSwitchesToThePreviousWindowWithoutAPanel) {
    openFour();
    constexpr auto showDelay = 1000ms; // far longer than a loaded machine takes between two keys
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", showDelay.count()}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));
    desktop.watchMaps();

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    desktop.keyUp(XK_Alt_L);

    expectSwitchedTo(b);
    // Nothing of velmora's may be mapped, not even once the show delay has passed.
    std::this_thread::sleep_for(showDelay + 200ms);
    for (const MapEvent& map : desktop.takeMaps())
        EXPECT_NE(desktop.pidOf(map.window), velmora->pid()) << "velmora mapped window " << map.window;
}

// Alt+Tab as soon as the shortcut is grabbed, before the first window scan is likely to have
// finished (the switcher then begins with an empty list).
TEST_F(SwitchTest, AQuickTapRightAfterTheStartSwitchesToThePreviousWindow) {
    openFour();
    // Opened last, a is active and on top, b right below it.
    ASSERT_TRUE(desktop.waitForActive(a));
    velmora = std::make_unique<VelmoraProcess>(std::map<std::string, std::int64_t> {{"showDelayMs", 1000}});
    ASSERT_TRUE(velmora->start());
    ASSERT_TRUE(isTapped()) << velmora->logText();

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    desktop.keyUp(XK_Alt_L);

    expectSwitchedTo(b);
}

// A window manager that carries out no activation request, from pagers neither (IceWM with its
// window option ignoreActivationMessages, which tests/e2e/wm-start.sh sets under
// VELMORA_E2E_REFUSE_ACTIVATION): the switch raises and focuses the window itself. Such a window
// manager still follows clicks, by which the windows are used here.
struct RefusedCase {
    const char* name;
    int tabs;
    std::int64_t showDelayMs;
    int expectedRecency;

    friend void PrintTo(const RefusedCase& refused, std::ostream* out) { *out << refused.name; }
};

class RefusedActivationTest : public SwitchTest, public ::testing::WithParamInterface<RefusedCase> { };

TEST_P(RefusedActivationTest, TheSwitchStillReachesTheWindow) {
    // Side by side, so that a click in the middle of each reaches it.
    d = open("Velmora — Browser", "Browser", {"--position", "0,0"});
    c = open("Terminal", "Terminal", {"--position", "420,0"});
    b = open("Inbox — Mail", "Mail", {"--position", "840,0"});
    a = open("notes.txt — Editor", "Editor", {"--position", "0,380"});
    desktop.activate(b);
    if (desktop.waitForActive(b, 500ms))
        GTEST_SKIP() << "the window manager carries out activation requests";
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", GetParam().showDelayMs}}));
    ASSERT_NO_FATAL_FAILURE(clickInOrder({d, c, b, a}));
    const xcb_window_t byRecency[] = {a, b, c, d};
    const xcb_window_t target = byRecency[GetParam().expectedRecency];

    desktop.keyDown(XK_Alt_L);
    for (int tab = 0; tab < GetParam().tabs; ++tab)
        desktop.tap(XK_Tab);
    desktop.keyUp(XK_Alt_L);

    expectSwitchedTo(target);
    EXPECT_TRUE(XDesktop::waitUntil([&] { return desktop.inputFocus() == target; }))
        << "the keyboard focus is on " << desktop.inputFocus();
    EXPECT_TRUE(desktop.isStackedAbove(target, a));
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedActivationTest,
    ::testing::Values(RefusedCase {"QuickTap", 1, 1000, 1}, RefusedCase {"HeldTabTab", 2, 0, 2}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

// Sticky keys lock Alt without a key down: the switcher stays open until Alt is unlocked.
TEST_F(SwitchTest, WithAltLockedTheSwitcherStaysUntilAltIsUnlocked) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));
    xcb_connection_t* x = desktop.connection();
    xcb_xkb_use_extension_reply_t* xkb = xcb_xkb_use_extension_reply(
        x, xcb_xkb_use_extension(x, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool hasXkb = xkb && xkb->supported;
    std::free(xkb);
    ASSERT_TRUE(hasXkb);
    // Unlocked again however the test ends, so that the next one starts with nothing held.
    struct AltLock {
        xcb_connection_t* x;
        void set(bool isLocked) const {
            xcb_xkb_latch_lock_state(
                x, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_1, isLocked ? XCB_MOD_MASK_1 : 0, 0, 0, 0, 0, 0);
            xcb_flush(x);
        }
        ~AltLock() { set(false); }
    } alt {x};

    alt.set(true);
    desktop.tap(XK_Tab);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); })) << velmora->logText();
    desktop.tap(XK_Tab);
    // Far longer than the controller takes to notice a hold modifier that is up.
    EXPECT_FALSE(velmora->waitForLine(
        [](const std::string& l) { return logMessage(l).starts_with("command commit"); }, 500ms));
    EXPECT_TRUE(isPanelShown());
    alt.set(false);

    expectSwitchedTo(c);
}

TEST_F(SwitchTest, WClosesTheSelectedWindowAndThePanelStays) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); }));
    desktop.tap(XK_w);
    ASSERT_TRUE(clients[2]->waitForLine("closed ")) << "the selected window (Mail) was not asked to close";
    ASSERT_TRUE(velmora->waitForLine([&](const std::string& line) {
        const auto ids = idsIn(line);
        return logMessage(line).starts_with("windows: ") && std::find(ids.begin(), ids.end(), b) == ids.end()
            && containsAll(ids, {a, c, d});
    })) << "the closed window stayed in the list; log:\n"
        << velmora->logText();
    EXPECT_TRUE(isPanelShown()) << "the panel closed with the window";

    // The list shrank under the open switcher: the next Tab is taken on three windows.
    desktop.tap(XK_Tab);
    const auto next = velmora->waitForLine(
        [](const std::string& l) { return logMessage(l).starts_with("command next"); });
    ASSERT_TRUE(next) << velmora->logText();
    EXPECT_NE(next->find("/3"), std::string::npos) << *next;
    desktop.keyUp(XK_Alt_L);
    // The default selection was kept (no move before the close): c, then one step on to d.
    expectSwitchedTo(d);
}

TEST_F(SwitchTest, SearchByTitleThenReturnRaisesTheMatch) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); }));
    desktop.tap(XK_s);
    ASSERT_TRUE(velmora->waitForLine(
        [](const std::string& l) { return logMessage(l).starts_with("command startSearch"); }));
    // In search mode the release of Alt commits nothing.
    desktop.keyUp(XK_Alt_L);
    // The search field shows and takes the keyboard before one types into it.
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.pidOf(desktop.inputFocus()) == velmora->pid(); }))
        << "the keyboard focus never went to velmora's panel";
    desktop.type("brow");
    desktop.tap(XK_Return);
    expectSwitchedTo(d);
}

// As the search leaves fewer windows the panel narrows and may uncover the window under the
// pointer: where the focus follows the mouse, that window must not take the focus (which would also
// end the search), and Escape then keeps the window that was active.
TEST_F(SwitchTest, ASearchThatNarrowsThePanelLeavesTheFocusAlone) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); }));
    const std::vector<xcb_window_t> shown = desktop.viewableWindowsOf(velmora->pid());
    ASSERT_EQ(shown.size(), 1u);
    const xcb_window_t panel = shown.front();
    const std::optional<xcb_rectangle_t> wide = desktop.geometryOf(panel);
    ASSERT_TRUE(wide);
    // Just inside its left edge, where the narrower panel does not reach; put back for the next
    // test (a window manager may act on where the pointer is as it switches desktops).
    const std::optional<xcb_point_t> pointer = desktop.pointer();
    ASSERT_TRUE(pointer);
    const auto putBack
        = std::shared_ptr<void>(nullptr, [&](void*) { desktop.warpPointer(pointer->x, pointer->y); });
    desktop.warpPointer(
        static_cast<std::int16_t>(wide->x + 8), static_cast<std::int16_t>(wide->y + wide->height / 2));
    desktop.tap(XK_s);
    ASSERT_TRUE(velmora->waitForLine(
        [](const std::string& l) { return logMessage(l).starts_with("command startSearch"); }));
    desktop.keyUp(XK_Alt_L);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.pidOf(desktop.inputFocus()) == velmora->pid(); }));
    desktop.type("brow");
    ASSERT_TRUE(XDesktop::waitUntil([&] {
        const auto now = desktop.geometryOf(panel);
        return now && now->x > wide->x + 8;
    })) << "the panel never narrowed";
    // Long enough for a window manager to have acted on the crossing. (Some name the panel active
    // while it has the keyboard.)
    const auto anotherIsActive = [&] {
        const xcb_window_t active = desktop.activeWindow();
        return active != 0 && active != a && desktop.pidOf(active) != velmora->pid();
    };
    EXPECT_FALSE(XDesktop::waitUntil(anotherIsActive, 300ms))
        << "the window under the pointer took the focus: " << desktop.activeWindow();
    desktop.tap(XK_Escape);

    EXPECT_TRUE(XDesktop::waitUntil([&] { return !isPanelShown(); }));
    // The panel had the keyboard for the search: the window manager may name no active window
    // until it gives the focus back.
    EXPECT_TRUE(desktop.waitForActive(a)) << "active is " << desktop.activeWindow();
    EXPECT_TRUE(commits().empty()) << velmora->logText();
}

TEST_F(SwitchTest, AWindowOnAnotherDesktopIsReachedThere) {
    if (desktop.numberOfDesktops() < 2)
        desktop.requestDesktops(2);
    const bool hasDesktops = XDesktop::waitUntil([&] { return desktop.numberOfDesktops() >= 2; });
    openFour();
    xcb_window_t far = 0;
    if (hasDesktops) {
        far = open("Calendar — Week 12", "Calendar", {"--desktop", "1"});
    } else {
        // i3 makes a desktop (a workspace) only to show it, and keeps it while a window is on it.
        ASSERT_EQ(std::system("i3-msg -q workspace number 2"), 0)
            << "the window manager keeps " << desktop.numberOfDesktops() << " desktop(s)";
        ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.currentDesktop() == 1; }));
        far = open("Calendar — Week 12", "Calendar");
        desktop.switchDesktop(0);
        ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.currentDesktop() == 0; }));
    }
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 300}}));
    // Used on its own desktop, then back on the first one, as a person would go back and forth.
    // (The window manager may focus a window of the desktop itself as it switches.)
    std::size_t mark = logMark();
    desktop.switchDesktop(1);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.currentDesktop() == 1; }));
    ASSERT_NO_FATAL_FAILURE(useInOrder({far}, mark));
    mark = logMark();
    desktop.switchDesktop(0);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.currentDesktop() == 0; }));
    ASSERT_NO_FATAL_FAILURE(useInOrder({a}, mark));
    ASSERT_TRUE(velmora->waitForLine(
        [&](const std::string& line) {
            const auto ids = idsIn(line);
            return logMessage(line).starts_with("windows: ") && ids.size() >= 2 && ids[0] == a
                && ids[1] == far;
        },
        5s, mark))
        << velmora->logText();

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    desktop.keyUp(XK_Alt_L);

    expectSwitchedTo(far);
    EXPECT_EQ(desktop.currentDesktop(), 1u);
}

TEST_F(SwitchTest, AMinimisedWindowComesBack) {
    if (!desktop.supports("_NET_WM_ACTION_MINIMIZE"))
        GTEST_SKIP() << "the window manager minimises no window (i3)";
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 300}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));
    desktop.minimize(a);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.isMinimized(a); }));
    const std::string minimised = "#" + std::to_string(a) + "[m]";
    ASSERT_TRUE(velmora->waitForLine([&](const std::string& line) {
        return logMessage(line).starts_with("windows: ") && line.find(minimised) != std::string::npos;
    })) << velmora->logText();

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    desktop.keyUp(XK_Alt_L);

    expectSwitchedTo(a);
    EXPECT_FALSE(desktop.isMinimized(a));
}

// The panel shows over the active window without taking the keyboard or the window manager's
// idea of the active window from it, however long it stays.
TEST_F(SwitchTest, ThePanelNeverTakesTheFocus) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));
    desktop.watchMaps();

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); })) << velmora->logText();
    // Long enough for a window manager to have acted on a map of its own choosing.
    EXPECT_FALSE(desktop.waitForActiveChange(a, 600ms)) << "active is now " << desktop.activeWindow();
    EXPECT_EQ(desktop.activeWindow(), a);
    EXPECT_NE(desktop.pidOf(desktop.inputFocus()), velmora->pid()) << "the panel has the keyboard focus";
    desktop.tap(XK_Tab);
    desktop.keyUp(XK_Alt_L);

    expectSwitchedTo(c);
}

// A full-screen window in front: the panel shows above it, and the switch leaves it.
TEST_F(SwitchTest, ThePanelShowsAboveAFullScreenWindow) {
    openFour();
    const xcb_window_t full = open("Slides — Presenter", "Presenter", {"--fullscreen"});
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a, full}));

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); })) << velmora->logText();
    const auto panels = desktop.viewableWindowsOf(velmora->pid());
    EXPECT_TRUE(XDesktop::waitUntil([&] {
        return std::ranges::any_of(
            panels, [&](xcb_window_t panel) { return desktop.isStackedAbove(panel, full); });
    })) << "the panel is below the full-screen window";
    desktop.keyUp(XK_Alt_L);

    expectSwitchedTo(a);
}

TEST_F(SwitchTest, ReleaseDuringABusyRefreshCommitsOnce) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));
    const auto before = desktop.clientList().size();

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    // Thirty windows arrive on another desktop while the switcher is open; each changes the
    // client list and asks the store for another pass.
    std::vector<std::string> crowd;
    for (int i = 0; i < 30; ++i) {
        if (i > 0)
            crowd.push_back("--next");
        crowd.insert(
            crowd.end(), {"--title", "crowd " + std::to_string(i), "--desktop", "2", "--size", "200x150"});
    }
    std::unique_ptr<TestClient> arrivals;
    std::thread opener([&] { arrivals = std::make_unique<TestClient>(crowd, 10s); });
    EXPECT_TRUE(XDesktop::waitUntil([&] { return desktop.clientList().size() > before + 5; }));
    desktop.keyUp(XK_Alt_L);
    opener.join();
    ASSERT_EQ(arrivals->windows().size(), 30u);

    expectSwitchedTo(b);
    // Once the store has listed every new window, the one commit is still the only one.
    ASSERT_TRUE(velmora->waitForLine([&](const std::string& line) {
        return logMessage(line).starts_with("windows: ") && containsAll(idsIn(line), arrivals->windows());
    })) << velmora->logText();
    EXPECT_EQ(commits().size(), 1u) << velmora->logText();
    EXPECT_EQ(desktop.activeWindow(), b);
}

TEST_F(SwitchTest, ASecondLaunchExitsAndTheFirstKeepsSwitching) {
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 300}}));
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));

    EXPECT_EQ(velmora->launchAgain(), 0);
    ASSERT_TRUE(velmora->isRunning());
    // The first instance answers by showing its settings, which the window manager puts in front.
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.pidOf(desktop.activeWindow()) == velmora->pid(); }))
        << "the settings window never became active; log:\n"
        << velmora->logText();

    // With Velmora's own window in front, the most recent other window is the one to go back to.
    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    desktop.keyUp(XK_Alt_L);
    expectSwitchedTo(a);
}

TEST_F(SwitchTest, SearchKeepsTheKeyboardWhileVelmorasSettingsWindowIsOpen) {
    // Activating Velmora for search would focus its settings window, which would take the keys.
    openFour();
    ASSERT_NO_FATAL_FAILURE(startVelmora({{"showDelayMs", 0}}));
    EXPECT_EQ(velmora->launchAgain(), 0);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.pidOf(desktop.activeWindow()) == velmora->pid(); }))
        << velmora->logText();
    ASSERT_NO_FATAL_FAILURE(useInOrder({d, c, b, a}));

    desktop.keyDown(XK_Alt_L);
    desktop.tap(XK_Tab);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return isPanelShown(); }));
    desktop.tap(XK_s);
    ASSERT_TRUE(velmora->waitForLine(
        [](const std::string& l) { return logMessage(l).starts_with("command startSearch"); }));
    desktop.keyUp(XK_Alt_L);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop.pidOf(desktop.inputFocus()) == velmora->pid(); }));
    desktop.type("brow");
    desktop.tap(XK_Return);
    expectSwitchedTo(d);
}

} // namespace
} // namespace velmora::e2e
