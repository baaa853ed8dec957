// The second capture route on X11: GetImage of the window's on-screen part, scaled with Qt.
#include "platform/x11/X11ScreenCapture.h"

#include "platform/x11/X11Windows.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::x11 {

// Lists the windows that have bounds, and turns one window's on-screen pixels into an image of the
// requested size. A capture finds the window's top-level frame, clips the frame's rectangle to the
// screen, reads that part from the server and draws it scaled onto a black canvas. A failed
// request or an unusable reply ends in nullopt, so a caller gets a full-size image or none.
// Nothing is kept between calls but the two shared pointers set here.
X11ScreenCapture::X11ScreenCapture(
    std::shared_ptr<X11Connection> connection, std::shared_ptr<WindowServer> windowServer)
    : m_connection(std::move(connection))
    , m_windowServer(std::move(windowServer)) {
}

std::optional<std::vector<ShareableWindow>> X11ScreenCapture::shareableWindows() {
    // Absent means a broken connection; a desktop without windows gives an empty list instead.
    if (m_connection->hasError())
        return std::nullopt;
    std::vector<ShareableWindow> windows;
    for (const WindowInfo& info : m_windowServer->windowList(WindowListOption::all)) {
        if (info.bounds)
            windows.push_back({info.number, *info.bounds});
    }
    return windows;
}

std::optional<Image> X11ScreenCapture::capture(std::uint32_t window, int pixelWidth, int pixelHeight) {
    // Checked before anything is asked or allocated: at the limit the canvas alone takes 8192 *
    // 8192 * 4 bytes, 256 MiB.
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > maxPixelSide || pixelHeight > maxPixelSide)
        return std::nullopt;
    const X11Connection& c = *m_connection;
    const std::optional<xcb_window_t> frame = topLevel(c, window);
    if (!frame)
        return std::nullopt;
    const Reply<xcb_get_window_attributes_reply> attributes(
        c.get(), xcb_get_window_attributes(c.get(), *frame));
    const Reply<xcb_get_geometry_reply> geometry(c.get(), xcb_get_geometry(c.get(), *frame));
    const Reply<xcb_translate_coordinates_reply> origin(
        c.get(), xcb_translate_coordinates(c.get(), *frame, c.root(), 0, 0));
    if (!attributes || !geometry || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;

    // Only the part on the screen can be read (elsewhere GetImage fails with BadMatch).
    const int x = origin->dst_x;
    const int y = origin->dst_y;
    // A frame at x = -100, 500 wide, on a 1920 wide screen gives left 0 and right 400. The read is
    // then 400 wide and starts at left - x = 100 inside the frame.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + int {geometry->width}, int {c.screen().width_in_pixels});
    const int bottom = std::min(y + int {geometry->height}, int {c.screen().height_in_pixels});
    if (right <= left || bottom <= top)
        return std::nullopt;
    const auto width = static_cast<std::uint16_t>(right - left);
    const auto height = static_cast<std::uint16_t>(bottom - top);
    const Reply<xcb_get_image_reply> reply(c.get(),
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, *frame, static_cast<std::int16_t>(left - x),
            static_cast<std::int16_t>(top - y), width, height, ~std::uint32_t {0}));
    if (!reply || (reply->depth != 24 && reply->depth != 32))
        return std::nullopt;
    auto* mutableReply = const_cast<xcb_get_image_reply_t*>(reply.get());
    // QImage below trusts these dimensions, so the data must be exactly four bytes a pixel with no
    // row padding, or it would read past the reply.
    if (static_cast<std::size_t>(xcb_get_image_data_length(mutableReply)) != std::size_t {width} * height * 4)
        return std::nullopt;
    // The image borrows the reply's buffer without copying it, so the reply must outlive it.
    const QImage part(xcb_get_image_data(mutableReply), width, height, width * 4,
        reply->depth == 24 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);

    // Scaled by the whole frame, not the part read, so a clipped window keeps its proportions: the
    // 500 wide frame asked for at 250 has its 400 wide part drawn 200 wide at x = 50.
    const double scaleX = double(pixelWidth) / geometry->width;
    const double scaleY = double(pixelHeight) / geometry->height;
    // A thin sliver can round to 0, which would give a null image, hence at least 1.
    const QImage scaledPart = part.scaled(std::max(1, int(std::lround(width * scaleX))),
        std::max(1, int(std::lround(height * scaleY))), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage canvas(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        // The scope ends the painter before the canvas is read.
        QPainter painter(&canvas);
        painter.drawImage(QPointF((left - x) * scaleX, (top - y) * scaleY), scaledPart);
    }
    Image image {pixelWidth, pixelHeight, {}};
    image.pixels.resize(std::size_t(pixelWidth) * std::size_t(pixelHeight));
    for (int row = 0; row < pixelHeight; ++row)
        std::memcpy(image.pixels.data() + std::size_t(row) * std::size_t(pixelWidth),
            canvas.constScanLine(row), std::size_t(pixelWidth) * 4);
    return image;
}

} // namespace velmora::x11
