// Window images on Wayland, where a compositor such as sway 1.7 cannot capture one window: the
// outputs are captured whole (wlr-screencopy) and each visible window is cut out by the geometry
// sway gives it. The last image of every window is kept, for windows that are not shown now.
#pragma once

#include "platform/Image.h"
#include "platform/wayland/WaylandToplevels.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace velmora::wayland {

class WaylandWindowImages {
public:
    explicit WaylandWindowImages(
        std::shared_ptr<WaylandThread> thread, std::shared_ptr<WaylandToplevels> toplevels);

    // Captures the outputs now and cuts out every visible window. Whoever shows an overlay calls
    // this before mapping it, so that the overlay is in no image. Any thread but the Wayland one.
    void refresh();
    // The window's image: cut from a capture at most `maxAge` old (taking one when there is
    // none), else the last one kept. Absent when the window was never seen on screen, or its
    // image would be smaller than 2 × 2 pixels. Any thread but the Wayland one.
    std::optional<Image> image(
        std::uint32_t window, std::chrono::milliseconds maxAge = std::chrono::milliseconds(500));

    // The part of `output` (an image of the output whose top-left is at `origin` in layout
    // coordinates, `scale` pixels per point) that `bounds` covers; absent when they do not meet in
    // 2 × 2 pixels or more. Exposed for tests.
    static std::optional<Image> crop(const Image& output, Point origin, double scale, const Rect& bounds);

    // While an overlay is up, image() takes no capture of its own (the overlay would be in it) and
    // gives the images of the last one. Any thread.
    void setOverlayUp(bool isUp) { m_isOverlayUp = isUp; }

private:
    void refreshLocked();

    std::shared_ptr<WaylandThread> m_thread;
    std::shared_ptr<WaylandToplevels> m_toplevels;
    std::mutex m_mutex; // one capture at a time; guards the kept images
    std::map<std::uint32_t, Image> m_kept;
    std::optional<std::chrono::steady_clock::time_point> m_capturedAt;
    std::atomic<bool> m_isOverlayUp = false;
};

} // namespace velmora::wayland
