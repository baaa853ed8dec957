// Thumbnails on Xvfb: request to first and to last delivered image for 20 windows of 1280 × 800,
// with the longest main-thread task meanwhile; and the two ways to bring a 1920 × 1080 window
// down to 520 pixels: Composite capture then Qt's smooth scaling in the client, or XRender
// scaling in the server and a read of the small image.
// Needs a display: tests/x11/xsession build/bench/velmora_x11_thumbnail_bench
#include "TestClient.h"
#include "app/switcher/ThumbnailProvider.h"
#include "app/windows/PrivateAPI.h"
#include "platform/Platform.h"
#include "platform/QtDispatch.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11Windows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shm.h>

using namespace velmora;
using test::TestClient;
using namespace std::chrono_literals;

namespace {

// Times every item of the main queue; everything else goes to the real dispatch.
class TimedMainDispatch final : public Dispatch {
public:
    explicit TimedMainDispatch(Dispatch& inner)
        : m_inner(inner)
        , m_main(std::make_shared<TimedQueue>(inner.mainQueue(), m_longest)) { }

    std::shared_ptr<Queue> mainQueue() const override { return m_main; }
    std::shared_ptr<Queue> makeSerialQueue(std::string label, QueuePriority priority) override {
        return m_inner.makeSerialQueue(std::move(label), priority);
    }
    std::shared_ptr<Queue> makeConcurrentQueue(
        std::string label, int width, QueuePriority priority) override {
        return m_inner.makeConcurrentQueue(std::move(label), width, priority);
    }
    TimePoint now() const override { return m_inner.now(); }
    WorkItem after(Duration delay, const std::shared_ptr<Queue>& queue, std::function<void()> work) override {
        return m_inner.after(delay, queue == m_main ? m_inner.mainQueue() : queue, std::move(work));
    }
    Timer every(Duration interval, const std::shared_ptr<Queue>& queue, std::function<void()> work) override {
        return m_inner.every(interval, queue == m_main ? m_inner.mainQueue() : queue, std::move(work));
    }

    // The longest main-queue item since the last call, in milliseconds.
    double takeLongestMilliseconds() { return std::exchange(m_longest, 0); }

private:
    class TimedQueue final : public Queue {
    public:
        TimedQueue(std::shared_ptr<Queue> inner, double& longest)
            : m_queue(std::move(inner))
            , m_longest(longest) { }
        void async(std::function<void()> work) override {
            m_queue->async([work = std::move(work), &longest = m_longest] {
                QElapsedTimer timer;
                timer.start();
                work();
                longest = std::max(longest, double(timer.nsecsElapsed()) / 1e6);
            });
        }
        bool isCurrent() const override { return m_queue->isCurrent(); }
        const std::string& label() const override { return m_queue->label(); }

    private:
        std::shared_ptr<Queue> m_queue;
        double& m_longest;
    };

    void runOnMainAndWait(const std::function<void()>& work) override { m_inner.syncOnMain(work); }

    Dispatch& m_inner;
    double m_longest = 0;
    std::shared_ptr<Queue> m_main;
};

TestClient& windows(int count, const std::string& size) {
    static std::map<std::string, std::unique_ptr<TestClient>> clients;
    auto& client = clients[size];
    if (!client) {
        std::vector<std::string> options;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                options.push_back("--next");
            options.insert(options.end(), {"--title", "window " + std::to_string(i), "--size", size});
        }
        client = std::make_unique<TestClient>(options, 20s);
    }
    return *client;
}

// Capture of 20 windows of 1280 × 800 for the grid: milliseconds from the request to the first and
// to the last image on the main thread, and the longest main-thread task of the provider meanwhile. Arg 1: a
// new platform each time, so every window is redirected afresh (the first switcher of a session).
void BM_X11_Thumbnails20Windows(benchmark::State& state) {
    constexpr int count = 20;
    const TestClient& client = windows(count, "1280x800");
    if (client.windows().size() != count) {
        state.SkipWithError("the test windows did not open");
        return;
    }
    QtDispatch qtDispatch;
    TimedMainDispatch dispatch(qtDispatch);
    // The platform's own main-thread work (workspace scans, redirection release) is not timed.
    std::optional<Platform> platform = x11::makeX11Platform(qtDispatch);
    Platform::install(*platform);
    // One untimed round first: the platform's start-up work on the main thread is done by then,
    // and with arg 0 every window is redirected already.
    {
        const auto provider = ThumbnailProvider::create(dispatch, "bench", false);
        int delivered = 0;
        provider->capture(client.windows(), 520, [&](std::uint32_t, const QImage&) { ++delivered; });
        bool isTimedOut = false;
        QTimer::singleShot(10000, [&] { isTimedOut = true; });
        while (delivered < count && !isTimedOut)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    double first = 0, last = 0, longest = 0;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            state.PauseTiming();
            Platform::install({});
            platform = x11::makeX11Platform(qtDispatch);
            Platform::install(*platform);
            state.ResumeTiming();
        }
        const auto provider = ThumbnailProvider::create(dispatch, "bench", false);
        dispatch.takeLongestMilliseconds();
        QElapsedTimer timer;
        timer.start();
        int delivered = 0;
        provider->capture(client.windows(), 520, [&](std::uint32_t, const QImage&) {
            const double at = double(timer.nsecsElapsed()) / 1e6;
            if (++delivered == 1)
                first += at;
            if (delivered == count)
                last += at;
        });
        // Sleeps in the event loop between deliveries, so the main thread takes no core from the
        // capture threads; the timer bounds the wait.
        bool isTimedOut = false;
        QTimer::singleShot(5000, [&] { isTimedOut = true; });
        while (delivered < count && !isTimedOut)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longest = std::max(longest, dispatch.takeLongestMilliseconds());
        if (delivered < count) {
            state.SkipWithError("not every window was captured");
            break;
        }
    }
    const double iterations = double(state.iterations());
    state.counters["first_ms"] = first / iterations;
    state.counters["all_ms"] = last / iterations;
    state.counters["longest_main_task_ms"] = longest;
    Platform::install({});
}
BENCHMARK(BM_X11_Thumbnails20Windows)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Desktop1080 {
    Desktop1080() {
        connection = x11::X11Connection::open();
        platform = x11::makeX11Platform(dispatch);
        const TestClient& client = windows(1, "1920x1080");
        if (client.windows().size() == 1 && connection)
            frame = x11::topLevel(*connection, client.windows()[0]);
    }
    QtDispatch dispatch;
    std::shared_ptr<x11::X11Connection> connection;
    std::optional<Platform> platform;
    std::optional<xcb_window_t> frame;
};

Desktop1080& desktop1080() {
    static Desktop1080 shared;
    return shared;
}

// QImage's smooth (area-averaging) scaling alone, in memory.
void BM_ScaleImage1080ToThumbnail(benchmark::State& state) {
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF3366CC);
    for (auto _ : state)
        benchmark::DoNotOptimize(ThumbnailProvider::downscaled(image, 520));
}
BENCHMARK(BM_ScaleImage1080ToThumbnail)->UseRealTime()->Unit(benchmark::kMillisecond);

// Composite capture (MIT-SHM) of the whole window, then QImage's smooth scaling in the client.
void BM_X11_Scale1080ToThumbnail_Client(benchmark::State& state) {
    Desktop1080& d = desktop1080();
    if (!d.frame) {
        state.SkipWithError("no 1920 × 1080 window");
        return;
    }
    Platform::install(*d.platform);
    const std::uint32_t window = windows(1, "1920x1080").windows()[0];
    for (auto _ : state) {
        auto image = PrivateAPI::captureWindow(window, false);
        if (!image) {
            state.SkipWithError("no image");
            break;
        }
        benchmark::DoNotOptimize(ThumbnailProvider::downscaled(toQImage(std::move(*image)), 520));
    }
    Platform::install({});
}
BENCHMARK(BM_X11_Scale1080ToThumbnail_Client)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the grid uses: the capture scaled in the server by halving passes (X11WindowCapture).
void BM_X11_Scale1080ToThumbnail_ServerHalving(benchmark::State& state) {
    Desktop1080& d = desktop1080();
    if (!d.frame) {
        state.SkipWithError("no 1920 × 1080 window");
        return;
    }
    Platform::install(*d.platform);
    const std::uint32_t window = windows(1, "1920x1080").windows()[0];
    for (auto _ : state) {
        auto image = PrivateAPI::captureWindow(window, 520);
        if (!image || image->width != 520) {
            state.SkipWithError("no scaled image");
            break;
        }
        benchmark::DoNotOptimize(ThumbnailProvider::downscaled(toQImage(std::move(*image)), 520));
    }
    Platform::install({});
}
BENCHMARK(BM_X11_Scale1080ToThumbnail_ServerHalving)->UseRealTime()->Unit(benchmark::kMillisecond);

xcb_render_pictformat_t formatOf(xcb_connection_t* c, xcb_visualid_t visual) {
    const x11::Reply<xcb_render_query_pict_formats_reply> formats(c, xcb_render_query_pict_formats(c));
    if (!formats)
        return 0;
    auto* reply = const_cast<xcb_render_query_pict_formats_reply_t*>(formats.get());
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(reply); screen.rem;
         xcb_render_pictscreen_next(&screen)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
             xcb_render_pictdepth_next(&depth)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(depth.data); v.rem;
                 xcb_render_pictvisual_next(&v)) {
                if (v.data->visual == visual)
                    return v.data->format;
            }
        }
    }
    return 0;
}

xcb_render_fixed_t fixed(double value) {
    return static_cast<xcb_render_fixed_t>(value * 65536);
}

// One XRender step in the server: the named pixmap as a picture, scaled by a transform with the "good"
// (arg 0) or "best" (arg 1) filter into a 520-pixel-wide pixmap, which alone is read back (MIT-SHM).
void BM_X11_Scale1080ToThumbnail_Server(benchmark::State& state) {
    Desktop1080& d = desktop1080();
    if (!d.frame) {
        state.SkipWithError("no 1920 × 1080 window");
        return;
    }
    xcb_connection_t* c = d.connection->get();
    const x11::Reply<xcb_get_window_attributes_reply> attributes(c, xcb_get_window_attributes(c, *d.frame));
    const x11::Reply<xcb_get_geometry_reply> geometry(c, xcb_get_geometry(c, *d.frame));
    const xcb_render_pictformat_t format = attributes ? formatOf(c, attributes->visual) : 0;
    if (!geometry || !format) {
        state.SkipWithError("no picture format for the window");
        return;
    }
    xcb_composite_redirect_window(c, *d.frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const int width = geometry->width;
    const int height = geometry->height;
    const int targetWidth = 520;
    const int targetHeight = std::max(1, 520 * height / width);
    const std::string filter = state.range(0) == 0 ? "good" : "best";
    const std::size_t size = std::size_t(targetWidth) * std::size_t(targetHeight) * 4;
    for (auto _ : state) {
        const xcb_pixmap_t source = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, *d.frame, source);
        const xcb_render_picture_t sourcePicture = xcb_generate_id(c);
        xcb_render_create_picture(c, sourcePicture, source, format, 0, nullptr);
        const double scaleX = double(width) / targetWidth;
        const double scaleY = double(height) / targetHeight;
        xcb_render_set_picture_transform(
            c, sourcePicture, {fixed(scaleX), 0, 0, 0, fixed(scaleY), 0, 0, 0, fixed(1)});
        xcb_render_set_picture_filter(
            c, sourcePicture, static_cast<std::uint16_t>(filter.size()), filter.data(), 0, nullptr);
        const xcb_pixmap_t target = xcb_generate_id(c);
        xcb_create_pixmap(
            c, geometry->depth, target, *d.frame, std::uint16_t(targetWidth), std::uint16_t(targetHeight));
        const xcb_render_picture_t targetPicture = xcb_generate_id(c);
        xcb_render_create_picture(c, targetPicture, target, format, 0, nullptr);
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, sourcePicture, XCB_NONE, targetPicture, 0, 0, 0, 0, 0,
            0, std::uint16_t(targetWidth), std::uint16_t(targetHeight));

        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        void* data = shmat(id, nullptr, SHM_RDONLY);
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        xcb_shm_attach(c, segment, std::uint32_t(id), 0);
        shmctl(id, IPC_RMID, nullptr);
        const x11::Reply<xcb_shm_get_image_reply> image(c,
            xcb_shm_get_image(c, target, 0, 0, std::uint16_t(targetWidth), std::uint16_t(targetHeight),
                ~std::uint32_t {0}, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0));
        if (!image) {
            state.SkipWithError("the scaled image could not be read");
            break;
        }
        Image copy {targetWidth, targetHeight, std::vector<std::uint32_t>(size / 4)};
        std::memcpy(copy.pixels.data(), data, size);
        benchmark::DoNotOptimize(copy);
        xcb_shm_detach(c, segment);
        shmdt(data);
        xcb_render_free_picture(c, targetPicture);
        xcb_free_pixmap(c, target);
        xcb_render_free_picture(c, sourcePicture);
        xcb_free_pixmap(c, source);
    }
    xcb_composite_unredirect_window(c, *d.frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
}
BENCHMARK(BM_X11_Scale1080ToThumbnail_Server)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
