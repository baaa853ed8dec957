// The window store on the X11 backend with Openbox and test windows: what it lists, in which
// order, and how the desktop's changes reach the list through the backend's notifications.
#include "BackendFixture.h"
#include "app/windows/AXHelpers.h"
#include "app/windows/WindowStore.h"
#include "platform/x11/X11Windows.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// SetUp builds the surroundings in the order the store needs them: the data directory and its
// variables, the backend, the installed platform, then the store. TearDown takes them down the
// other way round. Between the two, the tests read the store's entries through find, isListed and
// first, and let changes arrive by running the main queue in eventually.
class WindowStoreX11Test : public BackendFixture {
protected:
    void SetUp() override {
        // An entry for the tool of the windowless test, read when the workspace first looks.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-store.XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
        // buffer, and the pattern holds the real path afterwards.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dataHome = pattern;
        std::filesystem::create_directories(dataHome / "applications");
        std::ofstream(dataHome / "applications" / "org.velmora.Tool.desktop")
            << "[Desktop Entry]\nType=Application\nName=Velmora "
               "Tool\nExec=true\nStartupWMClass=VelmoraTool\n";
        // Both variables have to stand before the backend is set up. The second names a directory
        // that is not created, so entries installed on the host cannot lend their names to the
        // test windows.
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        setenv("XDG_DATA_DIRS", (dataHome / "none").c_str(), 1);
        BackendFixture::SetUp();
        ASSERT_TRUE(platform->workspace);
        // The store's scans read the installed platform, so it has to be in place before the store
        // starts.
        Platform::install(*platform);
        store = WindowStore::create(dispatch, "org.velmora.test");
        store->start();
    }

    void TearDown() override {
        // An assertion that fails earlier in SetUp returns from it without a store, and TearDown
        // still runs.
        if (store) {
            store->stop();
            // Scans read the installed platform on the store's queue: let the last one finish.
            EXPECT_TRUE(eventually([&] { return !store->isRefreshing(); }));
            // A reference its work queue still holds is let go on the main queue.
            const std::weak_ptr<WindowStore> released = store;
            store.reset();
            // The weak reference does not keep the store alive, so it expires exactly when the
            // last owner has let go, wherever that owner was.
            EXPECT_TRUE(eventually([&] { return released.expired(); }));
        }
        // Emptied only after the store has gone: a scan still under way would otherwise find no
        // platform to read.
        Platform::install({});
        std::filesystem::remove_all(dataHome);
    }

    // Runs the main queue (where the store's notifications and results arrive) until the
    // condition holds, for at most five seconds. The store refreshes on its own: nothing here asks.
    bool eventually(const std::function<bool()>& condition) { return dispatch.runMainUntil(condition, 5s); }

    // Gives null for a window that is not listed. The pointer leads into the store's current
    // entries, so look it up again after running the main queue, which may bring a new list,
    // instead of keeping it.
    const WindowSnapshot* find(std::uint32_t id) const {
        for (const auto& entry : store->entries()) {
            if (entry->snapshot.id == id)
                return &entry->snapshot;
        }
        return nullptr;
    }

    bool isListed(std::uint32_t id) const { return find(id) != nullptr; }

    // An empty list gives no value, which compares unequal to a window's number, so a wait for
    // first() == window simply goes on until entries arrive.
    std::optional<std::uint32_t> first() const {
        if (store->entries().empty())
            return std::nullopt;
        return store->entries().front()->snapshot.id;
    }

    std::filesystem::path dataHome;
    std::shared_ptr<WindowStore> store;
};

TEST_F(WindowStoreX11Test, ListsTestWindowsWithTheirFacts) {
    TestClient client(
        {"--class", "store,StoreTest", "--title", "Alpha", "--next", "--class", "store,StoreTest", "--title",
            "Beta", "--minimized", "--next", "--class", "store,StoreTest", "--title", "Gamma", "--desktop",
            "1", "--next", "--class", "store,StoreTest", "--title", "Delta", "--fullscreen"});
    ASSERT_EQ(client.windows().size(), 4u);
    const auto alpha = client.windows()[0];
    const auto beta = client.windows()[1];
    const auto gamma = client.windows()[2];
    const auto delta = client.windows()[3];
    // Being listed is not enough for Beta and Delta: the window manager sets their states on its
    // own time, so the wait includes the states checked below. Each find is tested for null before
    // it is followed, since a window may not be listed yet.
    ASSERT_TRUE(eventually([&] {
        return isListed(alpha) && isListed(gamma) && find(beta) && find(beta)->isMinimized && find(delta)
            && find(delta)->isFullscreen;
    }));

    for (auto window : client.windows()) {
        EXPECT_EQ(find(window)->appName, "StoreTest");
        EXPECT_EQ(find(window)->pid, client.pid());
        EXPECT_FALSE(find(window)->isWindowless);
    }
    EXPECT_EQ(find(alpha)->title, "Alpha");
    EXPECT_EQ(find(beta)->title, "Beta");
    EXPECT_EQ(find(gamma)->title, "Gamma");
    EXPECT_EQ(find(delta)->title, "Delta");

    EXPECT_FALSE(find(alpha)->isMinimized);
    EXPECT_FALSE(find(alpha)->isFullscreen);
    EXPECT_TRUE(find(alpha)->isOnCurrentSpace);
    // A window on the current desktop carries no desktop number. Only Gamma, which is elsewhere,
    // has one below.
    EXPECT_EQ(find(alpha)->desktopNumber, std::nullopt);
    EXPECT_EQ(find(alpha)->frame, frameOf(alpha));

    EXPECT_TRUE(find(beta)->isOnCurrentSpace) << "minimised on the current desktop";
    // Minimised, it has no place in the stacking order and takes the off-screen index, although it
    // still counts as on the current desktop.
    EXPECT_EQ(find(beta)->zIndex, WindowSnapshot::offScreenZIndex);

    EXPECT_FALSE(find(gamma)->isOnCurrentSpace);
    // The client's option counts desktops from zero and the snapshot from one, so "--desktop 1" is
    // listed as desktop 2.
    EXPECT_EQ(find(gamma)->desktopNumber, 2);
    EXPECT_EQ(find(gamma)->frame, frameOf(gamma));

    EXPECT_TRUE(find(delta)->isOnCurrentSpace);
}

TEST_F(WindowStoreX11Test, ActivatedWindowComesFirst) {
    TestClient client({"--title", "One", "--next", "--title", "Two"});
    TestClient other({"--class", "other,Other", "--title", "Three"});
    ASSERT_EQ(client.windows().size(), 2u);
    ASSERT_EQ(other.windows().size(), 1u);
    const auto one = client.windows()[0];
    const auto three = other.windows()[0];
    ASSERT_TRUE(eventually([&] { return isListed(one) && isListed(three); }));

    // The order is One, Three, Two, One: the first two changes cross from one client to the other,
    // the last stays within a client and brings back a window that had been first before.
    for (auto window : {one, three, client.windows()[1], one}) {
        x11::activateWindow(*x, window);
        // xcb buffers requests, so without the flush the activation could stay in this process
        // while the loop below waits for it.
        x->flush();
        EXPECT_TRUE(eventually([&] { return first() == window; })) << "window " << window;
    }
}

TEST_F(WindowStoreX11Test, DesktopChangesReachTheList) {
    TestClient client({"--title", "Stays", "--next", "--title", "Closes"});
    ASSERT_EQ(client.windows().size(), 2u);
    const auto stays = client.windows()[0];
    const auto closes = client.windows()[1];
    ASSERT_TRUE(eventually([&] { return isListed(stays) && isListed(closes); }));

    // Started once the first two windows are listed, so this one has to reach the list as a change
    // on a running store.
    TestClient opened({"--class", "opened,Opened", "--title", "Opened"});
    ASSERT_EQ(opened.windows().size(), 1u);
    EXPECT_TRUE(eventually([&] { return isListed(opened.windows()[0]); })) << "opening";

    const auto minimized = elementOf(client.pid(), stays);
    ASSERT_TRUE(minimized);
    ASSERT_EQ(ax().setAttributeValue(minimized, "AXMinimized", true), AXError::success);
    EXPECT_TRUE(eventually([&] { return find(stays) && find(stays)->isMinimized; })) << "minimising";

    // Not the active window: nothing but its closing changes.
    x11::activateWindow(*x, opened.windows()[0]);
    x->flush();
    ASSERT_TRUE(eventually([&] { return first() == opened.windows()[0]; }));
    const auto closeButton = AX::element(elementOf(client.pid(), closes), "AXCloseButton");
    ASSERT_TRUE(closeButton);
    ASSERT_EQ(ax().performAction(closeButton, "AXPress"), AXError::success);
    // Asking that the other window is still listed keeps a list that was merely emptied from
    // passing as a successful close.
    EXPECT_TRUE(eventually([&] { return !isListed(closes) && isListed(stays); })) << "closing";

    ASSERT_TRUE(switchDesktop(1));
    // The switch goes to the second desktop (index 1) and leaves this window on the first (index
    // 0), which the snapshot counts as 1. It had no number while its desktop was the current one.
    EXPECT_TRUE(eventually([&] {
        const auto* snapshot = find(opened.windows()[0]);
        return snapshot && !snapshot->isOnCurrentSpace && snapshot->desktopNumber == 1;
    })) << "switching desktops";
}

TEST_F(WindowStoreX11Test, SmallUntypedAndNarrowWindowsAreListedAndTaskbarSkippersAreNot) {
    // Smaller than an unclassified window must be; older clients set no type at all. The strip is
    // a window as a tiling window manager shares the screen out among twenty.
    TestClient client({"--type", "none", "--size", "200x150", "--title", "Untyped", "--next", "--type",
        "unknown", "--size", "200x150", "--title", "Unknown type", "--next", "--type", "none", "--transient",
        "--size", "200x120", "--title", "Transient", "--next", "--skip-taskbar", "--title", "Skipper",
        "--next", "--size", "60x700", "--title", "Strip"});
    ASSERT_EQ(client.windows().size(), 5u);
    const auto untyped = client.windows()[0];
    const auto unknownType = client.windows()[1];
    const auto transient = client.windows()[2];
    const auto skipper = client.windows()[3];
    const auto strip = client.windows()[4];
    EXPECT_TRUE(eventually([&] {
        return isListed(untyped) && isListed(unknownType) && isListed(transient) && isListed(strip);
    }));
    // An absence cannot be waited for. Checked after the four other windows are listed, it says
    // more than it would of a list still empty.
    EXPECT_FALSE(isListed(skipper));

    bool isInServerList = false;
    // The window server's own list still holds the skipper, so it is the store that leaves it out
    // and not the backend that misses it.
    for (const auto& info : platform->windowServer->windowList(WindowListOption::all))
        isInServerList = isInServerList || info.number == skipper;
    EXPECT_TRUE(isInServerList) << "it still covers other windows";
}

TEST_F(WindowStoreX11Test, ApplicationWithAnEntryButNoListableWindowIsWindowless) {
    TestClient tool({"--type", "utility", "--class", "velmora-tool,VelmoraTool", "--title", "Palette"});
    ASSERT_EQ(tool.windows().size(), 1u);
    // A windowless application is listed under a number derived from its process ID, so find and
    // isListed work for it as they do for windows.
    const auto windowless = WindowSnapshot::windowlessID(tool.pid());
    EXPECT_TRUE(eventually([&] { return isListed(windowless); }));
    // The expectation above does not end the test when it fails, so the pointer is checked before
    // use.
    if (const auto* snapshot = find(windowless)) {
        // The name comes from the desktop entry written in SetUp: its StartupWMClass, VelmoraTool,
        // matches the second part of the client's class.
        EXPECT_EQ(snapshot->appName, "Velmora Tool");
        EXPECT_TRUE(snapshot->isWindowless);
    }
    EXPECT_FALSE(isListed(tool.windows()[0])) << "a utility window is no switchable window";
}

TEST_F(WindowStoreX11Test, WindowsBelongToTheirApplicationWhateverTheirProcess) {
    // A panel of the tool's entry first, so that the scans that list the others know it.
    TestClient panel({"--type", "dock", "--class", "velmora-tool,VelmoraTool", "--size", "400x30"});
    TestClient suite({"--class", "writer,Writer", "--title", "Letter", "--next", "--class", "calc,Calc",
        "--title", "Sums"});
    TestClient shell({"--class", "term,Term", "--title", "shell"});
    TestClient logs({"--class", "term,Term", "--title", "logs"});
    TestClient tool({"--type", "utility", "--class", "velmora-tool,VelmoraTool"});
    TestClient otherTool({"--type", "utility", "--class", "velmora-tool,VelmoraTool"});
    ASSERT_EQ(suite.windows().size(), 2u);
    ASSERT_EQ(shell.windows().size(), 1u);
    ASSERT_EQ(logs.windows().size(), 1u);
    // Counted by name and not looked up by number, because either of the two tool processes may be
    // the one that stands for the application.
    const auto windowlessTools = [&] {
        return std::ranges::count_if(store->entries(), [](const auto& entry) {
            return entry->snapshot.isWindowless && entry->snapshot.appName == "Velmora Tool";
        });
    };
    // Exactly one is waited for: none means the tools are not known yet, and two that their
    // processes have not been taken together.
    ASSERT_TRUE(eventually([&] {
        return isListed(suite.windows()[0]) && isListed(suite.windows()[1]) && isListed(shell.windows()[0])
            && isListed(logs.windows()[0]) && windowlessTools() == 1;
    }));

    // One process, two applications: each window once, under its own application.
    const WindowSnapshot letter = *find(suite.windows()[0]);
    const WindowSnapshot sums = *find(suite.windows()[1]);
    EXPECT_EQ(letter.appName, "Writer");
    EXPECT_EQ(sums.appName, "Calc");
    EXPECT_EQ(letter.pid, sums.pid);
    EXPECT_NE(letter.app(), sums.app());
    // A process with two applications is where a window could be listed twice, once under each, so
    // the entries with its number are counted.
    EXPECT_EQ(std::ranges::count_if(
                  store->entries(), [&](const auto& entry) { return entry->snapshot.id == letter.id; }),
        1);

    // Two processes, one application.
    EXPECT_EQ(find(shell.windows()[0])->app(), find(logs.windows()[0])->app());
    // The differing process IDs show that the two terminals really are separate processes, without
    // which the equality above would prove little.
    EXPECT_NE(find(shell.windows()[0])->pid, find(logs.windows()[0])->pid);

    // The tool's two windowless processes are one windowless application, and its panel none.
    EXPECT_FALSE(isListed(WindowSnapshot::windowlessID(panel.pid())));
}

} // namespace
} // namespace velmora::test
