// Window focus on the simulated desktop and the virtual clock: the steps of a request, both front
// routes, the timed checks and their repairs, newer requests and cancels, stale elements,
// windowless entries and the debug lines.
#include "app/focus/WindowFocus.h"

#include "app/windows/WindowStore.h"
#include "platform/Platform.h"
#include "platform/VirtualDispatch.h"
#include "platform/sim/SimDesktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

// Process numbers of the simulated applications. They turn up in the expected debug lines, as
// front=501 when Mail is in front and front=502 when Notes is. `own` is launched only by the
// bounce test, where the switcher itself takes the front.
constexpr std::int32_t own = 1;
constexpr std::int32_t mail = 501;
constexpr std::int32_t notes = 502;

// The simulated accessibility interface with a hook that runs inside every action, before the
// application gets it: how a test makes a request slow, or lets a newer request arrive meanwhile.
class HookedAccessibility : public Accessibility {
public:
    // The wrapper stays installed until another platform replaces it, so whatever the hook
    // captured by reference has to live as long as actions can still run it.
    HookedAccessibility(std::shared_ptr<Accessibility> inner, std::function<void(std::string_view)> onAction)
        : m_inner(std::move(inner))
        , m_onAction(std::move(onAction)) { }

    AXElement applicationElement(std::int32_t pid) override { return m_inner->applicationElement(pid); }
    std::optional<std::int32_t> pid(const AXElement& element) override { return m_inner->pid(element); }
    void setMessagingTimeout(const AXElement& element, double seconds) override {
        m_inner->setMessagingTimeout(element, seconds);
    }
    AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) override {
        return m_inner->copyAttributeValue(element, attribute);
    }
    std::optional<std::vector<AXValue>> copyMultipleAttributeValues(
        const AXElement& element, const std::vector<std::string>& attributes) override {
        return m_inner->copyMultipleAttributeValues(element, attributes);
    }
    AXResult isAttributeSettable(const AXElement& element, std::string_view attribute) override {
        return m_inner->isAttributeSettable(element, attribute);
    }
    AXError setAttributeValue(
        const AXElement& element, std::string_view attribute, const AXValue& value) override {
        return m_inner->setAttributeValue(element, attribute, value);
    }
    AXError performAction(const AXElement& element, std::string_view action) override {
        // The hook comes before the inner call. Time it spends passes before the application
        // answers, and a cancel made inside it is in force before the caller sees the result of
        // this action.
        m_onAction(action);
        return m_inner->performAction(element, action);
    }
    std::shared_ptr<AXObserver> createObserver(std::int32_t pid, AXNotificationCallback callback) override {
        return m_inner->createObserver(pid, std::move(callback));
    }

private:
    std::shared_ptr<Accessibility> m_inner;
    std::function<void(std::string_view)> m_onAction;
};

class WindowFocusTest : public testing::Test {
protected:
    // `store` and `focus` are members, so they exist before this body installs the platform, and
    // some tests install another one later. The tests rely on the focus work using the platform
    // installed when it runs. The order of the windows matters: the desktop numbers them upwards,
    // so Inbox is 100, Draft 101 and Memo 102, the numbers in the expected lines.
    WindowFocusTest() {
        // Misuse reported by the desktop fails the running test, even when none of its own
        // expectations looks at it.
        desktop.setMisuseHandler([](const std::string& message) { ADD_FAILURE() << "misuse: " << message; });
        desktop.attach(dispatch);
        launch(mail, "Mail");
        launch(notes, "Notes");
        // Mail's window lies behind Notes', which overlaps it, and Notes is in front.
        inbox = desktop.addWindow({.pid = mail, .title = "Inbox", .frame = {100, 100, 800, 600}});
        draft = desktop.addWindow({.pid = mail, .title = "Draft", .frame = {150, 150, 800, 600}});
        // Memo spans x 300 to 1100 and y 200 to 800, Inbox x 100 to 900 and y 100 to 700. They
        // share x 300 to 900 and y 200 to 700, which is why a check with Notes in front reports
        // Inbox as covered by 102.
        memo = desktop.addWindow({.pid = notes, .title = "Memo", .frame = {300, 200, 800, 600}});
        // Inbox has Mail's focus at the start, so a request for Draft has to change the focused
        // window and cannot pass by doing nothing.
        desktop.setFocusedWindow(mail, inbox);
        desktop.activate(notes);
        install();
        // googletest allows one stderr capture at a time. This one stays open between calls of
        // focusLines(), which ends it and starts the next, and the destructor ends the last.
        testing::internal::CaptureStderr();
    }

    // The capture has to be ended before the next test starts its own. The empty platform then
    // replaces the one built on this desktop, which is about to be destroyed.
    ~WindowFocusTest() override {
        testing::internal::GetCapturedStderr();
        Platform::install({});
    }

    void install() { Platform::install(desktop.platform()); }

    // Every action first runs `onAction`.
    void hookActions(std::function<void(std::string_view)> onAction) {
        // Takes a fresh platform from the desktop and replaces only its accessibility part. A
        // later install() drops the hook again.
        auto platform = desktop.platform();
        platform.accessibility
            = std::make_shared<HookedAccessibility>(platform.accessibility, std::move(onAction));
        Platform::install(std::move(platform));
    }

    // Without a bundle location the application cannot be reopened by path. The windowless test
    // uses that to tell reopening from plain activation.
    void launch(std::int32_t pid, const std::string& name, bool hasBundleLocation = true) {
        desktop.launch({.pid = pid,
            .name = name,
            .bundleIdentifier = "org.example." + name,
            .bundleLocation = hasBundleLocation
                ? std::optional("/usr/share/applications/" + name + ".desktop")
                : std::nullopt});
    }

    // Searches the installed platform, so install() must have run and the process must have been
    // launched. An unknown process fails the test and gives null.
    static std::shared_ptr<RunningApplication> app(std::int32_t pid) {
        for (auto& running : Platform::current().workspace->runningApplications()) {
            if (running->processIdentifier() == pid)
                return running;
        }
        ADD_FAILURE() << "process " << pid << " does not run";
        return nullptr;
    }

    // Takes the element the window has at this moment. An entry made before renewWindowElement()
    // therefore holds a stale element afterwards. The window must exist, because the lookup is
    // dereferenced without a check.
    WindowEntry entry(std::uint32_t window, std::int32_t pid, const std::string& name) const {
        return {.snapshot = {.id = window, .pid = pid, .appName = name},
            .element = desktop.element(*desktop.windowElementRef(window)),
            .app = app(pid)};
    }

    // There is no window behind such an entry: its number is derived from the process, and its
    // element is that of the application.
    WindowEntry windowlessEntry(std::int32_t pid, const std::string& name) const {
        return {.snapshot
            = {.id = WindowSnapshot::windowlessID(pid), .pid = pid, .appName = name, .isWindowless = true},
            .element = desktop.element(desktop.applicationElementRef(pid)),
            .app = app(pid)};
    }

    // The focus lines logged since the last call, without their time prefix.
    std::vector<std::string> focusLines() {
        // Reading ends the capture and the next line starts a new one, so each call uses up the
        // lines it returns. Tests also call this just to drop what their setup logged.
        std::istringstream stream(testing::internal::GetCapturedStderr());
        testing::internal::CaptureStderr();
        std::vector<std::string> lines;
        for (std::string line; std::getline(stream, line);) {
            // The prefix ends at the first space, and the six characters after it must be "focus
            // ". A line without a space is skipped. If the first space is the last character, the
            // position equals the length, which compare() still accepts.
            if (const auto text = line.find(' ');
                text != std::string::npos && line.compare(text + 1, 6, "focus ") == 0)
                lines.push_back(line.substr(text + 1));
        }
        return lines;
    }

    // "write NAME" and "action NAME" requests sent to the window's current or earlier element.
    std::vector<std::string> commandsTo(std::uint32_t window) const {
        std::vector<std::string> commands;
        for (const auto& request : desktop.requests()) {
            // Reads are left out, so the list holds the requests meant to change the window, in
            // the order the desktop recorded them.
            if (request.element == elementOf(window)
                && (request.operation == "write" || request.operation == "action"))
                commands.push_back(request.operation + " " + request.name);
        }
        return commands;
    }

    // Counts requests, not their effect: a raise that the application ignores is counted as well.
    std::size_t raisesOf(std::uint32_t window) const {
        return static_cast<std::size_t>(
            std::ranges::count(commandsTo(window), std::string("action AXRaise")));
    }

    sim::ElementRef elementOf(std::uint32_t window) const { return *desktop.windowElementRef(window); }

    // The dispatch comes first because the store and the focus are created with it. Members are
    // destroyed in reverse, so those two handles are released before the desktop and the dispatch.
    VirtualDispatch dispatch;
    sim::SimDesktop desktop;
    std::shared_ptr<WindowStore> store = WindowStore::create(dispatch, "org.velmora.test");
    std::shared_ptr<WindowFocus> focus = WindowFocus::create(dispatch, store, "org.velmora.test");
    std::uint32_t inbox = 0;
    std::uint32_t draft = 0;
    std::uint32_t memo = 0;
};

// The main path.

TEST_F(WindowFocusTest, HiddenAppAndMinimisedWindowAreRestoredBroughtForwardRaisedAndConfirmed) {
    desktop.setMinimized(draft, true);
    desktop.setHidden(mail, true);
    focus->focus(entry(draft, mail, "Mail"), nullptr);
    EXPECT_THAT(commandsTo(draft), IsEmpty()) << "the work runs on the focus queue";

    // Runs what is due now without reaching the first check, so the state tested below comes from
    // the request alone and not from a repair.
    dispatch.runUntilIdle();
    EXPECT_FALSE(desktop.isHidden(mail));
    EXPECT_FALSE(desktop.isMinimized(draft));
    EXPECT_EQ(desktop.frontmostPid(), mail);
    EXPECT_EQ(desktop.focusedWindow(mail), draft);
    EXPECT_EQ(desktop.stacking().front(), draft);
    EXPECT_EQ(desktop.postedEventRecords().size(), 2u) << "made key through the window-server route";
    // The order is part of the expectation: the window is restored before it is raised, and made
    // main only after the raise.
    EXPECT_THAT(commandsTo(draft), ElementsAre("write AXMinimized", "action AXRaise", "write AXMain"));
    for (const auto& request : desktop.requests()) {
        if (request.element == elementOf(draft)) {
            EXPECT_EQ(request.timeout, 1.0) << request.operation << " " << request.name;
        }
    }

    // 149 ms and then 1 ms pin the first check to exactly 150 ms. Its line gives the process in
    // front, that process's focused window, whether something covers the target, and the decision
    // after the arrow.
    dispatch.advance(149ms);
    EXPECT_THAT(focusLines(), IsEmpty());
    dispatch.advance(1ms);
    EXPECT_THAT(focusLines(), ElementsAre("focus Mail#101: +150ms front=501 focused=101 clear -> nothing"));

    // Confirmed: the store hears of the new order 0.1 s later, and nothing is checked any more.
    dispatch.advance(99ms);
    EXPECT_FALSE(store->hasLoaded());
    dispatch.advance(1ms);
    EXPECT_TRUE(store->hasLoaded());
    dispatch.advance(5s);
    EXPECT_THAT(focusLines(), IsEmpty());
    // Nothing may stay queued: a confirmed request must not leave its later checks behind as
    // timers.
    EXPECT_EQ(dispatch.pendingCount(), 0u);
}

TEST_F(WindowFocusTest, PublicRouteTakesOverWhenTheWindowServerRouteIsMissing) {
    struct Case {
        const char* name;
        bool refusesFrontmost;
    };
    for (const auto& [name, refusesFrontmost] :
        {Case {"frontmost accepted", false}, Case {"frontmost refused", true}}) {
        SCOPED_TRACE(name);
        // Both passes share one desktop, so Notes is put back in front and Inbox back in focus.
        // Otherwise the second pass would start with Draft already there.
        desktop.activate(notes);
        desktop.setFocusedWindow(mail, inbox);
        if (refusesFrontmost)
            desktop.setAttributeError(
                desktop.applicationElementRef(mail), "AXFrontmost", AXError::cannotComplete);
        // The symbol is removed before install(), because the platform has to be built again for
        // the change to reach the code under test.
        desktop.setSymbolPresent(sim::PrivateSymbol::setFrontProcess, false);
        install();
        desktop.clearRequests();
        focusLines();

        focus->focus(entry(draft, mail, "Mail"), nullptr);
        dispatch.advance(2s);

        std::vector<sim::AXRequest> frontmostWrites;
        // Writes to any element are collected, so one sent to the wrong element would show in the
        // count or in the element check below.
        for (const auto& request : desktop.requests()) {
            if (request.operation == "write" && request.name == "AXFrontmost")
                frontmostWrites.push_back(request);
        }
        ASSERT_EQ(frontmostWrites.size(), 1u);
        EXPECT_EQ(frontmostWrites[0].element, desktop.applicationElementRef(mail));
        EXPECT_EQ(frontmostWrites[0].timeout, 1.0);
        // This also holds in the refused case: the write is tried once, fails, and Mail still
        // comes to the front.
        EXPECT_EQ(desktop.frontmostPid(), mail);
        EXPECT_EQ(desktop.focusedWindow(mail), draft);
        EXPECT_THAT(focusLines(),
            ElementsAre("focus Mail#101: window-server route unavailable, using the public one",
                "focus Mail#101: +150ms front=501 focused=101 clear -> nothing"));
    }
}

// Repairs.

TEST_F(WindowFocusTest, FocusThatBouncesBackIsSwitchedAgainOnce) {
    struct Case {
        const char* name;
        std::int32_t takesFrontBack;
        int bounces;
        std::vector<std::string> lines;
        std::int32_t finalFront;
    };
    // The bounce counts trace the attempts. The first switch uses up one, the route of the
    // repeated switch the second, and its activation the third. With two bounces the activation
    // holds and Mail stays in front. With three it is taken back too, and the check at 400 ms
    // gives up with "nothing", since a switch is repeated only once for a bounce.
    const std::vector<Case> cases {
        {"origin bounces once", notes, 1,
            {"focus Mail#100: +150ms front=502 focused=? covered(by: 102) -> switchAgain",
                "focus Mail#100: +400ms front=501 focused=100 clear -> nothing"},
            mail},
        // The repeated switch also activates the application, which holds when the route bounced.
        {"origin bounces back from the route twice", notes, 2,
            {"focus Mail#100: +150ms front=502 focused=? covered(by: 102) -> switchAgain",
                "focus Mail#100: +400ms front=501 focused=100 clear -> nothing"},
            mail},
        {"origin keeps taking the front", notes, 3,
            {"focus Mail#100: +150ms front=502 focused=? covered(by: 102) -> switchAgain",
                "focus Mail#100: +400ms front=502 focused=? covered(by: 102) -> nothing"},
            notes},
        // The switcher's own panel never covers, and its being in front counts as a bounce.
        {"switcher itself takes the front", own, 1,
            {"focus Mail#100: +150ms front=1 focused=? clear -> switchAgain",
                "focus Mail#100: +400ms front=501 focused=100 clear -> nothing"},
            mail},
    };
    launch(own, "Velmora");
    // This window would cover the whole of Inbox, yet the expected line in the last case says
    // "clear", because windows of the switcher's own process are not counted as covering.
    desktop.addWindow({.pid = own, .frame = {0, 0, 1440, 900}});
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        desktop.activate(notes);
        desktop.setFocusBouncesBack(test.takesFrontBack, test.bounces);
        focusLines();

        // Notes is passed as the application the switch came from. In the other tests of window
        // requests this argument is null.
        focus->focus(entry(inbox, mail, "Mail"), app(notes));
        dispatch.advance(2s);

        EXPECT_EQ(focusLines(), test.lines);
        EXPECT_EQ(desktop.frontmostPid(), test.finalFront);
    }
}

TEST_F(WindowFocusTest, AnotherWindowOfTheAppKeepingFocusIsWaitedForOnceThenSwitchedAgain) {
    focus->focus(entry(inbox, mail, "Mail"), nullptr);
    // The raise is done after this, but no check has run, so the change of focus below falls
    // between the two.
    dispatch.runUntilIdle();
    // The application hands focus to another of its windows right after the raise.
    desktop.setFocusedWindow(mail, draft);

    dispatch.advance(2s);
    // The first check only waits, in case the application is still settling. The second, 250 ms
    // later, finds Draft focused again and repeats the switch, and the third at 800 ms confirms
    // Inbox.
    EXPECT_THAT(focusLines(),
        ElementsAre("focus Mail#100: +150ms front=501 focused=101 clear -> lookAgain",
            "focus Mail#100: +400ms front=501 focused=101 clear -> switchAgain",
            "focus Mail#100: +800ms front=501 focused=100 clear -> nothing"));
    EXPECT_EQ(desktop.focusedWindow(mail), inbox);
}

TEST_F(WindowFocusTest, CoveredWindowOfAnAppIgnoringRaisesIsRaisedAtEveryCheckThenLeft) {
    desktop.setIgnoresRaise(mail, true);
    focus->focus(entry(inbox, mail, "Mail"), nullptr);
    dispatch.runUntilIdle();
    // A window of another application opens in front of it.
    const auto overlay = desktop.addWindow({.pid = notes, .frame = {0, 0, 1440, 900}});
    const auto covered = "covered(by: " + std::to_string(overlay) + ")";

    dispatch.advance(10s);
    EXPECT_THAT(focusLines(),
        ElementsAre("focus Mail#100: +150ms front=501 focused=100 " + covered + " -> raiseAgain",
            "focus Mail#100: +400ms front=501 focused=100 " + covered + " -> raiseAgain",
            "focus Mail#100: +800ms front=501 focused=100 " + covered + " -> raiseAgain",
            "focus Mail#100: +1300ms front=501 focused=100 " + covered + " -> raiseAgain",
            "focus Mail#100: gave up checking, not confirmed in front"));
    // One raise belongs to the request itself and four to the checks at 150, 400, 800 and 1300 ms.
    EXPECT_EQ(raisesOf(inbox), 5u);
    EXPECT_FALSE(store->hasLoaded()) << "no refresh after giving up";
    EXPECT_EQ(dispatch.pendingCount(), 0u);
}

TEST_F(WindowFocusTest, CheckpointsCountFromTheEndOfTheFirstRaiseAndSlipOnlyWhenARepairOverruns) {
    desktop.setIgnoresRaise(mail, true);
    // The first raise takes 50 ms, the third 500 ms, past the checkpoint after it.
    std::vector<Duration> costs {50ms, 0ms, 500ms, 0ms, 0ms};
    std::size_t raises = 0;
    hookActions([&](std::string_view action) {
        // The cost is charged inside the action, as if the application were slow to answer. The
        // bound on `raises` keeps a surplus raise from reading past the list.
        if (action == "AXRaise" && raises < costs.size())
            dispatch.spend(costs[raises++]);
    });
    focus->focus(entry(inbox, mail, "Mail"), nullptr);
    dispatch.runUntilIdle();
    desktop.addWindow({.pid = notes, .frame = {0, 0, 1440, 900}});

    // The first raise ends at 50 ms and the check follows 150 ms after that, so it is due at 200
    // ms and 199 ms must show nothing. The line still says +150ms, because it counts from the end
    // of the raise.
    dispatch.advance(199ms);
    EXPECT_THAT(focusLines(), IsEmpty());
    dispatch.advance(10s);
    std::vector<std::string> elapsed;
    // "focus Mail#100: " is 16 characters long, so the search starts at the word after it and the
    // cut keeps that word, such as "+150ms". The last line is cut after "gave".
    for (const auto& line : focusLines())
        elapsed.push_back(line.substr(0, line.find(' ', 16)));
    // The raise made at 400 ms takes 500 ms and ends at 900 ms. The check planned for 800 ms
    // therefore runs at 900 ms, while the one at 1300 ms is still ahead and keeps its time.
    EXPECT_THAT(elapsed,
        ElementsAre("focus Mail#100: +150ms", "focus Mail#100: +400ms", "focus Mail#100: +900ms",
            "focus Mail#100: +1300ms", "focus Mail#100: gave"));
}

// Newer requests and cancels.

TEST_F(WindowFocusTest, NewerRequestOrCancelSilentlyEndsTheJobInFlight) {
    struct Case {
        const char* name;
        bool isNewerRequest;
    };
    for (const auto& [name, isNewerRequest] : {Case {"newer request", true}, Case {"cancel", false}}) {
        SCOPED_TRACE(name);
        desktop.setIgnoresRaise(mail, true);
        desktop.activate(notes);
        focusLines();
        desktop.clearRequests();

        focus->focus(entry(inbox, mail, "Mail"), nullptr);
        dispatch.runUntilIdle();
        const auto overlay = desktop.addWindow({.pid = notes, .frame = {0, 0, 1440, 900}});
        // 200 ms take in the check at 150 ms but not the one at 400 ms. The job is thus stopped
        // between two repairs, with two raises made and another one due.
        dispatch.advance(200ms);
        ASSERT_EQ(focusLines().size(), 1u) << "the first check has raised again";
        ASSERT_EQ(raisesOf(inbox), 2u);

        if (isNewerRequest)
            focus->focus(entry(memo, notes, "Notes"), nullptr);
        else
            focus->cancelPending();
        dispatch.advance(5s);

        // A job that was still alive would have raised Inbox again at 400 ms and made this three.
        EXPECT_EQ(raisesOf(inbox), 2u);
        if (isNewerRequest)
            EXPECT_THAT(
                focusLines(), ElementsAre("focus Notes#102: +150ms front=502 focused=102 clear -> nothing"));
        else
            EXPECT_THAT(focusLines(), IsEmpty());
        // The overlay has to go before the next pass, which expects to add its own after the first
        // raise.
        desktop.closeWindow(overlay);
    }
}

TEST_F(WindowFocusTest, CancelRightAfterCommitRaisesNothing) {
    focus->focus(entry(inbox, mail, "Mail"), nullptr);
    // The request is still queued here, because the dispatch has not run since. The cancel must
    // keep the queued work from starting, not just end its checks.
    focus->cancelPending();
    dispatch.advance(5s);
    EXPECT_THAT(commandsTo(inbox), IsEmpty());
    EXPECT_THAT(desktop.postedEventRecords(), IsEmpty());
    EXPECT_EQ(desktop.frontmostPid(), notes);
    EXPECT_THAT(focusLines(), IsEmpty());
}

TEST_F(WindowFocusTest, RaiseThatFailsWhileANewerRequestStartsLeavesTheOldWindowAlone) {
    desktop.setActionError(elementOf(inbox), "AXRaise", AXError::cannotComplete);
    // The cancel happens while the raise is under way, and the raise then fails. The job has to
    // see that it is out of date before it reacts to the error, or it would log the failure and
    // look the window up.
    hookActions([&](std::string_view) { focus->cancelPending(); });
    focus->focus(entry(inbox, mail, "Mail"), nullptr);
    dispatch.advance(5s);
    EXPECT_THAT(commandsTo(inbox), ElementsAre("action AXRaise")) << "not made main, not looked up again";
    EXPECT_THAT(focusLines(), IsEmpty());
}

// Stale elements.

TEST_F(WindowFocusTest, StaleElementIsFoundAgainByNumberAndRaised) {
    struct Case {
        const char* name;
        bool isListed;
        bool canWalkRemoteElements;
        std::vector<std::string> lines;
    };
    // The cases differ in how the new element can be found: in the application's own list, only
    // through remote tokens, or not at all. In the last one the window still ends in front and
    // focused, although no raise reached its new element.
    const std::vector<Case> cases {
        {"listed by the application", true, true,
            {"focus Mail#103: raise failed (-25202), looking the window up again",
                "focus Mail#103: +150ms front=501 focused=103 clear -> nothing"}},
        {"found through remote tokens", false, true,
            {"focus Mail#104: raise failed (-25202), looking the window up again",
                "focus Mail#104: +150ms front=501 focused=104 clear -> nothing"}},
        {"not found", false, false,
            {"focus Mail#105: raise failed (-25202), looking the window up again",
                "focus Mail#105: raise still failing (-25202)",
                "focus Mail#105: +150ms front=501 focused=105 clear -> nothing"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto window = desktop.addWindow({.pid = mail, .isListed = test.isListed});
        desktop.activate(notes);
        desktop.setSymbolPresent(sim::PrivateSymbol::createWithRemoteToken, test.canWalkRemoteElements);
        install();
        // The entry must be taken before the element is renewed, or it would hold the valid one
        // and the raise would not fail.
        const auto stale = entry(window, mail, "Mail");
        const auto renewed = desktop.renewWindowElement(window);
        focusLines();
        desktop.clearRequests();

        focus->focus(stale, nullptr);
        dispatch.advance(2s);

        EXPECT_EQ(focusLines(), test.lines);
        std::vector<std::string> renewedCommands;
        for (const auto& request : desktop.requests()) {
            if (request.element == renewed && (request.operation == "write" || request.operation == "action"))
                renewedCommands.push_back(request.operation + " " + request.name);
        }
        // Two expected lines mean that the window was found again, so the raise and the write went
        // to the new element. The case that was not found has a third line, and the new element
        // gets no commands.
        if (test.lines.size() == 2)
            EXPECT_THAT(renewedCommands, ElementsAre("action AXRaise", "write AXMain"));
        else
            EXPECT_THAT(renewedCommands, IsEmpty());
        desktop.closeWindow(window);
    }
}

// Applications without windows.

TEST_F(WindowFocusTest, WindowlessEntryIsReopenedOrActivatedWithoutARequest) {
    struct Case {
        const char* name;
        std::int32_t calendar;
        bool hasBundleLocation;
    };
    for (const auto& test : {Case {"with a bundle location", 503, true}, Case {"without one", 504, false}}) {
        SCOPED_TRACE(test.name);
        const auto calendar = test.calendar;
        launch(calendar, "Calendar", test.hasBundleLocation);
        // The desktop keeps its list of opened applications across both passes, so the count taken
        // here lets the check below cut off the earlier ones.
        const auto opened = desktop.openedApplications().size();
        desktop.setHidden(calendar, true);
        desktop.activate(notes);
        desktop.setIgnoresRaise(mail, true);
        focusLines();

        // A job in flight for another window ends with it.
        focus->focus(entry(inbox, mail, "Mail"), nullptr);
        // Both requests are made before the dispatch runs, so the second must replace the first
        // even though it sends no window commands itself. Inbox must end up without a single
        // command.
        focus->focus(windowlessEntry(calendar, "Calendar"), nullptr);
        dispatch.advance(5s);

        EXPECT_FALSE(desktop.isHidden(calendar));
        EXPECT_EQ(desktop.frontmostPid(), calendar);
        auto reopened = desktop.openedApplications();
        reopened.erase(reopened.begin(), reopened.begin() + static_cast<std::ptrdiff_t>(opened));
        if (test.hasBundleLocation)
            EXPECT_THAT(reopened, ElementsAre("/usr/share/applications/Calendar.desktop"));
        else
            EXPECT_THAT(reopened, IsEmpty()) << "activated instead";
        EXPECT_THAT(commandsTo(inbox), IsEmpty());
        EXPECT_THAT(focusLines(), IsEmpty());
        desktop.terminate(calendar);
    }
}

} // namespace
} // namespace velmora
