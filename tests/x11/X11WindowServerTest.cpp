// The X11 window list against real windows: order, on-screen state, owners, layers, alpha and
// frames.
#include "BackendFixture.h"
#include "platform/x11/X11Windows.h"

#include <algorithm>

using namespace velmora;
using velmora::test::BackendFixture;
using velmora::test::TestClient;

namespace {

class X11WindowServerTest : public BackendFixture {
protected:
    // Each call asks the window server anew, so a test must wait for its changes to take effect
    // before it takes a list.
    std::vector<WindowInfo> list(WindowListOption option) {
        return platform->windowServer->windowList(option);
    }

    // Returns a copy of the entry, so the result stays valid when the list passed in is a
    // temporary, as in the full-screen test.
    static std::optional<WindowInfo> find(const std::vector<WindowInfo>& windows, std::uint32_t number) {
        const auto it = std::find_if(
            windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.number == number; });
        return it == windows.end() ? std::nullopt : std::optional(*it);
    }
    // The result follows the order of the window list, not of the wanted numbers, so it shows the
    // stacking. Windows the test did not ask about, such as the dock, drop out.
    static std::vector<std::uint32_t> numbersAmong(
        const std::vector<WindowInfo>& windows, const std::vector<std::uint32_t>& wanted) {
        std::vector<std::uint32_t> numbers;
        for (const WindowInfo& w : windows) {
            if (std::find(wanted.begin(), wanted.end(), w.number) != wanted.end())
                numbers.push_back(w.number);
        }
        return numbers;
    }
};

TEST_F(X11WindowServerTest, ListsWindowsFrontToBackWithOnScreenStateOwnerLayerAndFrame) {
    TestClient client({"--title", "first", "--next", "--title", "second", "--next", "--title", "third",
        "--next", "--minimized", "--next", "--desktop", "2", "--next", "--desktop", "all", "--next", "--type",
        "dock", "--size", "1280x30", "--next", "--no-pid", "--title", "pidless"});
    ASSERT_EQ(client.windows().size(), 8u);
    const std::vector<std::uint32_t>& w = client.windows();
    // The names follow the order of the client's arguments, one window per "--next"; adding or
    // moving a window there means changing this list as well.
    const auto [first, second, third, minimized, elsewhere, sticky, dock, pidless]
        = std::tuple(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    ASSERT_TRUE(waitForState(minimized, x->atoms().netWmStateHidden, true));
    // Raise in a known order: first, then second on top of it, then third on top.
    for (const auto& [window, below] :
        {std::pair(first, third), std::pair(second, first), std::pair(third, second)}) {
        // The leading 2 is the source indication that EWMH gives to pagers. With no sibling named,
        // "above" means the top of the stack.
        x->sendClientMessage(window, x->atoms().netRestackWindow, {2, XCB_NONE, XCB_STACK_MODE_ABOVE, 0, 0});
        x->flush();
        ASSERT_TRUE(waitFor([&] { return isAbove(window, below); }));
    }

    const std::vector<WindowInfo> shown = list(WindowListOption::onScreenOnly);
    EXPECT_EQ(
        numbersAmong(shown, {first, second, third}), (std::vector<std::uint32_t> {third, second, first}));
    for (const std::uint32_t hidden : {minimized, elsewhere})
        EXPECT_FALSE(find(shown, hidden)) << hidden;
    // A window on all desktops is also on the current one, so it belongs in the on-screen list,
    // unlike the window placed on desktop 2 alone.
    ASSERT_TRUE(find(shown, sticky));
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](const WindowInfo& i) { return i.isOnScreen; }));

    const std::vector<WindowInfo> all = list(WindowListOption::all);
    // The full list must also hold the minimised window and the one on the other desktop, marked
    // as not on screen.
    for (const std::uint32_t window : w) {
        SCOPED_TRACE(window);
        const std::optional<WindowInfo> info = find(all, window);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->ownerPid, client.pid()) << "from _NET_WM_PID, else the X resource extension";
        EXPECT_EQ(info->alpha, 1.0);
        EXPECT_EQ(info->isOnScreen, window != minimized && window != elsewhere);
        EXPECT_EQ(info->layer, window == dock ? 20 : 0);
        // Frames are compared only for windows on screen; the test makes no claim about the bounds
        // of hidden ones.
        if (info->isOnScreen) {
            EXPECT_EQ(info->bounds, frameOf(window));
        }
    }
    EXPECT_EQ(find(all, first)->name, "first");
}

// Fluxbox keeps a full-screen window above the others as well (_NET_WM_STATE_ABOVE): it is still an
// application's window on the normal layer, which the switcher lists and orders as any other.
TEST_F(X11WindowServerTest, AFullScreenWindowKeptAboveStaysOnTheNormalLayer) {
    TestClient client({"--title", "presentation", "--fullscreen"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t full = client.windows().front();
    ASSERT_TRUE(waitForState(full, x->atoms().netWmStateFullscreen, true));
    // In a _NET_WM_STATE message 1 means add, so the full-screen state set before stays and the
    // window ends up with both.
    x->sendClientMessage(full, x->atoms().netWmState, {1, x->atoms().netWmStateAbove, XCB_ATOM_NONE, 2, 0});
    x->flush();
    ASSERT_TRUE(waitForState(full, x->atoms().netWmStateAbove, true));

    const std::optional<WindowInfo> info = find(list(WindowListOption::onScreenOnly), full);
    ASSERT_TRUE(info);
    // The same state on an ordinary window gives a layer above 0 in the next test; here full
    // screen has to take precedence.
    EXPECT_EQ(info->layer, 0);
}

TEST_F(X11WindowServerTest, OpacityIsAlphaAndKeptAboveOrOverrideRedirectWindowsSitAbove) {
    TestClient client({"--title", "translucent", "--next", "--title", "kept above"});
    ASSERT_EQ(client.windows().size(), 2u);
    const auto [window, above] = std::pair(client.windows()[0], client.windows()[1]);
    x->sendClientMessage(above, x->atoms().netWmState, {1, x->atoms().netWmStateAbove, XCB_ATOM_NONE, 2, 0});
    x->flush();
    ASSERT_TRUE(waitForState(above, x->atoms().netWmStateAbove, true));
    // Opacity is a 32-bit fraction of 0xFFFFFFFF, so 0x7FFFFFFF falls just short of one half, well
    // within the tolerance of 0.001 below.
    const std::uint32_t half = 0x7FFFFFFF;
    xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, window, x->atoms().netWmWindowOpacity,
        XCB_ATOM_CARDINAL, 32, 1, &half);

    // A menu-like window of the test's own, which the window manager leaves alone.
    const xcb_window_t popup = xcb_generate_id(x->get());
    const std::uint32_t overrideRedirect = 1;
    // With no border and no window manager to move it, the popup keeps exactly the position and
    // size given here, which the bounds check relies on.
    xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, popup, x->root(), 30, 40, 120, 90, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(x->get(), popup);
    // One round trip covers the opacity, the creation and the mapping. No polling is needed,
    // because the server maps an override-redirect window without asking the window manager.
    x->sync();

    const std::vector<WindowInfo> shown = list(WindowListOption::onScreenOnly);
    const std::optional<WindowInfo> translucent = find(shown, window);
    ASSERT_TRUE(translucent);
    EXPECT_NEAR(*translucent->alpha, 0.5, 0.001);
    EXPECT_EQ(translucent->layer, 0);
    const std::optional<WindowInfo> keptAbove = find(shown, above);
    ASSERT_TRUE(keptAbove);
    // The test fixes only that the layer is above the normal 0, not its exact value.
    EXPECT_GT(*keptAbove->layer, 0);
    const std::optional<WindowInfo> menu = find(shown, popup);
    ASSERT_TRUE(menu);
    EXPECT_GT(*menu->layer, 0);
    EXPECT_EQ(menu->bounds, Rect(30, 40, 120, 90));
    // The test sets no _NET_WM_PID on the popup, so its owner has to be found through the
    // connection that created it.
    EXPECT_EQ(menu->ownerPid, getpid());
    EXPECT_EQ(shown.front().number, popup) << "mapped last, it is in front of everything";
    // The popup belongs to the test's own connection and would stay in front for as long as that
    // is open, so it is removed explicitly.
    xcb_destroy_window(x->get(), popup);
    x->sync();
}

} // namespace
