// Frames followed through ConfigureNotify: what each kind of event tells, and a window moved and
// resized by Openbox many times, followed without asking the server where it went.
#include "platform/x11/X11FrameTracker.h"

#include "BackendFixture.h"
#include "platform/x11/X11Windows.h"

#include <poll.h>

using namespace velmora;
using namespace velmora::x11;
using namespace std::chrono_literals;

namespace {

xcb_configure_notify_event_t configureEvent(bool isSynthetic, std::int16_t x, std::int16_t y) {
    xcb_configure_notify_event_t e {};
    e.response_type = XCB_CONFIGURE_NOTIFY | (isSynthetic ? 0x80 : 0);
    e.x = x;
    e.y = y;
    e.width = 300;
    e.height = 200;
    return e;
}

TEST(ConfigureGeometryTest, PositionIsKnownFromSyntheticEventsAndChildrenOfTheRoot) {
    struct Case {
        const char* what;
        bool isSynthetic;
        bool isChildOfRoot;
        std::uint16_t border;
        bool isPositionKnown;
        Rect client;
    };
    const Case cases[] = {
        // The window manager's own word, in root coordinates (ICCCM 4.1.5).
        {"synthetic, reparented", true, false, 0, true, {120, 80, 300, 200}},
        {"synthetic, with a border", true, false, 2, true, {122, 82, 300, 200}},
        // Without a frame the server's event is in root coordinates already.
        {"real, child of the root", false, true, 0, true, {120, 80, 300, 200}},
        // Inside a frame the position is the frame's, not the root's.
        {"real, reparented", false, false, 0, false, {120, 80, 300, 200}},
    };
    for (const Case& c : cases) {
        xcb_configure_notify_event_t e = configureEvent(c.isSynthetic, 120, 80);
        e.border_width = c.border;
        const ConfigureGeometry geometry = configureGeometry(e, c.isChildOfRoot);
        EXPECT_EQ(geometry.isPositionKnown, c.isPositionKnown) << c.what;
        if (c.isPositionKnown) {
            EXPECT_EQ(geometry.client, c.client) << c.what;
        }
        EXPECT_EQ(geometry.client.size, c.client.size) << c.what;
    }
}

class X11FrameTrackerTest : public velmora::test::BackendFixture {
protected:
    // Hands the test connection's events to the tracker until the condition holds.
    bool follow(X11FrameTracker& tracker, const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            xcb_generic_event_t* event = xcb_poll_for_event(x->get());
            if (!event) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                pollfd fd {xcb_get_file_descriptor(x->get()), POLLIN, 0};
                poll(&fd, 1, 10);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY)
                ++configureEvents;
            tracker.handle(*event);
            std::free(event);
        }
        return true;
    }

    // _NET_MOVERESIZE_WINDOW from a pager, north-west gravity.
    void moveResize(xcb_window_t window, std::optional<Point> origin, std::optional<Size> size) {
        std::uint32_t flags = 1 | (2u << 12);
        if (origin)
            flags |= (1u << 8) | (1u << 9);
        if (size)
            flags |= (1u << 10) | (1u << 11);
        const Point o = origin.value_or(Point {});
        const Size s = size.value_or(Size {});
        x->sendClientMessage(window, x->intern("_NET_MOVERESIZE_WINDOW"),
            {flags, static_cast<std::uint32_t>(o.x), static_cast<std::uint32_t>(o.y),
                static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)});
        x->flush();
    }

    int configureEvents = 0;
};

TEST_F(X11FrameTrackerTest, FollowsMovesFromTheEventsAloneAndResizesWithOneTranslation) {
    velmora::test::TestClient client({"--title", "moved", "--position", "100,100", "--size", "300x200"});
    ASSERT_EQ(client.windows().size(), 1u);
    const xcb_window_t window = client.windows()[0];
    watch(window);
    const auto facts = readWindow(*x, window);
    ASSERT_TRUE(facts);
    ASSERT_NE(facts->extents, FrameExtents {}) << "Openbox decorates the window";
    // What happened before the tracker starts (the window manager reparenting it) is history.
    x->sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(x->get()))
        std::free(event);
    X11FrameTracker tracker(x);
    const X11FrameTracker::Known known[] = {{window, facts->frame, facts->extents}};
    tracker.add(known);
    ASSERT_EQ(tracker.frame(window), frameOf(window));

    // Dragged: many moves, each told by the window manager's synthetic event in root coordinates.
    const std::uint64_t requestsBeforeMoves = tracker.requestCount();
    for (int i = 1; i <= 30; ++i) {
        const Rect before = *frameOf(window);
        moveResize(window, Point {100.0 + 17 * i, 60.0 + 9 * i}, std::nullopt);
        EXPECT_TRUE(follow(tracker,
            [&] {
                const auto real = frameOf(window);
                return real && real->origin != before.origin && tracker.frame(window) == real;
            }))
            << "move " << i;
    }
    EXPECT_EQ(tracker.frame(window), frameOf(window));
    EXPECT_EQ(tracker.requestCount(), requestsBeforeMoves) << "no request for a move";

    // Resized: the server's own event inside the frame gives the size, one translation the position.
    const std::uint64_t requestsBeforeResizes = tracker.requestCount();
    configureEvents = 0;
    for (int i = 1; i <= 5; ++i) {
        const Rect before = *frameOf(window);
        moveResize(window, Point {40.0 * i, 30.0 * i}, Size {300.0 + 20 * i, 200.0 + 10 * i});
        EXPECT_TRUE(follow(tracker,
            [&] {
                const auto real = frameOf(window);
                return real && real->size != before.size && tracker.frame(window) == real;
            }))
            << "resize " << i;
    }
    EXPECT_EQ(tracker.frame(window), frameOf(window));
    EXPECT_GT(tracker.requestCount(), requestsBeforeResizes);
    EXPECT_LE(tracker.requestCount() - requestsBeforeResizes, static_cast<std::uint64_t>(configureEvents))
        << "at most one request per event";
}

} // namespace
