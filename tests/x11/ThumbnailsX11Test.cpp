// Thumbnails, the preview overlay and window actions on the X11 backend with Openbox and test
// windows: both capture routes on a covered window, windows that vanish, tiny and giant windows,
// minimised windows, the overlay's place below the panel, and close, minimise and full screen.
#include "BackendFixture.h"
#include "app/focus/WindowActions.h"
#include "app/switcher/PreviewOverlay.h"
#include "app/switcher/ThumbnailProvider.h"
#include "platform/x11/X11Windows.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <map>

namespace velmora::test {
namespace {

// Drives the thumbnail provider, the window actions and the preview overlay against real client
// windows, and judges them by cached images, window states and the server's stacking order.
// Captures finish on another thread and report through the main queue, so a test has to run that
// queue while it waits. A sentinel window, captured last, marks the point where the earlier
// captures are done. The capture tests go through both routes in turn with a provider created for
// each, so conditions that a route changes must be restored or ordered with care.
constexpr QRgb red = 0xFFFF0000;
// The limit for the longer side of a thumbnail, in pixels.
constexpr double gridPixelSize = 520;

enum class Route { composite, plainRead };

const char* name(Route route) {
    return route == Route::composite ? "Composite route" : "plain-read route";
}

class ThumbnailsX11Test : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        Platform::install(*platform);
    }
    // Replaces the installed platform with an empty one, so that it does not stay installed after
    // the test.
    void TearDown() override { Platform::install({}); }

    std::shared_ptr<ThumbnailProvider> provider(Route route) {
        // The last argument makes the provider use the plain read instead of Composite.
        return ThumbnailProvider::create(dispatch, "org.velmora.test", route == Route::plainRead);
    }

    // Captures `windows`, then a window known to give an image; once that one has arrived, every
    // capture of the first call has finished (one thumbnail thread, in order). The first call is
    // superseded by then, so what it captured shows in the cache only.
    void captureAndSettle(ThumbnailProvider& thumbnails, const std::vector<std::uint32_t>& windows) {
        thumbnails.capture(windows, gridPixelSize, {});
        bool isSettled = false;
        // at() throws if the sentinel window never became ready, where [] would read past the end
        // of an empty list.
        thumbnails.capture({sentinel.windows().at(0)}, gridPixelSize,
            [&](std::uint32_t, const QImage&) { isSettled = true; });
        EXPECT_TRUE(dispatch.runMainUntil([&] { return isSettled; }, 5s));
    }

    // Needs a non-empty image. Sampling the middle keeps clear of the window's borders and title
    // bar.
    static QRgb centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }

    // As a member it is started while the fixture is constructed, before SetUp runs.
    TestClient sentinel {{"--title", "Sentinel", "--size", "100x100", "--position", "900,500"}};
};

TEST_F(ThumbnailsX11Test, CoveredWindowShowsItsOwnContentOnlyThroughComposite) {
    TestClient covered(
        {"--title", "Covered", "--color", "ff0000", "--size", "1000x600", "--position", "100,100"});
    // Larger than the thumbnails, so both routes scale: the window server, and the plain read's Qt.
    TestClient cover({"--title", "Cover", "--color", "00ff00", "--size", "1100x700", "--position", "50,50"});
    ASSERT_EQ(covered.windows().size(), 1u);
    ASSERT_EQ(cover.windows().size(), 1u);
    const std::uint32_t window = covered.windows()[0];
    // Until the cover is on top, a plain read could still see red. It spans 50,50 to 1150,750 and
    // so encloses the covered window's 100,100 to 1100,700.
    ASSERT_TRUE(waitFor([&] { return isAbove(cover.windows()[0], window); }));
    const auto frame = frameOf(window);
    ASSERT_TRUE(frame);
    // The frame is wider than high, so the width takes the full 520 and the height follows, with
    // its fraction cut off: a 1000 × 600 frame would give 520 × 312.
    const QSize expected(int(gridPixelSize), int(gridPixelSize * frame->height() / frame->width()));

    // The plain read first: the Composite capture keeps the window redirected for a while.
    for (const Route route : {Route::plainRead, Route::composite}) {
        SCOPED_TRACE(name(route));
        const auto thumbnails = provider(route);
        captureAndSettle(*thumbnails, {window});
        ASSERT_TRUE(thumbnails->cached(window));
        const QImage image = *thumbnails->cached(window);
        EXPECT_EQ(image.size(), expected);
        // The Composite image is compared with its alpha, so it must be opaque red; for the plain
        // read the alpha is masked off and the colour alone counts.
        if (route == Route::composite)
            EXPECT_EQ(centre(image), red);
        else
            EXPECT_EQ(centre(image) & 0xFFFFFF, 0u) << "covered parts read black";
    }
}

TEST_F(ThumbnailsX11Test, VanishedTinyAndGiantWindowsGiveNoErrorAndNoOversizedImage) {
    // Held in an optional so that the client can be ended in the middle of the test.
    std::optional<TestClient> vanishing(std::vector<std::string> {"--title", "Vanishing"});
    TestClient tiny({"--title", "Tiny", "--size", "1x1"});
    TestClient giant({"--title", "Giant", "--size", "20000x20000", "--position", "0,0"});
    ASSERT_EQ(vanishing->windows().size(), 1u);
    ASSERT_EQ(tiny.windows().size(), 1u);
    ASSERT_EQ(giant.windows().size(), 1u);
    const std::uint32_t gone = vanishing->windows()[0];
    vanishing.reset();
    // The client process has ended by now, but the server drops its windows in its own time;
    // capturing earlier might still find the window.
    ASSERT_TRUE(waitFor([&] { return !frameOf(gone); }));

    for (const Route route : {Route::composite, Route::plainRead}) {
        SCOPED_TRACE(name(route));
        const auto thumbnails = provider(route);
        captureAndSettle(*thumbnails, {gone, tiny.windows()[0], giant.windows()[0]});
        EXPECT_FALSE(thumbnails->cached(gone));
        for (const std::uint32_t window : {tiny.windows()[0], giant.windows()[0]}) {
            // An image is optional for these two windows: having none passes, but one that exists
            // must stay within the limit.
            if (const auto image = thumbnails->cached(window)) {
                EXPECT_LE(std::max(image->width(), image->height()), gridPixelSize);
            }
        }
        // Stays empty if the giant window's callback does not run, which the test accepts.
        std::optional<QSize> fullSize;
        thumbnails->captureFullSize(
            giant.windows()[0], [&](const QImage& image) { fullSize = image.size(); });
        bool isSettled = false;
        // A second full-size request, for the sentinel, tells when to stop waiting for the giant
        // one.
        thumbnails->captureFullSize(sentinel.windows()[0], [&](const QImage&) { isSettled = true; });
        ASSERT_TRUE(dispatch.runMainUntil([&] { return isSettled; }, 5s));
        if (fullSize) {
            // The bound is 33,177,600 pixels, while the window at its requested size would have
            // 400,000,000.
            EXPECT_LE(
                std::size_t(fullSize->width()) * std::size_t(fullSize->height()), std::size_t {7680} * 4320);
        }
    }
}

TEST_F(ThumbnailsX11Test, MinimisedWindowKeepsItsCachedImage) {
    TestClient client({"--title", "Minimised", "--color", "ff0000", "--size", "300x200"});
    ASSERT_EQ(client.windows().size(), 1u);
    const std::uint32_t window = client.windows()[0];
    for (const Route route : {Route::composite, Route::plainRead}) {
        SCOPED_TRACE(name(route));
        const auto thumbnails = provider(route);
        captureAndSettle(*thumbnails, {window});
        ASSERT_TRUE(thumbnails->cached(window));
        // The key identifies the image's data, so an equal key later shows that the same image was
        // kept, not that a new one happens to look alike.
        const qint64 before = thumbnails->cached(window)->cacheKey();

        const auto actions = WindowActions::create(dispatch, "org.velmora.test");
        const WindowEntry entry {.snapshot = {.id = window, .pid = client.pid()},
            .element = elementOf(client.pid(), window),
            .app = nullptr};
        // The same call minimises here and restores at the end of the loop body, so the state has
        // to be confirmed after each use.
        actions->toggleMinimized(entry);
        ASSERT_TRUE(waitForState(window, x->atoms().netWmStateHidden, true));
        // The window manager marks the window hidden before it unmaps it; until then it can be read.
        ASSERT_TRUE(waitFor([&] {
            const x11::Reply<xcb_get_window_attributes_reply> attributes(
                x->get(), xcb_get_window_attributes(x->get(), window));
            // A failed reply does not count as unmapped; the wait just tries again.
            return attributes && attributes->map_state != XCB_MAP_STATE_VIEWABLE;
        }));

        // This capture finds the window unmapped and must neither remove nor replace the cached
        // image.
        captureAndSettle(*thumbnails, {window});
        ASSERT_TRUE(thumbnails->cached(window));
        EXPECT_EQ(thumbnails->cached(window)->cacheKey(), before);

        // Both routes share this client, so the window is restored for the next one to capture.
        actions->toggleMinimized(entry);
        ASSERT_TRUE(waitForState(window, x->atoms().netWmStateHidden, false));
    }
}

TEST_F(ThumbnailsX11Test, WindowActionsTakeEffect) {
    const auto actions = WindowActions::create(dispatch, "org.velmora.test");
    struct Case {
        const char* name;
        // A pointer to the member function lets the three actions share one test body.
        void (WindowActions::*act)(const WindowEntry&);
        xcb_atom_t state; // none: the window closes
    };
    for (const Case& c : {Case {"minimise", &WindowActions::toggleMinimized, x->atoms().netWmStateHidden},
             Case {"full screen", &WindowActions::toggleFullscreen, x->atoms().netWmStateFullscreen},
             Case {"close", &WindowActions::close, XCB_ATOM_NONE}}) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so no action starts from the state the previous one left,
        // and closing ends just its own window.
        TestClient client({"--title", c.name});
        ASSERT_EQ(client.windows().size(), 1u);
        const std::uint32_t window = client.windows()[0];
        const WindowEntry entry {.snapshot = {.id = window, .pid = client.pid()},
            .element = elementOf(client.pid(), window),
            .app = nullptr};
        ASSERT_TRUE(entry.element);
        ((*actions).*c.act)(entry);
        // A closed window has no state left to read, so the proof is the line the client prints,
        // which includes the window id.
        if (c.state == XCB_ATOM_NONE)
            EXPECT_TRUE(client.waitForLine("closed " + std::to_string(window)));
        else
            EXPECT_TRUE(waitForState(window, c.state, true));
    }
}

QApplication& application() {
    // QApplication keeps references to argc and argv, so they are static like the application
    // itself. It is created at the first call and shared by later ones.
    static int argc = 1;
    static char program[] = "velmora_x11_thumbnail_tests";
    static char* argv[] = {program, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Indices bottom to top among the root's children.
std::map<xcb_window_t, std::size_t> rootStacking(const x11::X11Connection& c) {
    std::map<xcb_window_t, std::size_t> order;
    const x11::Reply<xcb_query_tree_reply> tree(c.get(), xcb_query_tree(c.get(), c.root()));
    // An empty map stands for a failed query; the caller notices because its windows are not in
    // it.
    if (!tree)
        return order;
    auto* reply = const_cast<xcb_query_tree_reply_t*>(tree.get());
    const xcb_window_t* children = xcb_query_tree_children(reply);
    for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
        order[children[i]] = static_cast<std::size_t>(i);
    return order;
}

TEST_F(ThumbnailsX11Test, PreviewShowsBelowThePanelAndAboveTheWindows) {
    // Qt needs the application object before the first widget is created.
    application();
    TestClient client(
        {"--title", "Previewed", "--color", "ff0000", "--size", "500x400", "--position", "200,150"});
    ASSERT_EQ(client.windows().size(), 1u);
    const std::uint32_t window = client.windows()[0];
    const auto frame = frameOf(window);
    ASSERT_TRUE(frame);

    // Bypassing the window manager leaves the panel a direct child of the root, so its own window
    // id can be looked up in the root's stacking order.
    QWidget panel(nullptr,
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
            | Qt::WindowDoesNotAcceptFocus);
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    panel.setStyleSheet("background: #202020");
    // Covers 300,250 to 700,450, which overlaps the previewed window placed at 200,150, so the
    // stacking order decides what is visible there.
    panel.setGeometry(300, 250, 400, 200);
    panel.show();

    PreviewOverlay overlay(dispatch, provider(Route::composite));
    overlay.setPanel(&panel);
    overlay.show(WindowSnapshot {.id = window, .pid = client.pid(), .frame = frame});
    // The overlay becomes visible through work on the main queue, so the queue has to run before
    // anything is checked.
    ASSERT_TRUE(dispatch.runMainUntil([&] { return overlay.window()->isVisible(); }, 5s));
    x->sync();
    // Qt talks to the server over its own connection; its pending events are handled before the
    // stacking order is read.
    QApplication::processEvents();

    const auto order = rootStacking(*x);
    const auto overlayWindow = static_cast<xcb_window_t>(overlay.window()->winId());
    const auto panelWindow = static_cast<xcb_window_t>(panel.winId());
    // The window manager puts the client's window inside a frame, so it is the frame that appears
    // among the root's children.
    const auto windowFrame = x11::topLevel(*x, window);
    // Checked first because at() throws for a missing window and the frame is dereferenced below.
    ASSERT_TRUE(order.contains(overlayWindow) && order.contains(panelWindow) && windowFrame);
    // A higher index is nearer the top: the order must be frame, overlay, panel.
    EXPECT_LT(order.at(overlayWindow), order.at(panelWindow));
    EXPECT_GT(order.at(overlayWindow), order.at(*windowFrame));
    // What the X server shows; Qt's own record can trail it while older configure events are queued.
    const QRect expected(int(frame->minX()), int(frame->minY()), int(frame->width()), int(frame->height()));
    // Keeps the last geometry seen, so that a failure can report it.
    QRect shown;
    EXPECT_TRUE(dispatch.runMainUntil(
        [&] {
            // The position is relative to the parent. The overlay was found among the root's
            // children, so these are screen coordinates that can be compared with the window's
            // frame.
            const x11::Reply<xcb_get_geometry_reply> geometry(
                x->get(), xcb_get_geometry(x->get(), overlayWindow));
            if (geometry)
                shown = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            return shown == expected;
        },
        5s))
        << "shown at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    overlay.hide();
    // Checked without running the queue: hiding has to take effect at once.
    EXPECT_FALSE(overlay.window()->isVisible());
}

} // namespace
} // namespace velmora::test
