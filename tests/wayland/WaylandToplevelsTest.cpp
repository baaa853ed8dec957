// The foreign-toplevel window list against a private sway: titles, app ids, sway's pids and
// geometry, recency, activation, closing and Xwayland windows. Outcomes are read from sway.
#include "platform/wayland/WaylandToplevels.h"

#include "WlTestClient.h"
#include "platform/wayland/SwayTree.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wayland-client.h>

namespace velmora::wayland {
namespace {

using namespace std::chrono_literals;
using test::WlTestClient;

// Collects the published changes, so that a test waits for the one it expects instead of sleeping.
// What the observer writes to is shared with it: a change told while this goes may still arrive.
class Changes {
public:
    explicit Changes(WaylandToplevels& toplevels)
        : m_toplevels(toplevels) {
        m_token
            = toplevels.addObserver([seen = m_seen](WaylandWindowChange change, const WaylandWindow& window) {
                  std::lock_guard lock(seen->mutex);
                  seen->changes.emplace_back(change, window);
                  seen->arrived.notify_all();
              });
    }
    ~Changes() { m_toplevels.removeObserver(m_token); }

    // The first change since the last wait for which `matches` holds; absent within the timeout.
    std::optional<WaylandWindow> waitFor(WaylandWindowChange change,
        const std::function<bool(const WaylandWindow&)>& matches, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_seen->mutex);
        std::optional<WaylandWindow> found;
        m_seen->arrived.wait_for(lock, timeout, [&] {
            for (; m_next < m_seen->changes.size(); ++m_next)
                if (m_seen->changes[m_next].first == change && matches(m_seen->changes[m_next].second)) {
                    found = m_seen->changes[m_next++].second;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    struct Seen {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::pair<WaylandWindowChange, WaylandWindow>> changes;
    };
    WaylandToplevels& m_toplevels;
    std::shared_ptr<Seen> m_seen = std::make_shared<Seen>();
    std::uint64_t m_token = 0;
    std::size_t m_next = 0;
};

class WaylandToplevelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        thread = WaylandThread::start();
        ASSERT_TRUE(thread);
        const auto path = swaySocketPath();
        ASSERT_TRUE(path);
        sway = SwayIpc::connect(*path);
        ASSERT_TRUE(sway);
    }
    void TearDown() override {
        // Every test leaves an empty first workspace for the next one.
        if (sway) {
            EXPECT_TRUE(test::closeAllSwayWindows());
            sway->runCommand("workspace 1");
        }
    }

    std::shared_ptr<WaylandToplevels> start() {
        auto toplevels = WaylandToplevels::start(thread, sway);
        EXPECT_TRUE(toplevels);
        return toplevels;
    }

    std::optional<SwayWindow> swayFocused() {
        for (const SwayWindow& window : swayWindows(sway->getTree().value_or(nullptr)))
            if (window.isFocused)
                return window;
        return std::nullopt;
    }

    static std::vector<std::string> titles(const std::vector<WaylandWindow>& windows) {
        std::vector<std::string> result;
        for (const WaylandWindow& window : windows)
            result.push_back(window.title);
        return result;
    }

    static std::optional<WaylandWindow> titled(
        const std::vector<WaylandWindow>& windows, const std::string& title) {
        for (const WaylandWindow& window : windows)
            if (window.title == title)
                return window;
        return std::nullopt;
    }

    std::shared_ptr<WaylandThread> thread;
    std::shared_ptr<SwayIpc> sway;
};

TEST_F(WaylandToplevelsTest, ListsWindowsWithSwaysProcessesAndGeometryNewestFirstAndFollowsTitles) {
    WlTestClient alpha({"--title", "Alpha", "--app-id", "org.velmora.A", "--count", "2"}, 2);
    WlTestClient beta({"--title", "Beta", "--app-id", "org.velmora.B"});
    ASSERT_TRUE(alpha.isReady() && beta.isReady());
    const auto toplevels = start();
    ASSERT_TRUE(toplevels);
    Changes changes(*toplevels);

    const std::vector<WaylandWindow> windows = toplevels->windows();
    // Sway focused each new window; the last one is in front, the rest in sway's focus order.
    EXPECT_EQ(titles(windows), (std::vector<std::string> {"Beta", "Alpha 2", "Alpha"}));
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].appId, "org.velmora.B");
    EXPECT_EQ(windows[0].pid, beta.pid());
    EXPECT_EQ(windows[1].pid, alpha.pid());
    EXPECT_EQ(windows[2].pid, alpha.pid());
    EXPECT_TRUE(windows[0].isActivated);
    // Numbers follow creation, although the compositor lists the newest first.
    EXPECT_LT(windows[2].number, windows[1].number);
    EXPECT_LT(windows[1].number, windows[0].number);
    const std::vector<SwayWindow> swayView = swayWindows(sway->getTree().value_or(nullptr));
    for (const WaylandWindow& window : windows) {
        const auto container = std::find_if(swayView.begin(), swayView.end(),
            [&](const SwayWindow& known) { return known.conId == window.conId; });
        ASSERT_NE(container, swayView.end()) << window.title;
        EXPECT_EQ(window.bounds, container->rect) << window.title;
        EXPECT_EQ(window.workspace, "1");
        EXPECT_TRUE(window.isVisible);
    }

    beta.send("title Gamma");
    const auto renamed
        = changes.waitFor(WaylandWindowChange::changed, [](auto& w) { return w.title == "Gamma"; });
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->number, windows[0].number);
    EXPECT_EQ(titled(toplevels->windows(), "Gamma").value_or(WaylandWindow {}).pid, beta.pid());
}

TEST_F(WaylandToplevelsTest, ActivationFocusesTheWindowInSwayAndBringsItForward) {
    WlTestClient client({"--title", "Window", "--count", "3"}, 3);
    ASSERT_TRUE(client.isReady());
    const auto toplevels = start();
    ASSERT_TRUE(toplevels);
    Changes changes(*toplevels);
    const auto first = titled(toplevels->windows(), "Window");
    ASSERT_TRUE(first);

    ASSERT_TRUE(toplevels->activate(first->number));
    ASSERT_TRUE(
        changes.waitFor(WaylandWindowChange::activated, [&](auto& w) { return w.number == first->number; }));
    EXPECT_EQ(swayFocused().value_or(SwayWindow {}).conId, first->conId);
    EXPECT_EQ(titles(toplevels->windows()), (std::vector<std::string> {"Window", "Window 3", "Window 2"}));

    EXPECT_FALSE(toplevels->activate(9999));

    // From the Wayland thread itself (as the overlay's last act), queued at once, sent in one flush.
    const auto second = titled(toplevels->windows(), "Window 2");
    ASSERT_TRUE(second);
    ASSERT_TRUE(thread->post([&] { EXPECT_TRUE(toplevels->activate(second->number)); }));
    ASSERT_TRUE(
        changes.waitFor(WaylandWindowChange::activated, [&](auto& w) { return w.number == second->number; }));
    EXPECT_EQ(swayFocused().value_or(SwayWindow {}).conId, second->conId);

    // A window on another workspace: sway switches to it.
    const auto third = titled(toplevels->windows(), "Window 3");
    ASSERT_TRUE(third);
    ASSERT_EQ(sway->runCommand("[con_id=" + std::to_string(*third->conId) + "] move to workspace 2"), true);
    ASSERT_TRUE(toplevels->activate(third->number));
    ASSERT_TRUE(
        changes.waitFor(WaylandWindowChange::activated, [&](auto& w) { return w.number == third->number; }));
    const auto focused = swayFocused();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->conId, third->conId);
    EXPECT_EQ(focused->workspace, "2");
    EXPECT_TRUE(focused->isVisible);
}

TEST_F(WaylandToplevelsTest, SharedReadsAskSwayOnceWhileTheyLastUnlessAWindowIsNewer) {
    WlTestClient first({"--title", "First"});
    ASSERT_TRUE(first.isReady());
    ASSERT_TRUE(first.waitForLine("size 0 1280x800"));
    const auto toplevels = start();
    ASSERT_TRUE(toplevels);
    Changes changes(*toplevels);
    auto shared = toplevels->shareReads();
    ASSERT_TRUE(shared);
    EXPECT_EQ(titled(toplevels->windows(), "First")->bounds, Rect(0, 0, 1280, 800));

    // Sway's part is the tree read first.
    ASSERT_EQ(sway->runCommand("[title=First] floating enable, resize set 300 200"), true);
    ASSERT_TRUE(first.waitForLine("size 0 300x200"));
    EXPECT_EQ(titled(toplevels->windows(), "First")->bounds, Rect(0, 0, 1280, 800));

    // A window the tree does not know yet has it read anew: the window's process is known at
    // once, as its application's appearance (read while a scan shares the tree) needs.
    WlTestClient second({"--title", "Second"});
    ASSERT_TRUE(second.isReady());
    ASSERT_TRUE(changes.waitFor(WaylandWindowChange::created, [](auto& w) { return w.title == "Second"; }));
    const std::vector<WaylandWindow> during = toplevels->windows();
    ASSERT_TRUE(titled(during, "Second"));
    EXPECT_EQ(titled(during, "Second")->pid, second.pid());
    EXPECT_NE(titled(during, "First")->bounds, Rect(0, 0, 1280, 800));

    shared.reset();
    EXPECT_EQ(titled(toplevels->windows(), "Second")->pid, second.pid());
}

TEST_F(WaylandToplevelsTest, ClosedWindowsLeaveTheListWhoeverClosesThem) {
    WlTestClient asked({"--title", "Asked"});
    WlTestClient leaving({"--title", "Leaving"});
    ASSERT_TRUE(asked.isReady() && leaving.isReady());
    const auto toplevels = start();
    ASSERT_TRUE(toplevels);
    Changes changes(*toplevels);
    const auto askedWindow = titled(toplevels->windows(), "Asked");
    ASSERT_TRUE(askedWindow);

    // Velmora asks: the client hears the compositor's close and goes.
    ASSERT_TRUE(toplevels->close(askedWindow->number));
    EXPECT_TRUE(asked.waitForLine("closed 0"));
    EXPECT_TRUE(changes.waitFor(
        WaylandWindowChange::closed, [&](auto& w) { return w.number == askedWindow->number; }));
    // The client goes by itself while listed.
    leaving.send("close");
    EXPECT_TRUE(changes.waitFor(WaylandWindowChange::closed, [](auto& w) { return w.title == "Leaving"; }));
    EXPECT_TRUE(toplevels->windows().empty());
    EXPECT_FALSE(toplevels->close(askedWindow->number));
}

TEST_F(WaylandToplevelsTest, RecencyStartsFromSwaysFocusOrderAcrossWorkspaces) {
    WlTestClient client({"--title", "W", "--count", "3"}, 3);
    ASSERT_TRUE(client.isReady());
    // Created W, W 2, W 3; used W 2, then W 3 moved to workspace 2, then W.
    ASSERT_EQ(sway->runCommand("[title=\"^W 2$\"] focus"), true);
    ASSERT_EQ(sway->runCommand("[title=\"^W 3$\"] move to workspace 2"), true);
    ASSERT_EQ(sway->runCommand("[title=\"^W$\"] focus"), true);
    const auto toplevels = start();
    ASSERT_TRUE(toplevels);

    const std::vector<WaylandWindow> windows = toplevels->windows();
    // Without sway, the active window and then the compositor's listing (newest first) would
    // give W, W 3, W 2.
    EXPECT_EQ(titles(windows), (std::vector<std::string> {"W", "W 2", "W 3"}));
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[2].workspace, "2");
    EXPECT_FALSE(windows[2].isVisible);
    EXPECT_TRUE(windows[0].isVisible);
    EXPECT_EQ(toplevels->protocolWindows().size(), 3u);
    EXPECT_FALSE(toplevels->protocolWindows()[0].pid);
}

// Without sway's IPC (any other wlroots compositor) no window has a process or a geometry from the
// compositor: each app id stands for one application, and a window lies on its output.
TEST_F(WaylandToplevelsTest, WithoutSwayAnAppIdsWindowsShareAStandInProcessAndLieOnTheirOutput) {
    WlTestClient alpha({"--title", "Alpha", "--app-id", "org.velmora.A", "--count", "2"}, 2);
    ASSERT_TRUE(alpha.isReady());
    const auto toplevels = WaylandToplevels::start(thread, nullptr);
    ASSERT_TRUE(toplevels);
    toplevels->setOwnAppId("org.velmora.Self");
    Changes changes(*toplevels);
    // One listed at start, one that opens later, one with another app id, and one with this
    // process's own.
    WlTestClient beta({"--title", "Beta", "--app-id", "org.velmora.B"});
    ASSERT_TRUE(beta.isReady());
    WlTestClient self({"--title", "Self", "--app-id", "org.velmora.Self"});
    ASSERT_TRUE(self.isReady());
    alpha.send("open");
    // A window's outputs follow its first description: wait until all five are placed.
    const auto allPlaced = [&] {
        const std::vector<WaylandWindow> windows = toplevels->windows();
        return windows.size() == 5
            && std::all_of(windows.begin(), windows.end(), [](auto& w) { return w.bounds.has_value(); });
    };
    if (!allPlaced()) {
        ASSERT_TRUE(changes.waitFor(WaylandWindowChange::changed, [&](auto&) { return allPlaced(); }));
    }

    const std::vector<WaylandWindow> windows = toplevels->windows();
    ASSERT_EQ(windows.size(), 5u);
    EXPECT_EQ(titled(windows, "Self")->pid, getpid());
    const std::optional<std::int32_t> alphaPid = titled(windows, "Alpha")->pid;
    ASSERT_TRUE(alphaPid);
    EXPECT_TRUE(WaylandToplevels::isStandInPid(*alphaPid));
    EXPECT_NE(*alphaPid, alpha.pid());
    EXPECT_EQ(titled(windows, "Alpha 2")->pid, alphaPid);
    EXPECT_EQ(titled(windows, "Alpha 3")->pid, alphaPid);
    const std::optional<std::int32_t> betaPid = titled(windows, "Beta")->pid;
    ASSERT_TRUE(betaPid);
    EXPECT_TRUE(WaylandToplevels::isStandInPid(*betaPid));
    EXPECT_NE(betaPid, alphaPid);
    for (const WaylandWindow& window : windows) {
        EXPECT_EQ(window.bounds, Rect(0, 0, 1280, 800)) << window.title;
        EXPECT_EQ(window.output, "HEADLESS-1") << window.title;
    }
    EXPECT_FALSE(WaylandToplevels::isStandInPid(alpha.pid()));
    // A closed window is still known as its application's: observers of that application are
    // told of its end.
    const std::uint32_t betaNumber = titled(windows, "Beta")->number;
    beta.send("close");
    const std::optional<WaylandWindow> closed
        = changes.waitFor(WaylandWindowChange::closed, [&](auto& w) { return w.number == betaNumber; });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->pid, betaPid);
    EXPECT_EQ(toplevels->knownPid(betaNumber), betaPid);
}

TEST_F(WaylandToplevelsTest, XwaylandWindowsAreListedByTheirClassAndCanBeActivated) {
    WlTestClient native({"--title", "Native"});
    ASSERT_TRUE(native.isReady());
    const auto toplevels = start();
    ASSERT_TRUE(toplevels);
    Changes changes(*toplevels);
    // Started by sway, so that it gets sway's DISPLAY. Sway's user may not read the build folder
    // (a checkout in a private home): the client runs from the session's scratch folder.
    const char* scratch = std::getenv("SWAYSESSION_DIR");
    ASSERT_TRUE(scratch);
    const std::filesystem::path testwin = std::filesystem::path(scratch) / "testwin";
    std::filesystem::copy_file(
        VELMORA_TESTWIN_PATH, testwin, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(testwin, std::filesystem::perms(0755));
    ASSERT_EQ(sway->runCommand("exec " + testwin.string() + " --title XClient"), true);
    const auto created = changes.waitFor(
        WaylandWindowChange::created, [](auto& w) { return w.title == "XClient"; }, 15s);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->appId, "Testwin");
    const auto listed = titled(toplevels->windows(), "XClient");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->pid);
    EXPECT_TRUE(listed->bounds);

    const auto nativeWindow = titled(toplevels->windows(), "Native");
    ASSERT_TRUE(nativeWindow);
    ASSERT_TRUE(toplevels->activate(nativeWindow->number));
    ASSERT_TRUE(changes.waitFor(WaylandWindowChange::activated, [](auto& w) { return w.title == "Native"; }));
    ASSERT_TRUE(toplevels->activate(listed->number));
    ASSERT_TRUE(
        changes.waitFor(WaylandWindowChange::activated, [](auto& w) { return w.title == "XClient"; }));
    EXPECT_EQ(swayFocused().value_or(SwayWindow {}).title, "XClient");
}

TEST_F(WaylandToplevelsTest, ALostConnectionLeavesNoWindows) {
    WlTestClient client({"--title", "Kept"});
    ASSERT_TRUE(client.isReady());
    const auto toplevels = start();
    ASSERT_TRUE(toplevels);
    Changes changes(*toplevels);
    const auto kept = titled(toplevels->windows(), "Kept");
    ASSERT_TRUE(kept);
    // Binding a global that does not exist is a protocol error: the compositor ends the connection.
    thread->post([&] {
        wl_registry* registry = wl_display_get_registry(thread->connection().display());
        wl_proxy_destroy(static_cast<wl_proxy*>(wl_registry_bind(registry, 0xffffff, &wl_seat_interface, 1)));
        wl_registry_destroy(registry);
    });
    EXPECT_TRUE(
        changes.waitFor(WaylandWindowChange::closed, [&](auto& w) { return w.number == kept->number; }));
    EXPECT_TRUE(toplevels->windows().empty());
    EXPECT_FALSE(toplevels->activate(kept->number));
}

TEST(WaylandToplevelsMatching, WindowsSharingAppIdAndTitlePairInCreationOrder) {
    auto ourWindow = [](std::uint32_t number, std::string title) {
        WaylandWindow window;
        window.number = number;
        window.title = std::move(title);
        window.appId = "term";
        return window;
    };
    auto swayWindow = [](std::int64_t conId, std::int32_t pid) {
        SwayWindow window;
        window.conId = conId;
        window.pid = pid;
        window.appId = "term";
        window.title = "sh";
        return window;
    };
    std::vector<WaylandWindow> ours {ourWindow(7, "sh"), ourWindow(3, "sh"), ourWindow(4, "unmatched")};
    const std::vector<SwayWindow> theirs {swayWindow(20, 2), swayWindow(11, 1)};
    WaylandToplevels::matchSwayWindows(ours, theirs);
    EXPECT_EQ(ours[1].conId, 11);
    EXPECT_EQ(ours[1].pid, 1);
    EXPECT_EQ(ours[0].conId, 20);
    EXPECT_FALSE(ours[2].conId);
    // Sway's order decides; unmatched windows keep their place after the matched ones.
    EXPECT_EQ(WaylandToplevels::seedRecency({ours[2], ours[1], ours[0]}, theirs),
        (std::vector<std::uint32_t> {7, 3, 4}));
}

} // namespace
} // namespace velmora::wayland
