// The second capture route on X11: a plain read of the mapped window as the screen shows it, for
// when Composite capture is missing or switched off.
#pragma once

#include "platform/ScreenCapture.h"
#include "platform/WindowServer.h"
#include "platform/x11/X11Connection.h"

#include <memory>

namespace velmora::x11 {

// Reads the window's frame without redirecting it, so only what is on the screen exists: parts
// off the screen are black, and covered parts show what the screen has there (black on a server
// that keeps no contents for them). Minimised and other hidden windows give nothing. Any thread.
class X11ScreenCapture final : public ScreenCapture {
public:
    // The largest image capture() makes.
    static constexpr int maxPixelSide = 8192;

    X11ScreenCapture(std::shared_ptr<X11Connection> connection, std::shared_ptr<WindowServer> windowServer);

    // The window server's list, every window with its frame.
    std::optional<std::vector<ShareableWindow>> shareableWindows() override;
    std::optional<Image> capture(std::uint32_t window, int pixelWidth, int pixelHeight) override;

private:
    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<WindowServer> m_windowServer;
};

} // namespace velmora::x11
