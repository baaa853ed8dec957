// Screen arrangement without a display: monitor order, visible frames, the screen holding a
// window, and the backing scale from the X resources.
#include "platform/x11/X11Screens.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::x11;

namespace {

TEST(X11Screens, MonitorsBecomeScreensWithTheOriginFirstAndMirrorsOnce) {
    const Rect left(0, 0, 1920, 1080), right(1920, 0, 2560, 1440), above(0, -1080, 1920, 1080);
    const auto screens = arrangeScreens({right, above, left, left}, Rect(0, 30, 4480, 1410), 1.5);
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[0], (Screen {left, Rect(0, 30, 1920, 1050), 1.5}));
    EXPECT_EQ(screens[1], (Screen {right, Rect(1920, 30, 2560, 1410), 1.5}));
    // A monitor outside the work area keeps its whole frame.
    EXPECT_EQ(screens[2], (Screen {above, above, 1.5}));

    EXPECT_EQ(arrangeScreens({left}, std::nullopt, 1), (std::vector {Screen {left, left, 1}}));
    EXPECT_TRUE(arrangeScreens({}, Rect(0, 0, 10, 10), 1).empty());
}

TEST(X11Screens, TheScreenHoldingAWindowIsTheOneWithItsCentreElseTheLargestOverlap) {
    const std::vector<Screen> screens {{Rect(0, 0, 1000, 800), {}, 1}, {Rect(1000, 0, 1000, 800), {}, 1}};
    const struct {
        const char* label;
        Rect window;
        std::optional<std::size_t> index;
    } cases[] = {
        {"inside the second", Rect(1200, 100, 300, 200), 1},
        {"centre on the first", Rect(700, 100, 500, 200), 0},
        {"centre above both, mostly on the second", Rect(900, -500, 400, 600), 1},
        {"nowhere", Rect(-900, -900, 100, 100), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenHolding(screens, c.window), c.index) << c.label;
}

TEST(X11Screens, BackingScaleComesFromXftDpi) {
    const struct {
        const char* resources;
        double scale;
    } cases[] = {
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2},
        {"Xft.dpi: 144", 1.5},
        {"Xft.dpi:\t96\n", 1},
        {"Xft.dpi:\tlarge\n", 1},
        {"Xft.dpi:\t-5\n", 1},
        {"*.dpi:\t192\n", 1},
        {"", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scaleFromResources(c.resources), c.scale) << c.resources;
}

} // namespace
