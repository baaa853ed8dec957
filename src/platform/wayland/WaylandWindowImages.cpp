// Window images on Wayland: whole outputs captured through wlr-screencopy, windows cut out by geometry.
#include "platform/wayland/WaylandWindowImages.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <wayland-client.h>

namespace velmora::wayland {

namespace {

using namespace std::chrono_literals;

// Far beyond any screen (an 8K output is 133 MB at 4 bytes a pixel); a compositor asking for more
// is not believed.
constexpr std::uint64_t maxBufferBytes = 256ull * 1024 * 1024;
constexpr std::uint32_t maxSide = 16384;
// One frame takes 16 ms at 60 Hz; an output that does not repaint within this is not waited for.
constexpr auto captureDeadline = 1000ms;

// An output's frame as the compositor wrote it into shared memory, mapped until this goes. The
// Wayland thread only maps it; whoever waits for the capture copies it out.
struct Frame {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    bool isYInverted = false;

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() {
        if (data != MAP_FAILED)
            munmap(data, size);
    }

    Image image() const {
        Image image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.pixels.resize(std::size_t {width} * height);
        const bool isOpaque = format == WL_SHM_FORMAT_XRGB8888;
        for (std::uint32_t row = 0; row < height; ++row) {
            const std::uint32_t source = isYInverted ? height - 1 - row : row;
            auto* target = image.pixels.data() + std::size_t {row} * width;
            std::memcpy(target, static_cast<const char*>(data) + std::size_t {source} * stride,
                std::size_t {width} * 4);
            if (isOpaque)
                for (std::uint32_t x = 0; x < width; ++x)
                    target[x] |= 0xff000000u;
        }
        return image;
    }
};

} // namespace

// One capture of every output: begun on the Wayland thread, waited for on another. It outlives a
// caller who stopped waiting until the compositor has answered for every output.
struct WaylandWindowImages::Capture {
    struct Output {
        WaylandOutputInfo info;
        std::shared_ptr<const Frame> frame; // null when the copy failed
        bool isDone = false;
    };

    std::mutex mutex; // guards the outputs' results
    std::condition_variable finished;
    std::vector<Output> outputs;
    // Wayland thread: the outputs not answered yet, and what runs once none is left.
    std::size_t unanswered = 0;
    std::function<void()> onAnswered;
};

namespace {
struct OutputCapture;
} // namespace

// The captures the compositor has not answered yet, the Wayland thread's own. They live here until
// "ready" or "failed", whether or not the caller still waits, or until given up: past the
// caller's deadline, on a lost connection, or when the images go. Each holds a shared memory
// mapping as large as its output.
struct WaylandWindowImages::Captures {
    std::vector<std::shared_ptr<OutputCapture>> inFlight;

    void forget(const OutputCapture* capture);
    void abandonAll();
};

namespace {

// One output's capture, on the Wayland thread from the request until "ready" or "failed".
struct OutputCapture {
    wl_shm* shm = nullptr;
    zwlr_screencopy_frame_v1* frame = nullptr;
    wl_buffer* buffer = nullptr;
    std::shared_ptr<Frame> mapped = std::make_shared<Frame>();
    bool isFinished = false;
    WaylandWindowImages::Captures* owner = nullptr;

    std::shared_ptr<WaylandWindowImages::Capture> capture;
    std::size_t index = 0;

    void finish(bool isRead) {
        if (std::exchange(isFinished, true))
            return;
        if (buffer)
            wl_buffer_destroy(buffer);
        zwlr_screencopy_frame_v1_destroy(frame);
        {
            const std::lock_guard lock(capture->mutex);
            WaylandWindowImages::Capture::Output& output = capture->outputs[index];
            if (isRead)
                output.frame = std::move(mapped);
            output.isDone = true;
        }
        capture->finished.notify_all();
        if (--capture->unanswered == 0 && capture->onAnswered)
            std::exchange(capture->onAnswered, {})();
        owner->forget(this); // last: may destroy this
    }

    static void onBuffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
        std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
        auto* capture = static_cast<OutputCapture*>(data);
        const std::uint64_t bytes = std::uint64_t {stride} * height;
        const bool isKnownFormat = format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XRGB8888;
        if (!isKnownFormat || width == 0 || height == 0 || width > maxSide || height > maxSide
            || stride < width * 4 || bytes > maxBufferBytes)
            return capture->finish(false);
        const int fd = memfd_create("velmora-screencopy", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) < 0) {
            if (fd >= 0)
                close(fd);
            return capture->finish(false);
        }
        Frame& mapped = *capture->mapped;
        mapped.data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped.data == MAP_FAILED) {
            close(fd);
            return capture->finish(false);
        }
        mapped.size = bytes;
        mapped.format = format;
        mapped.width = width;
        mapped.height = height;
        mapped.stride = stride;
        wl_shm_pool* pool = wl_shm_create_pool(capture->shm, fd, static_cast<std::int32_t>(bytes));
        capture->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(width),
            static_cast<std::int32_t>(height), static_cast<std::int32_t>(stride), format);
        wl_shm_pool_destroy(pool);
        close(fd);
        zwlr_screencopy_frame_v1_copy(frame, capture->buffer);
    }
    static void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
        static_cast<OutputCapture*>(data)->mapped->isYInverted
            = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    }
    static void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
        static_cast<OutputCapture*>(data)->finish(true);
    }
    static void onFailed(void* data, zwlr_screencopy_frame_v1*) {
        static_cast<OutputCapture*>(data)->finish(false);
    }
};

const zwlr_screencopy_frame_v1_listener frameListener {
    .buffer = OutputCapture::onBuffer,
    .flags = OutputCapture::onFlags,
    .ready = OutputCapture::onReady,
    .failed = OutputCapture::onFailed,
};

} // namespace

WaylandWindowImages::WaylandWindowImages(
    std::shared_ptr<WaylandThread> thread, std::shared_ptr<WaylandToplevels> toplevels)
    : m_thread(std::move(thread))
    , m_toplevels(std::move(toplevels))
    , m_captures(std::make_shared<Captures>()) {
    // No answer comes on a lost connection: its captures are given up then.
    m_thread->onDisconnect([weak = std::weak_ptr(m_captures)] {
        if (const auto captures = weak.lock())
            captures->abandonAll();
    });
}

WaylandWindowImages::~WaylandWindowImages() {
    // In the turn of the thread, which owns the captures; one that has ended gave them up as its
    // connection went.
    m_thread->callInTurn([captures = m_captures] { captures->abandonAll(); });
}

void WaylandWindowImages::Captures::forget(const OutputCapture* capture) {
    std::erase_if(inFlight, [capture](const auto& held) { return held.get() == capture; });
}

void WaylandWindowImages::Captures::abandonAll() {
    // finish() forgets each: go through a copy, which also keeps each alive until it is done.
    const std::vector<std::shared_ptr<OutputCapture>> all = inFlight;
    for (const auto& capture : all)
        capture->finish(false);
}

std::optional<Image> WaylandWindowImages::crop(
    const Image& output, const Rect& outputFrame, const Rect& bounds) {
    if (outputFrame.width() <= 0 || outputFrame.height() <= 0)
        return std::nullopt;
    const double scaleX = output.width / outputFrame.width();
    const double scaleY = output.height / outputFrame.height();
    const auto toColumn
        = [&](double x) { return static_cast<int>(std::lround((x - outputFrame.minX()) * scaleX)); };
    const auto toRow
        = [&](double y) { return static_cast<int>(std::lround((y - outputFrame.minY()) * scaleY)); };
    const int left = std::max(0, toColumn(bounds.minX()));
    const int top = std::max(0, toRow(bounds.minY()));
    const int right = std::min(output.width, toColumn(bounds.maxX()));
    const int bottom = std::min(output.height, toRow(bounds.maxY()));
    if (right - left < 2 || bottom - top < 2)
        return std::nullopt;
    Image image;
    image.width = right - left;
    image.height = bottom - top;
    image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = top; y < bottom; ++y) {
        const auto row = output.pixels.begin() + static_cast<std::ptrdiff_t>(y) * output.width;
        image.pixels.insert(image.pixels.end(), row + left, row + right);
    }
    return image;
}

std::shared_ptr<WaylandWindowImages::Capture> WaylandWindowImages::beginCapture(
    std::function<void()> onAnswered) {
    WaylandConnection& connection = m_thread->connection();
    if (!connection.screencopyManager() || !connection.shm())
        return nullptr;
    auto capture = std::make_shared<Capture>();
    std::vector<wl_output*> outputs;
    for (wl_output* output : connection.outputs())
        if (const std::optional<WaylandOutputInfo> info = connection.outputInfo(output)) {
            capture->outputs.push_back({*info, nullptr, false});
            outputs.push_back(output);
        }
    if (outputs.empty())
        return nullptr;
    capture->unanswered = outputs.size();
    capture->onAnswered = std::move(onAnswered);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto request = std::make_shared<OutputCapture>();
        m_captures->inFlight.push_back(request);
        request->owner = m_captures.get();
        request->shm = connection.shm();
        request->capture = capture;
        request->index = i;
        request->frame
            = zwlr_screencopy_manager_v1_capture_output(connection.screencopyManager(), 0, outputs[i]);
        zwlr_screencopy_frame_v1_add_listener(request->frame, &frameListener, request.get());
    }
    return capture;
}

void WaylandWindowImages::keep(const std::shared_ptr<Capture>& capture) {
    const std::lock_guard lock(m_mutex);
    keepLocked(*capture);
}

void WaylandWindowImages::refresh() {
    const std::lock_guard lock(m_mutex);
    refreshLocked();
}

void WaylandWindowImages::refreshLocked() {
    const std::optional<std::shared_ptr<Capture>> capture
        = m_thread->call([this] { return beginCapture({}); }, captureDeadline);
    if (capture && *capture)
        keepLocked(**capture);
}

void WaylandWindowImages::keepLocked(Capture& capture) {
    // Copied out of the compositor's memory here, not on the Wayland thread, which has the keys.
    std::vector<std::shared_ptr<const Frame>> frames(capture.outputs.size());
    bool isAnswered = false;
    {
        std::unique_lock lock(capture.mutex);
        isAnswered = capture.finished.wait_for(lock, captureDeadline, [&] {
            return std::all_of(capture.outputs.begin(), capture.outputs.end(),
                [](const Capture::Output& o) { return o.isDone; });
        });
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i] = capture.outputs[i].frame;
    }
    // What the compositor has not answered by now is not waited for: its memory goes at once. (A
    // thread that has ended gave them up on its disconnect.)
    if (!isAnswered)
        m_thread->post([captures = m_captures] { captures->abandonAll(); });
    std::vector<std::optional<Image>> images(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i])
            images[i] = frames[i]->image();

    const std::vector<WaylandWindow> windows = m_toplevels->windows();
    std::map<std::uint32_t, Image> kept;
    for (const WaylandWindow& window : windows) {
        const auto previous = m_kept.find(window.number);
        if (previous != m_kept.end())
            kept.insert(*previous);
        if (!window.isVisible || !window.bounds || !window.output)
            continue;
        // Without output names (wl_output before version 4) only a single output is certain.
        for (std::size_t i = 0; i < images.size(); ++i) {
            const WaylandOutputInfo& info = capture.outputs[i].info;
            if ((info.name == window.output || images.size() == 1) && images[i])
                if (auto image = crop(*images[i], info.layoutFrame(), *window.bounds))
                    kept[window.number] = std::move(*image);
        }
    }
    m_kept = std::move(kept);
    m_capturedAt = std::chrono::steady_clock::now();
}

std::optional<Image> WaylandWindowImages::image(std::uint32_t window, std::chrono::milliseconds maxAge) {
    const std::lock_guard lock(m_mutex);
    if (!m_isOverlayUp && (!m_capturedAt || std::chrono::steady_clock::now() - *m_capturedAt > maxAge))
        refreshLocked();
    const auto found = m_kept.find(window);
    if (found == m_kept.end())
        return std::nullopt;
    return found->second;
}

} // namespace velmora::wayland
