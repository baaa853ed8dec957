// The Wayland backend's facilities, as the application layer calls them, against a private sway;
// and the choice of backend at start-up.
#include "platform/wayland/WaylandPlatform.h"

#include "ThreadedDispatch.h"
#include "WlTestClient.h"
#include "platform/NativePlatform.h"
#include "platform/wayland/SwayTree.h"
#include "platform/wayland/WaylandPrivateFunctions.h"
#include "platform/wayland/WaylandScreens.h"
#include "platform/wayland/WaylandWindowImages.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace velmora::wayland {
namespace {

using namespace std::chrono_literals;
using test::WlTestClient;

// Drives the Wayland backend against a running sway and checks what it reports against the clients
// a test opens and sway's own tree. The fixture keeps its own IPC connection for arranging
// windows; a test that needs the platform makes it in its body, since what is already open by then
// counts as existing and not as launched. Changes arrive later through `dispatch`, so tests pump
// it until a condition holds or five seconds pass. TearDown closes the windows and shows workspace
// 1 again, where the next test expects to begin. The crop, display-space and screen tests near the
// end feed fixed data to functions and need no windows.
class WaylandPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        sway = SwayIpc::connect(swaySocketPath().value_or(""));
        ASSERT_TRUE(sway);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so the connection may be
        // null here.
        if (sway) {
            // EXPECT and not ASSERT: a window that stays open must not keep the workspace from
            // being reset below.
            EXPECT_TRUE(test::closeAllSwayWindows());
            sway->runCommand("workspace 1");
        }
    }

    std::optional<SwayWindow> swayWindowTitled(const std::string& title) {
        // Asks sway anew on every call, so the result is the state of that moment, independent of
        // what the platform has cached. A failed getTree becomes JSON null, which swayWindows
        // turns into an empty list.
        for (const SwayWindow& window : swayWindows(sway->getTree().value_or(nullptr)))
            if (window.title == title)
                return window;
        return std::nullopt;
    }

    // Folds an error into the value, so one EXPECT_EQ can check either outcome: a failed read
    // compares equal to AXValue(AXError::invalidUIElement), for example, and unequal to any real
    // value.
    AXValue attribute(const AXElement& element, const char* name) {
        const AXResult result = platform->accessibility->copyAttributeValue(element, name);
        return result.isSuccess() ? result.value : AXValue(result.error);
    }

    // The application's window element with this title.
    AXElement windowTitled(std::int32_t pid, const std::string& title) {
        // std::get throws when AXWindows came back as an error, so a wrong pid ends the test here
        // and does not look like a missing title.
        const AXValue windows = attribute(platform->accessibility->applicationElement(pid), "AXWindows");
        for (const AXElement& window : std::get<std::vector<AXElement>>(windows))
            if (attribute(window, "AXTitle") == AXValue(title))
                return window;
        // An empty element converts to false, which is what the ASSERT_TRUE after a lookup tests.
        return {};
    }

    // Members are destroyed in reverse order, so the platform goes before the IPC connection and
    // before the dispatch it was made with.
    test::ThreadedDispatch dispatch;
    std::shared_ptr<SwayIpc> sway;
    std::optional<Platform> platform;
};

TEST_F(WaylandPlatformTest, ListsAndDescribesWindowsThroughTheFacilities) {
    WlTestClient alpha({"--title", "Alpha", "--app-id", "org.velmora.A", "--count", "2"}, 2);
    // Both windows must be up before the workspace changes: sway opens a new window on the focused
    // workspace, and Alpha's belong on workspace 1, Beta's on 2.
    ASSERT_TRUE(alpha.isReady());
    ASSERT_EQ(sway->runCommand("workspace 2"), true);
    WlTestClient beta({"--title", "Beta", "--app-id", "org.velmora.B"});
    ASSERT_TRUE(beta.isReady());
    ASSERT_EQ(sway->runCommand("workspace 1"), true);
    platform = makeWaylandPlatform(dispatch);
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->wording, Wording::waylandDesktop);

    // The window server: most recently used first (sway's focus order: the shown workspace's
    // windows, then the other workspace's), the hidden workspace's window off screen.
    const std::vector<WindowInfo> all = platform->windowServer->windowList(WindowListOption::all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "Alpha 2");
    EXPECT_EQ(all[1].name, "Alpha");
    EXPECT_EQ(all[2].name, "Beta");
    EXPECT_EQ(all[0].ownerPid, alpha.pid());
    EXPECT_EQ(all[2].ownerPid, beta.pid());
    // The expected rectangle comes from the fixture's own query and not from a constant, so the
    // check holds however sway tiles the two windows.
    EXPECT_EQ(all[0].bounds, swayWindowTitled("Alpha 2")->rect);
    EXPECT_TRUE(all[1].isOnScreen);
    EXPECT_FALSE(all[2].isOnScreen);
    // Two of the three: Beta sits on the hidden workspace 2.
    EXPECT_EQ(platform->windowServer->windowList(WindowListOption::onScreenOnly).size(), 2u);

    // Accessibility: the application's windows, their attributes, the focused one.
    const AXElement app = platform->accessibility->applicationElement(alpha.pid());
    EXPECT_EQ(attribute(app, "AXRole"), AXValue(std::string("AXApplication")));
    EXPECT_EQ(std::get<std::vector<AXElement>>(attribute(app, "AXWindows")).size(), 2u);
    EXPECT_EQ(attribute(app, "AXFrontmost"), AXValue(true));
    const AXElement first = windowTitled(alpha.pid(), "Alpha");
    ASSERT_TRUE(first);
    const Rect rect = swayWindowTitled("Alpha")->rect;
    EXPECT_EQ(attribute(first, "AXPosition"), AXValue(rect.origin));
    EXPECT_EQ(attribute(first, "AXSize"), AXValue(rect.size));
    EXPECT_EQ(attribute(first, "AXMinimized"), AXValue(false));
    // "Alpha 2" opened last and has the focus, so "Alpha" is not the main window although its
    // application is frontmost.
    EXPECT_EQ(attribute(first, "AXMain"), AXValue(false));
    EXPECT_EQ(attribute(first, "AXSubrole"), AXValue(std::string("AXStandardWindow")));
    // An element can be made for a process id that has no application; the error appears when an
    // attribute is read.
    EXPECT_EQ(attribute(platform->accessibility->applicationElement(999999), "AXWindows"),
        AXValue(AXError::invalidUIElement));

    // Private functions: the element's number, the workspaces as Spaces.
    std::uint32_t number = 0;
    // The number is that of a window, so a window element gives one and the application's element,
    // tried next, fails.
    ASSERT_EQ(platform->privateFunctions.getWindow(first, number), AXError::success);
    EXPECT_EQ(platform->privateFunctions.getWindow(app, number), AXError::failure);
    const auto displays = platform->privateFunctions.copyManagedDisplaySpaces(1);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ((*displays)[0]["Spaces"].size(), 2u);
    const std::uint32_t betaNumber = all[2].number;
    const auto spaces = platform->privateFunctions.copySpacesForWindows(1, 7, std::span(&betaNumber, 1));
    ASSERT_TRUE(spaces && spaces->size() == 1u);
    // Beta's workspace must differ from the current one, because workspace 1 is shown while Beta
    // is on 2.
    EXPECT_NE((*spaces)[0], (*displays)[0]["Current Space"]["id64"].get<std::uint64_t>());

    // Workspace: one application per process and app id, and Velmora itself.
    const auto apps = platform->workspace->runningApplications();
    // Velmora, Alpha and Beta: Alpha's two windows share a process and an app id and so count
    // once. Velmora's own entry comes first.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0]->processIdentifier(), platform->workspace->currentProcessIdentifier());
    const auto front = platform->workspace->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier(), alpha.pid());
    EXPECT_EQ(front->applicationKey(), "org.velmora.A");
    EXPECT_EQ(front->localizedName(), "org.velmora.A");
    EXPECT_TRUE(front->ownsWindow(all[0].number));
    EXPECT_FALSE(front->ownsWindow(betaNumber));

    // Screens: sway's output, its workspace area as the visible frame.
    const std::vector<Screen> screens = platform->screens->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, Rect(0, 0, 1280, 800));
    EXPECT_EQ(platform->screens->mainScreenIndex(), 0u);
    EXPECT_TRUE(platform->permissions->isAccessibilityTrusted());
    EXPECT_TRUE(platform->permissions->preflightScreenCapture());
    const auto image = platform->privateFunctions.captureScaledWindow(1, all[0].number, 0x800, 256);
    ASSERT_TRUE(image);
    // The image has the full width of the window's bounds; the 256 passed to the call does not
    // shrink it.
    EXPECT_EQ(image->width, all[0].bounds->width());
}

TEST_F(WaylandPlatformTest, ActionsReachSwayAndChangesBecomeNotifications) {
    WlTestClient client({"--title", "One", "--app-id", "org.velmora.A", "--count", "2"}, 2);
    ASSERT_TRUE(client.isReady());
    platform = makeWaylandPlatform(dispatch);
    ASSERT_TRUE(platform);
    std::vector<std::string> notifications;
    const auto observer = platform->accessibility->createObserver(
        client.pid(), [&](const AXElement&, const std::string& name) { notifications.push_back(name); });
    const AXElement app = platform->accessibility->applicationElement(client.pid());
    // Names are registered one by one before schedule(). Registering the same name for the same
    // element again is refused with its own error, as the next check shows.
    for (const char* name : {"AXWindowCreated", "AXFocusedWindowChanged", "AXUIElementDestroyed"})
        ASSERT_EQ(observer->addNotification(app, name), AXError::success);
    EXPECT_EQ(observer->addNotification(app, "AXWindowCreated"), AXError::notificationAlreadyRegistered);
    observer->schedule();
    // "One 2" had the focus before the observer came: it is told once (on Wayland an application
    // appears with its first window, already focused).
    ASSERT_TRUE(dispatch.runMainUntil(
        [&] { return std::ranges::count(notifications, "AXFocusedWindowChanged") == 1; }, 5000ms));

    const AXElement one = windowTitled(client.pid(), "One");
    ASSERT_TRUE(one);
    ASSERT_EQ(platform->accessibility->performAction(one, "AXRaise"), AXError::success);
    // Waits for a count of two, because the first AXFocusedWindowChanged is the one told for "One
    // 2" at the start; checking only that the name is present would pass without the raise.
    ASSERT_TRUE(dispatch.runMainUntil(
        [&] { return std::ranges::count(notifications, "AXFocusedWindowChanged") == 2; }, 5000ms));
    // Sway is asked directly, so the raise is confirmed by the compositor as well as by the
    // platform's own view in the next line.
    EXPECT_TRUE(swayWindowTitled("One")->isFocused);
    EXPECT_EQ(attribute(one, "AXMain"), AXValue(true));
    // Sway keeps no minimised state: asking for it is refused rather than pretended, and the
    // attribute says so beforehand; full screen can be written.
    EXPECT_EQ(
        platform->accessibility->setAttributeValue(one, "AXMinimized", true), AXError::attributeUnsupported);
    EXPECT_EQ(platform->accessibility->isAttributeSettable(one, "AXMinimized").value, AXValue(false));
    EXPECT_EQ(platform->accessibility->isAttributeSettable(one, "AXFullScreen").value, AXValue(true));
    // Full screen it does, both ways.
    ASSERT_EQ(platform->accessibility->setAttributeValue(one, "AXFullScreen", true), AXError::success);
    // The write's success is not taken as proof of the change: the attribute is read again until
    // it shows the new state, and only then is sway asked. Writing false before that could meet a
    // window that is not yet full screen.
    ASSERT_TRUE(
        dispatch.runMainUntil([&] { return attribute(one, "AXFullScreen") == AXValue(true); }, 5000ms));
    EXPECT_TRUE(swayWindowTitled("One")->isFullScreen);
    ASSERT_EQ(platform->accessibility->setAttributeValue(one, "AXFullScreen", false), AXError::success);
    ASSERT_TRUE(
        dispatch.runMainUntil([&] { return attribute(one, "AXFullScreen") == AXValue(false); }, 5000ms));

    // The close button is an element of its own, reached through the window's attribute. Pressing
    // it must close window 0, "One", in the client and not the whole application.
    const auto closeButton = std::get<AXElement>(attribute(one, "AXCloseButton"));
    ASSERT_EQ(platform->accessibility->performAction(closeButton, "AXPress"), AXError::success);
    EXPECT_TRUE(client.waitForLine("closed 0"));
    // The client's line and the notification travel by different ways, so seeing "closed 0" does
    // not mean the observer has been told; each is waited for.
    ASSERT_TRUE(dispatch.runMainUntil(
        [&] { return std::ranges::count(notifications, "AXUIElementDestroyed") == 1; }, 5000ms));
    // An element kept after its window has gone stays usable as an argument, but reading it gives
    // an error and not the last known title.
    EXPECT_EQ(attribute(one, "AXTitle"), AXValue(AXError::invalidUIElement));

    // A window of another process comes first, then one of this process: only the latter is
    // this observer's.
    WlTestClient another({"--title", "Another process", "--app-id", "org.velmora.A"});
    ASSERT_TRUE(another.isReady());
    client.send("open");
    // Windows are numbered from 0 in the client: "One" and "One 2" were 0 and 1, and the number of
    // the closed one is not used again, so this one is 2.
    ASSERT_TRUE(client.waitForLine("ready 2"));
    ASSERT_TRUE(dispatch.runMainUntil(
        [&] { return std::ranges::count(notifications, "AXWindowCreated") >= 1; }, 5000ms));
    EXPECT_EQ(std::ranges::count(notifications, "AXWindowCreated"), 1);
    observer->unschedule();
}

TEST_F(WaylandPlatformTest, WorkspaceTellsLaunchesActivationsTerminationsAndWorkspaceSwitches) {
    WlTestClient first({"--title", "First", "--app-id", "org.velmora.First"});
    // First is open before the platform exists, which is what makes the last check, that no launch
    // was told for it, meaningful.
    ASSERT_TRUE(first.isReady());
    platform = makeWaylandPlatform(dispatch);
    ASSERT_TRUE(platform);
    std::vector<std::pair<WorkspaceNotification, std::int32_t>> told;
    for (const auto notification :
        {WorkspaceNotification::didLaunchApplication, WorkspaceNotification::didActivateApplication,
            WorkspaceNotification::didTerminateApplication, WorkspaceNotification::activeSpaceDidChange})
        platform->workspace->addObserver(notification, [&](WorkspaceNotification n, const auto& app) {
            // A workspace switch belongs to no application, so it is recorded with process id 0;
            // the check for activeSpaceDidChange below looks for that pair.
            told.emplace_back(n, app ? app->processIdentifier() : 0);
        });
    // Looks for the notification together with its process id, so events of the other client, or
    // of another kind, arriving in between do not matter.
    auto wasTold = [&](WorkspaceNotification notification, std::int32_t pid) {
        return dispatch.runMainUntil(
            [&] { return std::ranges::count(told, std::pair(notification, pid)) == 1; }, 5000ms);
    };

    auto second = std::make_unique<WlTestClient>(std::vector<std::string> {"--title", "Second"});
    ASSERT_TRUE(second->isReady());
    // Kept aside because the client object is gone by the time its termination is checked.
    const std::int32_t secondPid = second->pid();
    EXPECT_TRUE(wasTold(WorkspaceNotification::didLaunchApplication, secondPid));
    // Second took the focus when it opened, so giving it back to First is a real change of the
    // active application.
    ASSERT_EQ(sway->runCommand("[title=\"^First$\"] focus"), true);
    EXPECT_TRUE(wasTold(WorkspaceNotification::didActivateApplication, first.pid()));
    second.reset();
    EXPECT_TRUE(wasTold(WorkspaceNotification::didTerminateApplication, secondPid));
    ASSERT_EQ(sway->runCommand("workspace 2"), true);
    EXPECT_TRUE(wasTold(WorkspaceNotification::activeSpaceDidChange, 0));
    // What ran before the platform was made was not launched now.
    EXPECT_EQ(
        std::ranges::count(told, std::pair(WorkspaceNotification::didLaunchApplication, first.pid())), 0);
}

// On a wlroots compositor without sway's IPC (sway here, its socket kept from the platform) an
// application is an app id with a stand-in process: listed, described and ended with its windows.
TEST_F(WaylandPlatformTest, WithoutSwaysIpcAnApplicationIsAnAppIdThatEndsWithItsWindows) {
    WlTestClient alpha({"--title", "Alpha", "--app-id", "org.velmora.A", "--count", "2"}, 2);
    auto beta = std::make_unique<WlTestClient>(
        std::vector<std::string> {"--title", "Beta", "--app-id", "org.velmora.B"});
    ASSERT_TRUE(alpha.isReady() && beta->isReady());
    // Copied out before unsetenv, since the variable must be put back afterwards.
    const std::string swaySocket = *swaySocketPath();
    unsetenv("SWAYSOCK");
    platform = makeWaylandPlatform(dispatch);
    // Restored before the ASSERT below, so that a failure there does not leave the later tests
    // without the socket. The fixture's own connection was made in SetUp and is not affected.
    setenv("SWAYSOCK", swaySocket.c_str(), 1);
    ASSERT_TRUE(platform);

    std::map<std::string, std::shared_ptr<RunningApplication>> byKey;
    for (const auto& app : platform->workspace->runningApplications())
        if (const auto key = app->applicationKey())
            byKey[*key] = app;
    ASSERT_TRUE(byKey.contains("org.velmora.A") && byKey.contains("org.velmora.B"));
    const std::int32_t alphaPid = byKey["org.velmora.A"]->processIdentifier();
    const std::int32_t betaPid = byKey["org.velmora.B"]->processIdentifier();
    EXPECT_TRUE(WaylandToplevels::isStandInPid(alphaPid) && WaylandToplevels::isStandInPid(betaPid));
    EXPECT_NE(alphaPid, betaPid);

    // The window server and accessibility describe them by the stand-in, on the output (which the
    // compositor may tell a moment after the window).
    std::vector<WindowInfo> all;
    ASSERT_TRUE(dispatch.runMainUntil(
        [&] {
            // The list is fetched again on each try. all_of is also true for an empty list, so the
            // size check after the wait is needed to show that the windows were there.
            all = platform->windowServer->windowList(WindowListOption::all);
            return std::ranges::all_of(all, [](const WindowInfo& info) { return info.bounds.has_value(); });
        },
        5000ms));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::ranges::count(all, std::optional(alphaPid), &WindowInfo::ownerPid), 2);
    // The windows are tiled, yet each is given the whole 1280 × 800 output: without sway's IPC the
    // output is known but not the window's place on it.
    for (const WindowInfo& info : all)
        EXPECT_EQ(info.bounds, Rect(0, 0, 1280, 800)) << info.name.value_or("");
    const AXElement alphaApp = platform->accessibility->applicationElement(alphaPid);
    EXPECT_EQ(std::get<std::vector<AXElement>>(attribute(alphaApp, "AXWindows")).size(), 2u);
    EXPECT_EQ(attribute(windowTitled(alphaPid, "Alpha"), "AXSize"), AXValue(Size {1280, 800}));
    EXPECT_FALSE(byKey["org.velmora.A"]->isTerminated());

    // Beta's application ends with its only window: its observer and the workspace are told.
    std::vector<std::string> notifications;
    const auto observer = platform->accessibility->createObserver(
        betaPid, [&](const AXElement&, const std::string& name) { notifications.push_back(name); });
    const AXElement betaApp = platform->accessibility->applicationElement(betaPid);
    ASSERT_EQ(observer->addNotification(betaApp, "AXUIElementDestroyed"), AXError::success);
    observer->schedule();
    std::vector<std::int32_t> terminated;
    platform->workspace->addObserver(WorkspaceNotification::didTerminateApplication,
        [&](WorkspaceNotification, const auto& app) { terminated.push_back(app->processIdentifier()); });
    beta.reset();
    EXPECT_TRUE(dispatch.runMainUntil(
        [&] { return std::ranges::count(notifications, "AXUIElementDestroyed") == 1; }, 5000ms));
    EXPECT_TRUE(dispatch.runMainUntil([&] { return std::ranges::count(terminated, betaPid) == 1; }, 5000ms));
    EXPECT_TRUE(byKey["org.velmora.B"]->isTerminated());
    // The application's element becomes invalid along with the application, and does not answer
    // with an empty list of windows.
    EXPECT_EQ(attribute(betaApp, "AXWindows"), AXValue(AXError::invalidUIElement));
    observer->unschedule();
}

TEST_F(WaylandPlatformTest, WindowImagesAreCutFromTheOutputAndKeptWhileHidden) {
    WlTestClient red({"--title", "Red", "--color", "ff0000"});
    WlTestClient green({"--title", "Green", "--color", "00ff00"});
    ASSERT_EQ(sway->runCommand("workspace 2"), true);
    WlTestClient unseen({"--title", "Unseen", "--color", "0000ff"});
    ASSERT_EQ(sway->runCommand("workspace 1"), true);
    ASSERT_TRUE(red.isReady() && green.isReady() && unseen.isReady());
    // Sway shows a window's earlier content until the client has drawn the size of the layout.
    ASSERT_TRUE(red.waitForLine("size 0 640x800"));
    ASSERT_TRUE(green.waitForLine("size 0 640x800"));
    // Works on WaylandWindowImages directly with its own connection, not through the platform. The
    // toplevels are given sway's IPC, which supplies the window positions needed to cut a window
    // out of its output.
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    const auto toplevels = WaylandToplevels::start(thread, sway);
    ASSERT_TRUE(toplevels);
    std::map<std::string, std::uint32_t> numbers;
    for (const WaylandWindow& window : toplevels->windows())
        numbers[window.title] = window.number;
    WaylandWindowImages images(thread, toplevels);
    // Pixels are stored row by row. For a 640 × 800 image this is 400 * 640 + 320 = 256320, well
    // away from edges and decoration.
    auto centre = [](const Image& image) {
        return image.pixels[static_cast<std::size_t>(image.height / 2 * image.width + image.width / 2)];
    };

    // Side by side, each half of the output.
    const auto redImage = images.image(numbers["Red"], 0ms);
    ASSERT_TRUE(redImage);
    EXPECT_EQ(redImage->width, 640);
    EXPECT_EQ(redImage->height, 800);
    EXPECT_EQ(centre(*redImage), 0xffff0000u);
    const auto greenImage = images.image(numbers["Green"], 0ms);
    ASSERT_TRUE(greenImage);
    EXPECT_EQ(centre(*greenImage), 0xff00ff00u);
    // Never shown since Velmora looked: nothing to give.
    EXPECT_FALSE(images.image(numbers["Unseen"], 0ms));

    // Red leaves the screen: its last image stays; Green, now alone, is captured afresh.
    ASSERT_EQ(sway->runCommand("[title=\"^Red$\"] move to workspace 2"), true);
    // Green must have redrawn at its new size first, or the capture would show its old 640-pixel
    // content.
    ASSERT_TRUE(green.waitForLine("size 0 1280x800"));
    const auto keptRed = images.image(numbers["Red"], 0ms);
    ASSERT_TRUE(keptRed);
    // Compares size and every pixel, so the image is the one taken while Red was visible, still
    // 640 wide, and not a cut of what is on the screen now.
    EXPECT_EQ(*keptRed, *redImage);
    const auto wideGreen = images.image(numbers["Green"], 0ms);
    ASSERT_TRUE(wideGreen);
    // The new width shows that this is a fresh capture and not the earlier 640-pixel image.
    EXPECT_EQ(wideGreen->width, 1280);
    EXPECT_EQ(centre(*wideGreen), 0xff00ff00u);
}

// A panel shown the moment a switch begins (no show delay) waits for the compositor to read the
// screen for the switch's window images: it is in none of them.
TEST_F(WaylandPlatformTest, APanelShownAtOnceIsInNoWindowImageOfTheSwitch) {
    WlTestClient red({"--title", "Red", "--color", "ff0000"});
    ASSERT_TRUE(red.isReady());
    ASSERT_TRUE(red.waitForLine("size 0 1280x800"));
    platform = makeWaylandPlatform(dispatch);
    ASSERT_TRUE(platform && platform->makeKeyEventSource);
    const auto overlay = platform->overlayHost;
    ASSERT_TRUE(overlay);
    const std::vector<WindowInfo> windows = platform->windowServer->windowList(WindowListOption::all);
    ASSERT_EQ(windows.size(), 1u);

    const std::shared_ptr<KeyEventSource> keys = platform->makeKeyEventSource();
    // A result that tests true means that start failed. The handlers accept every key and report
    // true throughout, so nothing here holds the switch back.
    ASSERT_FALSE(keys->start({}, {[](const KeyInput&) { return true; }, [] { return true; }}));
    std::unique_ptr<OverlayHost::Surface> panel = overlay->createSurface(OverlayHost::Role::panel, {});
    ASSERT_TRUE(panel);
    // The switch takes the keyboard, and a green panel covering the middle of the window shows.
    ASSERT_TRUE(keys->deliverBinding({KeyModifiers::option, KeyCode::tab}));
    // Covers x 440 to 839 and y 300 to 499, so the middle of the 1280 × 800 window, at (640, 400),
    // lies under the panel.
    const Rect frame(440, 300, 400, 200);
    const std::vector<std::uint32_t> green(400 * 200, 0xff00ff00u);
    panel->setGeometry(frame, 1);
    panel->update(PixelView {green.data(), 400, 200, 400 * 4}, {{0, 0, 400, 200}});
    panel->show();

    // While the panel is up the images are the switch's capture, once it is kept.
    std::optional<Image> image;
    // No image is given until the capture has been kept, so this asks up to 100 times, 50 ms
    // apart, for about five seconds.
    for (int attempt = 0; attempt < 100 && !image; ++attempt) {
        image = platform->privateFunctions.captureScaledWindow(0, windows[0].number, 0, 0);
        if (!image)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1280);
    // No green pixel anywhere means the panel was not in the capture. The next check, red at (640,
    // 400) under the panel, rules out an image that is merely blank.
    EXPECT_EQ(std::ranges::count(image->pixels, 0xff00ff00u), 0);
    EXPECT_EQ(image->pixels[static_cast<std::size_t>(400 * image->width + 640)], 0xffff0000u);
    panel.reset();
    keys->stop();
}

TEST(WaylandWindowImagesCrop, CutsTheWindowsPartOfTheOutputInPixels) {
    // A 6 × 3 capture whose pixels are numbered row by row.
    Image output {6, 3, {}};
    // The pixel at (x, y) has the value y * 6 + x, so an expected list tells which pixels were
    // cut: 7 is (1, 1) and 14 is (2, 2).
    for (std::uint32_t i = 0; i < 18; ++i)
        output.pixels.push_back(i);
    struct Case {
        const char* what;
        Rect outputFrame;
        Rect bounds;
        std::optional<Image> expected;
    };
    // Pixels per point follow from the capture's size against the output's frame, not from
    // wl_output's rounded scale. At 1.5 the frame is 4 points wide for 6 pixels, so bounds at x
    // 1282 start at (1282 - 1280) * 1.5 = 3 and are 2 * 1.5 = 3 pixels wide. Bounds reaching past
    // the output are cut: x 4 to 14 becomes 4 to 6. A part one pixel wide gives nothing, as do
    // bounds off the output and a frame of no size, by which no scale could be worked out.
    const Case cases[] = {
        {"inside", Rect(0, 0, 6, 3), Rect(1, 1, 2, 2), Image {2, 2, {7, 8, 13, 14}}},
        {"an output right of the first", Rect(100, 0, 6, 3), Rect(102, 0, 2, 2), Image {2, 2, {2, 3, 8, 9}}},
        {"scale 2: points are two pixels", Rect(0, 0, 3, 1.5), Rect(0.5, 0, 1, 1),
            Image {2, 2, {1, 2, 7, 8}}},
        {"scale 1.5 (wl_output says 2) right of the first", Rect(1280, 0, 4, 2), Rect(1282, 0, 2, 2),
            Image {3, 3, {3, 4, 5, 9, 10, 11, 15, 16, 17}}},
        {"clipped at the output's edge", Rect(0, 0, 6, 3), Rect(4, 1, 10, 10),
            Image {2, 2, {10, 11, 16, 17}}},
        {"elsewhere", Rect(0, 0, 6, 3), Rect(10, 10, 5, 5), std::nullopt},
        {"a sliver", Rect(0, 0, 6, 3), Rect(0, 0, 1, 3), std::nullopt},
        {"an output of no size", Rect(0, 0, 0, 0), Rect(0, 0, 2, 2), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaylandWindowImages::crop(output, c.outputFrame, c.bounds), c.expected) << c.what;
}

TEST(NativeBackendChoice, WaylandWhereTheCompositorOffersTheProtocolsElseX11) {
    // Held as a string of its own, because the pointer from getenv may not survive the setenv and
    // unsetenv calls below.
    const std::string display = std::getenv("WAYLAND_DISPLAY");
    EXPECT_EQ(chooseNativeBackend(NativeBackend::automatic), NativeBackend::wayland);
    // A backend named outright is returned as asked, even where Wayland would work; the same holds
    // for Wayland below, with a display name that nothing answers to.
    EXPECT_EQ(chooseNativeBackend(NativeBackend::x11), NativeBackend::x11);
    // A display name that no compositor answers to, and none at all: X11.
    setenv("WAYLAND_DISPLAY", "velmora-no-such-display", 1);
    EXPECT_EQ(chooseNativeBackend(NativeBackend::automatic), NativeBackend::x11);
    EXPECT_EQ(chooseNativeBackend(NativeBackend::wayland), NativeBackend::wayland);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(chooseNativeBackend(NativeBackend::automatic), NativeBackend::x11);
    // The environment belongs to the whole process, so later tests need the real display name
    // back.
    setenv("WAYLAND_DISPLAY", display.c_str(), 1);
}

TEST(SwayDisplaySpaces, OneDisplayPerOutputWithItsShownWorkspace) {
    const auto workspaces = nlohmann::json::parse(R"([
        {"id": 4, "name": "1", "output": "A", "visible": true},
        {"id": 7, "name": "2", "output": "A", "visible": false},
        {"id": 9, "name": "3", "output": "B", "visible": true},
        "not a workspace", {"name": "no id", "output": "A"}])");
    const auto displays = swayDisplaySpaces(workspaces);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 2u);
    EXPECT_EQ((*displays)[0]["Display Identifier"], "A");
    // Two and not three: the entry without an id is skipped although it names output A, and the
    // bare string is skipped as well.
    EXPECT_EQ((*displays)[0]["Spaces"].size(), 2u);
    // Workspace 4 is A's visible one. B is checked through the other key, ManagedSpaceID, which
    // carries sway's workspace id too.
    EXPECT_EQ((*displays)[0]["Current Space"]["id64"], 4);
    EXPECT_EQ((*displays)[1]["Current Space"]["ManagedSpaceID"], 9);
    // A reply that is not an array gives no result at all, which differs from an empty list of
    // displays.
    EXPECT_FALSE(swayDisplaySpaces(nlohmann::json::object()));
}

TEST(SwayScreens, ActiveOutputsWithTheirWorkspaceAreaTheOneAtTheOriginFirst) {
    std::ifstream recorded(VELMORA_WAYLAND_TEST_DATA "/sway-outputs.json");
    auto outputs = nlohmann::json::parse(recorded);
    // Reversed so that the output at the origin comes last in the input; its place at the front
    // must then come from swayScreens itself.
    std::reverse(outputs.begin(), outputs.end());
    // A bar of 30 points on the first output's shown workspace.
    const auto workspaces = nlohmann::json::parse(R"([
        {"output": "HEADLESS-1", "visible": true, "rect": {"x": 0, "y": 30, "width": 1280, "height": 770}},
        {"output": "HEADLESS-1", "visible": false, "rect": {"x": 0, "y": 0, "width": 1, "height": 1}}])");
    const std::vector<Screen> screens = WaylandScreens::swayScreens(outputs, workspaces);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].frame, Rect(0, 0, 1280, 800));
    // Taken from the visible workspace: the bar's 30 points and the 770 left make up the 800. The
    // hidden workspace's 1 × 1 rectangle would show here if visibility were ignored.
    EXPECT_EQ(screens[0].visibleFrame, Rect(0, 30, 1280, 770));
    // No workspace is listed for the second output, so its whole frame counts as visible.
    EXPECT_EQ(screens[1].visibleFrame, screens[1].frame);
    EXPECT_TRUE(WaylandScreens::swayScreens(nlohmann::json::object(), workspaces).empty());
}

} // namespace
} // namespace velmora::wayland
