// More than one output, and scaled ones, against a private sway: the outputs in layout coordinates,
// and the overlay's surfaces on the output that holds their frame, pixel for pixel at scale 2.
#include "ThreadedDispatch.h"
#include "WlTestClient.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandOverlaySurface.h"
#include "platform/wayland/WaylandScreens.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <wayland-client.h>

namespace velmora::wayland {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t red = 0xffcc3333u;
constexpr std::uint32_t green = 0xff33aa33u;

// The screen's pixels in a rectangle of layout coordinates, captured by grim at the greatest
// output scale, as 0xAARRGGBB; empty when grim fails.
std::vector<std::uint32_t> screenPixels(const Rect& area) {
    std::ostringstream command;
    command << "grim -g '" << area.minX() << ',' << area.minY() << ' ' << area.width() << 'x' << area.height()
            << "' -t ppm - 2>/dev/null";
    FILE* pipe = popen(command.str().c_str(), "r");
    if (!pipe)
        return {};
    int w = 0;
    int h = 0;
    int maximum = 0;
    std::vector<std::uint32_t> pixels;
    if (std::fscanf(pipe, "P6 %d %d %d", &w, &h, &maximum) == 3 && maximum == 255 && std::fgetc(pipe) != EOF
        && w > 0 && h > 0 && w <= 8192 && h <= 8192) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * h * 3);
        if (std::fread(bytes.data(), 1, bytes.size(), pipe) == bytes.size())
            for (std::size_t i = 0; i < bytes.size(); i += 3)
                pixels.push_back(0xff000000u | bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
    }
    pclose(pipe);
    return pixels;
}

// Polls the screen for at most five seconds.
bool waitForPixels(const Rect& area, const std::vector<std::uint32_t>& expected) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (screenPixels(area) == expected)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class WaylandOutputsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sway = SwayIpc::connect(swaySocketPath().value_or(""));
        ASSERT_TRUE(sway);
        ASSERT_EQ(sway->runCommand("create_output"), true);
    }
    static void TearDownTestSuite() { sway.reset(); }

    // HEADLESS-2 right of HEADLESS-1 (1280 × 800 at scale 1), with this mode and scale.
    static void setSecondOutput(const char* mode, const char* scale) {
        ASSERT_EQ(sway->runCommand(std::string("output HEADLESS-2 resolution ") + mode
                      + " position 1280 0 scale " + scale),
            true);
    }

    static inline std::shared_ptr<SwayIpc> sway;
};

TEST_F(WaylandOutputsTest, OutputsAreDescribedInLayoutCoordinatesAtAFractionalScale) {
    setSecondOutput("1920x1200", "1.5");
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    struct Seen {
        std::vector<WaylandOutputInfo> infos;
        // For each rectangle, the position in outputs() of the output it is at; -1 for none.
        std::vector<std::ptrdiff_t> at;
    };
    const std::optional<Seen> seen = thread->call(
        [&] {
            const WaylandConnection& connection = thread->connection();
            const std::vector<wl_output*> outputs = connection.outputs();
            Seen result;
            for (wl_output* output : outputs)
                result.infos.push_back(*connection.outputInfo(output));
            for (const Rect& frame : {Rect(1800, 300, 100, 100), Rect(1200, 0, 200, 100),
                     Rect(1000, 0, 400, 100), Rect(1270, -50, 100, 100), Rect(5000, 5000, 10, 10)}) {
                wl_output* output = connection.outputAt(frame);
                result.at.push_back(
                    output ? std::find(outputs.begin(), outputs.end(), output) - outputs.begin() : -1);
            }
            return result;
        },
        1s);
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->infos.size(), 2u);
    const WaylandOutputInfo& second = seen->infos[1];
    EXPECT_EQ(second.name, "HEADLESS-2");
    // wl_output rounds the scale up and gives the mode in pixels: the layout frame is xdg-output's.
    EXPECT_EQ(second.scale, 2);
    EXPECT_EQ(second.width, 1920);
    EXPECT_EQ(second.layoutFrame(), Rect(1280, 0, 1280, 800));
    EXPECT_EQ(seen->infos[0].layoutFrame(), Rect(0, 0, 1280, 800));
    // By the centre; a rectangle whose centre is on no output goes where most of it lies.
    EXPECT_EQ(seen->at, (std::vector<std::ptrdiff_t> {1, 1, 0, 1, -1}));

    // Without sway, the screens are the same layout frames.
    const std::vector<Screen> screens = WaylandScreens(thread, nullptr).screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1].frame, Rect(1280, 0, 1280, 800));
}

// Without sway the main screen is the output of the window used last, as the protocol tells it.
TEST_F(WaylandOutputsTest, WithoutSwayTheMainScreenIsTheOutputOfTheWindowUsedLast) {
    setSecondOutput("1280x800", "1");
    test::WlTestClient left({"--title", "Left"});
    ASSERT_TRUE(left.isReady());
    test::WlTestClient right({"--title", "Right"});
    ASSERT_TRUE(right.isReady());
    ASSERT_EQ(sway->runCommand("[title=\"^Right$\"] move to output HEADLESS-2"), true);
    ASSERT_EQ(sway->runCommand("[title=\"^Right$\"] focus"), true);
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    const auto toplevels = WaylandToplevels::start(thread, nullptr);
    ASSERT_TRUE(toplevels);
    WaylandScreens screens(thread, nullptr, toplevels);
    const std::vector<Screen> frames = screens.screens();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[1].frame, Rect(1280, 0, 1280, 800));
    // The compositor tells a window's output a moment after the window: poll for at most 5 s.
    const auto becomes = [&](std::size_t index) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (screens.mainScreenIndex(frames) == index)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    EXPECT_TRUE(becomes(1));
    ASSERT_EQ(sway->runCommand("[title=\"^Left$\"] focus"), true);
    EXPECT_TRUE(becomes(0));
    EXPECT_TRUE(test::closeAllSwayWindows());
}

class OverlayOnOutputsTest : public WaylandOutputsTest {
protected:
    void SetUp() override {
        thread = WaylandThread::start();
        ASSERT_TRUE(thread);
        overlay = WaylandOverlaySurface::create(thread, dispatch);
        ASSERT_TRUE(overlay);
        panel = overlay->createSurface(OverlayHost::Role::panel, {});
        ASSERT_TRUE(panel);
    }
    void TearDown() override {
        panel.reset();
        overlay.reset();
    }

    // Shows the panel at `frame` with an image of `scale` pixels per point whose pixels are
    // red and green in turn, row by row (a 1-pixel checkerboard), or all red; returns the image.
    std::vector<std::uint32_t> showImage(const Rect& frame, int scale, bool isCheckerboard = true) {
        const int width = static_cast<int>(frame.width()) * scale;
        const int height = static_cast<int>(frame.height()) * scale;
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back((x + y) % 2 || !isCheckerboard ? red : green);
        panel->setGeometry(frame, scale);
        panel->update(PixelView {pixels.data(), width, height, width * 4}, {{0, 0, width, height}});
        panel->show();
        return pixels;
    }

    test::ThreadedDispatch dispatch;
    std::shared_ptr<WaylandThread> thread;
    std::shared_ptr<WaylandOverlaySurface> overlay;
    std::unique_ptr<OverlayHost::Surface> panel;
};

TEST_F(OverlayOnOutputsTest, ThePanelOnAScale2OutputIsDrawnPixelForPixel) {
    setSecondOutput("2560x1600", "2");
    // On the second output, away from its corner: margins are from that output's corner.
    const Rect frame(1280 + 300, 200, 20, 10);
    const std::vector<std::uint32_t> image = showImage(frame, 2);
    // grim captures at scale 2: each of the image's pixels is one of the screen's, none blurred
    // or doubled by a wrong buffer scale.
    EXPECT_TRUE(waitForPixels(frame, image));
}

TEST_F(OverlayOnOutputsTest, ThePanelMovesToTheOutputOfItsFrameFromWhereItHeldTheKeyboard) {
    setSecondOutput("1920x1200", "1.5");
    ASSERT_EQ(sway->runCommand("focus output HEADLESS-1"), true);
    // A switch begins: the single clear pixel on the compositor's (the focused) output.
    ASSERT_TRUE(thread->call([&] { overlay->holdKeyboard(true); }, 1s));
    ASSERT_TRUE(thread->call([&] { wl_display_roundtrip(thread->connection().display()); }, 1s));
    // The panel shows on the second output: the surface is made anew there.
    const Rect frame(1280 + 600, 400, 8, 8);
    showImage(frame, 2, false);
    const auto isRed = [](const std::vector<std::uint32_t>& pixels) {
        return !pixels.empty() && std::ranges::all_of(pixels, [](std::uint32_t p) { return p == red; });
    };
    bool isShown = false;
    for (int attempt = 0; attempt < 100 && !isShown; ++attempt) {
        isShown = isRed(screenPixels(frame));
        if (!isShown)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(isShown);
    // Nothing red at the same place on the first output.
    const std::vector<std::uint32_t> first = screenPixels(Rect(600, 400, 8, 8));
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::ranges::none_of(first, [](std::uint32_t p) { return p == red; }));
    ASSERT_TRUE(thread->call([&] { overlay->holdKeyboard(false); }, 1s));
}

} // namespace
} // namespace velmora::wayland
