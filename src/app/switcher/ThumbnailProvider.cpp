// Window images: capture and scaling on the thumbnail queues, cache and delivery on the main thread.
#include "app/switcher/ThumbnailProvider.h"

#include "app/windows/PrivateAPI.h"
#include "core/ApplicationIdentity.h"
#include "core/EnvironmentFlag.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cassert>

namespace velmora {

namespace {

// Each side of `size` scaled by target / longest, truncated, at least 1. Multiplying before the
// division keeps exact ratios exact (3000 × 1500 to 520 gives 520 × 260).
std::pair<int, int> scaledSides(double width, double height, double target, double longest) {
    // A very thin window would otherwise lose a side: 4000 × 2 scaled to 100 gives 100 × 0.05,
    // which truncates to 0, and an image with a zero side is null.
    const auto side = [&](double value) { return std::max(1, static_cast<int>(target * value / longest)); };
    return {side(width), side(height)};
}

} // namespace

// Wraps the captured pixels without copying them. A pixel count that differs from width × height
// yields a null image, because QImage trusts the dimensions it is given and would read past the
// end of a shorter buffer. Callers treat a null result as no capture.
QImage toQImage(Image image) {
    if (image.isEmpty()
        || image.pixels.size()
            != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return {};
    // The vector goes to the heap because the QImage only points at its data. Qt runs the cleanup
    // function below when the last image sharing this buffer is gone, and that may be long after
    // this call and on another thread.
    auto* pixels = new std::vector<std::uint32_t>(std::move(image.pixels));
    return QImage(
        reinterpret_cast<uchar*>(pixels->data()), image.width, image.height,
        static_cast<qsizetype>(image.width) * 4, QImage::Format_ARGB32_Premultiplied,
        [](void* owned) { delete static_cast<std::vector<std::uint32_t>*>(owned); }, pixels);
}

std::shared_ptr<ThumbnailProvider> ThumbnailProvider::shared(Dispatch& dispatch) {
    // Built on the first call only: `dispatch` and the environment flag are read then, and later
    // calls get the same provider whatever they pass.
    static const std::shared_ptr<ThumbnailProvider> provider = [&] {
        return create(dispatch, applicationBundleIdentifier, isEnvironmentFlagOn("VELMORA_FORCE_SCK"));
    }();
    return provider;
}

std::shared_ptr<ThumbnailProvider> ThumbnailProvider::create(
    Dispatch& dispatch, const std::string& bundleIdentifier, bool forcePublicAPI) {
    // The object has to be owned by a shared_ptr from the start, since the queued work reaches it
    // through weak_from_this().
    return std::shared_ptr<ThumbnailProvider>(
        new ThumbnailProvider(dispatch, bundleIdentifier, forcePublicAPI));
}

ThumbnailProvider::ThumbnailProvider(
    Dispatch& dispatch, const std::string& bundleIdentifier, bool forcePublicAPI)
    : m_dispatch(dispatch)
    , m_queue(dispatch.makeConcurrentQueue(
          bundleIdentifier + ".thumbnails", captureSlots, QueuePriority::userInitiated))
    , m_previewQueue(
          dispatch.makeSerialQueue(bundleIdentifier + ".thumbnails.preview", QueuePriority::userInitiated))
    , m_forcePublicAPI(forcePublicAPI) {
}

QImage ThumbnailProvider::downscaled(const QImage& image, double maxPixelSize) {
    const int longest = std::max(image.width(), image.height());
    // Images are never enlarged: one already within the limit comes back unchanged, as does a null
    // one.
    if (image.isNull() || maxPixelSize >= longest)
        return image;
    // The aspect ratio is already in the computed sides, so Qt is told to ignore it: 1200 × 900
    // limited to 400 becomes 400 × 300.
    const auto [width, height] = scaledSides(image.width(), image.height(), maxPixelSize, longest);
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.isNull() ? image : scaled;
}

std::pair<int, int> ThumbnailProvider::publicCaptureSize(Size frame, double maxPixelSize) {
    const double longest = std::max(frame.width, frame.height);
    // The cap of 1 keeps a small window at its own size, and the test on `longest` avoids dividing
    // by zero for an empty frame. With a limit of 400, a 1600 × 800 frame has scale 0.25 and gives
    // 400 × 200, while 300 × 200 stays as it is.
    const double scale = std::min(longest > 1 ? maxPixelSize / longest : maxPixelSize, 1.0);
    return scaledSides(frame.width, frame.height, scale, 1);
}

bool ThumbnailProvider::isPermitted() {
    const auto& permissions = Platform::current().permissions;
    // A platform that offers no permissions object counts as not permitted.
    return permissions && permissions->preflightScreenCapture();
}

bool ThumbnailProvider::usesPrivateRoute() const {
    return !m_forcePublicAPI && PrivateAPI::canCaptureWindows();
}

void ThumbnailProvider::capture(
    const std::vector<std::uint32_t>& windows, double maxPixelSize, Deliver deliver) {
    assert(m_dispatch.isMainThread());
    if (windows.empty() || !isPermitted())
        return;
    // Counted only after the early return above, so a call with no windows or no permission leaves
    // the previous request the newest and its images are still delivered.
    const std::uint64_t generation = ++m_request;
    // One callback is shared by every window's task instead of being copied into each.
    auto sharedDeliver = std::make_shared<const Deliver>(std::move(deliver));
    if (usesPrivateRoute()) {
        capturePrivately(windows, maxPixelSize, generation, sharedDeliver);
        return;
    }
    capturePublicly(windows, maxPixelSize, issue(),
        [weak = weak_from_this(), generation, sharedDeliver](std::uint32_t window, QImage image) {
            // The weak pointer lets pending work outlive the provider: once it is gone, the image
            // is dropped.
            if (auto self = weak.lock())
                self->finish(window, std::move(image), generation, *sharedDeliver);
        });
}

std::uint64_t ThumbnailProvider::issue() {
    return m_issued.fetch_add(1) + 1;
}

bool ThumbnailProvider::isAbandoned(std::uint64_t job) const {
    // Job numbers only grow, so a single mark covers every earlier job: with the mark at 5, job 5
    // is given up and job 6 runs.
    return job <= m_abandonedThrough.load();
}

void ThumbnailProvider::abandon() {
    const std::uint64_t issued = m_issued.load();
    std::uint64_t through = m_abandonedThrough.load();
    // Raises the mark and never lowers it. A failed exchange reloads `through`, so the loop also
    // ends when another thread has already moved the mark at least as far.
    while (through < issued && !m_abandonedThrough.compare_exchange_weak(through, issued)) { }
}

void ThumbnailProvider::capturePrivately(const std::vector<std::uint32_t>& windows, double maxPixelSize,
    std::uint64_t generation, const std::shared_ptr<const Deliver>& deliver) {
    // The whole batch shares one job number, so a single abandon() stops all its windows, while
    // each window is a queue item of its own and captures can run side by side.
    const std::uint64_t job = issue();
    for (const std::uint32_t window : windows) {
        m_queue->async([weak = weak_from_this(), main = m_dispatch.mainQueue(), window, maxPixelSize,
                           generation, deliver, job] {
            const auto isWanted = [&] {
                const auto self = weak.lock();
                return self && !self->isAbandoned(job);
            };
            if (!isWanted())
                return;
            // The window server scales where it can (far less to read); the rest is scaled here.
            auto image
                = PrivateAPI::captureWindow(window, static_cast<int>(std::clamp(maxPixelSize, 1.0, 65535.0)));
            // Asked again because the capture may take a while, and abandon() may have come in the
            // meantime; this saves the scaling and the delivery.
            if (!image || !isWanted())
                return;
            QImage scaled = downscaled(toQImage(std::move(*image)), maxPixelSize);
            if (scaled.isNull())
                return;
            // The cache and the request counter belong to the main thread, so the result is handed
            // over there. The lambda is mutable so that the image can be moved out of it.
            main->async([weak, window, scaled = std::move(scaled), generation, deliver]() mutable {
                if (auto self = weak.lock())
                    self->finish(window, std::move(scaled), generation, *deliver);
            });
        });
    }
}

// The listing takes one slot; every window it finds becomes an item of its own, so the slots bound
// this route too.
void ThumbnailProvider::capturePublicly(const std::vector<std::uint32_t>& windows, double maxPixelSize,
    std::uint64_t job, std::function<void(std::uint32_t, QImage)> finish) {
    const std::shared_ptr<ScreenCapture> screenCapture = Platform::current().screenCapture;
    if (!screenCapture)
        return;
    const auto isWanted = [weak = weak_from_this(), job] {
        const auto self = weak.lock();
        return self && !self->isAbandoned(job);
    };
    m_queue->async([queue = m_queue, main = m_dispatch.mainQueue(), screenCapture,
                       wanted = std::set(windows.begin(), windows.end()), maxPixelSize,
                       finish = std::move(finish), isWanted] {
        if (!isWanted())
            return;
        const auto content = screenCapture->shareableWindows();
        if (!content)
            return;
        for (const ShareableWindow& window : *content) {
            // Walking the listing rather than the request means that a window closed since then is
            // simply passed over.
            if (!wanted.contains(window.number))
                continue;
            // The listing task queues these items without waiting for them, so it gives its slot
            // back even when there is only one.
            queue->async([main, screenCapture, window, maxPixelSize, finish, isWanted] {
                if (!isWanted())
                    return;
                const auto [width, height] = publicCaptureSize(window.frame.size, maxPixelSize);
                auto image = screenCapture->capture(window.number, width, height);
                if (!image || !isWanted())
                    return;
                QImage converted = downscaled(toQImage(std::move(*image)), maxPixelSize);
                if (converted.isNull())
                    return;
                main->async([finish, number = window.number, converted = std::move(converted)]() mutable {
                    finish(number, std::move(converted));
                });
            });
        }
    });
}

void ThumbnailProvider::finish(
    std::uint32_t window, QImage image, std::uint64_t generation, const Deliver& deliver) {
    // Cached before the generation is checked: an image from a superseded request is not
    // delivered, but cached() can still return it.
    m_cache.insert_or_assign(window, image);
    if (generation == m_request && deliver)
        deliver(window, image);
}

void ThumbnailProvider::captureFullSize(std::uint32_t window, DeliverFullSize deliver) {
    assert(m_dispatch.isMainThread());
    if (!isPermitted())
        return;
    // Previews take a job number, so abandon() covers them, but no generation: a newer capture()
    // or preview does not hold back an older one's image. The result also bypasses the cache.
    const auto isWanted = [weak = weak_from_this(), job = issue()] {
        const auto self = weak.lock();
        return self && !self->isAbandoned(job);
    };
    if (!usesPrivateRoute()) {
        const std::shared_ptr<ScreenCapture> screenCapture = Platform::current().screenCapture;
        if (!screenCapture)
            return;
        m_previewQueue->async([main = m_dispatch.mainQueue(), screenCapture, window,
                                  deliver = std::move(deliver), isWanted] {
            if (!isWanted())
                return;
            const auto content = screenCapture->shareableWindows();
            if (!content)
                return;
            for (const ShareableWindow& shareable : *content) {
                if (shareable.number != window)
                    continue;
                const auto [width, height] = publicCaptureSize(shareable.frame.size, fullSizePublicPixelSize);
                auto image = screenCapture->capture(window, width, height);
                QImage converted = image ? toQImage(std::move(*image)) : QImage();
                if (!converted.isNull())
                    main->async([deliver, converted = std::move(converted)] { deliver(converted); });
                // Window found, so the search ends here whether or not an image came of it.
                return;
            }
        });
        return;
    }
    m_previewQueue->async([main = m_dispatch.mainQueue(), window, deliver = std::move(deliver), isWanted] {
        if (!isWanted())
            return;
        auto image = PrivateAPI::captureWindow(window, true);
        if (!image || !isWanted())
            return;
        QImage converted = toQImage(std::move(*image));
        if (!converted.isNull())
            main->async([deliver, converted = std::move(converted)] { deliver(converted); });
    });
}

std::optional<QImage> ThumbnailProvider::cached(std::uint32_t window) const {
    assert(m_dispatch.isMainThread());
    const auto found = m_cache.find(window);
    if (found == m_cache.end())
        return std::nullopt;
    // A cheap copy, since QImage shares its pixels until one side is modified.
    return found->second;
}

void ThumbnailProvider::prune(const std::set<std::uint32_t>& keeping) {
    assert(m_dispatch.isMainThread());
    // An empty `keeping` clears the whole cache.
    std::erase_if(m_cache, [&](const auto& entry) { return !keeping.contains(entry.first); });
}

} // namespace velmora
