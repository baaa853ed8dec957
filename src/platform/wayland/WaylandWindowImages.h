// Window images on Wayland, where a compositor such as sway 1.7 cannot capture one window: the
// outputs are captured whole (wlr-screencopy) and each visible window is cut out by the geometry
// sway gives it. The last image of every window is kept, for windows that are not shown now.
#pragma once

#include "platform/Image.h"
#include "platform/wayland/WaylandToplevels.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace velmora::wayland {

class WaylandWindowImages {
public:
    explicit WaylandWindowImages(
        std::shared_ptr<WaylandThread> thread, std::shared_ptr<WaylandToplevels> toplevels);
    ~WaylandWindowImages();
    WaylandWindowImages(const WaylandWindowImages&) = delete;
    WaylandWindowImages& operator=(const WaylandWindowImages&) = delete;

    // One capture of every output, begun and then kept.
    struct Capture;

    // Captures the outputs now and cuts out every visible window. Whoever shows an overlay calls
    // this before mapping it, so that the overlay is in no image. Any thread but the Wayland one.
    void refresh();
    // refresh() in two halves, for whoever must know when the compositor has read the screen:
    // beginCapture() asks for each output's next frame, on the Wayland thread, and `onAnswered`
    // runs there once the compositor has answered for every output (a frame read, or a failure);
    // null, keeping nothing, when there is nothing to capture. keep() then waits for the capture
    // and cuts out every visible window, on any thread but the Wayland one.
    std::shared_ptr<Capture> beginCapture(std::function<void()> onAnswered);
    void keep(const std::shared_ptr<Capture>& capture);
    // The window's image: cut from a capture at most `maxAge` old (taking one when there is
    // none), else the last one kept. Absent when the window was never seen on screen, or its
    // image would be smaller than 2 × 2 pixels. Any thread but the Wayland one.
    std::optional<Image> image(
        std::uint32_t window, std::chrono::milliseconds maxAge = std::chrono::milliseconds(500));

    // The part of `output` (a capture of the output whose layout frame is `outputFrame`) that
    // `bounds` covers; absent when they do not meet in 2 × 2 pixels or more. The capture's size
    // over the frame's is its pixels per point: 1.5 on an output scaled by 1.5, which wl_output
    // calls 2. Exposed for tests.
    static std::optional<Image> crop(const Image& output, const Rect& outputFrame, const Rect& bounds);

    // While an overlay is up, image() takes no capture of its own (the overlay would be in it) and
    // gives the images of the last one. Any thread.
    void setOverlayUp(bool isUp) { m_isOverlayUp = isUp; }

    struct Captures;

private:
    void refreshLocked();
    void keepLocked(Capture& capture);

    std::shared_ptr<WaylandThread> m_thread;
    std::shared_ptr<WaylandToplevels> m_toplevels;
    std::mutex m_mutex; // one capture at a time; guards the kept images
    std::map<std::uint32_t, Image> m_kept;
    std::optional<std::chrono::steady_clock::time_point> m_capturedAt;
    std::atomic<bool> m_isOverlayUp = false;
    std::shared_ptr<Captures> m_captures; // the Wayland thread's own
};

} // namespace velmora::wayland
