// The simulated desktop's own rules, which every application-layer test relies on.
#include "platform/sim/SimDesktop.h"

#include "SimFixture.h"
#include "platform/VirtualDispatch.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using sim::AppSetup;
using sim::DisplaySetup;
using sim::WindowSetup;

// Each test starts with Mail (501) and Notes (502) running, one window each, and Notes in front.
// The tests change the desktop directly or through the platform interfaces and then check both
// sides, calling deliverNotifications() where queued notifications have to reach their observers.
class SimDesktopTest : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        desktop.launch(AppSetup {501, "Mail"});
        desktop.launch(AppSetup {502, "Notes"});
        mail = desktop.addWindow(WindowSetup {.pid = 501, .title = "Inbox"});
        notes = desktop.addWindow(WindowSetup {.pid = 502, .title = "List"});
        desktop.activate(502);
        // Clears what the setup itself queued, so that a test hears only its own changes.
        desktop.deliverNotifications();
    }

    Accessibility& accessibility() { return *Platform::current().accessibility; }
    AXElement windowElement(std::uint32_t window) {
        return desktop.element(*desktop.windowElementRef(window));
    }

    std::uint32_t mail = 0;
    std::uint32_t notes = 0;
};

TEST_F(SimDesktopTest, WindowListIsFrontToBackAndOnScreenOnlyLeavesHiddenWindowsOut) {
    // One display with spaces 1 and 2, of which 1 is showing; a window placed on space 2 exists
    // but is not on screen.
    desktop.setDisplays({DisplaySetup {{{1, 0, false}, {2, 0, false}}, 1}});
    const auto elsewhere
        = desktop.addWindow(WindowSetup {.pid = 501, .spaces = std::vector<std::uint64_t> {2}});
    const auto minimized = desktop.addWindow(WindowSetup {.pid = 501, .isMinimized = true});
    const auto dock = desktop.addWindow(WindowSetup {.pid = 502, .layer = 20, .alpha = 0.5});
    const auto numbers = [](const std::vector<WindowInfo>& list) {
        std::vector<std::uint32_t> result;
        for (const auto& info : list)
            result.push_back(info.number);
        return result;
    };
    auto& server = *Platform::current().windowServer;

    // The newest window comes first: mail, notes, elsewhere, minimized and dock were added in that
    // order and are listed in reverse. The on-screen list keeps this order and drops the one on
    // space 2 and the minimized one.
    EXPECT_EQ(numbers(server.windowList(WindowListOption::all)),
        (std::vector<std::uint32_t> {dock, minimized, elsewhere, notes, mail}));
    EXPECT_EQ(numbers(server.windowList(WindowListOption::onScreenOnly)),
        (std::vector<std::uint32_t> {dock, notes, mail}));
    EXPECT_EQ(server.windowList(WindowListOption::all).front(),
        (WindowInfo {dock, 502, 20, Rect {100, 100, 800, 600}, 0.5, std::nullopt, true}));

    // Hiding works by application, so both `notes` and `dock` go, as both belong to 502. The front
    // place stays empty instead of passing to Mail.
    desktop.setHidden(502, true);
    EXPECT_EQ(
        numbers(server.windowList(WindowListOption::onScreenOnly)), (std::vector<std::uint32_t> {mail}));
    EXPECT_EQ(desktop.frontmostPid(), std::nullopt);
}

TEST_F(SimDesktopTest, ObserversHearOnlyWhatTheyRegisteredWhileScheduled) {
    std::vector<std::string> heard;
    auto observer = accessibility().createObserver(
        501, [&](const AXElement&, const std::string& notification) { heard.push_back(notification); });
    ASSERT_TRUE(observer);
    const auto application = accessibility().applicationElement(501);
    EXPECT_EQ(observer->addNotification(application, "AXWindowMiniaturized"), AXError::success);
    // Registering twice is answered with an error and leaves the first registration working, as
    // the single notification further down shows.
    EXPECT_EQ(observer->addNotification(application, "AXWindowMiniaturized"),
        AXError::notificationAlreadyRegistered);

    // What happens before schedule() is lost, not saved up: otherwise the later check would find
    // two notifications instead of one.
    desktop.setMinimized(mail, true);
    desktop.deliverNotifications();
    EXPECT_TRUE(heard.empty()) << "not scheduled yet";

    observer->schedule();
    // Restoring the window is silent because only miniaturizing was registered. Of the three
    // changes here, the last concerns a window of 502, which an observer of 501 does not hear, so
    // exactly one is left.
    EXPECT_EQ(accessibility().setAttributeValue(windowElement(mail), "AXMinimized", false), AXError::success);
    EXPECT_EQ(accessibility().setAttributeValue(windowElement(mail), "AXMinimized", true), AXError::success);
    desktop.setMinimized(notes, true);
    desktop.deliverNotifications();
    EXPECT_EQ(heard, (std::vector<std::string> {"AXWindowMiniaturized"}));

    observer->unschedule();
    desktop.setMinimized(mail, false);
    desktop.setMinimized(mail, true);
    desktop.deliverNotifications();
    EXPECT_EQ(heard.size(), 1u);
}

// Once attached, running the dispatch delivers the notifications, so this test has no call to
// deliverNotifications().
TEST_F(SimDesktopTest, AttachedToADispatchItsClockAndMainQueueAreUsed) {
    VirtualDispatch dispatch;
    desktop.attach(dispatch);
    int heard = 0;
    auto observer
        = accessibility().createObserver(501, [&](const AXElement&, const std::string&) { ++heard; });
    observer->addNotification(accessibility().applicationElement(501), "AXWindowMiniaturized");
    observer->schedule();

    desktop.setMinimized(mail, true);
    EXPECT_EQ(heard, 0);
    dispatch.runUntilIdle();
    EXPECT_EQ(heard, 1);

    const auto before = Platform::current().absoluteTime();
    dispatch.advance(std::chrono::milliseconds(1500));
    // The platform's time counts in seconds, so advancing by 1500 ms must show as 1.5.
    EXPECT_DOUBLE_EQ(Platform::current().absoluteTime() - before, 1.5);

    // `dispatch` is local and is destroyed before the fixture's desktop, so the desktop has to let
    // go of its clock and its queue first.
    observer->unschedule();
    desktop.setClock({});
    desktop.setNotificationPoster({});
}

TEST_F(SimDesktopTest, BusyApplicationsCostTheirTimeoutAndElementsOfEndedOnesAreInvalid) {
    const auto element = windowElement(mail);
    accessibility().setMessagingTimeout(element, 0.25);
    desktop.setBusy(501, true);
    const auto before = desktop.now();

    EXPECT_EQ(accessibility().copyAttributeValue(element, "AXTitle").error, AXError::cannotComplete);
    // The wait is simulated: the failed call moves the desktop's clock on by the element's whole
    // timeout of 0.25 s.
    EXPECT_DOUBLE_EQ(desktop.now() - before, 0.25);
    // Reading several attributes fails as a whole, with no list of single errors.
    EXPECT_EQ(accessibility().copyMultipleAttributeValues(element, {"AXTitle"}), std::nullopt);

    // Taken before the process ends, to show that an application object someone still holds
    // reports the end and refuses to activate.
    const auto app = Platform::current().workspace->runningApplications().front();
    ASSERT_EQ(app->processIdentifier(), 501);
    desktop.terminate(501);
    EXPECT_EQ(accessibility().copyAttributeValue(element, "AXTitle").error, AXError::invalidUIElement);
    EXPECT_TRUE(app->isTerminated());
    EXPECT_FALSE(app->activate());
    EXPECT_EQ(Platform::current().workspace->runningApplications().size(), 1u);

    // The same pid, name and title as before, so only the run of the application differs. An
    // element must be tied to that run, not to the pid.
    desktop.launch(AppSetup {501, "Mail"});
    desktop.addWindow(WindowSetup {.pid = 501, .title = "Inbox"});
    EXPECT_EQ(accessibility().copyAttributeValue(element, "AXTitle").error, AXError::invalidUIElement)
        << "an element of the earlier run stays gone after a relaunch";
}

TEST_F(SimDesktopTest, RaisesCanBeIgnoredAndFocusCanBounceBack) {
    desktop.setIgnoresRaise(501, true);
    // The ignored raise still reports success, so only the stacking order shows that nothing
    // moved.
    EXPECT_EQ(accessibility().performAction(windowElement(mail), "AXRaise"), AXError::success);
    EXPECT_EQ(desktop.stacking().front(), notes);

    // The bounce is used up by one activation: the first returns the focus to 502, the second
    // stays with 501 and brings its window to the front.
    desktop.setFocusBouncesBack(502);
    const auto mailApp = Platform::current().workspace->runningApplications().front();
    mailApp->activate();
    EXPECT_EQ(desktop.frontmostPid(), 502) << "bounced back once";
    mailApp->activate();
    EXPECT_EQ(desktop.frontmostPid(), 501);
    EXPECT_EQ(desktop.stacking().front(), mail);
}

TEST_F(SimDesktopTest, ReportsMisuse) {
    std::vector<std::string> misuses;
    // Replaces the fixture's handler, which would turn each expected misuse into a test failure.
    desktop.setMisuseHandler([&](const std::string& message) { misuses.push_back(message); });

    accessibility().copyAttributeValue(AXElement {}, "AXTitle");
    ASSERT_EQ(misuses.size(), 1u);

    auto observer = accessibility().createObserver(501, [](const AXElement&, const std::string&) {});
    observer->schedule();
    const auto token = Platform::current().workspace->addObserver(WorkspaceNotification::didLaunchApplication,
        [](WorkspaceNotification, const std::shared_ptr<RunningApplication>&) {});
    // The observer is still scheduled when its application ends. Registering with the ended
    // application then gives an error and counts as the second misuse.
    desktop.terminate(501);
    EXPECT_EQ(observer->addNotification(accessibility().applicationElement(501), "AXWindowCreated"),
        AXError::invalidUIElement);
    ASSERT_EQ(misuses.size(), 2u);

    const std::array<std::uint8_t, 248> garbage {};
    // A malformed record is refused with a nonzero result and also reported, which makes three.
    EXPECT_NE(Platform::current().privateFunctions.postEventRecord(ProcessSerialNumber {0, 502}, garbage), 0);
    ASSERT_EQ(misuses.size(), 3u);

    // Two things are still in place, the scheduled observer and the workspace registration, and
    // each is reported: 3 + 2 = 5.
    desktop.checkShutdown();
    EXPECT_EQ(misuses.size(), 5u) << "the observer and the workspace registration were left behind";
    Platform::current().workspace->removeObserver(token);
}

} // namespace
} // namespace velmora
