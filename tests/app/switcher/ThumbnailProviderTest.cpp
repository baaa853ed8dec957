// Thumbnails on the simulated desktop and the virtual clock: scaling, both capture routes, the
// generation rule, the four capture slots, the permission, the cache and prune.
#include "app/switcher/ThumbnailProvider.h"

#include "SimFixture.h"
#include "platform/VirtualDispatch.h"

#include <gmock/gmock.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;

constexpr std::int32_t notes = 501;

// Widens both sides before multiplying, so the pixel count is not computed in int. The default
// colour is opaque, so its premultiplied form is the same value.
Image solid(int width, int height, std::uint32_t color = 0xFF3366CC) {
    return Image {width, height, std::vector<std::uint32_t>(std::size_t(width) * std::size_t(height), color)};
}

// What a test remembers of one delivered thumbnail: its size and the virtual time of arrival, not
// its pixels.
struct Delivery {
    std::uint32_t window;
    int width;
    int height;
    TimePoint at;
};

class ThumbnailProviderTest : public test::SimFixture {
protected:
    void SetUp() override {
        desktop.launch({.pid = notes, .name = "Notes"});
        SimFixture::SetUp();
    }

    std::uint32_t addWindow(Image image, Rect frame = {100, 100, 800, 600}) {
        return desktop.addWindow({.pid = notes, .frame = frame, .image = std::move(image)});
    }

    // The returned callback appends to the caller's vector by reference, so that vector must
    // outlive every capture still pending in the dispatcher.
    ThumbnailProvider::Deliver recorder(std::vector<Delivery>& into) {
        return [&into, this](std::uint32_t window, const QImage& image) {
            into.push_back({window, image.width(), image.height(), dispatch.now()});
        };
    }

    // Every private capture occupies its slot for `duration` of virtual time.
    void makePrivateCapturesTake(Duration duration) {
        // Starts from the desktop's own platform, so wrappers installed earlier are replaced. Each
        // wrapper copies the function it replaces into inner before the assignment takes effect,
        // and calls it after moving the virtual clock on.
        Platform platform = desktop.platform();
        platform.privateFunctions.captureWindowList
            = [this, duration, inner = platform.privateFunctions.captureWindowList](
                  std::uint32_t connection, std::span<const std::uint32_t> windows, std::uint32_t options) {
                  dispatch.spend(duration);
                  return inner(connection, windows, options);
              };
        platform.privateFunctions.captureScaledWindow
            = [this, duration, inner = platform.privateFunctions.captureScaledWindow](
                  std::uint32_t connection, std::uint32_t window, std::uint32_t options, int maxPixelSize) {
                  dispatch.spend(duration);
                  return inner(connection, window, options, maxPixelSize);
              };
        Platform::install(std::move(platform));
    }

    VirtualDispatch dispatch;
    std::shared_ptr<ThumbnailProvider> provider = ThumbnailProvider::create(dispatch, "test", false);
};

// The longer side is limited to 520 and the other follows in proportion: 3000x1500 becomes 520 by
// 1500 * 520 / 3000 = 260. Images at or below the limit, such as 520x100 and 400x300, keep their
// size. For 5000x4 the short side would be 0.416, so it is held at 1 to avoid an empty image.
TEST_F(ThumbnailProviderTest, ScalesTheLongestSideDownToTheMaximumAndNeverUp) {
    struct Case {
        int width, height;
        int expectedWidth, expectedHeight;
    };
    // With the window server's scaling, and with only the provider's own.
    for (const bool serverScales : {true, false}) {
        Platform platform = desktop.platform();
        // An empty function stands for a missing symbol, which leaves the scaling to the provider.
        if (!serverScales)
            platform.privateFunctions.captureScaledWindow = {};
        Platform::install(std::move(platform));
        for (const Case& c : {Case {3000, 1500, 520, 260}, Case {1500, 3000, 260, 520},
                 Case {400, 300, 400, 300}, Case {520, 100, 520, 100}, Case {5000, 4, 520, 1}}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height)
                + (serverScales ? " scaled by the server" : " scaled by the provider"));
            // A new window for each case means that the cached image checked below can only come
            // from this case.
            const std::uint32_t window = addWindow(solid(c.width, c.height));
            std::vector<Delivery> delivered;
            provider->capture({window}, 520, recorder(delivered));
            dispatch.runUntilIdle();
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0].width, c.expectedWidth);
            EXPECT_EQ(delivered[0].height, c.expectedHeight);
            ASSERT_TRUE(provider->cached(window));
            EXPECT_EQ(provider->cached(window)->pixel(0, 0), 0xFF3366CC) << "colours survive scaling";
        }
    }
}

TEST_F(ThumbnailProviderTest, ChoosesTheRoutePerCall) {
    // One row per combination of forcing and available routes. usesPrivate says whether the
    // private route must be called, delivers whether an image must arrive at all.
    struct Case {
        const char* name;
        bool isForced;
        bool hasPrivateCapture;
        bool hasPublicCapture;
        bool usesPrivate;
        bool delivers;
    };
    for (const Case& c : {Case {"private route present", false, true, true, true, true},
             Case {"public route forced", true, true, true, false, true},
             Case {"private route missing", false, false, true, false, true},
             Case {"no route at all", false, false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        desktop.setSymbolPresent(sim::PrivateSymbol::captureWindowList, c.hasPrivateCapture);
        desktop.setPublicCaptureAvailable(c.hasPublicCapture);
        // The availability switches are set first, so that the platform installed here and the
        // provider created next work with this row's routes.
        install();
        const auto routed = ThumbnailProvider::create(dispatch, c.name, c.isForced);
        const std::uint32_t window = addWindow(solid(1000, 500), {0, 0, 1000, 500});
        // The desktop's log of private capture options grows over the whole loop, so each row
        // compares its length before and after instead of expecting it to be empty.
        const auto optionsBefore = desktop.captureOptionsUsed().size();
        std::vector<Delivery> delivered;
        routed->capture({window}, 520, recorder(delivered));
        dispatch.runUntilIdle();
        EXPECT_EQ(desktop.captureOptionsUsed().size() > optionsBefore, c.usesPrivate);
        ASSERT_EQ(delivered.size(), c.delivers ? 1u : 0u);
        if (c.delivers) {
            EXPECT_EQ(delivered[0].width, 520);
            EXPECT_EQ(delivered[0].height, 260);
        }
    }
}

// The second call is made before the dispatcher runs, so it supersedes the first while both
// captures are still outstanding. The window in both lists is delivered once, to the newer
// callback; the window only in the older list still reaches the cache.
TEST_F(ThumbnailProviderTest, SupersededCapturesRefreshTheCacheButAreNotDelivered) {
    const std::uint32_t first = addWindow(solid(100, 100));
    const std::uint32_t second = addWindow(solid(200, 100));
    std::vector<Delivery> old;
    std::vector<Delivery> newest;
    provider->capture({first, second}, 520, recorder(old));
    provider->capture({second}, 520, recorder(newest));
    dispatch.runUntilIdle();
    EXPECT_TRUE(old.empty());
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].window, second);
    EXPECT_TRUE(provider->cached(first));
    EXPECT_TRUE(provider->cached(second));
}

TEST_F(ThumbnailProviderTest, CapturesOneAtATimeAndGivesUpTheRestWhenAbandoned) {
    makePrivateCapturesTake(10ms);
    std::vector<std::uint32_t> windows;
    for (int i = 0; i < 10; ++i)
        windows.push_back(addWindow(solid(50, 50)));
    // The keyboard tap's thread sees the release while the third capture is in the window server.
    int started = 0;
    // Wraps the current platform, not the desktop's, so the 10 ms delay installed above stays in
    // effect beneath this counter.
    Platform platform = Platform::current();
    platform.privateFunctions.captureScaledWindow
        = [&, inner = platform.privateFunctions.captureScaledWindow](
              std::uint32_t connection, std::uint32_t window, std::uint32_t options, int maxPixelSize) {
              // Abandons from inside the third capture, before its image is returned. The first
              // two have been delivered by then, the third still completes but its result is
              // discarded, and the other seven never start.
              if (++started == 3)
                  provider->abandon();
              return inner(connection, window, options, maxPixelSize);
          };
    Platform::install(std::move(platform));
    std::vector<Delivery> delivered;
    provider->capture(windows, 520, recorder(delivered));
    dispatch.advance(1s);
    // Groups deliveries by virtual finishing time. One at 10 ms and one at 20 ms shows that
    // captures run in sequence; captures sharing the same period would raise a count above 1.
    std::map<Duration, int> perFinish;
    for (const Delivery& d : delivered)
        ++perFinish[d.at.time_since_epoch()];
    EXPECT_THAT(perFinish, ElementsAre(Pair(10ms, 1), Pair(20ms, 1)));
    EXPECT_EQ(started, 3) << "none started after the abandon";
    EXPECT_FALSE(provider->cached(windows[2])) << "the one in progress is dropped";

    // This is the fourth start, so the wrapper does not abandon again, and the total rises from
    // two deliveries to three.
    provider->capture({windows[9]}, 520, recorder(delivered));
    dispatch.advance(1s);
    EXPECT_EQ(delivered.size(), 3u) << "a later call captures as usual";
}

TEST_F(ThumbnailProviderTest, CapturesNothingWithoutThePermission) {
    desktop.setScreenRecordingAllowed(false);
    const std::uint32_t window = addWindow(solid(100, 100));
    int callbacks = 0;
    provider->capture({window}, 520, [&](std::uint32_t, const QImage&) { ++callbacks; });
    provider->captureFullSize(window, [&](const QImage&) { ++callbacks; });
    // Nothing may even be queued: the permission is checked when the call is made, and the
    // callbacks are skipped altogether instead of receiving a null image.
    EXPECT_EQ(dispatch.pendingCount(), 0u);
    dispatch.runUntilIdle();
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(desktop.captureOptionsUsed().empty());
    EXPECT_FALSE(provider->cached(window));
}

TEST_F(ThumbnailProviderTest, AWindowThatGivesNoImageKeepsItsCachedOne) {
    const std::uint32_t window = addWindow(solid(100, 100));
    std::vector<Delivery> delivered;
    provider->capture({window}, 520, recorder(delivered));
    dispatch.runUntilIdle();
    // From here on the window yields no image. The second capture must then neither call back, so
    // the count stays at 1, nor overwrite the 100x100 entry.
    desktop.setImage(window, std::nullopt);
    provider->capture({window}, 520, recorder(delivered));
    dispatch.runUntilIdle();
    EXPECT_EQ(delivered.size(), 1u);
    ASSERT_TRUE(provider->cached(window));
    EXPECT_EQ(provider->cached(window)->size(), QSize(100, 100));
}

// The image is far larger than the 520 used for thumbnails, so any scaling on either route would
// show in the delivered size.
TEST_F(ThumbnailProviderTest, FullSizeCapturesAreUnscaledAndNotCached) {
    for (const bool isForced : {false, true}) {
        SCOPED_TRACE(isForced ? "public route" : "private route");
        const auto routed = ThumbnailProvider::create(dispatch, "full", isForced);
        const std::uint32_t window = addWindow(solid(3000, 1500), {0, 0, 3000, 1500});
        // Starts empty, so a callback that never comes fails the comparison below.
        std::optional<QSize> delivered;
        routed->captureFullSize(window, [&](const QImage& image) { delivered = image.size(); });
        dispatch.runUntilIdle();
        EXPECT_EQ(delivered, QSize(3000, 1500));
        EXPECT_FALSE(routed->cached(window));
    }
    // Exactly one entry after both rounds: the private round logs its options once, and the forced
    // public round adds nothing.
    EXPECT_THAT(desktop.captureOptionsUsed(), ElementsAre(0x900u));
}

TEST_F(ThumbnailProviderTest, PruneKeepsExactlyTheGivenWindows) {
    const std::vector<std::uint32_t> windows {
        addWindow(solid(10, 10)), addWindow(solid(10, 10)), addWindow(solid(10, 10))};
    // An empty callback is accepted; the call then serves only to fill the cache.
    provider->capture(windows, 520, {});
    dispatch.runUntilIdle();
    // The list names the windows to keep. An identifier that was never cached, like 12345, is
    // ignored and creates no entry, and an empty list clears the cache.
    provider->prune({windows[1], 12345});
    EXPECT_FALSE(provider->cached(windows[0]));
    EXPECT_TRUE(provider->cached(windows[1]));
    EXPECT_FALSE(provider->cached(windows[2]));
    provider->prune({});
    EXPECT_FALSE(provider->cached(windows[1]));
}

TEST(ThumbnailImageTest, ConvertsWithoutCopyingAndRejectsMalformedImages) {
    Image image = solid(3, 2, 0x80402010);
    // Moving a vector hands over its buffer, so this address must still be the image's pixel
    // address after the conversion if nothing was copied.
    const std::uint32_t* pixels = image.pixels.data();
    const QImage converted = toQImage(std::move(image));
    EXPECT_EQ(converted.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(converted.size(), QSize(3, 2));
    // The const accessors matter here: the non-const bits() may detach and make the very copy this
    // line rules out.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(converted.constBits()), pixels);
    // The last pixel of the second row is found only if rows are 3 pixels, or 12 bytes, apart
    // without padding.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(converted.constScanLine(1))[2], 0x80402010u);
    // A 3x2 image needs 6 pixels; with 3 the conversion must refuse, since the image would
    // otherwise read past the buffer.
    EXPECT_TRUE(toQImage(Image {3, 2, {1, 2, 3}}).isNull()) << "fewer pixels than the size says";
    EXPECT_TRUE(toQImage(Image {}).isNull());
}

} // namespace
} // namespace velmora
