// Window actions on the simulated desktop and the virtual clock: each action changes the right
// window state through the actions queue, in call order, and windowless entries submit nothing.
#include "app/focus/WindowActions.h"

#include "SimFixture.h"
#include "platform/VirtualDispatch.h"

#include <functional>

namespace velmora {
namespace {

constexpr std::int32_t notes = 501;

// A closed window leaves the stacking order, so being listed there stands for existing.
bool exists(const sim::SimDesktop& desktop, std::uint32_t window) {
    const auto stacking = desktop.stacking();
    return std::ranges::find(stacking, window) != stacking.end();
}

// Actions are submitted on the test's thread but take effect only when the virtual dispatch runs.
// Tests can therefore look at the desktop before and after, and read the requests it recorded. The
// first window is added before the platform is installed.
class WindowActionsTest : public test::SimFixture {
protected:
    void SetUp() override {
        desktop.launch({.pid = notes, .name = "Notes"});
        window = desktop.addWindow({.pid = notes, .title = "Shopping"});
        SimFixture::SetUp();
    }

    WindowEntry entryOf(std::uint32_t number) {
        return WindowEntry {.snapshot = {.id = number, .pid = notes},
            .element = desktop.element(*desktop.windowElementRef(number)),
            .app = nullptr};
    }

    // Declared before `actions`, which is created from it and must be destroyed first.
    VirtualDispatch dispatch;
    std::shared_ptr<WindowActions> actions = WindowActions::create(dispatch, "test");
    std::uint32_t window = 0;
};

TEST_F(WindowActionsTest, EachActionChangesItsStateOnTheQueueWithATimeout) {
    struct Case {
        const char* name;
        std::function<void(WindowActions&, const WindowEntry&)> act;
        std::function<bool(const sim::SimDesktop&, std::uint32_t)> hasTakenEffect;
    };
    const std::vector<Case> cases {
        {"close", [](WindowActions& a, const WindowEntry& e) { a.close(e); },
            [](const sim::SimDesktop& d, std::uint32_t w) { return !exists(d, w); }},
        {"minimise", [](WindowActions& a, const WindowEntry& e) { a.toggleMinimized(e); },
            [](const sim::SimDesktop& d, std::uint32_t w) { return d.isMinimized(w); }},
        {"full screen", [](WindowActions& a, const WindowEntry& e) { a.toggleFullscreen(e); },
            [](const sim::SimDesktop& d, std::uint32_t w) { return d.isFullscreen(w); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that closing or minimising one does not affect the next.
        const std::uint32_t target = desktop.addWindow({.pid = notes, .title = c.name});
        // Drops earlier requests, so that the timeout check below covers only those of this
        // action.
        desktop.clearRequests();
        c.act(*actions, entryOf(target));
        EXPECT_FALSE(c.hasTakenEffect(desktop, target)) << "not on the caller's thread";
        dispatch.runUntilIdle();
        EXPECT_TRUE(c.hasTakenEffect(desktop, target));
        const auto requests = desktop.requests();
        // Without this, an action that sent no request would pass the timeout loop unchecked.
        ASSERT_FALSE(requests.empty());
        for (const sim::AXRequest& request : requests)
            EXPECT_EQ(request.timeout, 1.0) << request.operation << " " << request.name;
    }
}

// Both toggles are submitted before either runs, so the second must read the window's state when
// its turn comes. Had both read it at the call, both would have minimised and the window would end
// up minimised.
TEST_F(WindowActionsTest, TwoQuickTogglesRunInOrder) {
    actions->toggleMinimized(entryOf(window));
    actions->toggleMinimized(entryOf(window));
    std::vector<std::string> writes;
    dispatch.runUntilIdle();
    for (const sim::AXRequest& request : desktop.requests()) {
        if (request.operation == "write")
            writes.push_back(request.name);
    }
    // Two writes show that both toggles acted; the final state alone would look the same if
    // neither had.
    EXPECT_EQ(writes.size(), 2u);
    EXPECT_FALSE(desktop.isMinimized(window)) << "minimised, then restored";
}

TEST_F(WindowActionsTest, CloseLeavesAWindowWithoutCloseButtonAlone) {
    const std::uint32_t panel = desktop.addWindow({.pid = notes, .title = "Panel", .hasCloseButton = false});
    actions->close(entryOf(panel));
    dispatch.runUntilIdle();
    EXPECT_TRUE(exists(desktop, panel));
}

TEST_F(WindowActionsTest, WindowlessEntriesSubmitNothing) {
    const WindowEntry windowless {
        .snapshot = {.id = WindowSnapshot::windowlessID(notes), .pid = notes, .isWindowless = true},
        .element = desktop.element(desktop.applicationElementRef(notes)),
        .app = nullptr};
    desktop.clearRequests();
    actions->close(windowless);
    actions->toggleMinimized(windowless);
    actions->toggleFullscreen(windowless);
    // Checked before the queue runs: the entries must be turned away at the call, not by a queued
    // task that finds nothing to do. The request check afterwards also rules out direct calls to
    // the desktop.
    EXPECT_EQ(dispatch.pendingCount(), 0u);
    dispatch.runUntilIdle();
    EXPECT_TRUE(desktop.requests().empty());
}

} // namespace
} // namespace velmora
