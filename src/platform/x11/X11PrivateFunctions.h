// The window server's optional functions on X11: EWMH desktops as Spaces, window images through
// Composite, and the focus route through _NET_ACTIVE_WINDOW.
#pragma once

#include "platform/Dispatch.h"
#include "platform/PrivateFunctions.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DesktopReads.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace velmora::x11 {

// Window images through Composite named pixmaps of the window's frame. A window is redirected
// when it is first captured and stays so while it keeps being captured (a switcher session);
// `holdTime` after its last capture it is released, so memory goes only to windows being shown.
// A window that is not shown (minimised, on another desktop) gives nothing, and neither does one
// smaller than 2 × 2 or larger than `maxCapturePixels`. Images come through shared memory (MIT-SHM) when the
// server is local, else through the socket in strips of at most `stripBytes`, so that no request
// keeps the server from other clients for long. One capture at a time is in flight on the
// connection: give it one of its own, and the requests of others never wait behind a capture.
// Any thread.
class X11WindowCapture : public std::enable_shared_from_this<X11WindowCapture> {
public:
    // 7680 × 4320: an 8K screen, 133 MB of pixels.
    static constexpr std::size_t maxCapturePixels = std::size_t {7680} * 4320;
    static constexpr std::size_t stripBytes = std::size_t {256} * 1024;

    // Null without the Composite extension. `mayShareMemory` false reads every image through the
    // socket.
    static std::shared_ptr<X11WindowCapture> make(std::shared_ptr<X11Connection> connection,
        Dispatch& dispatch, Duration holdTime = std::chrono::seconds(3), bool mayShareMemory = true);
    ~X11WindowCapture();
    X11WindowCapture(const X11WindowCapture&) = delete;
    X11WindowCapture& operator=(const X11WindowCapture&) = delete;

    // Premultiplied ARGB of the window with its decorations. With `maxPixelSize` the server scales
    // it down (XRender) so that its longest side is at most that, when the server can.
    std::optional<Image> capture(xcb_window_t window, std::optional<int> maxPixelSize = std::nullopt);
    // False once images go through the socket.
    bool sharesMemory() const { return m_canShareMemory; }
    // Top-level windows redirected now.
    std::set<xcb_window_t> redirectedWindows() const;

private:
    X11WindowCapture(std::shared_ptr<X11Connection> connection, Dispatch& dispatch, Duration holdTime,
        bool canShareMemory, bool canRender);
    std::optional<Image> read(xcb_pixmap_t pixmap, int width, int height);
    std::optional<Image> readScaled(xcb_pixmap_t pixmap, xcb_visualid_t visual, std::uint8_t depth, int width,
        int height, int maxPixelSize);
    // The XRender picture format of windows of this visual; 0 when there is none.
    std::uint32_t pictureFormat(xcb_visualid_t visual);
    void scheduleRelease();
    void releaseIdle();

    std::shared_ptr<X11Connection> m_connection;
    Dispatch& m_dispatch;
    const Duration m_holdTime;
    mutable std::mutex m_mutex;
    // Held for a whole capture; taken before m_mutex, never while holding it.
    std::mutex m_captureMutex;
    // Redirected top-level window → the time of its last capture.
    std::map<xcb_window_t, TimePoint> m_redirected;
    bool m_isReleaseScheduled = false;
    std::atomic<bool> m_canShareMemory;
    const bool m_canRender;
    // Visual → XRender picture format, read once.
    std::optional<std::map<xcb_visualid_t, std::uint32_t>> m_formats;
};

// mainConnection gives 1; captureScaledWindow scales in the server with XRender where it can; the
// Space of desktop n (from 0) has id n + 1; captureWindowList uses `capture` when given;
// setFrontProcess activates the window through the focus route and getProcessForPID names a
// running process by its pid; getWindow gives an element's window. There is nothing for event
// records (the activation already makes the window key), remote element tokens or symbolic hot
// keys.
// While `sharing` shares a read of the desktop, the desktops of the windows it knows come from it.
PrivateFunctions makeX11PrivateFunctions(std::shared_ptr<X11Connection> connection,
    std::shared_ptr<X11WindowCapture> capture, std::shared_ptr<X11DesktopReadSharing> sharing = nullptr);

} // namespace velmora::x11
