// Window focus on the X11 backend with Openbox and test windows: a window behind another comes to
// the front and becomes the window manager's active window, and the checks confirm it.
#include "BackendFixture.h"
#include "app/focus/WindowFocus.h"
#include "app/windows/WindowStore.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

class WindowFocusX11Test : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        ASSERT_TRUE(platform->workspace);
        Platform::install(*platform);
        store = WindowStore::create(dispatch, "org.velmora.test");
        focus = WindowFocus::create(dispatch, store, "org.velmora.test");
    }

    void TearDown() override {
        focus.reset();
        if (store) {
            // The refresh a confirmed focus asks for reads the installed platform on the store's queue.
            EXPECT_TRUE(dispatch.runMainUntil([&] { return !store->isRefreshing(); }, 5s));
            // A reference its work queue still holds is let go on the main queue.
            const std::weak_ptr<WindowStore> released = store;
            store.reset();
            EXPECT_TRUE(dispatch.runMainUntil([&] { return released.expired(); }, 5s));
        }
        Platform::install({});
    }

    WindowEntry entry(const TestClient& client, std::uint32_t window, const std::string& name) {
        WindowEntry made {.snapshot = {.id = window, .pid = client.pid(), .appName = name},
            .element = elementOf(client.pid(), window),
            .app = nullptr};
        for (auto& app : platform->workspace->runningApplications()) {
            if (app->processIdentifier() == client.pid())
                made.app = app;
        }
        return made;
    }

    std::shared_ptr<WindowStore> store;
    std::shared_ptr<WindowFocus> focus;
};

TEST_F(WindowFocusX11Test, WindowBehindAnotherApplicationsWindowComesToTheFrontAndIsConfirmed) {
    TestClient back({"--class", "back,Back", "--title", "Back"});
    TestClient front({"--class", "front,Front", "--title", "Front"});
    ASSERT_EQ(back.windows().size(), 1u);
    ASSERT_EQ(front.windows().size(), 1u);
    const auto behind = back.windows()[0];
    const auto inFront = front.windows()[0];
    watch(behind);
    watch(inFront);
    ASSERT_TRUE(waitFor([&] { return activeWindow() == inFront && isAbove(inFront, behind); }));

    const auto target = entry(back, behind, "Back");
    ASSERT_TRUE(target.element);
    ASSERT_TRUE(target.app);
    focus->focus(target, nullptr);

    // The checks need the main thread, and their confirmation asks the store to refresh.
    EXPECT_TRUE(dispatch.runMainUntil([&] { return store->hasLoaded(); }, 5s)) << "confirmed in front";
    EXPECT_EQ(activeWindow(), behind);
    EXPECT_TRUE(isAbove(behind, inFront));
    const auto frontmost = platform->workspace->frontmostApplication();
    ASSERT_TRUE(frontmost);
    EXPECT_EQ(frontmost->processIdentifier(), back.pid());
}

} // namespace
} // namespace velmora::test
