// The preview overlay: delayed full-size capture, generation check, placement below the panel.
#include "app/switcher/PreviewOverlay.h"

#include "app/switcher/OverlayWindow.h"
#include "app/switcher/ScreenScale.h"
#include "app/switcher/ThumbnailProvider.h"
#include "platform/Platform.h"

#include <QPainter>
#include <QPainterPath>
#include <cassert>
#include <cmath>

namespace velmora {

namespace {

// Turns a request to preview a window into an image on screen in two asynchronous steps: show()
// works out the frame and starts a timer, the timer asks the thumbnail provider for the image, and
// the answer reaches present(). Both callbacks carry the generation they were started with and do
// nothing once show(), hide() or freeze() has raised it. One window, created up front, is
// refilled, moved and restacked for each preview.
constexpr double cornerRadius = 10;

// The image stretched over the whole window with rounded corners. Without a compositor nothing is
// translucent, so the corners are cut off with a shape mask instead.
class PreviewWindow final : public QWidget {
public:
    PreviewWindow()
        : QWidget(nullptr,
            Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setObjectName("velmora-preview");
    }

    // hide() passes a null image to let go of the pixels held here.
    void setImage(QImage image) {
        m_image = std::move(image);
        update();
    }
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(roundedPath());
        painter.drawImage(rect(), m_image);
    }
    // A mask does not scale with its widget, so it is rebuilt at each new size. toPolygon() rounds
    // the outline to whole pixels.
    void resizeEvent(QResizeEvent*) override { setMask(QRegion(roundedPath().toFillPolygon().toPolygon())); }

private:
    QPainterPath roundedPath() const {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        return path;
    }

    QImage m_image;
};

// The cast is unchecked: it holds because the constructor puts a PreviewWindow into m_window and
// nothing replaces it.
PreviewWindow& previewWindow(QWidget& widget) {
    return static_cast<PreviewWindow&>(widget);
}

} // namespace

// m_window is declared before m_overlay, so the widget exists when attach() takes it and outlives
// the overlay on destruction. When attach() returns null, the widget is shown as its own window.
PreviewOverlay::PreviewOverlay(Dispatch& dispatch, std::shared_ptr<ThumbnailProvider> thumbnails)
    : m_dispatch(dispatch)
    , m_thumbnails(std::move(thumbnails))
    , m_window(std::make_unique<PreviewWindow>())
    , m_overlay(OverlayWindow::attach(*m_window, Platform::current().overlayHost, OverlayHost::Role::preview))
    , m_self(std::make_shared<PreviewOverlay*>(this)) {
    // The native window exists from the start, so the first preview pays no creation.
    m_window->winId();
}

PreviewOverlay::~PreviewOverlay() {
    // This stops only the timer. A capture already asked for may still answer, and then finds its
    // weak pointer to m_self expired.
    m_pending.cancel();
}

void PreviewOverlay::setPanel(QWidget* panel) {
    m_panel = panel;
}

QWidget* PreviewOverlay::window() const {
    return m_window.get();
}

std::optional<Rect> PreviewOverlay::screenFrame(
    const std::optional<Rect>& frame, const std::vector<Screen>& screens, YAxis axis) {
    if (!frame || frame->width() <= minimumSide || frame->height() <= minimumSide || screens.empty())
        return std::nullopt;
    if (axis == YAxis::down)
        return Rect(frame->minX(), frame->minY(), frame->width(), frame->height());
    // Flipping turns the bottom edge into the new origin: on a first screen reaching from 0 to
    // 1080, a frame at y 100 with height 300 ends at 400 and comes out at y 680.
    const double screenHeight = screens.front().frame.maxY();
    return Rect(frame->minX(), screenHeight - frame->maxY(), frame->width(), frame->height());
}

std::optional<Rect> PreviewOverlay::frameOf(const WindowSnapshot& snapshot) const {
    const auto& screens = Platform::current().screens;
    auto frame
        = screenFrame(snapshot.frame, screens ? screens->screens() : std::vector<Screen> {}, YAxis::down);
    // Window-server points are device pixels here; Qt's coordinates are device-independent.
    if (frame) {
        // The size limit was applied before this scaling, so it counts device pixels here. On a
        // screen that starts at x 1920 with ratio 2, a frame at x 2120 and 800 wide becomes x 2020
        // and 400 wide.
        const std::vector<ScreenScale> scales = qtScreenScales();
        frame = toLogical(*frame, scaleFor(*frame, scales));
    }
    return frame;
}

// Each call restarts the delay: of three calls 50 ms apart only the last reaches the provider, 120
// ms after it was made. A preview already on screen stays until the next image arrives, unless the
// new window has no usable frame.
void PreviewOverlay::show(const WindowSnapshot& snapshot) {
    assert(m_dispatch.isMainThread());
    const std::uint64_t generation = ++m_generation;
    m_pending.cancel();
    const std::optional<Rect> frame = snapshot.isWindowless ? std::nullopt : frameOf(snapshot);
    if (!frame) {
        hide();
        return;
    }
    m_pending = m_dispatch.after(showDelay, m_dispatch.mainQueue(),
        [weak = std::weak_ptr(m_self), generation, frame = *frame, window = snapshot.id] {
            const auto self = weak.lock();
            if (!self || (*self)->m_generation != generation)
                return;
            (*self)->m_thumbnails->captureFullSize(window, [weak, generation, frame](const QImage& image) {
                const auto overlay = weak.lock();
                if (overlay && (*overlay)->m_generation == generation)
                    (*overlay)->present(image, frame);
            });
        });
}

void PreviewOverlay::hide() {
    // Freezing comes first, so that no late image brings the preview back. The image is cleared
    // only once the window is hidden, so the emptied window is not seen.
    assert(m_dispatch.isMainThread());
    freeze();
    if (m_window->isVisible()) {
        m_window->hide();
        previewWindow(*m_window).setImage({});
    }
}

void PreviewOverlay::freeze() {
    assert(m_dispatch.isMainThread());
    // Cancelling stops a waiting timer, but a capture already asked for can only be turned away by
    // its outdated generation.
    ++m_generation;
    m_pending.cancel();
    m_pending = {};
}

void PreviewOverlay::present(const QImage& image, const Rect& frame) {
    previewWindow(*m_window).setImage(image);
    // Rounded rather than cast, since a cast cuts towards zero: 99.6 becomes 100, not 99, and
    // -99.6 becomes -100.
    m_window->setGeometry(static_cast<int>(std::lround(frame.minX())),
        static_cast<int>(std::lround(frame.minY())), static_cast<int>(std::lround(frame.width())),
        static_cast<int>(std::lround(frame.height())));
    // Restacked before it is mapped, since mapping keeps the stacking order: no moment above the
    // panel. Without restacking, raising the panel afterwards gives the same order.
    const bool isStacked = stackBelowPanel();
    if (!m_window->isVisible())
        m_window->show();
    if (!isStacked && m_panel && m_panel->isVisible())
        m_panel->raise();
}

bool PreviewOverlay::stackBelowPanel() {
    // internalWinId() is 0 while the panel has no native window, whereas winId() would create one
    // just to be stacked against. The false result makes present() raise a visible panel instead.
    if (!m_panel || !m_panel->internalWinId())
        return false;
    const auto& server = Platform::current().windowServer;
    return server
        && server->stackBelow(static_cast<std::uint32_t>(m_window->winId()),
            static_cast<std::uint32_t>(m_panel->internalWinId()));
}

} // namespace velmora
