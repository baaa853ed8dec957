// The window store on the simulated desktop and the virtual clock: refresh timing, the refresh
// machine, focus ticks, what a scan lists and how, busy applications, the deep scan, pruning,
// notifications and the debug lines.
#include "app/windows/WindowStore.h"

#include "platform/Platform.h"
#include "platform/ThreadCheck.h"
#include "platform/VirtualDispatch.h"
#include "platform/sim/SimDesktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::MatchesRegex;

// Drives the window store with a virtual clock and checks its list, the times of its change calls
// and the requests that reach the simulated desktop. Scans are queued work that waits until the
// dispatch is advanced or drained, so a test can act between asking for a refresh and its result.
// A scan combines what applications and the window server report; a window only the server knows
// can start a deep scan, and a find leads to another refresh. Focus ticks order the list, latest
// use first. Wrapped platform parts make windows vanish, call back during a scan or charge time.
constexpr std::int32_t mail = 501;
constexpr std::int32_t notes = 502;

// The window server without the windows a test takes away, as when they vanish and come back.
class FilteredWindowServer : public WindowServer {
public:
    explicit FilteredWindowServer(std::shared_ptr<WindowServer> server)
        : m_server(std::move(server)) { }

    std::vector<WindowInfo> windowList(WindowListOption option) override {
        auto list = m_server->windowList(option);
        // The windows are removed from the copy only. On the desktop they stay open, so the
        // application can go on reporting a window that the server no longer shows.
        std::erase_if(list, [&](const WindowInfo& window) { return hidden.contains(window.number); });
        return list;
    }

    // Read anew at each call, so a test that keeps a pointer to this server can change the set
    // between two scans.
    std::set<std::uint32_t> hidden;

private:
    std::shared_ptr<WindowServer> m_server;
};

// The window server that calls back once, the first time it is asked.
class CallbackWindowServer : public WindowServer {
public:
    CallbackWindowServer(std::shared_ptr<WindowServer> server, std::function<void()> callback)
        : m_server(std::move(server))
        , m_callback(std::move(callback)) { }

    std::vector<WindowInfo> windowList(WindowListOption option) override {
        // The callback is taken out of the member before it runs, so neither a later call nor one
        // made from within the callback can run it again.
        if (auto callback = std::exchange(m_callback, nullptr))
            callback();
        return m_server->windowList(option);
    }

private:
    std::shared_ptr<WindowServer> m_server;
    std::function<void()> m_callback;
};

class WindowStoreTest : public testing::Test {
protected:
    // The store already exists when this body runs, made by its member initializer, so the
    // platform is installed after the store's creation but before its first refresh. Each change
    // call is recorded with its virtual time, which lets tests check both the number of refreshes
    // and their moment.
    WindowStoreTest() {
        desktop.setMisuseHandler([](const std::string& message) { ADD_FAILURE() << "misuse: " << message; });
        desktop.attach(dispatch);
        install(desktop.platform());
        store->setOnChange([this] { changes.push_back(dispatch.now()); });
    }

    // A test may already have let go of the store. If not, it is stopped while its platform is
    // still installed, and then an empty platform takes over so that nothing global refers to a
    // desktop about to be destroyed.
    ~WindowStoreTest() override {
        if (store)
            store->stop();
        Platform::install({});
    }

    void install(Platform platform) { Platform::install(std::move(platform)); }

    // An application without a bundle location gets no windowless entry when it has no windows,
    // which is why the location can be left out.
    void launch(std::int32_t pid, const std::string& name, bool hasBundleLocation = true) {
        desktop.launch({.pid = pid,
            .name = name,
            .bundleIdentifier = "org.example." + name,
            .bundleLocation = hasBundleLocation
                ? std::optional("/usr/share/applications/" + name + ".desktop")
                : std::nullopt});
    }

    // Draining also covers what the scan leads to, so a deep scan and the refresh its find asks
    // for can both be over when this returns. Such a call makes two changes, not one.
    void refreshNow() {
        store->refresh();
        dispatch.runUntilIdle();
    }

    // The ids in list order. Windowless entries are included under the id made from their process
    // id.
    std::vector<std::uint32_t> listed() const {
        std::vector<std::uint32_t> ids;
        for (const auto& entry : store->entries())
            ids.push_back(entry->snapshot.id);
        return ids;
    }

    // The reference points into the store's current entry, so a value needed across a refresh
    // should be copied first. An unknown id fails the test without stopping it, and the static
    // empty snapshot keeps the returned reference valid.
    const WindowSnapshot& snapshot(std::uint32_t id) const {
        for (const auto& entry : store->entries()) {
            if (entry->snapshot.id == id)
                return entry->snapshot;
        }
        ADD_FAILURE() << "window " << id << " is not listed";
        static const WindowSnapshot none;
        return none;
    }

    // How many scans asked the application for its windows.
    std::size_t windowListReads(std::int32_t pid) const {
        std::size_t reads = 0;
        for (const auto& request : desktop.requests()) {
            // Element id 0 is the application itself. A scan reads its window list once, so the
            // number of these reads is the number of scans.
            if (request.element.pid == pid && request.element.id == 0 && request.name == "AXWindows")
                ++reads;
        }
        return reads;
    }

    // Every remote token now costs this much of the walk's virtual time.
    void setRemoteTokenCost(Duration cost) {
        auto platform = desktop.platform();
        // The capture copies the original function before the assignment replaces it, so the
        // wrapper calls that function and not itself.
        platform.privateFunctions.createWithRemoteToken
            = [this, cost, create = platform.privateFunctions.createWithRemoteToken](auto token) {
                  dispatch.spend(cost);
                  return create(token);
              };
        install(std::move(platform));
    }

    // The store is declared after the dispatch and the desktop and is therefore destroyed before
    // them, as it works with both.
    VirtualDispatch dispatch;
    sim::SimDesktop desktop;
    std::shared_ptr<WindowStore> store = WindowStore::create(dispatch, "org.velmora.test");
    std::vector<TimePoint> changes;
};

// Refresh timing and the refresh machine.

TEST_F(WindowStoreTest, BurstOfScheduledRefreshesGivesOneRefreshAfterTheLast) {
    launch(mail, "Mail");
    desktop.addWindow({.pid = mail});
    // Each call starts the wait again. Calls at 0, 50 and 100 ms with a delay of 0.1 s leave one
    // refresh at 200 ms.
    store->scheduleRefresh(0.1);
    dispatch.advance(50ms);
    store->scheduleRefresh(0.1);
    dispatch.advance(50ms);
    store->scheduleRefresh(0.1);
    // The clock now stands at 199 ms, one step before the refresh is due.
    dispatch.advance(99ms);
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(store->hasLoaded());

    dispatch.advance(1ms);
    // A further second would bring out any refresh left over from the first two calls.
    dispatch.advance(1s);
    EXPECT_THAT(changes, ElementsAre(TimePoint {} + 200ms));
    EXPECT_EQ(windowListReads(mail), 1u);
    EXPECT_TRUE(store->hasLoaded());
}

TEST_F(WindowStoreTest, RefreshesDuringAScanOweExactlyOneMorePass) {
    launch(mail, "Mail");
    desktop.addWindow({.pid = mail});
    // The first call starts a scan, and the other two arrive before it is done. Together they owe
    // one more pass, so three calls give two scans and two changes.
    store->refresh();
    store->refresh();
    store->refresh();
    dispatch.runUntilIdle();
    EXPECT_EQ(windowListReads(mail), 2u);
    EXPECT_EQ(changes.size(), 2u);

    // The owed pass has been used up: a later refresh runs once again, not twice.
    refreshNow();
    EXPECT_EQ(windowListReads(mail), 3u);
    EXPECT_EQ(changes.size(), 3u);
}

// Focus ticks and the order of the list.

TEST_F(WindowStoreTest, FirstScanSeedsTicksFromTheStackingAndLaterUsesGetTheNextTick) {
    launch(mail, "Mail");
    // Added first but minimized, so it has no place in the stacking and starts at tick 0. The
    // other two get 1 and 2 from back to front.
    const auto minimized = desktop.addWindow({.pid = mail, .isMinimized = true});
    const auto back = desktop.addWindow({.pid = mail});
    const auto front = desktop.addWindow({.pid = mail});
    refreshNow();
    EXPECT_THAT(listed(), ElementsAre(front, back, minimized));
    EXPECT_EQ(snapshot(front).focusTick, 2u);
    EXPECT_EQ(snapshot(back).focusTick, 1u);
    EXPECT_EQ(snapshot(minimized).focusTick, 0u);

    store->noteFocused(minimized);
    EXPECT_THAT(listed(), ElementsAre(minimized, front, back)) << "moved at once, before any scan";
    // The list is reordered at once, but the snapshot still holds the tick from the last scan. The
    // new value shows after the next one.
    EXPECT_EQ(snapshot(minimized).focusTick, 0u);

    // The minimized window took tick 3 above, so this use takes 4. The repeated call changes
    // nothing, as the window is already the latest.
    store->noteFocused(back);
    store->noteFocused(back);
    refreshNow();
    EXPECT_THAT(listed(), ElementsAre(back, minimized, front));
    EXPECT_EQ(snapshot(minimized).focusTick, 3u);
    EXPECT_EQ(snapshot(back).focusTick, 4u) << "a second use of the latest window takes no tick";

    // A number that belongs to no listed window must leave the order alone.
    store->noteFocused(12345);
    EXPECT_THAT(listed(), ElementsAre(back, minimized, front));
}

TEST_F(WindowStoreTest, UseNotedWhileAScanRunsOutlivesThatScansResult) {
    launch(mail, "Mail");
    const auto back = desktop.addWindow({.pid = mail});
    const auto front = desktop.addWindow({.pid = mail});
    refreshNow();
    ASSERT_THAT(listed(), ElementsAre(front, back));

    // The scan starts first; the use is recorded behind it and its result lands afterwards.
    store->refresh();
    store->noteFocused(back);
    // The result of a scan that started before the use arrives here. It must not put the other
    // window back on top.
    dispatch.advance(1ms);
    EXPECT_THAT(listed(), ElementsAre(back, front));
    refreshNow();
    EXPECT_THAT(listed(), ElementsAre(back, front)) << "the next scan knows the use";
}

TEST_F(WindowStoreTest, FocusedWindowOfTheFrontmostApplicationComesFirst) {
    launch(mail, "Mail");
    launch(notes, "Notes");
    const auto mailFocused = desktop.addWindow({.pid = mail});
    const auto mailOther = desktop.addWindow({.pid = mail});
    desktop.addWindow({.pid = notes});
    // With Mail active, its first window leads and its other one is last, so the window of Notes
    // lies between them.
    desktop.activate(mail);
    refreshNow();
    ASSERT_EQ(listed().front(), mailFocused);
    ASSERT_EQ(listed().back(), mailOther);

    // Focused without being raised: the stacking alone would keep it last.
    desktop.setFocusedWindow(mail, mailOther);
    refreshNow();
    EXPECT_EQ(listed().front(), mailOther);
    // Kept to show that a scan which finds the same window focused again gives out no new tick.
    const auto tick = snapshot(mailOther).focusTick;

    refreshNow();
    EXPECT_EQ(listed().front(), mailOther);
    EXPECT_EQ(snapshot(mailOther).focusTick, tick) << "already the latest";
}

// What a scan lists, and with which facts.

TEST_F(WindowStoreTest, ScanDescribesEachWindow) {
    // Spaces 1 to 3 are ordinary desktops and Space 4, by its type, is a full-screen one. Space 1
    // is current, so windows placed on the others are elsewhere.
    desktop.setDisplays({{.spaces = {{1}, {2}, {3}, {4, 4}}, .currentSpace = 1}});
    launch(mail, "Mail");
    launch(notes, "Notes");
    launch(503, "Tool", false);
    desktop.setHidden(notes, true);
    const auto onOtherDesktop
        = desktop.addWindow({.pid = mail, .title = "Drafts", .spaces = std::vector<std::uint64_t> {3}});
    const auto fullscreen
        = desktop.addWindow({.pid = mail, .spaces = std::vector<std::uint64_t> {4}, .isFullscreen = true});
    const auto minimized
        = desktop.addWindow({.pid = mail, .spaces = std::vector<std::uint64_t> {3}, .isMinimized = true});
    // The application reports this window, but its entry in the server's list is not used because
    // it is fully transparent. It is still listed, only without the facts taken from there: no
    // frame, and no tick from the stacking.
    const auto transparent = desktop.addWindow({.pid = mail, .alpha = 0});
    const auto untitled
        = desktop.addWindow({.pid = mail, .serverName = "From the server", .canMinimize = false});
    desktop.addWindow({.pid = mail, .subrole = "AXFloatingWindow"});
    const auto front = desktop.addWindow({.pid = mail, .title = " Inbox ", .frame = {10, 20, 640, 480}});
    refreshNow();

    const auto& inbox = snapshot(front);
    EXPECT_EQ(inbox.appName, "Mail");
    EXPECT_EQ(inbox.bundleID, "org.example.Mail");
    // The title keeps its outer blanks; it is not trimmed.
    EXPECT_EQ(inbox.title, " Inbox ");
    EXPECT_TRUE(inbox.isOnCurrentSpace);
    EXPECT_EQ(inbox.desktopNumber, std::nullopt);
    EXPECT_EQ(inbox.zIndex, 0);
    EXPECT_EQ(inbox.frame, Rect(10, 20, 640, 480));

    const auto& drafts = snapshot(onOtherDesktop);
    EXPECT_FALSE(drafts.isOnCurrentSpace);
    EXPECT_EQ(drafts.desktopNumber, 3);
    EXPECT_EQ(drafts.zIndex, WindowSnapshot::offScreenZIndex);

    EXPECT_TRUE(snapshot(fullscreen).isFullscreen);
    EXPECT_FALSE(snapshot(fullscreen).isOnCurrentSpace);
    EXPECT_EQ(snapshot(fullscreen).desktopNumber, std::nullopt) << "a full-screen Space has no number";

    EXPECT_TRUE(snapshot(minimized).isMinimized);
    // As the Spaces are known here, a minimized window is judged by its own Space like the rest.
    EXPECT_FALSE(snapshot(minimized).isOnCurrentSpace);
    EXPECT_EQ(snapshot(minimized).desktopNumber, 3);

    EXPECT_EQ(snapshot(transparent).frame, std::nullopt) << "not kept from the window server's list";
    EXPECT_TRUE(snapshot(transparent).isOnCurrentSpace);
    EXPECT_EQ(snapshot(transparent).focusTick, 0u);

    // No title was given to this window, so the name known to the window server is shown in its
    // place.
    EXPECT_EQ(snapshot(untitled).title, "From the server");
    // Where the desktop cannot minimise a window, its snapshot says so.
    EXPECT_FALSE(snapshot(untitled).canMinimize);
    EXPECT_TRUE(inbox.canMinimize);

    const auto& windowless = snapshot(WindowSnapshot::windowlessID(notes));
    EXPECT_TRUE(windowless.isWindowless);
    EXPECT_TRUE(windowless.isAppHidden);
    EXPECT_TRUE(windowless.isOnCurrentSpace);
    EXPECT_EQ(windowless.appName, "Notes");
    EXPECT_EQ(windowless.frame, std::nullopt);

    // The floating window fails acceptance; the tool has no bundle location, so no windowless entry.
    EXPECT_EQ(listed().size(), 7u);
    EXPECT_EQ(listed().back(), WindowSnapshot::windowlessID(notes));
}

TEST_F(WindowStoreTest, WithoutSpacesMinimizedWindowsCountAsOnTheCurrentSpace) {
    desktop.setDisplays({{.spaces = {{1}, {2}}, .currentSpace = 1}});
    desktop.removeAllSymbols();
    // Spaces are unknown now, but elements can still be matched to their window numbers; without
    // that the scan could not tell which window an element is.
    desktop.setSymbolPresent(sim::PrivateSymbol::getWindow, true);
    install(desktop.platform());
    launch(mail, "Mail");
    const auto minimized
        = desktop.addWindow({.pid = mail, .spaces = std::vector<std::uint64_t> {2}, .isMinimized = true});
    const auto elsewhere = desktop.addWindow({.pid = mail, .spaces = std::vector<std::uint64_t> {2}});
    refreshNow();

    // A minimized window is never on screen, so without Spaces that says nothing about where it
    // belongs, and it counts as here. Other windows are judged by being on screen.
    EXPECT_TRUE(snapshot(minimized).isOnCurrentSpace);
    EXPECT_FALSE(snapshot(elsewhere).isOnCurrentSpace) << "not on screen";
    EXPECT_EQ(snapshot(elsewhere).desktopNumber, std::nullopt);
}

TEST_F(WindowStoreTest, BusyApplicationKeepsItsWindowsAndGetsNoWindowlessEntryNorDeepScan) {
    launch(mail, "Mail");
    launch(notes, "Notes");
    const auto inbox = desktop.addWindow({.pid = mail, .title = "Inbox"});
    refreshNow();
    ASSERT_THAT(listed(), ElementsAre(inbox, WindowSnapshot::windowlessID(notes)));

    desktop.setBusy(mail, true);
    desktop.setBusy(notes, true);
    // The window closes while its application cannot answer. The store has no way to learn this
    // from it and must keep the old entry, title included.
    desktop.closeWindow(inbox);
    const auto unlisted = desktop.addWindow({.pid = mail, .isListed = false});
    refreshNow();
    // One entry also means that Notes lost its windowless one: while it does not answer, nobody
    // can say that it has no windows.
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(store->entries().front()->snapshot.id, inbox);
    EXPECT_EQ(store->entries().front()->snapshot.title, "Inbox");
    EXPECT_EQ(desktop.remoteTokensTried(), 0u);

    desktop.setBusy(mail, false);
    refreshNow();
    // With answers again, the closed window goes and the deep scan held back until now finds the
    // new one.
    EXPECT_THAT(listed(), ElementsAre(unlisted));
    EXPECT_GT(desktop.remoteTokensTried(), 0u);
}

// The deep scan.

TEST_F(WindowStoreTest, WindowMissingFromTheApplicationsListIsFoundByADeepScan) {
    launch(mail, "Mail");
    const auto listedWindow = desktop.addWindow({.pid = mail});
    // One unit narrower than the next window. At 99 wide it is not looked for, at 100 by 100 a
    // window is, so the log line names only the second as wanted.
    desktop.addWindow({.pid = mail, .frame = {0, 0, 99, 400}, .isListed = false});
    const auto unlisted = desktop.addWindow({.pid = mail, .frame = {0, 0, 100, 100}, .isListed = false});
    testing::internal::CaptureStderr();
    refreshNow();
    const auto log = testing::internal::GetCapturedStderr();

    // The narrow window is not even looked for.
    EXPECT_THAT(listed(), ElementsAre(listedWindow, unlisted))
        << "listed by the scan the deep scan asked for";
    // The first change comes from the scan that missed the window, the second from the refresh
    // after it was found.
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_THAT(log,
        testing::HasSubstr(" deep scan pid 501: wanted [" + std::to_string(unlisted) + "] found ["
            + std::to_string(unlisted) + "] of 3 windows\n"));

    // Remembered now: later scans list it without another walk.
    const auto tokens = desktop.remoteTokensTried();
    refreshNow();
    EXPECT_THAT(listed(), ElementsAre(listedWindow, unlisted));
    EXPECT_EQ(desktop.remoteTokensTried(), tokens);
}

TEST_F(WindowStoreTest, DeepScanThatFindsNothingIsNotRepeated) {
    launch(mail, "Mail");
    // The walk reaches this window, but it has no number to match against the wanted one. The log
    // line therefore reports one window visited and nothing found.
    const auto hidden = desktop.addWindow({.pid = mail, .isListed = false, .hasWindowNumber = false});
    testing::internal::CaptureStderr();
    refreshNow();
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed(), std::vector<std::uint32_t> {}) << "no windowless entry while a deep scan looks";
    EXPECT_EQ(desktop.remoteTokensTried(), WindowScan::deepScanElementLimit);
    EXPECT_EQ(changes.size(), 1u) << "nothing found, no refresh asked for";
    EXPECT_THAT(log, testing::HasSubstr("wanted [" + std::to_string(hidden) + "] found [] of 1 windows"));

    refreshNow();
    // The search is over and is not tried again, so the application now counts as having no
    // windows and the token count stays where it was.
    EXPECT_THAT(listed(), ElementsAre(WindowSnapshot::windowlessID(mail)));
    EXPECT_EQ(desktop.remoteTokensTried(), WindowScan::deepScanElementLimit);
}

TEST_F(WindowStoreTest, DeepScanStopsAtItsDeadlineAndRunsOncePerApplication) {
    launch(mail, "Mail");
    desktop.addWindow({.pid = mail, .isListed = false, .hasWindowNumber = false});
    setRemoteTokenCost(1ms);
    refreshNow();
    // The walk occupies its queue for its three seconds; a scan meanwhile starts no second walk.
    refreshNow();
    dispatch.advance(5s);
    const auto tokens = desktop.remoteTokensTried();
    // At 1 ms a token, three seconds allow 3000. The clock is read only every 16 ids, so up to 16
    // more may pass. A second walk would have gone far beyond this.
    EXPECT_GE(tokens, 3000u);
    EXPECT_LE(tokens, 3016u);

    refreshNow();
    EXPECT_EQ(desktop.remoteTokensTried(), tokens);
    EXPECT_THAT(listed(), ElementsAre(WindowSnapshot::windowlessID(mail)));
}

TEST_F(WindowStoreTest, WithoutRemoteElementsNoDeepScanStarts) {
    desktop.setSymbolPresent(sim::PrivateSymbol::createWithRemoteToken, false);
    install(desktop.platform());
    launch(mail, "Mail");
    desktop.addWindow({.pid = mail, .isListed = false});
    refreshNow();
    refreshNow();
    EXPECT_EQ(desktop.remoteTokensTried(), 0u);
    EXPECT_EQ(listed(), std::vector<std::uint32_t> {})
        << "its window is still missing, so it is not windowless";
}

TEST_F(WindowStoreTest, PruningForgetsTicksAndElementsOfWindowsThatDisappeared) {
    launch(mail, "Mail");
    const auto unlisted = desktop.addWindow({.pid = mail, .isListed = false});
    const auto inbox = desktop.addWindow({.pid = mail});
    auto platform = desktop.platform();
    auto server = std::make_shared<FilteredWindowServer>(platform.windowServer);
    platform.windowServer = server;
    install(platform);
    refreshNow();
    ASSERT_THAT(listed(), ElementsAre(inbox, unlisted));
    ASSERT_GT(snapshot(inbox).focusTick, 0u);
    const auto tokens = desktop.remoteTokensTried();

    // Both windows leave the server's list, but the application still reports the inbox. That one
    // stays listed and only loses its tick, while the other is known to neither side and goes.
    server->hidden = {inbox, unlisted};
    refreshNow();
    EXPECT_THAT(listed(), ElementsAre(inbox)) << "still in the application's own list";
    EXPECT_EQ(snapshot(inbox).focusTick, 0u);

    server->hidden.clear();
    refreshNow();
    EXPECT_GT(desktop.remoteTokensTried(), tokens) << "its element was forgotten, so it is sought again";
    EXPECT_THAT(listed(), ElementsAre(inbox, unlisted));
    // Coming back does not restore the tick. The stacking gives ticks on the first scan only, and
    // the window has not been used since.
    EXPECT_EQ(snapshot(inbox).focusTick, 0u);
}

// Notifications.

TEST_F(WindowStoreTest, FocusChangesRecordAUseOnlyInTheFrontmostApplication) {
    launch(mail, "Mail");
    launch(notes, "Notes");
    desktop.addWindow({.pid = mail});
    const auto mailOther = desktop.addWindow({.pid = mail});
    const auto notesBack = desktop.addWindow({.pid = notes});
    desktop.addWindow({.pid = notes});
    desktop.activate(mail);
    // The scan cannot tell the focused window itself: only the notification records the use.
    desktop.setAttributeError(
        desktop.applicationElementRef(mail), "AXFocusedWindow", AXError::cannotComplete);
    store->start();
    dispatch.advance(1s);
    const auto notesTick = snapshot(notesBack).focusTick;
    const auto refreshes = changes.size();

    // Notes is not in front, so this change leads to a refresh but records no use, and the tick
    // stays.
    desktop.setFocusedWindow(notes, notesBack);
    dispatch.advance(1s);
    EXPECT_EQ(changes.size(), refreshes + 1);
    EXPECT_EQ(snapshot(notesBack).focusTick, notesTick);

    // The window must not lead already, or the last check would pass without the notification.
    ASSERT_NE(listed().front(), mailOther);
    desktop.setFocusedWindow(mail, mailOther);
    dispatch.advance(1s);
    EXPECT_EQ(listed().front(), mailOther);
}

TEST_F(WindowStoreTest, ApplicationsAreObservedWhileTheyRunAndUntilStop) {
    launch(mail, "Mail");
    launch(notes, "Notes");
    // Notes stands for the process the store itself runs in, which is not observed; one observer
    // for two applications is therefore right.
    desktop.setOwnProcess(notes);
    store->start();
    dispatch.advance(1s);
    EXPECT_EQ(desktop.scheduledObserverCount(), 1u) << "not this process";
    EXPECT_THAT(desktop.registeredNotifications(mail),
        ElementsAre("AXFocusedWindowChanged", "AXMainWindowChanged", "AXUIElementDestroyed",
            "AXWindowCreated", "AXWindowDeminiaturized", "AXWindowMiniaturized"));

    const auto window = desktop.addWindow({.pid = mail});
    dispatch.advance(1s);
    EXPECT_THAT(listed(), ElementsAre(window)) << "a new window leads to a refresh";
    const auto front = desktop.addWindow({.pid = mail});
    dispatch.advance(1s);
    desktop.closeWindow(window);
    dispatch.advance(1s);
    EXPECT_THAT(listed(), ElementsAre(front)) << "so does closing one in the background";

    desktop.terminate(mail);
    dispatch.advance(1s);
    EXPECT_EQ(desktop.scheduledObserverCount(), 0u);
    EXPECT_TRUE(listed().empty());

    // The same process id again: what was kept for the ended application must be gone, or the new
    // one would not be observed.
    launch(mail, "Mail");
    dispatch.advance(1s);
    EXPECT_EQ(desktop.scheduledObserverCount(), 1u);

    store->stop();
    // The clock is not moved after the stop, so observers and registrations have to be gone when
    // the call returns.
    EXPECT_EQ(desktop.scheduledObserverCount(), 0u);
    EXPECT_EQ(desktop.workspaceRegistrationCount(), 0u);
}

TEST_F(WindowStoreTest, ApplicationThatCannotBeObservedAtLaunchIsTriedAgainTwoSecondsLater) {
    store->start();
    launch(mail, "Mail");
    // Observing fails from the start, so the attempt made at launch gives no observer.
    desktop.setNotificationsUnsupported(mail, true);
    dispatch.advance(1s);
    EXPECT_EQ(desktop.scheduledObserverCount(), 0u);

    desktop.setNotificationsUnsupported(mail, false);
    // This brings the clock to 1.999 s after the launch, and one more millisecond completes the
    // two seconds.
    dispatch.advance(999ms);
    EXPECT_EQ(desktop.scheduledObserverCount(), 0u);
    dispatch.advance(1ms);
    EXPECT_EQ(desktop.scheduledObserverCount(), 1u);
}

TEST_F(WindowStoreTest, StopCancelsTheSecondObserveAttemptOfALaunch) {
    store->start();
    launch(mail, "Mail");
    desktop.setNotificationsUnsupported(mail, true);
    dispatch.advance(1s);
    // Observing would succeed from here on, so if no observer appears later, it is because the
    // stop cancelled the second attempt.
    desktop.setNotificationsUnsupported(mail, false);
    store->stop();
    dispatch.advance(2s);
    EXPECT_EQ(desktop.scheduledObserverCount(), 0u);
}

TEST_F(WindowStoreTest, StoreLastHeldByItsWorkQueueIsReleasedOnTheMainThread) {
    launch(mail, "Mail");
    desktop.addWindow({.pid = mail});
    store->start();
    dispatch.runUntilIdle();
    store->stop();
    // The owner lets go while a scan holds the store.
    auto platform = desktop.platform();
    // The callback runs in the middle of a scan and clears the fixture's pointer, which leaves the
    // running work as the last holder of the store.
    platform.windowServer
        = std::make_shared<CallbackWindowServer>(platform.windowServer, [this] { store.reset(); });
    install(std::move(platform));
    ThreadCheck::setViolationHandler(
        [](std::string_view where) { ADD_FAILURE() << "off the main thread: " << where; });
    store->refresh();
    dispatch.runUntilIdle();
    // The handler is global and would otherwise stay in place for the tests that follow.
    ThreadCheck::setViolationHandler(nullptr);
    // An empty pointer proves that the callback ran, so the release really happened during the
    // scan.
    EXPECT_FALSE(store);
}

TEST_F(WindowStoreTest, AdoptedElementListsAWindowWithoutADeepScan) {
    // Without remote tokens a deep scan cannot find the window, so only the adopted element can
    // bring it into the list.
    desktop.setSymbolPresent(sim::PrivateSymbol::createWithRemoteToken, false);
    install(desktop.platform());
    launch(mail, "Mail");
    const auto unlisted = desktop.addWindow({.pid = mail, .isListed = false});
    refreshNow();
    ASSERT_TRUE(listed().empty());

    store->adopt(desktop.element(*desktop.windowElementRef(unlisted)), unlisted);
    // Adopting asks for a refresh by itself; the test calls none and only lets 100 ms pass.
    dispatch.advance(100ms);
    EXPECT_THAT(listed(), ElementsAre(unlisted));
}

// The debug lines.

TEST_F(WindowStoreTest, RefreshWritesTheWindowsLine) {
    testing::internal::CaptureStderr();
    // No application runs yet, and the line is written all the same, with nothing after its colon.
    refreshNow();
    launch(mail, "Mail");
    launch(notes, "Notes");
    const auto inbox = desktop.addWindow({.pid = mail});
    const auto note = desktop.addWindow({.pid = notes, .isMinimized = true});
    refreshNow();
    // The pattern has to match all of the output, so each refresh writes exactly one line. A
    // minimized window is marked with "[m]".
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
        MatchesRegex("[0-9]+\\.[0-9][0-9][0-9] windows: \n[0-9]+\\.[0-9][0-9][0-9] windows: Mail#"
            + std::to_string(inbox) + ", Notes#" + std::to_string(note) + "\\[m\\]\n"));
}

TEST(WindowScanLogTest, DeepScanLine) {
    WindowScan::DeepScanWalk walk;
    // Found elements are keyed by window number, so one of the two wanted windows is found here.
    // The 7 counts the windows visited, not the matches.
    walk.found[12] = AXElement {};
    walk.visited = 7;
    // The wanted numbers are given as 40 and 12 but printed in ascending order, which keeps the
    // line the same however they were collected.
    EXPECT_EQ(WindowScan::deepScanLogLine(501, {40, 12}, walk),
        "deep scan pid 501: wanted [12, 40] found [12] of 7 windows");
}

} // namespace
} // namespace velmora
