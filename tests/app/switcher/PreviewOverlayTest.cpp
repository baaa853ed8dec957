// The preview overlay on the simulated desktop and the virtual clock, drawn by Qt's offscreen
// platform: the show delay, the generation rule, what is not previewed, and the frame conversion.
#include "app/switcher/PreviewOverlay.h"

#include "SimFixture.h"
#include "app/switcher/ThumbnailProvider.h"
#include "platform/VirtualDispatch.h"

#include <QWidget>

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t notes = 501;

// Three 300 by 200 windows of one application, each filled with an opaque colour of its own, so
// that one pixel of the drawn overlay tells whose image it holds. A shown window takes 170 ms to
// appear: 120 ms of delay and 50 ms of capture, the sum behind the times the tests advance by.
class PreviewOverlayTest : public test::SimFixture {
protected:
    void SetUp() override {
        desktop.launch({.pid = notes, .name = "Notes"});
        for (const std::uint32_t color : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
            // The x offset grows with the list being filled: 100, 110, then 120, so the overlay's
            // position tells the windows apart as well.
            const Rect frame {100.0 + windows.size() * 10, 120, 300, 200};
            const std::uint32_t id = desktop.addWindow({.pid = notes,
                .frame = frame,
                .image = Image {300, 200, std::vector<std::uint32_t>(300 * 200, color)}});
            windows.push_back(WindowSnapshot {.id = id, .pid = notes, .frame = frame});
        }
        SimFixture::SetUp();
        // Every capture takes 50 ms, so a test can act while one is under way.
        Platform platform = desktop.platform();
        // The closure takes its copy of the simulated capture function before the assignment
        // replaces the field, so inner reaches the simulation and not this wrapper again.
        platform.privateFunctions.captureWindowList
            = [this, inner = platform.privateFunctions.captureWindowList](
                  std::uint32_t connection, std::span<const std::uint32_t> list, std::uint32_t options) {
                  dispatch.spend(50ms);
                  return inner(connection, list, options);
              };
        Platform::install(std::move(platform));
    }

    QWidget& window() { return *overlay.window(); }
    // Halving the grabbed image's own size, not the widget's, keeps the point in the middle at any
    // device pixel ratio.
    QRgb centrePixel() {
        const QImage drawn = window().grab().toImage();
        return drawn.pixel(drawn.width() / 2, drawn.height() / 2);
    }

    // Members are built in this order and destroyed in reverse, so the clock outlives the provider
    // and the overlay that are given it. Both exist before SetUp installs the slowed capture, so
    // the tests rely on the later platform being picked up.
    VirtualDispatch dispatch;
    std::shared_ptr<ThumbnailProvider> thumbnails = ThumbnailProvider::create(dispatch, "test", false);
    PreviewOverlay overlay {dispatch, thumbnails};
    std::vector<WindowSnapshot> windows;
};

TEST_F(PreviewOverlayTest, ShowsOnlyWhereTheSelectionRestsAtTheWindowsPlace) {
    overlay.show(windows[0]);
    dispatch.advance(50ms);
    overlay.show(windows[1]);
    dispatch.advance(50ms);
    overlay.show(windows[2]);
    // One millisecond short of the third show's delay. The first show is 219 ms old by now and the
    // second 169 ms, so the empty capture list also proves that a newer show calls off the pending
    // ones.
    dispatch.advance(119ms);
    EXPECT_TRUE(desktop.captureOptionsUsed().empty()) << "still within the delay";
    // The first millisecond ends the delay and the other 50 are the capture.
    dispatch.advance(1ms + 50ms);
    EXPECT_EQ(desktop.captureOptionsUsed(), std::vector<std::uint32_t> {0x900});
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), QRect(120, 120, 300, 200));
    EXPECT_EQ(centrePixel(), 0xFF0000FFu);
    EXPECT_TRUE(window().windowFlags().testFlags(Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus
        | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint));
}

TEST_F(PreviewOverlayTest, DropsAnImageWhoseGenerationIsNoLongerCurrent) {
    // Hidden while the capture is under way: the late image must not bring the overlay up.
    overlay.show(windows[0]);
    // The capture runs from 120 to 170 ms after show(), so 130 ms lies inside it.
    dispatch.advance(130ms);
    overlay.hide();
    dispatch.advance(1s);
    EXPECT_FALSE(window().isVisible());

    // A newer show leaves the old image until its own arrives, and the older one is dropped.
    overlay.show(windows[0]);
    dispatch.advance(170ms);
    ASSERT_TRUE(window().isVisible());
    overlay.show(windows[1]);
    // Again inside the capture, now the second window's: the first window's red must still be
    // drawn. The 40 ms that follow bring the total to 170 and the green image in.
    dispatch.advance(130ms);
    EXPECT_EQ(centrePixel(), 0xFFFF0000u);
    dispatch.advance(40ms);
    EXPECT_EQ(centrePixel(), 0xFF00FF00u);
}

TEST_F(PreviewOverlayTest, HidesForWhatCannotBePreviewed) {
    struct Case {
        const char* name;
        WindowSnapshot snapshot;
    };
    const std::vector<Case> cases {
        {"windowless", {.id = WindowSnapshot::windowlessID(notes), .pid = notes, .isWindowless = true}},
        {"40 points high", {.id = windows[0].id, .pid = notes, .frame = Rect {0, 0, 300, 40}}},
        {"no frame", {.id = windows[0].id, .pid = notes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good window is shown first, so that the test sees the overlay being taken down rather
        // than never coming up.
        overlay.show(windows[0]);
        dispatch.advance(1s);
        ASSERT_TRUE(window().isVisible());
        overlay.show(c.snapshot);
        // Checked before time moves on: hiding waits for no delay. The second check, a second
        // later, shows that no capture was left pending.
        EXPECT_FALSE(window().isVisible());
        dispatch.advance(1s);
        EXPECT_FALSE(window().isVisible());
    }
}

TEST_F(PreviewOverlayTest, StaysHiddenWithoutThePermission) {
    desktop.setScreenRecordingAllowed(false);
    overlay.show(windows[0]);
    dispatch.advance(1s);
    EXPECT_FALSE(window().isVisible());
}

TEST(PreviewFrameTest, ConvertsWindowServerFramesToScreenCoordinates) {
    using YAxis = PreviewOverlay::YAxis;
    const std::vector<Screen> screens {{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 0, 1440, 900}},
        {.frame = {1440, 0, 1920, 1080}, .visibleFrame = {1440, 0, 1920, 1080}}};
    struct Case {
        const char* name;
        std::optional<Rect> frame;
        std::vector<Screen> screens;
        YAxis axis;
        std::optional<Rect> expected;
    };
    // With y up, the new y is the first screen's height less the old y and the window's height:
    // 900 - 25 - 600 = 275. The second screen's window is measured from the same 900, not from its
    // own 1080: 900 - 100 - 300 = 500. A side of 40 gives no frame while 41 does, and neither does
    // a missing frame or an empty screen list.
    for (const Case& c : {
             // y up from the bottom-left of the first screen, 900 points high.
             Case {"top-left, y up", Rect {0, 25, 800, 600}, screens, YAxis::up, Rect {0, 275, 800, 600}},
             Case {"second screen, y up", Rect {1500, 100, 400, 300}, screens, YAxis::up,
                 Rect {1500, 500, 400, 300}},
             // Qt on X11 shares the window server's y-down space.
             Case {"top-left, y down", Rect {0, 25, 800, 600}, screens, YAxis::down, Rect {0, 25, 800, 600}},
             Case {"41 × 41", Rect {5, 5, 41, 41}, screens, YAxis::down, Rect {5, 5, 41, 41}},
             Case {"40 wide", Rect {0, 0, 40, 600}, screens, YAxis::down, std::nullopt},
             Case {"40 high", Rect {0, 0, 800, 40}, screens, YAxis::up, std::nullopt},
             Case {"no frame", std::nullopt, screens, YAxis::down, std::nullopt},
             Case {"no screen", Rect {0, 25, 800, 600}, {}, YAxis::down, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewOverlay::screenFrame(c.frame, c.screens, c.axis), c.expected);
    }
}

} // namespace
} // namespace velmora
