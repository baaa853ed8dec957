// The X11 private-function equivalents: desktops as Spaces, window images, and the focus route.
#include "platform/x11/X11PrivateFunctions.h"

#include "BackendFixture.h"
#include "platform/WireFormats.h"
#include "platform/x11/X11Windows.h"

using namespace velmora;
using velmora::test::BackendFixture;
using velmora::test::TestClient;

namespace {

using X11PrivateFunctionsTest = BackendFixture;

TEST_F(X11PrivateFunctionsTest, DesktopsAreOneDisplaysSpacesNumberedFromOne) {
    // Desktops are counted from zero here and Spaces from one, so desktop 2 must show up as the
    // current Space with id64 3.
    ASSERT_TRUE(switchDesktop(2));
    const std::optional<PropertyList> displays
        = functions().copyManagedDisplaySpaces(functions().mainConnection());
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    const PropertyList& display = displays->front();
    EXPECT_EQ(display["Current Space"]["id64"], 3);
    ASSERT_EQ(display["Spaces"].size(), 4u); // the session's four desktops
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(display["Spaces"][i]["id64"], i + 1);
        EXPECT_EQ(display["Spaces"][i]["type"], 0);
    }

    // The client's desktop arguments count from zero too: "3" is expected as Space 4, "2" as Space
    // 3, and "all" as each of the four Spaces.
    TestClient client({"--desktop", "3", "--next", "--desktop", "all", "--next", "--desktop", "2"});
    ASSERT_EQ(client.windows().size(), 3u);
    // A missing answer and an empty list both come out as an empty vector, so the comparisons
    // below need no separate null check.
    auto spaces = [&](std::uint32_t window) {
        return functions()
            .copySpacesForWindows(1, 7, std::span(&window, 1))
            .value_or(std::vector<std::uint64_t> {});
    };
    EXPECT_EQ(spaces(client.windows()[0]), (std::vector<std::uint64_t> {4}));
    EXPECT_EQ(spaces(client.windows()[1]), (std::vector<std::uint64_t> {1, 2, 3, 4}));
    EXPECT_EQ(spaces(client.windows()[2]), (std::vector<std::uint64_t> {3}));
    EXPECT_EQ(spaces(x->root()), std::vector<std::uint64_t> {}) << "not a client: on no desktop";
}

TEST_F(X11PrivateFunctionsTest, FocusRouteSwitchesDesktopThenActivates) {
    TestClient client({"--title", "here", "--next", "--title", "there", "--desktop", "3"});
    ASSERT_EQ(client.windows().size(), 2u);
    const auto [here, there] = std::pair(client.windows()[0], client.windows()[1]);
    // The first window has to be active before the route runs, so that the later wait for the
    // second one observes a real change.
    ASSERT_TRUE(waitFor([&] { return activeWindow() == here; }));

    ProcessSerialNumber process;
    ASSERT_EQ(functions().getProcessForPID(client.pid(), process), 0);
    EXPECT_NE(process, ProcessSerialNumber {});
    ProcessSerialNumber none;
    // The number lies above the largest process ID Linux hands out, so the lookup must return an
    // error instead of 0.
    EXPECT_NE(functions().getProcessForPID(99999999, none), 0);

    // A result of 0 says only that the request was accepted; the window manager acts on it later,
    // which is why the outcome is polled.
    ASSERT_EQ(functions().setFrontProcess(process, there, 0x200), 0);
    // Openbox activates no window on another desktop: active means the desktop was switched first.
    EXPECT_TRUE(waitFor([&] { return activeWindow() == there; }));
    EXPECT_EQ(currentDesktop(), 3u);
    // X11 has no event records to post: the function is absent rather than a success that does nothing.
    EXPECT_FALSE(functions().postEventRecord);
    EXPECT_FALSE(functions().createWithRemoteToken);
}

TEST_F(X11PrivateFunctionsTest, CapturesACoveredWindowButNotAMinimisedOne) {
    // Before any decoration, this window spans 100,100 to 400,300 and the cover starts at 150,150,
    // so the lower right part is hidden while the top left stays visible.
    TestClient covered({"--color", "d04020", "--size", "300x200", "--position", "100,100"});
    TestClient cover(
        {"--color", "20a040", "--size", "300x200", "--position", "150,150", "--next", "--minimized"});
    ASSERT_EQ(covered.windows().size(), 1u);
    ASSERT_EQ(cover.windows().size(), 2u);
    const xcb_window_t window = covered.windows()[0];
    ASSERT_TRUE(waitForState(cover.windows()[1], x->atoms().netWmStateHidden, true));
    // Without this wait the capture could run before the cover is on top, and a right colour would
    // prove nothing about covered windows.
    ASSERT_TRUE(waitFor([&] { return isAbove(cover.windows()[0], window); }));

    const std::uint32_t windows[] = {window};
    const std::optional<std::vector<Image>> images = functions().captureWindowList(1, windows, 0x900);
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 1u);
    const std::optional<Rect> frame = frameOf(window);
    ASSERT_TRUE(frame);
    // The last argument chooses the route: false keeps to the socket, true asks for shared memory.
    // Both must give the same picture as the platform's function.
    const auto socketOnly = x11::X11WindowCapture::make(x, dispatch, std::chrono::seconds(3), false);
    const auto shared = x11::X11WindowCapture::make(x, dispatch, std::chrono::seconds(3), true);
    ASSERT_TRUE(shared && shared->sharesMemory()) << "the session's server is local";
    // A failed capture becomes an empty image, so it fails the size checks under its own route
    // name and the other routes still run.
    for (const auto& [route, image] : {std::pair(std::string("platform"), images->front()),
             std::pair(std::string("socket"), socketOnly->capture(window).value_or(Image {})),
             std::pair(std::string("shared memory"), shared->capture(window).value_or(Image {}))}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(image.width, frame->width());
        EXPECT_EQ(image.height, frame->height());
        // An empty image has no pixels to index; the size checks above have already reported it.
        if (image.isEmpty())
            continue;
        // The bottom-right corner of the client area is under the other window on screen.
        const auto pixel = [&](int column, int row) {
            // Pixels lie row by row without padding: in a 300 by 200 image, column 290 of row 190
            // is index 190 * 300 + 290 = 57290.
            return image.pixels[static_cast<std::size_t>(row * image.width + column)];
        };
        // This is the covered window's own d04020 with full alpha in the top byte; a copy of the
        // screen would give the cover's 20a040 here.
        EXPECT_EQ(pixel(image.width - 10, image.height - 10), 0xFFD04020u);
    }

    EXPECT_TRUE(shared->sharesMemory()) << "the image came through shared memory";

    const std::uint32_t minimized[] = {cover.windows()[1]};
    // The result must be no value at all, since an optional holding an empty list would count as
    // true.
    EXPECT_FALSE(functions().captureWindowList(1, minimized, 0x900));
}

TEST_F(X11PrivateFunctionsTest, CapturedWindowsAreReleasedAfterTheHoldTime) {
    TestClient client({"--title", "shown", "--next", "--title", "also shown"});
    ASSERT_EQ(client.windows().size(), 2u);
    // A hold time of 100 milliseconds lets the test see the release without waiting the three
    // seconds used above.
    auto capture = x11::X11WindowCapture::make(x, dispatch, std::chrono::milliseconds(100));
    ASSERT_TRUE(capture);
    EXPECT_TRUE(capture->redirectedWindows().empty());

    ASSERT_TRUE(capture->capture(client.windows()[0]));
    ASSERT_TRUE(capture->capture(client.windows()[1]));
    EXPECT_EQ(capture->redirectedWindows().size(), 2u);
    // The main loop has to run while waiting, and five seconds is only the upper limit: the wait
    // ends as soon as the set is empty.
    EXPECT_TRUE(
        dispatch.runMainUntil([&] { return capture->redirectedWindows().empty(); }, std::chrono::seconds(5)));
    // Released windows are redirected again when they are captured again.
    EXPECT_TRUE(capture->capture(client.windows()[0]));
    // The count is one, not two: capturing the first window again does not bring back the second.
    EXPECT_EQ(capture->redirectedWindows().size(), 1u);
}

} // namespace
