// Screen arrangement without a display: monitor order, visible frames, the screen holding a
// window, and the backing scale from the X resources.
#include "platform/x11/X11Screens.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::x11;

namespace {

TEST(X11Screens, MonitorsBecomeScreensWithTheOriginFirstAndMirrorsOnce) {
    const Rect left(0, 0, 1920, 1080), right(1920, 0, 2560, 1440), above(0, -1080, 1920, 1080);
    const auto screens = arrangeScreens({right, above, left, left}, {}, Rect(0, 30, 4480, 1410), 1.5);
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[0], (Screen {left, Rect(0, 30, 1920, 1050), 1.5}));
    EXPECT_EQ(screens[1], (Screen {right, Rect(1920, 30, 2560, 1410), 1.5}));
    // A monitor outside the work area keeps its whole frame.
    EXPECT_EQ(screens[2], (Screen {above, above, 1.5}));

    EXPECT_EQ(arrangeScreens({left}, {}, std::nullopt, 1), (std::vector {Screen {left, left, 1}}));
    EXPECT_TRUE(arrangeScreens({}, {}, Rect(0, 0, 10, 10), 1).empty());
}

TEST(X11Screens, StrutsShrinkOnlyTheMonitorsTheyReachInto) {
    // Two monitors side by side, the right one taller: a panel along the top of the left one only,
    // a dock at the bottom of the right one, a strut along the whole left edge.
    const Rect left(0, 0, 1920, 1080), right(1920, 0, 1920, 1200);
    const Size root {3840, 1200};
    std::vector<Strut> struts;
    for (const auto& values : std::vector<std::vector<std::uint32_t>> {
             {0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0},
             {0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 1920, 3839},
             {10, 0, 0, 0},
         }) {
        const auto more = strutsFromProperty(values, root);
        struts.insert(struts.end(), more.begin(), more.end());
    }
    ASSERT_EQ(struts.size(), 3u);
    EXPECT_EQ(struts[1], (Strut {Strut::Edge::bottom, Rect(1920, 1152, 1920, 48)}));
    EXPECT_EQ(struts[2], (Strut {Strut::Edge::left, Rect(0, 0, 10, 1200)}));

    // The work area, one rectangle over both, would cut 30 pixels off the right monitor too.
    const auto screens = arrangeScreens({left, right}, struts, Rect(10, 30, 3830, 1122), 1);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].visibleFrame, Rect(10, 30, 1910, 1050));
    EXPECT_EQ(screens[1].visibleFrame, Rect(1920, 0, 1920, 1152));

    // A strut that would leave nothing leaves the whole frame.
    EXPECT_EQ(
        arrangeScreens({left}, strutsFromProperty({2000, 0, 0, 0}, root), std::nullopt, 1)[0].visibleFrame,
        left);
}

TEST(X11Screens, MalformedStrutsAreIgnored) {
    const Size root {1280, 800};
    EXPECT_TRUE(strutsFromProperty({}, root).empty());
    EXPECT_TRUE(strutsFromProperty({0, 0, 30}, root).empty());
    EXPECT_TRUE(strutsFromProperty({0, 0, 0, 0}, root).empty());
    // A span that ends before it starts reserves nothing.
    EXPECT_TRUE(strutsFromProperty({0, 0, 30, 0, 0, 0, 0, 0, 500, 100, 0, 0}, root).empty());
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
