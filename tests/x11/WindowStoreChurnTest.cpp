// The window store while a client's windows are destroyed under its scans: every scan finishes and
// the list ends up with exactly the windows that are left. In a session of its own, since the
// window manager is slow with hundreds of windows for a while.
#include "BackendFixture.h"
#include "app/windows/WindowStore.h"

#include <set>
#include <string>

namespace velmora::test {
namespace {

class WindowStoreChurnTest : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        ASSERT_TRUE(platform->workspace);
        Platform::install(*platform);
        store = WindowStore::create(dispatch, "org.velmora.test");
        store->setOnChange([this] { ++completedScans; });
        store->start();
    }

    void TearDown() override {
        if (store) {
            store->stop();
            EXPECT_TRUE(dispatch.runMainUntil([&] { return !store->isRefreshing(); }, 10s));
            const std::weak_ptr<WindowStore> released = store;
            store.reset();
            EXPECT_TRUE(dispatch.runMainUntil([&] { return released.expired(); }, 10s));
        }
        Platform::install({});
    }

    std::set<std::uint32_t> listedWindowsOf(pid_t pid) const {
        std::set<std::uint32_t> result;
        for (const auto& entry : store->entries()) {
            if (entry->snapshot.pid == pid && !entry->snapshot.isWindowless)
                result.insert(entry->snapshot.id);
        }
        return result;
    }

    std::shared_ptr<WindowStore> store;
    int completedScans = 0;
};

TEST_F(WindowStoreChurnTest, WindowsDestroyedDuringScansLeaveExactlyTheSurvivors) {
    // A thousand pass as well, but Openbox takes half a minute to manage them on a busy machine.
    constexpr std::size_t count = 300;
    // Placed by the client, so that the window manager does not look for room a thousand times.
    TestClient client({"--class", "churn,Churn", "--size", "120x120", "--position", "0,0", "--count",
                          std::to_string(count)},
        30s);
    ASSERT_EQ(client.windows().size(), count);
    ASSERT_TRUE(dispatch.runMainUntil([&] { return listedWindowsOf(client.pid()).size() == count; }, 60s));

    // Three of every four go, in small bursts with a refresh asked for after each, so that scans
    // run while windows they are reading disappear.
    std::set<std::uint32_t> survivors;
    const int scansBefore = completedScans;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t window = client.windows()[i];
        if (i % 4 == 0)
            survivors.insert(window);
        else
            xcb_destroy_window(x->get(), window);
        if (i % 16 == 15) {
            x->flush();
            store->refresh();
            dispatch.runMainUntil([] { return false; }, 2ms);
        }
    }
    ASSERT_TRUE(x->sync());

    EXPECT_TRUE(dispatch.runMainUntil([&] { return completedScans > scansBefore + 1; }, 30s))
        << "scans went on while windows vanished";
    EXPECT_TRUE(dispatch.runMainUntil(
        [&] { return !store->isRefreshing() && listedWindowsOf(client.pid()) == survivors; }, 30s))
        << listedWindowsOf(client.pid()).size() << " listed, " << survivors.size() << " left";

    // The backend's connection is still good: a fresh scan reads the survivors.
    const int scansAfter = completedScans;
    store->refresh();
    ASSERT_TRUE(dispatch.runMainUntil([&] { return completedScans > scansAfter; }, 30s));
    EXPECT_EQ(listedWindowsOf(client.pid()), survivors);
    EXPECT_FALSE(x->hasError());
}

} // namespace
} // namespace velmora::test
