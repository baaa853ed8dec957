// The switcher controller on the simulated desktop and the virtual clock, with the real window
// store and window focus and recording stand-ins for the panel, the images, the preview and the
// window actions: the default selection, the show delay, moves, reloads, search, actions, what is
// presented, the safety timer, the click monitor, the pointer, closures outliving the controller
// and the debug lines.
#include "app/switcher/SwitcherController.h"

#include "app/focus/WindowFocus.h"
#include "app/windows/WindowStore.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/Platform.h"
#include "platform/VirtualDispatch.h"
#include "platform/sim/SimDesktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Process ids of the simulated applications. own is the switcher's own application; the tests find
// it frontmost after a search has started, where the keyboard needs an active application.
constexpr std::int32_t own = 1;
constexpr std::int32_t mail = 501;
constexpr std::int32_t notes = 502;
constexpr std::int32_t editor = 503;

// Keeps what the controller hands over and answers isVisible(), screen() and isSearching() from
// the calls made so far, so the controller meets a panel that behaves consistently. It draws
// nothing and starts nothing by itself: a test plays the user by calling the stored callbacks.
class FakePanel : public SwitcherPanelPort {
public:
    // What one call of present() was given, with the window ids in display order. Copies are kept,
    // so later changes to the list do not alter what an earlier presentation recorded.
    struct Presentation {
        std::vector<std::uint32_t> ids;
        std::int64_t selected = 0;
        Screen screen;
        bool showThumbnails = false;
        bool compact = false;
        DockBadges::Badges badges;
    };

    void setCallbacks(Callbacks given) override { callbacks = std::move(given); }
    GridLayout present(const WindowEntries& entries, std::int64_t selected, const Screen& on,
        bool showThumbnails, bool compact) override {
        // The badges come from the last setBadges(), not from an argument, so a presentation shows
        // new badges only if they were set before it.
        Presentation p {{}, selected, on, showThumbnails, compact, badges};
        for (const auto& entry : entries)
            p.ids.push_back(entry->snapshot.id);
        presentations.push_back(std::move(p));
        visible = true;
        shownOn = on;
        const auto count = static_cast<std::int64_t>(entries.size());
        // At most three columns, and the row count is rounded up: four entries give 3 columns and
        // (4 + 3 - 1) / 3 = 2 rows. An empty list has 0 columns, which the check for zero keeps
        // out of the division. The vertical moves of the controller are tested against this
        // layout.
        const std::int64_t columns = std::min<std::int64_t>(count, 3);
        return {count, columns, columns == 0 ? 0 : (count + columns - 1) / columns, {200, 150}, 10};
    }
    // Ends a search along with the panel and counts the call even if nothing was visible, so that
    // a second dismissal of the same panel shows up in the tests.
    void dismiss() override {
        visible = false;
        searching = false;
        shownOn.reset();
        ++dismissals;
    }
    bool isVisible() const override { return visible; }
    std::optional<Screen> screen() const override { return shownOn; }
    void select(std::int64_t index) override { selections.push_back(index); }
    void setBadges(DockBadges::Badges given) override { badges = std::move(given); }
    double thumbnailPixelSize() const override { return 320; }
    // The width is enough to recognise a delivered image, so the pixels are not kept.
    void setThumbnail(const QImage& image, std::uint32_t id) override {
        thumbnails.emplace_back(id, image.width());
    }
    // Notes which application is frontmost at this very moment. That lets a test tell that the
    // activation came before the panel was asked to take the keyboard, which looking afterwards
    // could not. frontmostPid must be set first, since calling an empty std::function throws.
    void startSearch() override {
        searching = true;
        frontmostWhenSearchStarted = frontmostPid();
    }
    bool isSearching() const override { return searching; }

    Callbacks callbacks;
    std::vector<Presentation> presentations;
    std::vector<std::int64_t> selections;
    std::vector<std::pair<std::uint32_t, int>> thumbnails;
    DockBadges::Badges badges;
    std::optional<Screen> shownOn;
    bool visible = false;
    bool searching = false;
    int dismissals = 0;
    std::function<std::optional<std::int32_t>()> frontmostPid;
    std::optional<std::int32_t> frontmostWhenSearchStarted;
};

// Records capture requests without answering them. A test calls the stored deliver function
// itself, and so chooses whether an image arrives while the switcher is open or after it has
// closed.
class FakeThumbnails : public ThumbnailPort {
public:
    struct Capture {
        std::vector<std::uint32_t> ids;
        double maxPixelSize;
        std::function<void(std::uint32_t, const QImage&)> deliver;
    };
    void capture(const std::vector<std::uint32_t>& ids, double maxPixelSize,
        std::function<void(std::uint32_t, const QImage&)> deliver) override {
        captures.push_back({ids, maxPixelSize, std::move(deliver)});
    }
    void captureFullSize(std::uint32_t, std::function<void(const QImage&)>) override { }
    void prune(const std::set<std::uint32_t>& keeping) override { prunes.push_back(keeping); }
    // Only counted: the deliver functions handed over before stay callable.
    void abandon() override { ++abandons; }

    std::vector<Capture> captures;
    int abandons = 0;
    std::vector<std::set<std::uint32_t>> prunes;
};

// Counts hides and freezes apart, because after a commit the preview may have to stand still for a
// while before it is taken away.
class FakePreview : public PreviewPort {
public:
    void show(const WindowSnapshot& snapshot) override { shown.push_back(snapshot.id); }
    void hide() override { ++hides; }
    void freeze() override { ++freezes; }

    std::vector<std::uint32_t> shown;
    int hides = 0;
    int freezes = 0;
};

// Notes the action and the window but leaves the desktop as it is. A test that needs the window
// really gone closes it on the simulated desktop, at a time of its choosing.
class FakeActions : public WindowActionsPort {
public:
    void close(const WindowEntry& entry) override { calls.emplace_back("close", entry.snapshot.id); }
    void toggleMinimized(const WindowEntry& entry) override {
        calls.emplace_back("toggleMinimized", entry.snapshot.id);
    }
    void toggleFullscreen(const WindowEntry& entry) override {
        calls.emplace_back("toggleFullscreen", entry.snapshot.id);
    }

    std::vector<std::pair<std::string, std::uint32_t>> calls;
};

// Stands in for the side that watches the keys. target is the window the controller last named for
// a release to activate, and an empty target means that a release has no window to activate
// directly.
class CountingTapOwner : public SwitcherTapOwner {
public:
    void switcherDidClose() override { ++closes; }
    void commitTargetChanged(std::optional<std::uint32_t> window) override { target = window; }
    // The request is recorded before canActivate is looked at, so a refused one is counted too.
    // The desktop changes only where the request is accepted and an activate function is set.
    bool activateWindow(std::uint32_t window) override {
        activations.push_back(window);
        if (canActivate && activate)
            activate(window);
        return canActivate;
    }
    int closes = 0;
    std::optional<std::uint32_t> target;
    std::vector<std::uint32_t> activations;
    bool canActivate = true;
    // What the window manager does with the request.
    std::function<void(std::uint32_t)> activate;
};

// Mail (Inbox, Draft), Notes (Memo) and Editor (main.cpp), used most recently in the order Inbox,
// Memo, Draft, main.cpp; Mail is frontmost. Alphabetically: main.cpp, Draft, Inbox, Memo.
class SwitcherControllerTest : public testing::Test {
protected:
    SwitcherControllerTest() {
        // Set before anything is launched, so that misuse during the set-up is collected as well
        // and fails the test in the destructor.
        desktop.setMisuseHandler([this](const std::string& message) { misuse.push_back(message); });
        desktop.attach(dispatch);
        desktop.launch({.pid = own, .name = "Velmora", .activationPolicy = ActivationPolicy::accessory});
        launch(mail, "Mail");
        launch(notes, "Notes");
        launch(editor, "Editor");
        code = desktop.addWindow({.pid = editor, .title = "main.cpp", .frame = {0, 0, 600, 400}});
        draft = desktop.addWindow({.pid = mail, .title = "Draft", .frame = {100, 100, 600, 400}});
        memo = desktop.addWindow({.pid = notes, .title = "Memo", .frame = {200, 200, 600, 400}});
        inbox = desktop.addWindow({.pid = mail, .title = "Inbox", .frame = {300, 300, 600, 400}});
        // The platform goes in before resetRecency() refreshes the store, and the controller is
        // made last, over a store that already holds the four windows.
        Platform::install(desktop.platform());
        resetRecency();
        // Option counts as held from here on. Without it the safety timer would commit an open
        // switcher after 150 ms, in the middle of tests that let more time pass.
        desktop.setModifiers({.option = true});
        panel->frontmostPid = [this] { return desktop.frontmostPid(); };
        // Plays the window manager: the window is focused within its application first, then the
        // application is brought to the front. Draft and Inbox both fall through to Mail.
        tapOwner->activate = [this](std::uint32_t window) {
            const std::int32_t pid = window == memo ? notes : window == code ? editor : mail;
            desktop.setFocusedWindow(pid, window);
            desktop.activate(pid);
        };
        make();
    }

    // The controller goes first, so whatever its end reports is still caught by the check. The
    // platform is emptied last, while the desktop it came from is still alive.
    ~SwitcherControllerTest() override {
        controller.reset();
        EXPECT_THAT(misuse, IsEmpty());
        Platform::install({});
    }

    // The location is what badges are looked up by: the badge test uses
    // /usr/share/applications/Mail.desktop as its key for Mail.
    void launch(std::int32_t pid, const std::string& name) {
        desktop.launch({.pid = pid,
            .name = name,
            .bundleIdentifier = "org.example." + name,
            .bundleLocation = "/usr/share/applications/" + name + ".desktop"});
    }

    // Builds a controller from the fixture's current members. Tests call it again after replacing
    // the store and the focus, since the controller made before still holds the old ones, or to
    // get a pinned one.
    void make(bool pinned = false) {
        controller = SwitcherController::create({.dispatch = dispatch,
            .store = store,
            .preferences = preferences,
            .focus = focus,
            .panel = panel,
            .preview = preview,
            .thumbnails = thumbnails,
            .actions = actions,
            .bundleIdentifier = "org.velmora.test",
            .pinned = pinned,
            .readBadges = [this] {
                // Counting the reads lets a test tell badges that were not asked for from badges
                // that were read and came back empty.
                ++badgeReads;
                return badges;
            }});
        // The tap owner is not among the arguments of create(), so a controller made anew has to
        // be given it again.
        controller->setTapOwner(tapOwner);
    }

    // Mail frontmost with Inbox focused; used in the order Inbox, Memo, Draft, main.cpp. (Every scan
    // counts the frontmost application's focused window as used.)
    void resetRecency() {
        desktop.setFocusedWindow(mail, inbox);
        desktop.activate(mail);
        // Lets the reports of the focus change arrive before the order is written by hand below;
        // arriving later, they could reorder it.
        dispatch.runUntilIdle();
        // The last window noted is the most recent, so the list runs backwards: main.cpp first and
        // Inbox last give Inbox, Memo, Draft, main.cpp.
        for (const auto id : {code, draft, memo, inbox})
            store->noteFocused(id);
        refreshStore();
    }

    // The result of a scan comes back through the dispatch, so the entries are up to date only
    // after it has run idle. No virtual time is asked to pass, which lets tests refresh without
    // disturbing their timing.
    void refreshStore() {
        store->refresh();
        dispatch.runUntilIdle();
    }

    // While a switcher is open the same command moves the selection instead of opening, so tests
    // that open several times have to close the one before.
    void begin(bool reverse = false, SwitcherScope scope = SwitcherScope::allWindows) {
        controller->handle(SwitcherCommand::begin(scope, reverse));
    }
    void press(SwitcherCommand::Kind kind) { controller->handle(kind); }

    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const auto& entry : controller->entries())
            result.push_back(entry->snapshot.title);
        return result;
    }
    // An empty list gives "(none)" instead of reading past its end. A negative index would do the
    // same, because the cast turns it into a very large number.
    std::string selectedTitle() const {
        const auto& entries = controller->entries();
        const auto index = static_cast<std::size_t>(controller->selectedIndex());
        return index < entries.size() ? entries[index]->snapshot.title : "(none)";
    }

    // The focused window of the frontmost application once focus has finished its checks.
    std::optional<std::uint32_t> frontWindowAfterFocus() {
        // Two seconds cover the delayed steps of a commit. They also pass for everything else on
        // the virtual clock, so tests that measure a delay call this after their last measurement.
        dispatch.advance(2s);
        const auto front = desktop.frontmostPid();
        return front ? desktop.focusedWindow(*front) : std::nullopt;
    }

    // First, so that it is built before and destroyed after the members that are given it.
    VirtualDispatch dispatch;
    // Before the desktop, which reports to it until its end.
    std::vector<std::string> misuse;
    sim::SimDesktop desktop;
    // Kept in memory, so no test sees the settings of another or of the user. Tests that set no
    // show delay count on the panel being up 80 ms after begin.
    Preferences preferences {std::make_shared<MemoryDefaultsStore>(), {"en"}};
    std::shared_ptr<WindowStore> store = WindowStore::create(dispatch, "org.velmora.test");
    std::shared_ptr<WindowFocus> focus = WindowFocus::create(dispatch, store, "org.velmora.test");
    std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
    std::shared_ptr<FakePreview> preview = std::make_shared<FakePreview>();
    std::shared_ptr<FakeThumbnails> thumbnails = std::make_shared<FakeThumbnails>();
    std::shared_ptr<FakeActions> actions = std::make_shared<FakeActions>();
    std::shared_ptr<CountingTapOwner> tapOwner = std::make_shared<CountingTapOwner>();
    DockBadges::Badges badges;
    int badgeReads = 0;
    std::shared_ptr<SwitcherController> controller;
    std::uint32_t code = 0;
    std::uint32_t draft = 0;
    std::uint32_t memo = 0;
    std::uint32_t inbox = 0;
};

// The default selection.

TEST_F(SwitcherControllerTest, DefaultSelectionIsChosenByRecencyAndFoundInDisplayOrder) {
    // index is the place in display order while the choice is made by recency, so the two differ
    // once the list is sorted in another way.
    struct Case {
        std::string why;
        std::int32_t frontmost;
        bool inboxMinimized;
        bool reverse;
        WindowSortOrder order;
        SwitcherScope scope;
        std::string selected;
        std::int64_t index;
    };
    // Recency is Inbox, Memo, Draft, main.cpp. With Mail in front, Inbox is already being looked
    // at and Memo is taken. The alphabetical list goes by application, Editor, Mail, Notes, so the
    // same Memo stands at index 3 there. Reversing changes the choice only in recent order, where
    // it takes the last entry.
    const std::vector<Case> cases {
        {"the frontmost application's latest window is being looked at", mail, false, false,
            WindowSortOrder::recent, SwitcherScope::allWindows, "Memo", 1},
        {"the latest window belongs to another application", notes, false, false, WindowSortOrder::recent,
            SwitcherScope::allWindows, "Inbox", 0},
        {"the latest window is minimised", mail, true, false, WindowSortOrder::recent,
            SwitcherScope::allWindows, "Inbox", 0},
        {"Shift with recent order takes the least recent", mail, false, true, WindowSortOrder::recent,
            SwitcherScope::allWindows, "main.cpp", 3},
        {"Shift with alphabetical order takes the same as without, at its alphabetical place", mail, false,
            true, WindowSortOrder::alphabetical, SwitcherScope::allWindows, "Memo", 3},
        {"a single window is selected, even reversed and frontmost", editor, false, true,
            WindowSortOrder::recent, SwitcherScope::frontmostApp, "main.cpp", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        resetRecency();
        desktop.setMinimized(inbox, c.inboxMinimized);
        refreshStore();
        // After the refresh, not before: a scan counts the focused window of the frontmost
        // application as used, so refreshing with Notes in front would make Memo the latest window
        // and undo the case being tested.
        desktop.activate(c.frontmost);
        preferences.setSortOrder(c.order);
        begin(c.reverse, c.scope);
        EXPECT_EQ(selectedTitle(), c.selected);
        EXPECT_EQ(controller->selectedIndex(), c.index);
        // Closes the switcher, so that the next case opens a new one with its own default
        // selection.
        press(SwitcherCommand::Kind::cancel);
    }
}

TEST_F(SwitcherControllerTest, SameApplicationScopeNeverKeepsOnlyOneWindowPerApplication) {
    // Mail is then represented by Inbox, its latest window, and Draft is left out. Within one
    // application the same rule would leave a single window to switch to, so the second half
    // expects both although the setting is still on.
    preferences.setOnePerApp(true);
    begin();
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Memo", "main.cpp"));
    press(SwitcherCommand::Kind::cancel);

    begin(false, SwitcherScope::frontmostApp);
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Draft"));
    press(SwitcherCommand::Kind::cancel);
}

// The show delay and the quick switch.

TEST_F(SwitcherControllerTest, ReleaseInsideTheShowDelayRaisesThePreviousWindowWithoutDrawing) {
    begin();
    dispatch.advance(50ms);
    press(SwitcherCommand::Kind::commit);
    // 150 ms after begin, well past the 80 ms at which the panel would have come up: the commit
    // has called the show off.
    dispatch.advance(100ms);

    EXPECT_TRUE(panel->presentations.empty());
    EXPECT_FALSE(controller->isOpen());
    // The store counts Memo as used as soon as the commit is handled, before time is given to the
    // focus checks. A quick second switch can therefore rely on the new order.
    EXPECT_EQ(store->entries().front()->snapshot.id, memo);
    EXPECT_EQ(frontWindowAfterFocus(), memo);
    EXPECT_EQ(tapOwner->closes, 1);
}

// Right after the start the store's first scan has not come back yet: a quick switch then waits
// for it, unseen, and reaches the window used before, as the stacking order tells.
TEST_F(SwitcherControllerTest, AQuickSwitchBeforeTheFirstScanWaitsForItAndReachesThePreviousWindow) {
    // A store that has not scanned anything. The focus and the controller are built again on top
    // of it, since the fixture's own ones refer to the filled store.
    store = WindowStore::create(dispatch, "org.velmora.fresh");
    focus = WindowFocus::create(dispatch, store, "org.velmora.fresh");
    make();
    // Mail is frontmost with Inbox in front; Memo is the window right behind it.
    desktop.setFocusedWindow(notes, memo);
    desktop.activate(notes);
    desktop.setFocusedWindow(mail, inbox);
    desktop.activate(mail);
    ASSERT_THAT(desktop.stacking(), ElementsAre(inbox, memo, draft, code));
    // The scan is only queued here. It runs when the dispatch next does, so begin and commit below
    // meet an empty list.
    store->start();

    begin();
    press(SwitcherCommand::Kind::commit);
    EXPECT_TRUE(controller->entries().empty()) << "the first scan has not run yet";
    // The time that passes here lets the scan finish and the waiting commit go through. With no
    // recorded use to go by, Memo is found from the stacking order, and the switcher closes once,
    // without a panel.
    EXPECT_EQ(frontWindowAfterFocus(), memo);
    EXPECT_FALSE(controller->isOpen());
    EXPECT_TRUE(panel->presentations.empty());
    EXPECT_EQ(tapOwner->closes, 1);
}

TEST_F(SwitcherControllerTest, TheTapKnowsWhichWindowAReleaseActivatesAfterEveryCommand) {
    desktop.setMinimized(draft, true);
    refreshStore();
    // Walks the recency list from index 1: Memo, then the minimised Draft, then main.cpp. The
    // target has to be renewed at each step, because the release is acted on from what was said
    // last; a stale target would raise the wrong window.
    begin();
    EXPECT_EQ(tapOwner->target, memo) << "told inside begin, before the panel";
    press(SwitcherCommand::Kind::next);
    EXPECT_EQ(controller->selectedID(), draft);
    EXPECT_EQ(tapOwner->target, std::nullopt) << "a minimised window needs the main thread's steps";
    press(SwitcherCommand::Kind::next);
    EXPECT_EQ(tapOwner->target, code);
    press(SwitcherCommand::Kind::startSearch);
    EXPECT_EQ(tapOwner->target, std::nullopt) << "a release in search mode commits nothing";
    press(SwitcherCommand::Kind::cancel);
    EXPECT_EQ(tapOwner->target, std::nullopt);
}

TEST_F(SwitcherControllerTest, TheActivationGoesOutOnTheTapsPathBeforeThePanelIsPutAway) {
    // The panel is up as soon as begin returns, so its dismissal and the activation can be put in
    // order.
    preferences.setShowDelayMs(0);
    struct Case {
        std::string why;
        // Zero stands for a commit the tap has not acted on, so the controller has to ask for the
        // activation itself.
        std::uint32_t activatedByTap;
        bool minimizeMemo;
        std::vector<std::uint32_t> askedOnMainThread;
        std::uint32_t front;
    };
    const std::vector<Case> cases {
        {"the tap activated the window it knew: not asked again, even with another selection now", draft,
            false, {}, draft},
        {"the commit reached the main thread first: asked for there", 0, false, {memo}, memo},
        {"a minimised window takes the focus steps", 0, true, {}, memo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        resetRecency();
        desktop.setMinimized(memo, c.minimizeMemo);
        refreshStore();
        tapOwner->activations.clear();
        int dismissalsWhenAsked = -1;
        tapOwner->activate = [&, activate = tapOwner->activate](std::uint32_t window) {
            dismissalsWhenAsked = panel->dismissals;
            activate(window);
        };
        const int dismissals = panel->dismissals;
        begin();
        ASSERT_EQ(controller->selectedID(), memo);
        SwitcherCommand commit(SwitcherCommand::Kind::commit);
        commit.activatedWindow = c.activatedByTap;
        // The tap activates its window before the commit is handled. In the first case that is
        // Draft while the controller has Memo selected, and Draft must stay in front: asking again
        // for Memo would move the user to a second window.
        if (c.activatedByTap != 0)
            tapOwner->activate(c.activatedByTap);
        controller->handle(commit);
        // The minimised window is not asked for on this path at all. It still ends up in front,
        // through the window focus, once time has passed.
        EXPECT_EQ(tapOwner->activations, c.askedOnMainThread);
        if (!c.askedOnMainThread.empty()) {
            EXPECT_EQ(dismissalsWhenAsked, dismissals) << "asked before the panel was dismissed";
        }
        EXPECT_EQ(frontWindowAfterFocus(), c.front);
        EXPECT_EQ(store->entries().front()->snapshot.id, c.front);
        desktop.setMinimized(memo, false);
    }
}

TEST_F(SwitcherControllerTest, AfterTheReleaseIsSeenNoPanelIsShownAndNoCaptureStarts) {
    // One handler serves the whole test, across several switchers: a release concerns the switcher
    // open at that time, and the next begin starts afresh.
    const auto released = controller->releaseHandler();
    begin();
    // The tap's thread sees the release while the show delay runs out before the commit arrives.
    released();
    EXPECT_EQ(thumbnails->abandons, 1);
    dispatch.advance(100ms);
    EXPECT_TRUE(panel->presentations.empty());
    EXPECT_TRUE(thumbnails->captures.empty());
    press(SwitcherCommand::Kind::commit);
    EXPECT_EQ(frontWindowAfterFocus(), memo);

    // Shown at once and released quickly: the images were not asked for yet, and never are.
    preferences.setShowDelayMs(0);
    begin();
    // One millisecond before the images would be asked for, so a release here must leave the
    // capture list empty for good.
    dispatch.advance(49ms);
    released();
    press(SwitcherCommand::Kind::commit);
    dispatch.advance(100ms);
    EXPECT_TRUE(thumbnails->captures.empty());

    // Held: asked for 50 ms after the switcher opened; after the release what was asked for is
    // given up and nothing new is asked for.
    begin();
    dispatch.advance(49ms);
    EXPECT_TRUE(thumbnails->captures.empty());
    dispatch.advance(1ms);
    ASSERT_EQ(thumbnails->captures.size(), 1u);
    const int abandons = thumbnails->abandons;
    released();
    EXPECT_EQ(thumbnails->abandons, abandons + 1);
    // A window fewer would normally lead to a new capture of the list; after the release it must
    // not.
    desktop.closeWindow(code);
    refreshStore();
    EXPECT_EQ(thumbnails->captures.size(), 1u) << "a changed list is not captured after the release";
    press(SwitcherCommand::Kind::commit);

    // The next switcher shows and captures as usual; shown after the usual delay, it asks for the
    // images as it shows.
    begin();
    dispatch.advance(50ms);
    EXPECT_EQ(thumbnails->captures.size(), 2u);
    press(SwitcherCommand::Kind::cancel);
    preferences.setShowDelayMs(80);
    begin();
    // With a show delay of 80 ms the 50 ms have already gone by when the panel appears, so the
    // third capture comes with the panel and not 50 ms after it.
    dispatch.advance(80ms);
    ASSERT_FALSE(panel->presentations.empty());
    EXPECT_EQ(thumbnails->captures.size(), 3u);
}

TEST_F(SwitcherControllerTest, AfterAnActivatingReleaseThePanelStaysUntilTheActiveWindowChanges) {
    preferences.setShowDelayMs(0);
    // The fixture's function is kept aside because the loop swaps it for one that does nothing,
    // which is how a window manager with nothing to report looks to the controller.
    const auto activate = tapOwner->activate;
    struct Case {
        std::string why;
        bool isReported;
        bool searches;
        // Virtual time from the commit to the dismissal; 0: inside the commit.
        std::chrono::milliseconds dismissedAfter;
    };
    const std::vector<Case> cases {
        {"the window manager reports the new active window", true, false, 0ms},
        {"nothing is reported (the window was active already)", false, false, 50ms},
        {"a search field's keyboard grab goes at once", true, true, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        resetRecency();
        tapOwner->activate = c.isReported ? activate : [](std::uint32_t) {};
        begin();
        if (c.searches)
            press(SwitcherCommand::Kind::startSearch);
        ASSERT_TRUE(panel->visible);
        const int dismissals = panel->dismissals;
        const int hides = preview->hides;
        press(SwitcherCommand::Kind::commit);
        ASSERT_EQ(tapOwner->activations.back(), memo);
        EXPECT_FALSE(controller->isOpen());
        // The search case ends inside the commit: the panel holds the keyboard, and the activated
        // window could not get it while the panel stayed.
        if (c.searches) {
            EXPECT_EQ(panel->dismissals, dismissals + 1);
            continue;
        }
        EXPECT_TRUE(panel->visible) << "still shown as the window manager gets the request";
        EXPECT_EQ(preview->hides, hides);
        EXPECT_GT(preview->freezes, 0);
        // The sim reports the activation through the main queue, without time passing.
        dispatch.runUntilIdle();
        if (c.isReported) {
            EXPECT_FALSE(panel->visible);
        } else {
            EXPECT_TRUE(panel->visible);
            // The first step ends at 49 ms and the second at 50, which pins the waiting time to
            // the millisecond for the case where no report arrives.
            dispatch.advance(c.dismissedAfter - 1ms);
            EXPECT_TRUE(panel->visible);
            dispatch.advance(1ms);
            EXPECT_FALSE(panel->visible);
        }
        EXPECT_EQ(panel->dismissals, dismissals + 1);
        EXPECT_EQ(preview->hides, hides + 1);
        // Runs past the 50 ms limit in the reported case too, where its timer must not dismiss the
        // panel a second time.
        dispatch.advance(100ms);
        EXPECT_EQ(panel->dismissals, dismissals + 1) << "dismissed once";
    }

    // A switcher begun while the last panel waits has a panel of its own, which nothing of the
    // last one takes away.
    tapOwner->activate = [](std::uint32_t) {};
    begin();
    press(SwitcherCommand::Kind::commit);
    const int dismissals = panel->dismissals;
    const auto presentations = panel->presentations.size();
    begin();
    // Beginning again does not wait for the old panel's 50 ms: it is dismissed at once and the new
    // one presented.
    EXPECT_EQ(panel->dismissals, dismissals + 1);
    EXPECT_EQ(panel->presentations.size(), presentations + 1);
    // Twice the old panel's waiting time. Had its timer survived, it would have taken the new
    // panel away here.
    dispatch.advance(100ms);
    EXPECT_TRUE(panel->visible);
    press(SwitcherCommand::Kind::cancel);
    EXPECT_FALSE(panel->visible);
}

TEST_F(SwitcherControllerTest, PanelAppearsWhenTheShowDelayPassesWithTheMovesMadeMeanwhile) {
    struct Case {
        std::int64_t delayMs;
        bool presentedInsideBegin;
    };
    // Zero and a negative delay both show the panel inside begin. With 80 the panel is still
    // missing at 79 ms and there one millisecond later.
    for (const Case c : {Case {0, true}, Case {-20, true}, Case {80, false}}) {
        SCOPED_TRACE(c.delayMs);
        preferences.setShowDelayMs(c.delayMs);
        panel->presentations.clear();
        begin();
        EXPECT_EQ(!panel->presentations.empty(), c.presentedInsideBegin);
        press(SwitcherCommand::Kind::next);
        dispatch.advance(79ms);
        EXPECT_EQ(!panel->presentations.empty(), c.presentedInsideBegin);
        dispatch.advance(1ms);
        ASSERT_FALSE(panel->presentations.empty());
        // The first presentation tells when it was made. Shown inside begin it has the default, 1;
        // shown after the delay it already includes the move and has 2.
        EXPECT_EQ(panel->presentations.front().selected, c.presentedInsideBegin ? 1 : 2);
        press(SwitcherCommand::Kind::cancel);
    }
}

// Moves.

TEST_F(SwitcherControllerTest, MovesWrapAroundAndVerticalMovesFollowTheGridOnceShown) {
    begin();
    EXPECT_EQ(controller->selectedIndex(), 1);
    press(SwitcherCommand::Kind::up);
    EXPECT_EQ(controller->selectedIndex(), 1) << "nothing shown yet";
    // From index 1 back to 0, then left wraps round to 3 and next wraps on to 0. Left and previous
    // are the same step, whether the grid is shown or not.
    press(SwitcherCommand::Kind::previous);
    press(SwitcherCommand::Kind::left);
    EXPECT_EQ(controller->selectedIndex(), 3);
    press(SwitcherCommand::Kind::next);
    EXPECT_EQ(controller->selectedIndex(), 0);
    controller->handle(SwitcherCommand::begin(SwitcherScope::allWindows, true));
    EXPECT_EQ(controller->selectedIndex(), 3) << "begin while open moves";
    // The other scope is ignored while the switcher is open. The list keeps its four windows,
    // which the move down to index 3 further on depends on.
    controller->handle(SwitcherCommand::begin(SwitcherScope::frontmostApp, false));
    EXPECT_EQ(controller->selectedIndex(), 0);
    // The moves so far were made without a panel. They reach it as the selected index when it is
    // presented, not as separate selections.
    EXPECT_THAT(panel->selections, IsEmpty());

    dispatch.advance(80ms);
    // Four cells in three columns: the column of index 1 has no second row.
    press(SwitcherCommand::Kind::right);
    // Straight down from index 1 would be index 4, past the end, so the move stops at the last
    // window, 3. Up from there goes a full row back, to 0.
    press(SwitcherCommand::Kind::down);
    EXPECT_EQ(controller->selectedIndex(), 3);
    press(SwitcherCommand::Kind::up);
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_THAT(panel->selections, ElementsAre(1, 3, 0));
    press(SwitcherCommand::Kind::cancel);

    // The switcher is closed by now, and each of these commands must pass without effect. A late
    // key press can still arrive after the close.
    for (const auto kind :
        {SwitcherCommand::Kind::next, SwitcherCommand::Kind::previous, SwitcherCommand::Kind::up,
            SwitcherCommand::Kind::commit, SwitcherCommand::Kind::cancel, SwitcherCommand::Kind::closeWindow,
            SwitcherCommand::Kind::hideApp, SwitcherCommand::Kind::startSearch})
        press(kind);
    EXPECT_FALSE(controller->isOpen());
    EXPECT_THAT(actions->calls, IsEmpty());
    EXPECT_FALSE(panel->searching);
}

// Reloads.

TEST_F(SwitcherControllerTest, StoreChangesKeepTheDefaultUntilAMoveAndThenTheSelectedWindow) {
    // Closing Memo below takes the last window of Notes. With this off, Notes leaves the list
    // together with it.
    preferences.setShowWindowlessApps(false);
    preferences.setShowDelayMs(0);
    begin();
    EXPECT_EQ(selectedTitle(), "Memo");

    // Draft becomes the latest window after Inbox, which Mail keeps focused: the default follows.
    store->noteFocused(draft);
    refreshStore();
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Draft", "Memo", "main.cpp"));
    EXPECT_EQ(selectedTitle(), "Draft");
    EXPECT_EQ(panel->presentations.back().selected, 1);

    // After a move the selected window stays selected wherever it goes.
    press(SwitcherCommand::Kind::next);
    EXPECT_EQ(selectedTitle(), "Memo");
    store->noteFocused(code);
    refreshStore();
    EXPECT_THAT(titles(), ElementsAre("Inbox", "main.cpp", "Draft", "Memo"));
    EXPECT_EQ(controller->selectedIndex(), 3);
    EXPECT_EQ(controller->selectedID(), memo);

    // When it goes away, the index is clamped to the shorter list.
    desktop.closeWindow(memo);
    refreshStore();
    EXPECT_THAT(titles(), ElementsAre("Inbox", "main.cpp", "Draft"));
    EXPECT_EQ(controller->selectedIndex(), 2);
    EXPECT_EQ(controller->selectedID(), draft);
    EXPECT_EQ(panel->presentations.back().ids, (std::vector {inbox, code, draft}));
    EXPECT_EQ(panel->presentations.back().selected, 2);
    press(SwitcherCommand::Kind::cancel);
}

// Search.

TEST_F(SwitcherControllerTest, SearchSelectsTheFirstMatchAndCommitsNothingWithoutAMatch) {
    begin();
    press(SwitcherCommand::Kind::next);
    press(SwitcherCommand::Kind::startSearch);
    EXPECT_TRUE(panel->searching);
    // The switcher's own application was in front before the panel was told to search. In the
    // other order the search field would open without the keyboard.
    EXPECT_EQ(panel->frontmostWhenSearchStarted, own);
    EXPECT_EQ(desktop.frontmostPid(), own);
    EXPECT_EQ(panel->presentations.size(), 1u) << "shown at once, without waiting for the delay";

    // Case does not matter, and the application's name counts as well as the title: both Mail
    // windows match and main.cpp does not.
    panel->callbacks.onQueryChange("MAIL");
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Draft"));
    EXPECT_EQ(controller->selectedIndex(), 0);
    press(SwitcherCommand::Kind::next);
    // Draft is found by two words in different places, "mail" in the application's name and "dr"
    // in the title. The new query also puts the selection back on the first match.
    panel->callbacks.onQueryChange("mail dr");
    EXPECT_THAT(titles(), ElementsAre("Draft"));
    EXPECT_EQ(selectedTitle(), "Draft");

    // Releasing the hold modifier commits nothing in search mode.
    desktop.setModifiers({});
    dispatch.advance(1s);
    EXPECT_TRUE(controller->isOpen());

    testing::internal::CaptureStderr();
    panel->callbacks.onQueryChange("zzz");
    EXPECT_THAT(titles(), IsEmpty());
    // The commit meets an empty list, so there is no window to raise. It closes the switcher all
    // the same and gives the keyboard back to the application the search took it from.
    panel->callbacks.onSearchCommand(SwitcherCommand::Kind::commit);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(" focus nothing\n"));
    EXPECT_FALSE(controller->isOpen());
    EXPECT_EQ(frontWindowAfterFocus(), inbox) << "Mail, frontmost before search, is active again";
}

TEST_F(SwitcherControllerTest, CancelInSearchModeReactivatesTheApplicationFromBefore) {
    // Notes instead of the fixture's Mail, so that the application returned to can only come from
    // what was frontmost at the start of the switcher.
    desktop.activate(notes);
    begin();
    press(SwitcherCommand::Kind::startSearch);
    EXPECT_EQ(desktop.frontmostPid(), own);
    panel->callbacks.onSearchCommand(SwitcherCommand::Kind::cancel);
    EXPECT_FALSE(controller->isOpen());
    EXPECT_EQ(desktop.frontmostPid(), notes);
}

TEST_F(SwitcherControllerTest, SearchActivatesNothingWhereAWindowTakesTheKeyboardItself) {
    // On X11, activating Velmora would focus its most recent window (the settings, say), which
    // takes the keys from the panel and closes the switcher.
    desktop.setKeyboardNeedsActiveApplication(false);
    desktop.activate(notes);
    begin();
    press(SwitcherCommand::Kind::startSearch);
    EXPECT_TRUE(panel->searching);
    EXPECT_EQ(desktop.frontmostPid(), notes);
    // Seen from inside startSearch(): Notes was still in front at that moment too, so there was no
    // brief activation that was undone afterwards.
    EXPECT_EQ(panel->frontmostWhenSearchStarted, notes);
    panel->callbacks.onSearchCommand(SwitcherCommand::Kind::cancel);
    EXPECT_FALSE(controller->isOpen());
    EXPECT_EQ(desktop.frontmostPid(), notes);
}

// Window and application actions.

TEST_F(SwitcherControllerTest, ActionsGoToTheSelectedWindowAndTwoRefreshesFollow) {
    preferences.setShowWindowlessApps(false);
    preferences.setShowDelayMs(0);
    begin();
    press(SwitcherCommand::Kind::closeWindow);
    press(SwitcherCommand::Kind::minimizeWindow);
    press(SwitcherCommand::Kind::toggleFullscreen);
    // A button on a cell works on that cell, not on the selection: Memo is selected, but main.cpp
    // at index 3 is minimised, and the selection moves to it.
    panel->callbacks.onAction(3, CellAction::minimize);
    EXPECT_THAT(actions->calls,
        ElementsAre(std::pair {std::string("close"), memo}, std::pair {std::string("toggleMinimized"), memo},
            std::pair {std::string("toggleFullscreen"), memo},
            std::pair {std::string("toggleMinimized"), code}));
    EXPECT_EQ(selectedTitle(), "main.cpp");

    // The application closes the window a moment later and renames another: the quick refresh
    // sees the first, the late one the second.
    dispatch.advance(10ms);
    // Closed 10 ms after the actions. At 249 ms the list still shows the window, because nothing
    // has scanned the desktop since; the quick refresh comes at 250.
    desktop.closeWindow(code);
    dispatch.advance(239ms);
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Memo", "Draft", "main.cpp"));
    dispatch.advance(1ms);
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Memo", "Draft"));
    desktop.setTitle(draft, "Draft 2");
    // Ends at 899 ms after the actions. The late refresh follows at 900 and picks up the title,
    // which was changed after the quick one.
    dispatch.advance(649ms);
    EXPECT_EQ(titles().back(), "Draft");
    dispatch.advance(1ms);
    EXPECT_EQ(titles().back(), "Draft 2");
    EXPECT_TRUE(controller->isOpen());
    press(SwitcherCommand::Kind::cancel);
}

TEST_F(SwitcherControllerTest, HideTogglesAndQuitTerminatesTheSelectedApplication) {
    begin();
    press(SwitcherCommand::Kind::hideApp);
    EXPECT_TRUE(desktop.isHidden(notes));
    // The second hide finds Notes hidden and still selected in the open switcher, and shows it
    // again.
    press(SwitcherCommand::Kind::hideApp);
    EXPECT_FALSE(desktop.isHidden(notes));
    // Notes ends with its only window, and the refresh then leaves the three windows of the other
    // applications.
    press(SwitcherCommand::Kind::quitApp);
    refreshStore();
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Draft", "main.cpp"));
    press(SwitcherCommand::Kind::cancel);
}

// Where the platform makes one application of several processes (terminals on Linux), the same-app
// scope, one window per application and Q and H take all of its processes.
TEST_F(SwitcherControllerTest, AnApplicationOfSeveralProcessesIsOneApplication) {
    // Two processes with one application key, which is what makes them a single application to the
    // switcher.
    for (const std::int32_t pid : {40, 41})
        desktop.launch({.pid = pid, .name = "XTerm", .bundleIdentifier = "XTerm", .applicationKey = "XTerm"});
    const auto shell = desktop.addWindow({.pid = 40, .title = "shell", .frame = {0, 0, 600, 400}});
    const auto logs = desktop.addWindow({.pid = 41, .title = "logs", .frame = {50, 50, 600, 400}});
    desktop.setFocusedWindow(40, shell);
    desktop.activate(40);
    dispatch.runUntilIdle();
    // Noted in reverse again: shell ends up latest and logs next, ahead of the fixture's own
    // windows.
    store->noteFocused(logs);
    store->noteFocused(shell);
    refreshStore();

    preferences.setOnePerApp(true);
    begin();
    // shell stands for both processes, so logs is left out just as Draft is for Mail. The
    // selection passes over shell, which is being looked at.
    EXPECT_THAT(titles(), ElementsAre("shell", "Inbox", "Memo", "main.cpp"));
    EXPECT_EQ(selectedTitle(), "Inbox");
    press(SwitcherCommand::Kind::cancel);

    // One window per application is still set. It must not drop logs here, although logs belongs
    // to another process than the frontmost one.
    begin(false, SwitcherScope::frontmostApp);
    EXPECT_THAT(titles(), ElementsAre("shell", "logs"));
    EXPECT_EQ(selectedTitle(), "logs");
    press(SwitcherCommand::Kind::hideApp);
    EXPECT_TRUE(desktop.isHidden(40));
    EXPECT_TRUE(desktop.isHidden(41));
    press(SwitcherCommand::Kind::hideApp);
    EXPECT_FALSE(desktop.isHidden(40));
    EXPECT_FALSE(desktop.isHidden(41));
    // Quits both processes, so neither shell nor logs is in the list of the next switcher.
    press(SwitcherCommand::Kind::quitApp);
    press(SwitcherCommand::Kind::cancel);
    refreshStore();
    begin();
    EXPECT_THAT(titles(), ElementsAre("Inbox", "Memo", "main.cpp"));
    press(SwitcherCommand::Kind::cancel);
}

// What is presented.

TEST_F(SwitcherControllerTest, StyleAndPermissionDecideOnImagesWhichReachTheGridOnlyWhileOpen) {
    preferences.setShowDelayMs(0);
    struct Case {
        SwitcherStyle style;
        bool mayCapture;
        bool thumbnails;
        bool compact;
    };
    // Images need both the style and the permission. The compact layout follows from the style
    // alone: previews without permission keep the large cells.
    for (const Case c : {Case {SwitcherStyle::previews, true, true, false},
             Case {SwitcherStyle::previews, false, false, false},
             Case {SwitcherStyle::titles, true, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.style) * 2 + c.mayCapture);
        preferences.setStyle(c.style);
        desktop.setScreenRecordingAllowed(c.mayCapture);
        thumbnails->captures.clear();
        begin();
        ASSERT_FALSE(panel->presentations.empty());
        EXPECT_EQ(panel->presentations.back().showThumbnails, c.thumbnails);
        EXPECT_EQ(panel->presentations.back().compact, c.compact);
        // The images are asked for 50 ms after opening, even though the panel itself came up
        // inside begin.
        dispatch.advance(50ms);
        ASSERT_EQ(thumbnails->captures.size(), c.thumbnails ? 1u : 0u);
        if (c.thumbnails) {
            EXPECT_EQ(thumbnails->captures[0].ids, (std::vector {inbox, memo, draft, code}));
            EXPECT_EQ(thumbnails->captures[0].maxPixelSize, 320);
            thumbnails->captures[0].deliver(memo, QImage(8, 6, QImage::Format_ARGB32_Premultiplied));
            EXPECT_THAT(panel->thumbnails, ElementsAre(std::pair {memo, 8}));
        }
        press(SwitcherCommand::Kind::cancel);
        if (c.thumbnails) {
            // An image that arrives after the close. The grid still has the single image from
            // before, so a late one cannot turn up in the next switcher's cells.
            thumbnails->captures[0].deliver(draft, QImage(8, 6, QImage::Format_ARGB32_Premultiplied));
            EXPECT_EQ(panel->thumbnails.size(), 1u) << "closed: no image reaches the grid";
        }
    }
    // The images of the windows that still exist are kept, whichever style the last switcher had.
    EXPECT_EQ(thumbnails->prunes.back(), (std::set {code, draft, memo, inbox}));
}

TEST_F(SwitcherControllerTest, ARefreshLaysThePanelOutAgainOnlyWhenWhatItShowsChanged) {
    preferences.setShowDelayMs(0);
    begin();
    const std::size_t presented = panel->presentations.size();
    refreshStore();
    refreshStore();
    EXPECT_EQ(panel->presentations.size(), presented) << "nothing changed";
    desktop.setTitle(draft, "Draft 2");
    // The counts are exact: each changed refresh lays the panel out once more, and the two
    // unchanged ones before add nothing. Laying out again without need would be wasted work under
    // the user's eyes.
    refreshStore();
    EXPECT_EQ(panel->presentations.size(), presented + 1) << "a title changed";
    desktop.setMinimized(code, true);
    refreshStore();
    EXPECT_EQ(panel->presentations.size(), presented + 2) << "a window was minimised";
    press(SwitcherCommand::Kind::cancel);
}

TEST_F(SwitcherControllerTest, AnOpenSwitcherCapturesTheSameWindowsOnce) {
    preferences.setShowWindowlessApps(false);
    preferences.setShowDelayMs(0);
    begin();
    dispatch.advance(50ms);
    ASSERT_EQ(thumbnails->captures.size(), 1u);
    // A new order of the same windows: the images already on their way keep coming.
    const std::size_t presented = panel->presentations.size();
    // Moves Draft to index 1 without adding or removing a window. The panel has to be laid out
    // anew, but the images belong to window ids and stay valid, so the set of ids decides and not
    // their order.
    store->noteFocused(draft);
    refreshStore();
    EXPECT_GT(panel->presentations.size(), presented);
    EXPECT_EQ(thumbnails->captures.size(), 1u);
    // One window fewer: the list is captured anew.
    desktop.closeWindow(memo);
    // The 50 ms since the opening are over, so the changed set is captured with the refresh
    // itself, without another wait.
    refreshStore();
    ASSERT_EQ(thumbnails->captures.size(), 2u);
    EXPECT_THAT(thumbnails->captures[1].ids, testing::UnorderedElementsAre(inbox, draft, code));
    // The next switcher captures again.
    press(SwitcherCommand::Kind::cancel);
    begin();
    dispatch.advance(50ms);
    EXPECT_EQ(thumbnails->captures.size(), 3u);
}

TEST_F(SwitcherControllerTest, BadgesAreReadInTheBackgroundOnlyWhenShownAndReachThePanel) {
    badges = {{"/usr/share/applications/Mail.desktop", "3"}};
    preferences.setShowDelayMs(0);
    begin();
    // The first presentation must not wait for the badges, so it goes out without them.
    EXPECT_EQ(badgeReads, 0) << "read off the main thread, later";
    EXPECT_THAT(panel->presentations.back().badges, IsEmpty());
    // The read finishes and the panel is presented a second time, now with the badge.
    dispatch.runUntilIdle();
    EXPECT_EQ(badgeReads, 1);
    EXPECT_EQ(panel->presentations.back().badges, badges);
    press(SwitcherCommand::Kind::cancel);

    preferences.setShowBadges(false);
    begin();
    dispatch.runUntilIdle();
    EXPECT_EQ(badgeReads, 1);
    // The badges of the earlier switcher were still set in the panel, so they have to be cleared,
    // not merely left unread.
    EXPECT_THAT(panel->presentations.back().badges, IsEmpty());
    press(SwitcherCommand::Kind::cancel);
}

TEST_F(SwitcherControllerTest, PreviewFollowsTheSelectionWhileShownAndWanted) {
    preferences.setPreviewSelected(true);
    begin();
    // Moves from Memo to Draft before the panel is up. At 80 ms the preview starts with Draft, the
    // selection of that moment, so Memo does not appear in the list of previews.
    press(SwitcherCommand::Kind::next);
    EXPECT_THAT(preview->shown, IsEmpty()) << "not before the panel is shown";
    dispatch.advance(80ms);
    // Hovering selects the cell, and the preview follows it to Inbox.
    panel->callbacks.onHover(0);
    EXPECT_THAT(preview->shown, ElementsAre(draft, inbox));
    const int hides = preview->hides;
    press(SwitcherCommand::Kind::cancel);
    EXPECT_EQ(preview->hides, hides + 1);

    desktop.setScreenRecordingAllowed(false);
    begin();
    dispatch.advance(80ms);
    // Still the two from before: without the permission the setting alone shows no preview.
    EXPECT_EQ(preview->shown.size(), 2u);
    press(SwitcherCommand::Kind::cancel);
}

TEST_F(SwitcherControllerTest, OnlyTheSwitcherScreensWindowsAreListedWhenAsked) {
    const Screen left {{0, 0, 1440, 900}, {0, 0, 1440, 900}, 1};
    const Screen right {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 1};
    desktop.setScreens({left, right}, 0);
    // Mostly on the right screen.
    const auto wide = desktop.addWindow({.pid = notes, .title = "Wide", .frame = {1300, 100, 800, 400}});
    store->noteFocused(wide);
    refreshStore();
    preferences.setOnlySwitcherScreen(true);
    preferences.setShowDelayMs(0);

    struct Case {
        ScreenMode mode;
        std::optional<Point> pointer;
        Screen expected;
        std::vector<std::string> titles;
    };
    // The pointer is on the right screen in the first case but does not count in that mode. When
    // the pointer's screen is wanted and there is no pointer, the left screen is used, as for the
    // active one.
    const std::vector<Case> cases {
        {ScreenMode::active, Point {2000, 500}, left, {"Inbox", "Memo", "Draft", "main.cpp"}},
        {ScreenMode::mouse, Point {2000, 500}, right, {"Wide"}},
        {ScreenMode::mouse, std::nullopt, left, {"Inbox", "Memo", "Draft", "main.cpp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        preferences.setScreenMode(c.mode);
        desktop.setPointer(c.pointer);
        begin();
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(panel->presentations.back().screen, c.expected);
        press(SwitcherCommand::Kind::cancel);
    }

    preferences.setOnlySwitcherScreen(false);
    begin();
    EXPECT_EQ(titles().size(), 5u);
    press(SwitcherCommand::Kind::cancel);
}

TEST_F(SwitcherControllerTest, TheFirstShowReadsTheScreensOnce) {
    desktop.setScreens({{{0, 0, 1440, 900}, {0, 25, 1440, 875}, 2}}, 0);
    preferences.setShowDelayMs(0);
    for (const bool onlySwitcherScreen : {false, true}) {
        SCOPED_TRACE(onlySwitcherScreen);
        preferences.setOnlySwitcherScreen(onlySwitcherScreen);
        // Scans are counted as a difference, since the desktop's counter runs on from one round to
        // the next. Leaving out windows of other screens costs one more scan, and any further one
        // would be a repeated read.
        const int before = desktop.screenScans();
        begin();
        ASSERT_FALSE(panel->presentations.empty());
        EXPECT_EQ(desktop.screenScans() - before, onlySwitcherScreen ? 2 : 1);
        press(SwitcherCommand::Kind::cancel);
    }
}

TEST_F(SwitcherControllerTest, CommitMovesThePointerIntoTheRaisedWindowWhenAsked) {
    struct Case {
        bool cursorFollowsFocus;
        Point pointer;
        std::vector<Point> warps;
    };
    // Memo's frame is 200, 200, 600 × 400.
    const std::vector<Case> cases {
        {true, {10, 10}, {{500, 400}}},
        {true, {250, 250}, {}},
        {false, {10, 10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursorFollowsFocus << " " << c.pointer.x);
        preferences.setCursorFollowsFocus(c.cursorFollowsFocus);
        desktop.setPointer(c.pointer);
        const auto before = desktop.pointerWarps().size();
        // The case before left Notes in front, so Mail is brought back before the switcher opens.
        desktop.activate(mail);
        begin();
        press(SwitcherCommand::Kind::commit);
        // The pointer moves 300 ms after the commit, so nothing has happened yet at 299.
        dispatch.advance(299ms);
        EXPECT_EQ(desktop.pointerWarps().size(), before);
        dispatch.advance(1ms);
        const auto warps = desktop.pointerWarps();
        EXPECT_EQ(std::vector(warps.begin() + static_cast<std::ptrdiff_t>(before), warps.end()), c.warps);
        dispatch.advance(2s);
    }
}

// Closing from outside.

TEST_F(SwitcherControllerTest, ClickElsewhereClosesWithoutRaisingAndTheLaterReleaseDoesNothing) {
    preferences.setShowDelayMs(0);
    begin();
    desktop.clickElsewhere();
    // The click is reported through the dispatch, so the switcher closes only when that runs.
    dispatch.runUntilIdle();
    EXPECT_FALSE(controller->isOpen());
    EXPECT_EQ(panel->dismissals, 1);
    EXPECT_EQ(tapOwner->closes, 1);
    // The monitor is gone with the switcher.
    desktop.checkShutdown();
    EXPECT_THAT(misuse, IsEmpty());

    testing::internal::CaptureStderr();
    // The modifier is released after the click has already closed the switcher. The commit must
    // raise no window, write no focus line and not tell the tap owner of a second close.
    press(SwitcherCommand::Kind::commit);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), Not(HasSubstr("focus")));
    EXPECT_EQ(frontWindowAfterFocus(), inbox);
    EXPECT_EQ(tapOwner->closes, 1);
}

TEST_F(SwitcherControllerTest, PanelLosingTheKeyboardClosesWithoutRaising) {
    begin();
    press(SwitcherCommand::Kind::startSearch);
    panel->callbacks.onResignKey();
    EXPECT_FALSE(controller->isOpen());
    EXPECT_EQ(tapOwner->closes, 1);
    // Unlike a cancel, losing the keyboard does not bring the earlier application back: the user
    // has gone elsewhere, and activating it would take the focus away again.
    EXPECT_EQ(desktop.frontmostPid(), own);
}

TEST_F(SwitcherControllerTest, PanelClickCommitsTheClickedWindow) {
    preferences.setShowDelayMs(0);
    begin();
    // Index 2 is Draft, while the default selection is Memo, so the click and not the selection
    // decides what is raised.
    panel->callbacks.onClick(2);
    EXPECT_FALSE(controller->isOpen());
    EXPECT_EQ(frontWindowAfterFocus(), draft);
}

// The safety timer.

TEST_F(SwitcherControllerTest, SafetyTimerCommitsOnTheThirdTickWithoutTheHoldModifier) {
    // otherKeysOnly holds modifiers other than the chosen one, which shows that a key being down
    // is not enough: it has to be the hold modifier.
    struct Case {
        HoldModifier hold;
        ModifierState held;
        ModifierState otherKeysOnly;
    };
    const std::vector<Case> cases {
        {HoldModifier::option, {.option = true}, {.shift = true, .command = true}},
        {HoldModifier::command, {.command = true}, {.control = true, .option = true}},
        {HoldModifier::control, {.control = true}, {.option = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.hold));
        preferences.setHoldModifier(c.hold);
        desktop.activate(mail);
        desktop.setModifiers(c.held);
        const TimePoint start = dispatch.now();
        begin();
        dispatch.advance(1s);
        EXPECT_TRUE(controller->isOpen());

        // Up for two ticks, down again for one: the count starts over.
        desktop.setModifiers(c.otherKeysOnly);
        // The timer ticks every 50 ms. The ticks at 1050 and 1100 ms miss the modifier, the one at
        // 1150 finds it again and clears the count, and those at 1200, 1250 and 1300 make the
        // three in a row that commit.
        dispatch.advance(100ms);
        desktop.setModifiers(c.held);
        dispatch.advance(50ms);
        desktop.setModifiers(c.otherKeysOnly);
        dispatch.advance(149ms);
        EXPECT_TRUE(controller->isOpen());
        dispatch.advance(1ms);
        EXPECT_FALSE(controller->isOpen());
        EXPECT_EQ(dispatch.now() - start, 1300ms);
        EXPECT_EQ(frontWindowAfterFocus(), memo);
    }
}

TEST_F(SwitcherControllerTest, OnlyTheValueOneOfTheEnvironmentVariablePinsThePanel) {
    // The null pointer stands for a variable that is not set. The match is exact, so "1 " with a
    // blank and "11" do not pin the panel either.
    const std::vector<std::pair<const char*, bool>> values {{"1", true}, {nullptr, false}, {"", false},
        {"0", false}, {"true", false}, {"1 ", false}, {"11", false}};
    for (const auto& [value, pinned] : values)
        EXPECT_EQ(SwitcherController::isPinnedBy(value), pinned) << (value ? value : "unset");

    make(true);
    // No hold modifier for five seconds, a hundred ticks of the safety timer, and a pinned
    // switcher stays open. It still obeys a cancel.
    desktop.setModifiers({});
    begin();
    dispatch.advance(5s);
    EXPECT_TRUE(controller->isOpen());
    press(SwitcherCommand::Kind::cancel);
}

// Closures outliving the controller.

TEST_F(SwitcherControllerTest, CallbacksAndTimersDoNothingOnceTheControllerIsGone) {
    desktop.setModifiers({.option = true});
    preferences.setPreviewSelected(true);
    begin();
    // Leaves as much pending as possible: the show delay, the safety timer and the two refreshes
    // after an action are all still to come when the controller goes.
    press(SwitcherCommand::Kind::closeWindow);
    controller.reset();

    desktop.setModifiers({});
    dispatch.advance(2s);
    // The panel outlives the controller and keeps its callbacks, so each of them has to notice
    // that the controller is gone instead of using it.
    panel->callbacks.onHover(0);
    panel->callbacks.onClick(1);
    panel->callbacks.onAction(1, CellAction::close);
    panel->callbacks.onQueryChange("memo");
    panel->callbacks.onSearchCommand(SwitcherCommand::Kind::next);
    panel->callbacks.onResignKey();
    desktop.clickElsewhere();
    refreshStore();

    EXPECT_THAT(panel->presentations, IsEmpty());
    EXPECT_EQ(panel->dismissals, 0);
    EXPECT_THAT(preview->shown, IsEmpty());
    // The one action is the close from before the controller went; the callback for cell 1 added
    // none.
    EXPECT_EQ(actions->calls.size(), 1u);
    // The end of the controller is not reported as a close, and the selected window is not raised.
    EXPECT_EQ(tapOwner->closes, 0);
    EXPECT_EQ(desktop.frontmostPid(), mail);
    // Whoever installs the click monitor removes it.
    desktop.checkShutdown();
}

// Debug lines.

TEST_F(SwitcherControllerTest, DebugLinesSayWhatOpenedWhatEachCommandFoundAndWhatWasFocused) {
    desktop.setMinimized(draft, true);
    refreshStore();
    testing::internal::CaptureStderr();
    begin(true);
    press(SwitcherCommand::Kind::next);
    press(SwitcherCommand::Kind::commit);
    const std::string log = testing::internal::GetCapturedStderr();
    const auto id = [](std::uint32_t n) { return std::to_string(n); };
    // The line is written before the command is carried out, hence a closed switcher and 0/0. For
    // the same reason next is logged with 3/4, the reversed default, although it then wraps round
    // to Inbox, which the focus line names.
    EXPECT_THAT(log, HasSubstr(" command begin(scope: allWindows, reverse: true) open=false selected=0/0\n"));
    EXPECT_THAT(log,
        HasSubstr(" begin allWindows: Mail#" + id(inbox) + ", Notes#" + id(memo) + ", Mail#" + id(draft)
            + "[m], Editor#" + id(code) + "\n"));
    EXPECT_THAT(log, HasSubstr(" command next open=true selected=3/4\n"));
    EXPECT_THAT(log, HasSubstr(" focus Mail #" + id(inbox) + " Inbox\n"));
}

TEST(SwitcherControllerDescribe, FlagsAndCommandNames) {
    // The letters stand in a fixed order: m for minimised, f for fullscreen, h for a hidden
    // application, s for another space. The desktop's number follows the s, with a question mark
    // if it is not known, and without a flag the brackets are left out.
    const std::vector<std::pair<WindowSnapshot, std::string>> snapshots {
        {{.id = 7, .appName = "Mail", .isOnCurrentSpace = true}, "Mail#7"},
        {{.id = 7,
             .appName = "Mail",
             .isMinimized = true,
             .isFullscreen = true,
             .isAppHidden = true,
             .isOnCurrentSpace = false,
             .desktopNumber = 3},
            "Mail#7[mfhs3]"},
        {{.id = 7, .appName = "Mail", .isOnCurrentSpace = false}, "Mail#7[s?]"},
    };
    for (const auto& [snapshot, text] : snapshots)
        EXPECT_EQ(SwitcherController::describe(snapshot), text);
    EXPECT_EQ(SwitcherController::describe(SwitcherCommand::Kind::toggleFullscreen), "toggleFullscreen");
    EXPECT_EQ(SwitcherController::describe(SwitcherCommand::begin(SwitcherScope::frontmostApp, false)),
        "begin(scope: frontmostApp, reverse: false)");
}

} // namespace
} // namespace velmora
