// Window images for the switcher's cells and the preview: captured and scaled off the main thread,
// cached per window, delivered on the main thread.
#pragma once

#include "core/Geometry.h"
#include "platform/Dispatch.h"
#include "platform/Image.h"

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

// The platform's image as a QImage sharing its pixels (no copy); null for an empty or malformed
// image.
QImage toQImage(Image image);

// Two capture routes: the window server's own (PrivateAPI::captureWindow), preferred whenever it
// is present, and the public ScreenCapture route when it is missing or `forcePublicAPI` is set.
// Nothing is captured without the screen-capture permission. Grid captures run one at a time on a
// queue of their own (one slot: the window server does one capture at a time anyway, and a queued
// capture can still be given up), previews on another so they never wait behind the grid. The
// cache and the request generation belong to the main thread, where every public method but
// `abandon` is called and every callback runs.
class ThumbnailProvider : public std::enable_shared_from_this<ThumbnailProvider> {
public:
    using Deliver = std::function<void(std::uint32_t window, const QImage& image)>;
    using DeliverFullSize = std::function<void(const QImage& image)>;

    static constexpr int captureSlots = 1;
    // The longest side of a preview captured through the public route.
    static constexpr double fullSizePublicPixelSize = 4096;

    // The application's one instance, made by the first call (the dispatch must outlive it);
    // VELMORA_FORCE_SCK=1 at that moment selects the public route for good.
    static std::shared_ptr<ThumbnailProvider> shared(Dispatch& dispatch);
    // Queues labelled with the bundle identifier and ".thumbnails".
    static std::shared_ptr<ThumbnailProvider> create(
        Dispatch& dispatch, const std::string& bundleIdentifier, bool forcePublicAPI);

    // Captures the windows scaled to at most `maxPixelSize` on their longest side. `deliver` gets
    // each image of the newest call; images of superseded calls only refresh the cache.
    void capture(const std::vector<std::uint32_t>& windows, double maxPixelSize, Deliver deliver);
    // One window at full resolution, not cached; `deliver` runs only if an image was obtained.
    void captureFullSize(std::uint32_t window, DeliverFullSize deliver);
    std::optional<QImage> cached(std::uint32_t window) const;
    // Drops the images of every window not in `keeping`.
    void prune(const std::set<std::uint32_t>& keeping);
    // Any thread: every capture asked for so far is given up (see ThumbnailPort::abandon).
    void abandon();

    bool isPublicAPIForced() const { return m_forcePublicAPI; }

    // High-quality downscale so that the longest side is at most `maxPixelSize`; smaller images
    // come back unchanged.
    static QImage downscaled(const QImage& image, double maxPixelSize);
    // The pixel size the public route asks for a window of this frame (points): the longest side
    // `maxPixelSize` at most, never enlarged, each side at least 1.
    static std::pair<int, int> publicCaptureSize(Size frame, double maxPixelSize);

private:
    ThumbnailProvider(Dispatch& dispatch, const std::string& bundleIdentifier, bool forcePublicAPI);

    bool usesPrivateRoute() const;
    static bool isPermitted();
    void capturePrivately(const std::vector<std::uint32_t>& windows, double maxPixelSize,
        std::uint64_t generation, const std::shared_ptr<const Deliver>& deliver);
    void capturePublicly(const std::vector<std::uint32_t>& windows, double maxPixelSize, std::uint64_t job,
        std::function<void(std::uint32_t, QImage)> finish);
    void finish(std::uint32_t window, QImage image, std::uint64_t generation, const Deliver& deliver);
    // Numbers a capture job; any thread may then ask whether it was given up.
    std::uint64_t issue();
    bool isAbandoned(std::uint64_t job) const;

    Dispatch& m_dispatch;
    const std::shared_ptr<Queue> m_queue;
    const std::shared_ptr<Queue> m_previewQueue;
    const bool m_forcePublicAPI;
    // Main thread only.
    std::unordered_map<std::uint32_t, QImage> m_cache;
    std::uint64_t m_request = 0;
    std::atomic<std::uint64_t> m_issued {0};
    // Jobs numbered up to this one are given up.
    std::atomic<std::uint64_t> m_abandonedThrough {0};
};

} // namespace velmora
