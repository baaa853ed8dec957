// The X11 workspace against Openbox and test windows: running applications with their entries,
// the frontmost one, hide, unhide, activate, terminate, launching an entry and the notifications.
#include "platform/x11/X11Workspace.h"

#include "TestClient.h"
#include "ThreadedDispatch.h"
#include "platform/x11/X11Windows.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <thread>

using namespace velmora;
using namespace velmora::x11;
using velmora::test::TestClient;
using velmora::test::ThreadedDispatch;
using namespace std::chrono_literals;

namespace {

// The part after the comma equals the StartupWMClass that SetUp() writes, which ties windows
// opened with it to the entry. The entry's Exec line passes the same string, so a program launched
// from the entry is matched to it as well.
constexpr const char* entryClass = "velmora-test,VelmoraTest";

// Each test gets a temporary data home, a connection, an event thread and a workspace of its own.
// Notifications arrive on the main queue, which runs only while the test pumps it, so whatever
// depends on them has to be awaited with eventually().
class X11WorkspaceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(connection);
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-workspace.XXXXXX").string();
        // mkdtemp() replaces the X's in the buffer it is given, so afterwards pattern itself is
        // the path of the new directory. It needs writable storage, hence data() on a non-const
        // string.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dataHome = pattern;
        std::filesystem::create_directories(dataHome / "applications");
        // Under its own name, so that a launched process is told from the test's other clients.
        program = dataHome / "velmora-testapp";
        // The environment variable takes precedence over the path compiled in.
        const char* testwin = std::getenv("VELMORA_TESTWIN");
        std::filesystem::create_symlink(testwin ? testwin : VELMORA_TESTWIN_PATH, program);
        icon = dataHome / "icon.png";
        // Twice as wide as the 128 pixels that the first test expects from icon(), so that reading
        // it includes scaling. A single colour keeps the pixel values the same however it is
        // scaled.
        QImage image(256, 256, QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 0));
        image.save(QString::fromStdString(icon.string()));
        entryPath = dataHome / "applications" / "org.velmora.TestApp.desktop";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file, so the entry is complete on disk before the workspace exists.
        std::ofstream(entryPath) << "[Desktop Entry]\nType=Application\nName=Velmora Test App\nExec="
                                 << program.string() << " --class " << entryClass
                                 << " --title \"Launched window\"\nIcon=" << icon.string()
                                 << "\nStartupWMClass=VelmoraTest\n";
        // A panel with an entry of its own, as tint2 has.
        std::ofstream(dataHome / "applications" / "org.velmora.Panel.desktop")
            << "[Desktop Entry]\nType=Application\nName=Velmora "
               "Panel\nExec=true\nStartupWMClass=VelmoraPanel\n";
        // Both are set before the workspace is created. XDG_DATA_DIRS names a directory that is
        // never created, so that entries installed on the machine cannot match the test's windows.
        // setenv() copies its value, so the temporary string may go.
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        setenv("XDG_DATA_DIRS", (dataHome / "none").c_str(), 1);
        events = X11EventThread::start(connection, dispatch);
        ASSERT_TRUE(events);
        workspace = std::make_unique<X11Workspace>(connection, events, dispatch);
    }

    void TearDown() override {
        // The reverse of SetUp(): the workspace goes before the event thread it was given, and the
        // files go last.
        workspace.reset();
        events.reset();
        std::filesystem::remove_all(dataHome);
    }

    // Gives the first object with this pid, or null. A process that hosts several applications has
    // several objects, and then objectsOf() is needed to see them all.
    std::shared_ptr<RunningApplication> find(std::int32_t pid) {
        for (const auto& app : workspace->runningApplications()) {
            if (app->processIdentifier() == pid)
                return app;
        }
        return nullptr;
    }

    // The application objects of one process.
    std::vector<std::shared_ptr<RunningApplication>> objectsOf(std::int32_t pid) {
        std::vector<std::shared_ptr<RunningApplication>> objects;
        for (const auto& app : workspace->runningApplications()) {
            if (app->processIdentifier() == pid)
                objects.push_back(app);
        }
        return objects;
    }

    // Without a frontmost application this is nullopt, which compares unequal to a pid, so a
    // condition can poll it without a null check.
    std::optional<std::int32_t> frontmostPid() {
        const auto app = workspace->frontmostApplication();
        return app ? std::optional(app->processIdentifier()) : std::nullopt;
    }

    // Asks the window itself for the state the window manager set, independently of what
    // RunningApplication::isHidden() says, so that the tests can check the two against each other.
    bool isHiddenByWindowManager(xcb_window_t window) {
        const auto states = connection->atomList(window, connection->atoms().netWmState);
        return std::find(states.begin(), states.end(), connection->atoms().netWmStateHidden) != states.end();
    }

    // The test client reports a window ready once it is mapped, which may be a moment before the
    // window manager lists it (and marks a minimised one hidden).
    bool isManaged(const TestClient& client) {
        // Every window of the client has to be in the list. A client without windows would pass at
        // once, which is why most tests check windows().size() as well.
        return eventually([&] {
            const auto list = connection->windows(connection->root(), connection->atoms().netClientList);
            return std::all_of(client.windows().begin(), client.windows().end(),
                [&](xcb_window_t w) { return std::find(list.begin(), list.end(), w) != list.end(); });
        });
    }

    // Runs the main queue until the condition holds, for at most five seconds.
    bool eventually(const std::function<bool()>& condition) {
        // The condition is tested before the deadline and before the queue runs, so one that
        // already holds returns without delivering anything still queued. It is called again at
        // least every 10 ms or so and must bear repetition; that also catches changes on the X
        // server that put nothing in the main queue.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            dispatch.runMainUntil(condition, 10ms);
        }
        return true;
    }

    // app serves only to compare identities and is not dereferenced, as it does not keep the
    // object alive. A test that compares it holds the shared_ptr itself.
    struct Heard {
        WorkspaceNotification notification;
        std::int32_t pid; // 0 without an application
        const RunningApplication* app;
    };
    void listen() {
        for (const auto notification :
            {WorkspaceNotification::didLaunchApplication, WorkspaceNotification::didTerminateApplication,
                WorkspaceNotification::didActivateApplication, WorkspaceNotification::didHideApplication,
                WorkspaceNotification::didUnhideApplication, WorkspaceNotification::activeSpaceDidChange,
                WorkspaceNotification::activeWindowDidChange}) {
            // The callback appends to heard without a lock. That is sound because it runs on the
            // main thread, where the test body reads the vector too, and the first expectation in
            // it checks just that.
            workspace->addObserver(notification,
                [this](WorkspaceNotification n, const std::shared_ptr<RunningApplication>& app) {
                    EXPECT_TRUE(dispatch.isMainThread());
                    heard.push_back({n, app ? app->processIdentifier() : 0, app.get()});
                });
        }
    }
    // Looks through everything recorded since listen() or the last clear(), so an earlier
    // notification of the same kind counts too. A pid of 0 finds those that came without an
    // application, such as activeSpaceDidChange.
    bool hasHeard(WorkspaceNotification notification, std::int32_t pid) {
        return std::any_of(heard.begin(), heard.end(),
            [&](const Heard& h) { return h.notification == notification && h.pid == pid; });
    }

    // Members are destroyed in reverse order, so the connection and the dispatch outlive the event
    // thread and the workspace that use them, even where TearDown() has not released those. A
    // failed open shows as null in SetUp().
    std::shared_ptr<X11Connection> connection = X11Connection::open();
    ThreadedDispatch dispatch;
    std::filesystem::path dataHome, program, icon, entryPath;
    std::shared_ptr<X11EventThread> events;
    std::unique_ptr<X11Workspace> workspace;
    std::vector<Heard> heard;
};

TEST_F(X11WorkspaceTest, RunningApplicationsAreTheOwnersOfClientWindows) {
    TestClient matched({"--class", entryClass, "--title", "matched"});
    TestClient unmatched({"--class", "other,Other", "--next", "--class", "other,Other"});
    ASSERT_TRUE(isManaged(unmatched));
    TestClient withoutPid({"--no-pid", "--class", "bare,Bare"});
    TestClient toolOnly({"--type", "utility", "--class", "tool,Tool"});
    ASSERT_EQ(matched.windows().size(), 1u);
    ASSERT_EQ(unmatched.windows().size(), 2u);
    ASSERT_EQ(withoutPid.windows().size(), 1u);
    ASSERT_EQ(toolOnly.windows().size(), 1u);
    ASSERT_TRUE(isManaged(matched) && isManaged(withoutPid) && isManaged(toolOnly));

    const auto app = find(matched.pid());
    ASSERT_TRUE(app);
    // Name, identifier and location all come from the matched entry: the identifier is its file
    // name, the location its full path.
    EXPECT_EQ(app->localizedName(), "Velmora Test App");
    EXPECT_EQ(app->bundleIdentifier(), "org.velmora.TestApp.desktop");
    EXPECT_EQ(app->bundleLocation(), entryPath.string());
    EXPECT_EQ(app->activationPolicy(), ActivationPolicy::regular);
    EXPECT_FALSE(app->isHidden());
    EXPECT_FALSE(app->isTerminated());
    const auto image = app->icon();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 128);
    // Opaque red as ARGB: alpha FF, red FF, green 00, blue 00, the same colour SetUp() filled the
    // icon with.
    EXPECT_EQ(image->pixels[0], 0xFFFF0000u);

    // Two windows, one application; named after WM_CLASS without an entry.
    int others = 0;
    // Adds one for each object with the client's pid. Its two windows share pid and class, so the
    // sum has to be 1, where an object per window would give 2.
    for (const auto& a : workspace->runningApplications())
        others += a->processIdentifier() == unmatched.pid();
    EXPECT_EQ(others, 1);
    const auto other = find(unmatched.pid());
    ASSERT_TRUE(other);
    // From "other,Other" the part after the comma serves as both name and identifier. There is no
    // entry file, hence no location.
    EXPECT_EQ(other->localizedName(), "Other");
    EXPECT_EQ(other->bundleIdentifier(), "Other");
    EXPECT_EQ(other->bundleLocation(), std::nullopt);
    EXPECT_EQ(other->activationPolicy(), ActivationPolicy::regular);

    // Without _NET_WM_PID the X server tells the owner.
    const auto bare = find(withoutPid.pid());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->localizedName(), "Bare");

    const auto tool = find(toolOnly.pid());
    ASSERT_TRUE(tool);
    // A utility window alone does not make an application regular, whereas the ordinary windows
    // above do.
    EXPECT_EQ(tool->activationPolicy(), ActivationPolicy::accessory);

    // Listed although the test has opened no window of its own here.
    EXPECT_TRUE(find(workspace->currentProcessIdentifier())) << "this process is listed too";
}

// There is one object for each pair of process and application key, the key being the entry's file
// name or else the class. The two Term processes thus give two objects with equal keys, while the
// suite's one process gives two objects with different keys.
TEST_F(X11WorkspaceTest, AnApplicationIsItsEntryOrClassWhateverItsProcesses) {
    // Two processes of one application, and one process hosting two (one of them with an entry).
    TestClient first({"--class", "term,Term"});
    TestClient second({"--class", "term,Term", "--next", "--class", "term,Term"});
    TestClient suite({"--class", entryClass, "--next", "--class", "calc,Calc"});
    ASSERT_EQ(first.windows().size(), 1u);
    ASSERT_EQ(second.windows().size(), 2u);
    ASSERT_EQ(suite.windows().size(), 2u);
    ASSERT_TRUE(isManaged(first) && isManaged(second) && isManaged(suite));

    const auto firstTerm = objectsOf(first.pid());
    const auto secondTerm = objectsOf(second.pid());
    ASSERT_EQ(firstTerm.size(), 1u);
    ASSERT_EQ(secondTerm.size(), 1u);
    EXPECT_EQ(firstTerm[0]->applicationKey(), "Term");
    EXPECT_EQ(secondTerm[0]->applicationKey(), "Term");
    EXPECT_TRUE(secondTerm[0]->ownsWindow(second.windows()[0]));
    EXPECT_TRUE(secondTerm[0]->ownsWindow(second.windows()[1]));
    // An equal key does not merge processes: the window belongs to the other process's Term
    // object.
    EXPECT_FALSE(secondTerm[0]->ownsWindow(first.windows()[0]));

    const auto parts = objectsOf(suite.pid());
    ASSERT_EQ(parts.size(), 2u);
    // The order of the list is not relied on. If the entry's application is at index 0, Calc is
    // taken from index 1, and the other way round; the key checks below then confirm both.
    const bool isEntryFirst = parts[0]->applicationKey() == "org.velmora.TestApp.desktop";
    const auto& withEntry = parts[isEntryFirst ? 0 : 1];
    const auto& calc = parts[isEntryFirst ? 1 : 0];
    EXPECT_EQ(withEntry->applicationKey(), "org.velmora.TestApp.desktop");
    EXPECT_EQ(withEntry->localizedName(), "Velmora Test App");
    EXPECT_EQ(calc->applicationKey(), "Calc");
    EXPECT_EQ(calc->localizedName(), "Calc");
    EXPECT_TRUE(withEntry->ownsWindow(suite.windows()[0]));
    EXPECT_FALSE(withEntry->ownsWindow(suite.windows()[1]));
    EXPECT_TRUE(calc->ownsWindow(suite.windows()[1]));
    EXPECT_FALSE(calc->ownsWindow(suite.windows()[0]));

    // Activation and the frontmost application follow the window, not the process: each
    // application of the process is told as activated, though the process stays in front.
    const auto hasHeardActivationOf = [&](const std::shared_ptr<RunningApplication>& app) {
        return std::any_of(heard.begin(), heard.end(), [&](const Heard& h) {
            return h.notification == WorkspaceNotification::didActivateApplication && h.app == app.get();
        });
    };
    listen();
    // Puts another process in front first, so that activating Calc afterwards is a real change.
    // Waiting for its notification also gets the earlier ones delivered before heard is cleared.
    ASSERT_TRUE(firstTerm[0]->activate());
    ASSERT_TRUE(eventually([&] { return hasHeardActivationOf(firstTerm[0]); }));
    // What the windows' opening activated was told before.
    heard.clear();
    ASSERT_TRUE(calc->activate());
    EXPECT_TRUE(eventually([&] { return hasHeardActivationOf(calc); }));
    EXPECT_EQ(workspace->frontmostApplication(), calc);
    // From here on the process in front stays the same and only the window changes, so a workspace
    // that compared pids would tell nothing.
    ASSERT_TRUE(withEntry->activate());
    EXPECT_TRUE(eventually([&] { return hasHeardActivationOf(withEntry); }));
    EXPECT_EQ(workspace->frontmostApplication(), withEntry);
}

TEST_F(X11WorkspaceTest, DocksDesktopsAndNotificationsAreNoApplicationsAndQuitEndsTheirProcess) {
    // A panel with a visible entry, whose windows are all parts of the desktop.
    TestClient panel({"--class", "panel,VelmoraPanel", "--type", "dock", "--size", "400x30", "--next",
        "--class", "panel,VelmoraPanel", "--type", "desktop", "--next", "--class", "panel,VelmoraPanel",
        "--type", "notification"});
    TestClient mixed(
        {"--class", "mixed,Mixed", "--next", "--class", "mixed,Mixed", "--type", "dock", "--size", "400x30"});
    ASSERT_EQ(panel.windows().size(), 3u);
    ASSERT_EQ(mixed.windows().size(), 2u);
    ASSERT_TRUE(isManaged(panel) && isManaged(mixed));

    const auto panelApp = find(panel.pid());
    ASSERT_TRUE(panelApp);
    EXPECT_EQ(panelApp->localizedName(), "Velmora Panel");
    // The entry gives the panel its name, but the policy depends on the windows, and a dock, a
    // desktop and a notification do not make it regular.
    EXPECT_EQ(panelApp->activationPolicy(), ActivationPolicy::accessory);
    const auto mixedApp = find(mixed.pid());
    ASSERT_TRUE(mixedApp);
    // A single ordinary window is enough for regular, despite the dock beside it.
    EXPECT_EQ(mixedApp->activationPolicy(), ActivationPolicy::regular);

    // Quit closes the window that has a close button and leaves the dock to its process.
    ASSERT_TRUE(mixedApp->terminate());
    // The client reports the id of each window that was closed, which shows that it was the
    // ordinary one and not the dock.
    EXPECT_EQ(mixed.waitForLine("closed"), "closed " + std::to_string(mixed.windows()[0]));
    // Asking for the list in every round refreshes the workspace. The object found earlier is
    // updated in place, so its windows and, below, its policy can be read without finding it
    // again.
    EXPECT_TRUE(eventually([&] {
        workspace->runningApplications();
        return !mixedApp->ownsWindow(mixed.windows()[0]);
    }));
    EXPECT_EQ(mixedApp->activationPolicy(), ActivationPolicy::accessory);
    // With nothing left to close, quit asks the process to end: it had closed no last window itself.
    ASSERT_TRUE(mixedApp->terminate());
    // An end by signal is reported as 128 plus the signal's number. With SIGTERM being 15 that is
    // 143, as opposed to the 0 of a client that ended by itself.
    EXPECT_EQ(mixed.waitForExit(), 128 + SIGTERM);
    // The panel has no window to close from the start, so its first terminate() already goes to
    // the process.
    ASSERT_TRUE(panelApp->terminate());
    EXPECT_EQ(panel.waitForExit(), 128 + SIGTERM);
}

TEST_F(X11WorkspaceTest, ActivatingBringsTheApplicationsWindowForwardAcrossDesktops) {
    TestClient first({"--class", "first,First"});
    // Desktops are counted from 0, so this window opens on the second one, away from the first
    // client's.
    TestClient second({"--class", "second,Second", "--desktop", "1"});
    ASSERT_EQ(first.windows().size(), 1u);
    ASSERT_EQ(second.windows().size(), 1u);
    listen();
    ASSERT_TRUE(eventually([&] { return frontmostPid() == first.pid(); }));

    const auto app = find(second.pid());
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->activate());
    EXPECT_TRUE(eventually([&] { return frontmostPid() == second.pid(); }));
    // The window was activated where it is, on desktop 1, and the current desktop followed it
    // there.
    EXPECT_EQ(connection->cardinal(connection->root(), connection->atoms().netCurrentDesktop), 1u);
    EXPECT_TRUE(eventually([&] {
        // The change of desktop is told without an application, which is recorded as pid 0.
        return hasHeard(WorkspaceNotification::didActivateApplication, second.pid())
            && hasHeard(WorkspaceNotification::activeSpaceDidChange, 0);
    }));

    ASSERT_TRUE(find(first.pid())->activate());
    EXPECT_TRUE(eventually([&] { return frontmostPid() == first.pid(); }));
    EXPECT_TRUE(
        eventually([&] { return hasHeard(WorkspaceNotification::didActivateApplication, first.pid()); }));
}

// While the window manager names no active window (Fluxbox as it reads its configuration again,
// IceWM as it restarts), the keyboard focus still tells which application is in front.
TEST_F(X11WorkspaceTest, WithoutAnActiveWindowTheFocusedApplicationIsFrontmost) {
    TestClient first({"--class", "first,First"});
    TestClient second({"--class", "second,Second"});
    ASSERT_EQ(second.windows().size(), 1u);
    ASSERT_TRUE(isManaged(second));
    ASSERT_TRUE(find(second.pid())->activate());
    ASSERT_TRUE(eventually([&] { return frontmostPid() == second.pid(); }));
    // The active window property and the keyboard focus are set separately, so both are awaited.
    // Otherwise the property could be cleared before the focus that has to stand in for it has
    // arrived.
    ASSERT_TRUE(eventually([&] {
        const Reply<xcb_get_input_focus_reply> focus(
            connection->get(), xcb_get_input_focus(connection->get()));
        return focus && focus->focus == second.windows().front();
    }));

    // Overwrites the window manager's property on the root with "no window" and leaves the
    // keyboard focus as it is. The sync() makes sure the server has taken the change before the
    // workspace is asked.
    const xcb_window_t none = XCB_NONE;
    xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, connection->root(),
        connection->atoms().netActiveWindow, XCB_ATOM_WINDOW, 32, 1, &none);
    ASSERT_TRUE(connection->sync());

    // Asked once, right after the property was cleared, instead of waiting for an answer that
    // fits.
    EXPECT_EQ(frontmostPid(), second.pid());
}

// The timestamp of the _NET_ACTIVE_WINDOW request that activating the application sends, as another
// client sees it on the root.
std::optional<xcb_timestamp_t> activationTime(RunningApplication& app, xcb_window_t window) {
    xcb_connection_t* listener = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(listener)).data->root;
    // Client messages sent to the root for the window manager also reach clients that select
    // SubstructureNotify. SubstructureRedirect would not do, as only one client at a time may hold
    // it and the window manager does.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(listener, root, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "_NET_ACTIVE_WINDOW";
    // Waiting for this reply also means that the server has handled the event mask sent before it,
    // so a message sent by activate() below cannot come too early to be seen.
    const Reply<xcb_intern_atom_reply> atom(
        listener, xcb_intern_atom(listener, 0, static_cast<std::uint16_t>(sizeof name - 1), name));
    std::optional<xcb_timestamp_t> time;
    if (atom && app.activate()) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!time && std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(listener);
            if (!event) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The top bit marks an event sent by a client and is masked off: a sent client message
            // arrives as 161, and 161 & 0x7f is 33, XCB_CLIENT_MESSAGE. In this request data32[0]
            // tells the kind of sender and data32[1] the timestamp.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == atom->atom
                && message->window == window)
                time = message->data.data32[1];
            // xcb hands over events allocated with malloc(), so each one is freed here, whether it
            // matched or not.
            std::free(event);
        }
    }
    xcb_disconnect(listener);
    return time;
}

// A switch committed in the switcher's own window (Return in its search field) reaches the toolkit's
// connection, not the backend's: the activation still carries that key's time, which window
// managers that prevent focus stealing (Metacity, Marco, Muffin) compare with. A time another
// client wrote is not taken.
TEST_F(X11WorkspaceTest, AnActivationIsNoOlderThanTheKeyInTheProcesssOwnFocusedWindow) {
    TestClient other({"--class", "other,Other"});
    TestClient focusedElsewhere({"--class", "elsewhere,Elsewhere"});
    ASSERT_TRUE(isManaged(other) && isManaged(focusedElsewhere));
    xcb_connection_t* x = connection->get();
    // Created on the fixture's connection and therefore owned by this process, which is what sets
    // it apart from the other clients' windows below.
    const xcb_window_t own = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, own, connection->root(), 0, 0, 200, 100, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(x, own);
    ASSERT_TRUE(connection->sync());
    const auto focusOn = [&](xcb_window_t window) {
        return eventually([&] {
            // The server refuses the focus to a window that is not viewable yet, and the window
            // manager may move it in between. The request is therefore repeated until the server
            // names this window as focused.
            xcb_set_input_focus(x, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
            const Reply<xcb_get_input_focus_reply> focus(x, xcb_get_input_focus(x));
            return focus && focus->focus == window;
        });
    };
    // Later than any time the backend can have seen while the test runs.
    const auto setUserTime = [&](xcb_window_t window, xcb_timestamp_t time) {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, connection->atoms().netWmUserTime,
            XCB_ATOM_CARDINAL, 32, 1, &time);
        connection->sync();
    };
    const auto target = find(other.pid());
    ASSERT_TRUE(target);

    // Server times are in milliseconds, so this is ten minutes past the last time the connection
    // saw. The foreign key below is another ten minutes later, so taking the larger time
    // regardless of the owner would show.
    const xcb_timestamp_t ownKey = connection->lastServerTime() + 600000;
    setUserTime(own, ownKey);
    ASSERT_TRUE(focusOn(own));
    EXPECT_EQ(activationTime(*target, other.windows().front()), ownKey);

    const xcb_timestamp_t foreignKey = ownKey + 600000;
    setUserTime(focusedElsewhere.windows().front(), foreignKey);
    ASSERT_TRUE(focusOn(focusedElsewhere.windows().front()));
    const auto time = activationTime(*target, other.windows().front());
    ASSERT_TRUE(time);
    // Only the foreign time is ruled out. Which of its own times the backend uses instead is left
    // open.
    EXPECT_NE(*time, foreignKey);
    xcb_destroy_window(x, own);
    connection->sync();
}

TEST_F(X11WorkspaceTest, EveryNewActiveWindowIsToldAndItsApplicationOnlyWhenThatChanges) {
    TestClient client({"--class", "two,Two", "--next", "--class", "two,Two"});
    ASSERT_EQ(client.windows().size(), 2u);
    ASSERT_TRUE(isManaged(client));
    listen();
    // Counts instead of merely searching, because the same application is told again for each
    // switch between its windows.
    const auto activeWindowsTold = [&] {
        return std::count_if(heard.begin(), heard.end(), [&](const Heard& h) {
            return h.notification == WorkspaceNotification::activeWindowDidChange && h.pid == client.pid();
        });
    };
    // The workspace reads the active window when it handles the change, so a switch it has not
    // handled yet when the next one comes is seen as that next one: each switch waits until told.
    // The window manager may still be focusing the window it mapped last as the test begins, so
    // each switch goes to the window that is not active at that moment.
    const xcb_window_t first = client.windows()[0];
    const xcb_window_t second = client.windows()[1];
    const auto activeWindow
        = [&] { return connection->windowProperty(connection->root(), connection->atoms().netActiveWindow); };
    ASSERT_TRUE(eventually([&] { return activeWindow() == first || activeWindow() == second; }));
    // The number of notifications recorded when the first switch was done, 0 meaning not set yet.
    // By then at least one has been heard, so it is set once, in step 0. If it is 2, for example,
    // the final check starts at heard[2].
    std::size_t heardAfterFirstSwitch = 0;
    for (int step = 0; step < 3; ++step) {
        const xcb_window_t window = activeWindow() == first ? second : first;
        const auto told = activeWindowsTold();
        // Goes to the window directly instead of through RunningApplication, since the test has to
        // choose between two windows of one application.
        ASSERT_TRUE(activateWindow(*connection, window));
        ASSERT_TRUE(eventually([&] { return activeWindow() == window && activeWindowsTold() > told; }))
            << "active " << activeWindow().value_or(0) << ", wanted " << window << "; told "
            << activeWindowsTold() << " times, " << told << " before";
        if (heardAfterFirstSwitch == 0)
            heardAfterFirstSwitch = heard.size();
    }
    // The application is told before its window: what the first switch told is all heard by then.
    EXPECT_TRUE(std::none_of(heard.begin() + static_cast<std::ptrdiff_t>(heardAfterFirstSwitch), heard.end(),
        [](const Heard& h) { return h.notification == WorkspaceNotification::didActivateApplication; }));
}

TEST_F(X11WorkspaceTest, HideIconifiesEveryWindowAndUnhideRestoresOnlyThose) {
    TestClient client({"--class", "multi,Multi", "--next", "--class", "multi,Multi", "--next", "--class",
        "multi,Multi", "--minimized"});
    ASSERT_EQ(client.windows().size(), 3u);
    const xcb_window_t a = client.windows()[0], b = client.windows()[1], minimized = client.windows()[2];
    ASSERT_TRUE(isManaged(client));
    // Waits until the window manager has marked the third window, so that hide() finds it already
    // minimised. Otherwise it might count among the windows that hide() iconified and come back
    // with them.
    ASSERT_TRUE(eventually([&] { return isHiddenByWindowManager(minimized); }));
    listen();
    const auto app = find(client.pid());
    ASSERT_TRUE(app);

    // The workspace has to keep apart the windows it iconifies now from the one that was minimised
    // before, because the hidden state on the windows looks the same for both afterwards.
    EXPECT_TRUE(app->hide());
    EXPECT_TRUE(eventually([&] { return isHiddenByWindowManager(a) && isHiddenByWindowManager(b); }));
    EXPECT_TRUE(app->isHidden());
    EXPECT_TRUE(
        eventually([&] { return hasHeard(WorkspaceNotification::didHideApplication, client.pid()); }));

    EXPECT_TRUE(app->unhide());
    EXPECT_TRUE(eventually([&] { return !isHiddenByWindowManager(a) && !isHiddenByWindowManager(b); }));
    EXPECT_FALSE(app->isHidden());
    EXPECT_TRUE(isHiddenByWindowManager(minimized)) << "a window minimised before the hide stays so";
    EXPECT_TRUE(
        eventually([&] { return hasHeard(WorkspaceNotification::didUnhideApplication, client.pid()); }));
}

TEST_F(X11WorkspaceTest, AHiddenApplicationIsNoLongerHiddenOnceOneOfItsWindowsComesBack) {
    TestClient client(
        {"--class", "multi,Multi", "--next", "--class", "multi,Multi", "--next", "--class", "multi,Multi"});
    ASSERT_EQ(client.windows().size(), 3u);
    ASSERT_TRUE(isManaged(client));
    listen();
    const auto app = find(client.pid());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->hide());
    ASSERT_TRUE(eventually([&] { return app->isHidden(); }));

    // A hidden window that closes does not count as one that came back.
    const xcb_window_t closing = client.windows()[0];
    // Here the timestamp comes first and the sender's kind second, with 2 for a pager or task bar.
    // The activation request further down has them the other way round: {2, time, ...}.
    connection->sendClientMessage(closing, connection->atoms().netCloseWindow, {0, 2, 0, 0, 0});
    connection->flush();
    ASSERT_TRUE(client.waitForLine("closed"));
    ASSERT_TRUE(eventually([&] {
        const auto list = connection->windows(connection->root(), connection->atoms().netClientList);
        return std::find(list.begin(), list.end(), closing) == list.end();
    }));
    // Has the workspace look at the shortened client list before isHidden() is checked, so that
    // the closed window has really been taken into account.
    workspace->runningApplications();
    EXPECT_TRUE(app->isHidden());

    // Someone else (a task bar) restores one window.
    connection->sendClientMessage(
        client.windows()[1], connection->atoms().netActiveWindow, {2, connection->lastServerTime(), 0, 0, 0});
    connection->flush();
    EXPECT_TRUE(
        eventually([&] { return hasHeard(WorkspaceNotification::didUnhideApplication, client.pid()); }));
    EXPECT_FALSE(app->isHidden());
}

TEST_F(X11WorkspaceTest, TerminateClosesPolitelyAndTheObjectOutlivesTheProcess) {
    TestClient client({"--class", "quit,Quit", "--next", "--class", "quit,Quit"});
    ASSERT_EQ(client.windows().size(), 2u);
    const pid_t pid = client.pid();
    ASSERT_TRUE(isManaged(client));
    listen();
    const auto app = find(client.pid());
    ASSERT_TRUE(app);

    EXPECT_TRUE(app->terminate());
    // Waited for twice, as each of the two windows reports its closing on a line of its own.
    EXPECT_TRUE(client.waitForLine("closed"));
    EXPECT_TRUE(client.waitForLine("closed"));
    // Status 0 means that the client ended by itself after its last window; a signal would have
    // given 128 plus its number.
    EXPECT_EQ(client.waitForExit(), 0);
    EXPECT_TRUE(eventually([&] { return hasHeard(WorkspaceNotification::didTerminateApplication, pid); }));
    EXPECT_TRUE(app->isTerminated());
    EXPECT_EQ(app->localizedName(), "Quit");
    // The object the test still holds keeps its name, but each request on it now returns false.
    EXPECT_FALSE(app->activate());
    EXPECT_FALSE(app->hide());
    EXPECT_FALSE(app->unhide());
    EXPECT_FALSE(app->terminate());
    EXPECT_FALSE(find(pid));
}

TEST_F(X11WorkspaceTest, LaunchesAndKilledProcessesAreNoticed) {
    listen();
    auto client = std::make_unique<TestClient>(std::vector<std::string> {"--class", "late,Late"});
    ASSERT_EQ(client->windows().size(), 1u);
    const pid_t pid = client->pid();
    EXPECT_TRUE(eventually([&] { return hasHeard(WorkspaceNotification::didLaunchApplication, pid); }));
    // Counts launches whatever their pid. The client is the only program started after listen(),
    // so there must be one in total, not one per refresh or event.
    EXPECT_EQ(
        std::count_if(heard.begin(), heard.end(),
            [&](const Heard& h) { return h.notification == WorkspaceNotification::didLaunchApplication; }),
        1);

    client.reset(); // killed, without closing its windows first
    EXPECT_TRUE(eventually([&] { return hasHeard(WorkspaceNotification::didTerminateApplication, pid); }));
}

TEST_F(X11WorkspaceTest, OpeningAnEntryLaunchesItsProgramWithoutAShell) {
    std::shared_ptr<RunningApplication> opened;
    bool isDone = false;
    // The result comes through the callback on a later turn, so the test pumps the main queue
    // until isDone is set. A separate flag is needed because a null application is a valid answer,
    // meaning failure.
    workspace->openApplication(entryPath.string(), [&](std::shared_ptr<RunningApplication> app) {
        opened = std::move(app);
        isDone = true;
    });
    ASSERT_TRUE(eventually([&] { return isDone; }));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->bundleLocation(), entryPath.string());
    EXPECT_EQ(opened->localizedName(), "Velmora Test App");
    EXPECT_TRUE(eventually([&] { return frontmostPid() == opened->processIdentifier(); }));
    // No TestClient owns the launched process, so the test has to end it itself.
    kill(opened->processIdentifier(), SIGTERM);

    bool hasFailed = false;
    workspace->openApplication((dataHome / "missing.desktop").string(),
        [&](std::shared_ptr<RunningApplication> app) { hasFailed = app == nullptr; });
    EXPECT_TRUE(eventually([&] { return hasFailed; }));
}

TEST_F(X11WorkspaceTest, AnEntryFileLargerThanAnyEntryIsNotOpened) {
    const auto large = dataHome / "large.desktop";
    {
        // The inner scope closes the file before it is opened as an entry. Apart from its size it
        // is a complete entry with a program that exists, so the size is what is left as the
        // reason to refuse it.
        std::ofstream file(large);
        file << "[Desktop Entry]\nType=Application\nName=Large\nExec=" << program.string()
             << " --class large,Large\n";
        // Each line has 45 bytes with its newline, so 50000 of them add 2,250,000 bytes of
        // comments.
        for (int line = 0; line < 50000; ++line)
            file << "# a line no entry needs, over and over again\n";
    }
    bool isDone = false;
    std::shared_ptr<RunningApplication> opened;
    workspace->openApplication(large.string(), [&](std::shared_ptr<RunningApplication> app) {
        opened = std::move(app);
        isDone = true;
    });
    ASSERT_TRUE(eventually([&] { return isDone; }));
    EXPECT_FALSE(opened);
    // Runs only when the expectation above has failed, so that the program launched by mistake
    // does not stay behind.
    if (opened)
        kill(opened->processIdentifier(), SIGTERM);
}

TEST_F(X11WorkspaceTest, AnUndecodableWindowIconIsNotReadAgainUntilTheWindowChangesIt) {
    TestClient client({"--class", "iconless,Iconless"});
    ASSERT_EQ(client.windows().size(), 1u);
    ASSERT_TRUE(isManaged(client));
    const xcb_window_t window = client.windows()[0];
    // The data is width, height and then one ARGB value per pixel, so a 16 by 16 icon takes 2 +
    // 256 = 258 values.
    auto setIcon = [&](const std::vector<std::uint32_t>& data) {
        xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, window, connection->atoms().netWmIcon,
            XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(data.size()), data.data());
        connection->sync();
    };
    auto iconWidth = [&] {
        return connection->property(window, connection->atoms().netWmIcon, XCB_ATOM_CARDINAL, 1).value32();
    };
    // Openbox gives a window without a usable icon its theme's generic one, and does so again when
    // the window sets one it cannot use. A complete icon wider than any Velmora decodes is one
    // Openbox keeps.
    std::vector<std::uint32_t> undecodable {40000, 1};
    undecodable.resize(2 + 40000, 0xFFFF0000u);
    setIcon(undecodable);
    const auto app = find(client.pid());
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->icon());
    // Reads just the first value, the width. If the window manager had put its own icon there, the
    // missing result above would prove nothing.
    ASSERT_EQ(iconWidth(), 40000u) << "the window manager replaced the icon";

    std::vector<std::uint32_t> valid {16, 16};
    valid.resize(2 + 16 * 16, 0xFF00FF00u);
    setIcon(valid);
    // The property already holds a good icon, but the main queue has not run since, so the
    // remembered failure still has to answer.
    EXPECT_FALSE(app->icon()) << "read again before the window's change was heard";
    EXPECT_TRUE(eventually([&] {
        setIcon(valid);
        return app->icon().has_value();
    }));
}

TEST_F(X11WorkspaceTest, AWindowThatVanishedGivesAbsentValues) {
    TestClient client({"--class", "gone,Gone"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];
    EXPECT_EQ(windowProcess(*connection, window), client.pid());
    // Any X client may destroy another's window. The server handles one connection's requests in
    // order, so the query that follows already finds the window gone, without a sync() in between.
    xcb_destroy_window(connection->get(), window);
    EXPECT_EQ(windowProcess(*connection, window), std::nullopt);
    EXPECT_TRUE(eventually([&] { return !find(client.pid()); }));
    // Requests about a vanished window give errors, and the connection has to stay usable after
    // them.
    EXPECT_TRUE(connection->sync());
}

} // namespace

namespace {

// Opens and closes windows on a connection of its own until destroyed, so that every look at the
// client list finds windows it has not seen.
class WindowChurn {
public:
    // The jthread passes its own stop token to the function. Its destructor asks for the stop and
    // joins, so the churn ends with the object.
    WindowChurn()
        : m_thread([this](std::stop_token stop) { run(stop); }) { }

private:
    void run(const std::stop_token& stop) {
        const auto c = X11Connection::open();
        if (!c)
            return;
        std::vector<xcb_window_t> open;
        while (!stop.stop_requested()) {
            const xcb_window_t window = xcb_generate_id(c->get());
            xcb_create_window(c->get(), XCB_COPY_FROM_PARENT, window, c->root(), 0, 0, 200, 100, 0,
                XCB_WINDOW_CLASS_INPUT_OUTPUT, c->screen().root_visual, 0, nullptr);
            xcb_map_window(c->get(), window);
            open.push_back(window);
            // The ninth window pushes out the oldest, so at most eight stay open after each round
            // and both opening and closing go on.
            if (open.size() > 8) {
                xcb_destroy_window(c->get(), open.front());
                open.erase(open.begin());
            }
            // Waits for the server in each round, which keeps requests from piling up faster than
            // they are handled.
            c->sync();
        }
    }

    std::jthread m_thread;
};

} // namespace

TEST_F(X11WorkspaceTest, RefreshesFromSeveralThreadsNeverApplyAnOlderClientList) {
    listen();
    std::vector<std::unique_ptr<TestClient>> clients;
    {
        // Everything declared in this scope is stopped and joined at its end, the readers first
        // and the churn after them. The checks below then run against a workspace that no other
        // thread is refreshing.
        const WindowChurn churn;
        std::vector<std::jthread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([this](std::stop_token stop) {
                while (!stop.stop_requested())
                    workspace->runningApplications();
            });
        }
        // Each new client is a chance for the race: one reader fetches the list before the window
        // is in it, another applies a list that has it. Applying the first one afterwards would
        // drop the application and tell its end, although its process still runs.
        for (int i = 0; i < 24; ++i) {
            clients.push_back(
                std::make_unique<TestClient>(std::vector<std::string> {"--class", "race,Race"}));
            ASSERT_EQ(clients.back()->windows().size(), 1u);
            ASSERT_TRUE(isManaged(*clients.back()));
        }
    }
    // The condition never holds, so the main queue runs for the whole 100 ms and a wrong
    // notification still queued gets recorded before the checks.
    dispatch.runMainUntil([] { return false; }, 100ms);
    for (const auto& client : clients) {
        SCOPED_TRACE(client->pid());
        EXPECT_FALSE(hasHeard(WorkspaceNotification::didTerminateApplication, client->pid()));
        const auto app = find(client->pid());
        ASSERT_TRUE(app);
        EXPECT_FALSE(app->isTerminated());
    }
}
