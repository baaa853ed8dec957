// The X connection's typed property reads and the X event thread's delivery, selection and
// shutdown, against real windows.
#include "platform/x11/X11Connection.h"

#include "TestClient.h"
#include "ThreadedDispatch.h"
#include "platform/x11/X11Accessibility.h"
#include "platform/x11/X11EventThread.h"
#include "platform/x11/X11PrivateFunctions.h"
#include "platform/x11/X11WindowServer.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::x11;
using velmora::test::TestClient;
using velmora::test::ThreadedDispatch;
using namespace std::chrono_literals;

namespace {

// Fixture with a connection of the test's own, used to look at windows, change their titles and
// kill other clients, and a dispatcher whose main queue moves only while a test runs it.
class X11ConnectionTest : public testing::Test {
protected:
    // A failed open leaves a null pointer; the fatal failure here keeps the test body from running
    // and dereferencing it.
    void SetUp() override { ASSERT_TRUE(connection); }

    // Replaces the title as UTF-8. The format is 8 bits, so the length counts bytes, not
    // characters. The flush only sends the request: a caller that needs the server to have handled
    // it must sync as well.
    void setTitle(xcb_window_t window, const std::string& title) {
        xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, window, connection->atoms().netWmName,
            connection->atoms().UTF8_STRING, 8, static_cast<std::uint32_t>(title.size()), title.data());
        connection->flush();
    }

    std::shared_ptr<X11Connection> connection = X11Connection::open();
    ThreadedDispatch dispatch;
};

TEST_F(X11ConnectionTest, ReadsTypedPropertiesAndGivesAbsentForMissingMismatchedOrVanished) {
    TestClient client({"--title", "창 하나 — one", "--next", "--no-pid", "--no-net-wm-name"});
    ASSERT_EQ(client.windows().size(), 2u);
    const xcb_window_t window = client.windows()[0];
    // The second window, made without a process id or a _NET_WM_NAME, stands for missing
    // properties.
    const xcb_window_t bare = client.windows()[1];
    const Atoms& atoms = connection->atoms();

    EXPECT_EQ(connection->utf8String(window, atoms.netWmName), "창 하나 — one");
    EXPECT_EQ(connection->cardinal(window, atoms.netWmPid), static_cast<std::uint32_t>(client.pid()));
    // WM_CLASS packs the instance and class names into one property, each ended by a null byte;
    // texts() has to split them.
    EXPECT_EQ(connection->property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).texts(),
        (std::vector<std::string> {"testwin", "Testwin"}));
    EXPECT_FALSE(connection->cardinal(window, atoms.netWmName)) << "a string is no CARDINAL";
    EXPECT_FALSE(connection->cardinal(bare, atoms.netWmPid));
    EXPECT_FALSE(connection->utf8String(bare, atoms.netWmName));
    EXPECT_TRUE(connection->windowProperty(connection->root(), atoms.netSupportingWmCheck));

    // Requests in flight when the window goes away come back empty, without an error.
    Property title = connection->property(window, atoms.netWmName, atoms.UTF8_STRING);
    // The server handles one connection's requests in order: the title is read while the window
    // exists, the process id only after it is gone. Moving this line above the title request would
    // make title.text() empty.
    xcb_destroy_window(connection->get(), window);
    Property pid = connection->property(window, atoms.netWmPid, XCB_ATOM_CARDINAL);
    EXPECT_TRUE(title.text());
    EXPECT_FALSE(pid.value32());
    EXPECT_FALSE(connection->utf8String(window, atoms.netWmName));
    // The errors for the destroyed window must stay with their own requests and leave the
    // connection usable.
    EXPECT_TRUE(connection->sync());
}

// A client that grabs the server keeps every other client's requests waiting until it lets go.
class ServerGrab {
public:
    // The holder needs a connection of its own, since a grab shuts out every connection but the
    // one that made it.
    ServerGrab()
        : m_holder(xcb_connect(nullptr, nullptr)) {
        xcb_grab_server(m_holder);
        // The grab holds once a request made after it has been answered.
        std::free(xcb_get_input_focus_reply(m_holder, xcb_get_input_focus(m_holder), nullptr));
    }
    // Closing the connection also ends the grab, so a test that stops before release() does not
    // leave the server held.
    ~ServerGrab() { xcb_disconnect(m_holder); }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

    // xcb_connect gives a connection object even when it fails, so the error state is checked
    // rather than the pointer.
    bool isHeld() const { return xcb_connection_has_error(m_holder) == 0; }
    // The ungrab would sit in the output buffer without the flush, and the other clients would go
    // on waiting.
    void release() {
        xcb_ungrab_server(m_holder);
        xcb_flush(m_holder);
    }

private:
    xcb_connection_t* m_holder;
};

TEST_F(X11ConnectionTest, RepliesAreGivenUpAtTheThreadsDeadlineWhileAnotherClientHoldsTheServer) {
    const Atoms& atoms = connection->atoms();
    // Only the difference is checked, because the count may already be above zero.
    const std::uint64_t before = replyTimeouts();
    setReplyDeadline(100ms);
    ServerGrab grab;
    ASSERT_TRUE(grab.isHeld());
    // Three kinds of waiting follow, a property read, a sync and a checked request. Each runs into
    // the 100 ms deadline and adds one to the count, hence before + 3 below.
    EXPECT_FALSE(connection->windowProperty(connection->root(), atoms.netSupportingWmCheck));
    EXPECT_FALSE(connection->sync());
    // The root is always mapped, so this request changes nothing once the server gets to it.
    EXPECT_FALSE(connection->succeeded(xcb_map_window_checked(connection->get(), connection->root())));
    EXPECT_EQ(replyTimeouts(), before + 3);

    // Once the server is let go, the late replies are dropped and the next ones are read.
    grab.release();
    EXPECT_TRUE(connection->sync());
    EXPECT_TRUE(connection->windowProperty(connection->root(), atoms.netSupportingWmCheck));
    EXPECT_TRUE(connection->succeeded(xcb_map_window_checked(connection->get(), connection->root())));
    EXPECT_EQ(replyTimeouts(), before + 3);
    // Takes the deadline away again, so that later waits on this thread are not cut short.
    setReplyDeadline(std::nullopt);
}

TEST_F(X11ConnectionTest, EventThreadDeliversClientPropertyChangesOnTheMainQueue) {
    auto thread = X11EventThread::start(connection, dispatch);
    ASSERT_TRUE(thread);
    // Opened after the thread started: it selects the new client when the client list changes.
    TestClient client({"--title", "before"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];

    // Combined with && on each event, so a single delivery off the main thread leaves it false for
    // good.
    bool wasOnMain = true;
    int titleChanges = 0;
    auto subscription = thread->subscribe([&](const xcb_generic_event_t& event) {
        wasOnMain = wasOnMain && dispatch.isMainThread();
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // The mask drops the bit that marks events sent by another client. The type is tested
        // first, because the fields of property mean something only for a PropertyNotify.
        if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY && property.window == window
            && property.atom == connection->atoms().netWmName)
            ++titleChanges;
    });
    // The client list may change before the thread selects the window; wait until it has.
    ASSERT_TRUE(dispatch.runMainUntil(
        [&] {
            // The title is set again on every check, since a change made before the window is
            // selected is never reported. Several changes may therefore be counted, so the test
            // asks for more than zero.
            setTitle(window, "after");
            return titleChanges > 0;
        },
        5s));
    EXPECT_TRUE(wasOnMain);
    // XCB_CURRENT_TIME is zero; another value shows that a time from the server has been recorded.
    EXPECT_NE(connection->lastServerTime(), XCB_CURRENT_TIME);

    subscription.reset();
    // Read after the subscription ends, so changes still queued from the repeated calls above
    // would also show up as a wrong extra count.
    const int seen = titleChanges;
    setTitle(window, "unheard");
    connection->sync();
    // The condition never holds, so the main queue runs for the full 100 ms and a stray delivery
    // has time to arrive.
    dispatch.runMainUntil([] { return false; }, 100ms);
    EXPECT_EQ(titleChanges, seen);
}

TEST_F(X11ConnectionTest, EventThreadEndsQuietlyWhenItsConnectionIsClosedByTheServer) {
    auto thread = X11EventThread::start(connection, dispatch);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->isConnected());
    // A resource of the thread's connection, so that KillClient closes exactly that connection.
    xcb_connection_t* own = thread->connection().get();
    const xcb_window_t marker = xcb_generate_id(own);
    xcb_create_window(own, XCB_COPY_FROM_PARENT, marker, thread->connection().root(), 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(own);
    connection->sync();
    xcb_kill_client(connection->get(), marker);
    connection->sync();

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The thread notices the closing in its own time, so the state is polled in 10 ms slices for
    // at most five seconds, with the main queue running meanwhile.
    while (thread->isConnected() && std::chrono::steady_clock::now() < deadline)
        dispatch.runMainUntil([] { return false; }, 10ms);
    EXPECT_FALSE(thread->isConnected());
    thread.reset(); // joins the ended thread
    EXPECT_TRUE(connection->sync()) << "the shared connection is unaffected";
}

TEST_F(X11ConnectionTest, FacilitiesGiveEmptyResultsOnceTheirConnectionIsClosedByTheServer) {
    TestClient client({"--title", "survivor"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];
    auto doomed = X11Connection::open();
    ASSERT_TRUE(doomed);
    // This thread and the facilities below share the doomed connection, so one KillClient cuts all
    // of them off.
    auto events = X11EventThread::start(doomed, dispatch);
    X11Accessibility accessibility(doomed, std::move(events));
    X11WindowServer windowServer(doomed);
    const PrivateFunctions functions
        = makeX11PrivateFunctions(doomed, X11WindowCapture::make(doomed, dispatch));
    const AXElement app = accessibility.applicationElement(client.pid());
    const AXResult windows = accessibility.copyAttributeValue(app, "AXWindows");
    // The facilities must work before the kill; otherwise the empty results further down would
    // prove nothing.
    ASSERT_TRUE(windows.isSuccess());
    ASSERT_EQ(std::get<std::vector<AXElement>>(windows.value).size(), 1u);
    // Fetched while the connection lives, so the later calls fail on a valid element and not on an
    // empty one.
    const AXElement element = std::get<std::vector<AXElement>>(windows.value).front();
    ASSERT_FALSE(windowServer.windowList(WindowListOption::all).empty());

    const xcb_window_t marker = xcb_generate_id(doomed->get());
    xcb_create_window(doomed->get(), XCB_COPY_FROM_PARENT, marker, doomed->root(), 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The marker must exist on the server before the other connection names it in KillClient.
    doomed->sync();
    xcb_kill_client(connection->get(), marker);
    connection->sync();
    EXPECT_FALSE(doomed->sync());
    EXPECT_TRUE(doomed->hasError());

    EXPECT_TRUE(windowServer.windowList(WindowListOption::all).empty());
    EXPECT_FALSE(accessibility.copyMultipleAttributeValues(element, {"AXTitle"}));
    EXPECT_EQ(accessibility.performAction(element, "AXRaise"), AXError::invalidUIElement);
    EXPECT_EQ(accessibility.setAttributeValue(element, "AXMinimized", true), AXError::invalidUIElement);
    EXPECT_FALSE(functions.copyManagedDisplaySpaces(1));
    const std::uint32_t numbers[] = {window};
    EXPECT_FALSE(functions.captureWindowList(1, numbers, 0x900));
    // Success is zero here, so any other value reports the failure.
    EXPECT_NE(functions.setFrontProcess({0, static_cast<std::uint32_t>(client.pid())}, window, 0x200), 0);
    EXPECT_TRUE(connection->utf8String(window, connection->atoms().netWmName))
        << "the window itself lives on";
}

} // namespace
