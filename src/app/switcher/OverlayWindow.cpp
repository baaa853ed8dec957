// A floating top-level widget shown through the platform's overlay host.
#include "app/switcher/OverlayWindow.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Keeps a widget off the screen and mirrors it onto a surface of the overlay host. An event filter
// on the widget and its descendants gathers painted regions as damage; a zero timer then flushes
// them, drawing the widget into an image and passing the changed pixels to the surface. Input
// takes the opposite way: the host's pointer and key events become Qt events, sent to the widget
// under the pointer, the one holding a pressed button, or the one with focus. Hover, button and
// grab state is kept here, since Qt sees no real pointer over the widget.
Qt::MouseButton qtButton(OverlayPointerEvent::Button button) {
    switch (button) {
    case OverlayPointerEvent::Button::left:
        return Qt::LeftButton;
    case OverlayPointerEvent::Button::right:
        return Qt::RightButton;
    case OverlayPointerEvent::Button::middle:
        return Qt::MiddleButton;
    case OverlayPointerEvent::Button::none:
        break;
    }
    return Qt::NoButton;
}

Qt::KeyboardModifiers qtModifiers(KeyModifiers modifiers) {
    Qt::KeyboardModifiers result;
    result.setFlag(Qt::ShiftModifier, modifiers.contains(KeyModifiers::shift));
    result.setFlag(Qt::ControlModifier, modifiers.contains(KeyModifiers::control));
    result.setFlag(Qt::AltModifier, modifiers.contains(KeyModifiers::option));
    result.setFlag(Qt::MetaModifier, modifiers.contains(KeyModifiers::command));
    return result;
}

// The keys a text field acts on by their position; every other key is what it types.
int qtKey(const OverlayKeyEvent& event) {
    switch (event.keyCode) {
    case KeyCode::tab:
        return event.modifiers.contains(KeyModifiers::shift) ? Qt::Key_Backtab : Qt::Key_Tab;
    case KeyCode::escape:
        return Qt::Key_Escape;
    case KeyCode::returnKey:
        return Qt::Key_Return;
    case KeyCode::keypadEnter:
        return Qt::Key_Enter;
    case KeyCode::deleteBackward:
        return Qt::Key_Backspace;
    case KeyCode::left:
        return Qt::Key_Left;
    case KeyCode::right:
        return Qt::Key_Right;
    case KeyCode::up:
        return Qt::Key_Up;
    case KeyCode::down:
        return Qt::Key_Down;
    default:
        break;
    }
    const QString text = QString::fromStdString(event.text);
    return text.isEmpty() ? Qt::Key_unknown : static_cast<int>(text.at(0).toUpper().unicode());
}

// The widget and its ancestors up to `top`, innermost first.
std::vector<QWidget*> chain(QWidget* widget, const QWidget* top) {
    std::vector<QWidget*> widgets;
    // Stops after adding top, or at a widget without a parent. A null widget gives an empty chain,
    // which setHovered relies on when the pointer leaves.
    for (; widget; widget = widget == top ? nullptr : widget->parentWidget())
        widgets.push_back(widget);
    return widgets;
}

} // namespace

std::unique_ptr<OverlayWindow> OverlayWindow::attach(
    QWidget& widget, const std::shared_ptr<OverlayHost>& host, OverlayHost::Role role) {
    if (!host)
        return nullptr;
    // The callbacks must exist before the surface, and the surface before the window, so they
    // share a slot that is filled in last. Until then it holds null and events are dropped.
    auto self = std::make_shared<OverlayWindow*>(nullptr);
    OverlayHost::Client client {
        .onPointer =
            [weak = std::weak_ptr(self)](const OverlayPointerEvent& event) {
                if (const auto window = weak.lock(); window && *window)
                    (*window)->deliverPointer(event);
            },
        .onKey =
            [weak = std::weak_ptr(self)](const OverlayKeyEvent& event) {
                if (const auto window = weak.lock(); window && *window)
                    (*window)->deliverKey(event);
            },
    };
    std::unique_ptr<OverlayHost::Surface> surface = host->createSurface(role, std::move(client));
    if (!surface)
        return nullptr;
    std::unique_ptr<OverlayWindow> window(new OverlayWindow(widget, std::move(surface)));
    *self = window.get();
    // The window now holds the lasting strong reference; the callbacks hold weak ones, so they do
    // nothing once the window is gone.
    window->m_self = std::move(self);
    return window;
}

OverlayWindow::OverlayWindow(QWidget& widget, std::unique_ptr<OverlayHost::Surface> surface)
    : m_widget(&widget)
    , m_surface(std::move(surface)) {
    // Qt treats the widget as shown, with layout and paint events, but puts no window of its own
    // on the screen.
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    watch(widget);
    // A widget that is already visible sends no further Show event, so the surface is placed and
    // shown here, and its image follows with the flush.
    if (widget.isVisible()) {
        placeSurface();
        m_surface->show();
    }
}

OverlayWindow::~OverlayWindow() {
    // A callback that is running may still hold the slot, so it is cleared as well as released.
    if (m_self)
        *m_self = nullptr;
}

// Covers the whole tree, because paint events go to each child separately. Watching an object
// twice is harmless: Qt drops the earlier installation of the same filter.
void OverlayWindow::watch(QObject& object) {
    object.installEventFilter(this);
    for (QObject* child : object.children())
        if (child->isWidgetType())
            watch(*child);
}

bool OverlayWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!m_widget)
        return false;
    switch (event->type()) {
    case QEvent::ChildAdded:
        // Without this, the paints of children added later would not reach the damage and their
        // changes would not be drawn on the surface.
        if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
            watch(*child);
        break;
    case QEvent::Paint:
        // render() makes the widgets paint too; counting those paints as damage would schedule
        // another flush after each flush, without end.
        if (!m_isRendering) {
            auto* widget = static_cast<QWidget*>(watched);
            // A child's region is in its own coordinates: a paint at (0, 0) in a child placed at
            // (10, 20) is damage at (10, 20).
            m_damage += static_cast<QPaintEvent*>(event)->region().translated(
                widget == m_widget ? QPoint() : widget->mapTo(m_widget, QPoint()));
            scheduleFlush();
        }
        break;
    case QEvent::Show:
        if (watched == m_widget) {
            // Shown with its first image, drawn when control returns to the event loop: whoever
            // shows the widget fills it in first (the panel shows before its grid is filled, as
            // a window that paints later would), and an image of now would come up empty.
            placeSurface();
            m_isShowPending = true;
        }
        break;
    case QEvent::Hide:
        if (watched == m_widget) {
            // Cancels a show still waiting for its first image, so that a widget hidden before the
            // flush does not appear afterwards. The pointer state is dropped too, so the next show
            // starts with no button held.
            m_isShowPending = false;
            m_surface->hide();
            m_hovered = nullptr;
            m_pressed = nullptr;
            m_buttons = {};
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // When followScreen moved a visible widget, its hide and show have already placed the
        // surface through the Show event. A hidden widget is placed when it is shown.
        if (watched == m_widget && !followScreen() && m_widget->isVisible())
            placeSurface();
        break;
    default:
        break;
    }
    // The filter only observes; the widgets still handle each event themselves.
    return false;
}

bool OverlayWindow::followScreen() {
    // The widget is never shown, so no compositor tells Qt which screen it is on: it takes the
    // screen of its frame, whose ratio its images (cells, icons) are then drawn at.
    QScreen* screen = QGuiApplication::screenAt(m_widget->geometry().center());
    // A frame whose centre lies on no screen leaves the widget on the one it has.
    if (!screen || screen == m_widget->screen())
        return false;
    // A new screen makes the native window anew, which a shown widget's children do not survive
    // (they are no longer drawn): it goes there hidden and is shown again.
    const bool wasVisible = m_widget->isVisible();
    if (wasVisible)
        m_widget->hide();
    m_widget->setScreen(screen);
    if (wasVisible)
        m_widget->show();
    return true;
}

void OverlayWindow::placeSurface() {
    const QRect frame = m_widget->geometry();
    // Surfaces take whole scales: a fractional screen gets the next whole one, which the
    // compositor scales down.
    const double scale = std::ceil(m_widget->devicePixelRatioF());
    m_surface->setGeometry(Rect(frame.x(), frame.y(), frame.width(), frame.height()), scale);
    // A frame 301 points wide at ratio 1.25 gets scale 2 and an image 602 pixels wide.
    const QSize pixels(static_cast<int>(std::ceil(frame.width() * scale)),
        static_cast<int>(std::ceil(frame.height() * scale)));
    if (m_image.size() != pixels || m_image.devicePixelRatio() != scale) {
        // The new image's pixels are uninitialised; damaging the whole widget below makes render()
        // clear and draw all of them.
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(scale);
    }
    // A new geometry takes a whole image.
    m_damage = QRegion(m_widget->rect());
    scheduleFlush();
}

void OverlayWindow::scheduleFlush() {
    // Once per batch: Qt paints a batch of updates in one go, and the image follows after it.
    if (m_isFlushScheduled)
        return;
    m_isFlushScheduled = true;
    // With this as its context, the timer does not fire once the window is destroyed.
    QTimer::singleShot(0, this, [this] { flush(); });
}

void OverlayWindow::flush() {
    // Reset first, so that a change arriving during the drawing can schedule the next flush.
    m_isFlushScheduled = false;
    if (!m_widget)
        return;
    render();
    // The show comes after render(), so the surface already has its image when it appears.
    if (std::exchange(m_isShowPending, false))
        m_surface->show();
}

void OverlayWindow::render() {
    if (m_image.isNull())
        return;
    // Taken and reset before drawing, and cut to the widget, which may have shrunk since the
    // damage was noted. Nothing is sent when no damage is left.
    const QRegion damage = m_damage.intersected(m_widget->rect());
    m_damage = QRegion();
    if (damage.isEmpty())
        return;
    {
        // This painter lives in its own block because it must have finished before the widget
        // paints into the same image.
        QPainter clear(&m_image);
        // Source mode replaces the old pixels. The default mode would leave them in place under a
        // transparent fill, and translucent parts would grow denser with each repaint.
        clear.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& rect : damage)
            clear.fillRect(rect, Qt::transparent);
    }
    m_isRendering = true;
    // Qt puts the top left corner of the region's bounds at the given offset, so that corner is
    // passed in: damage starting at (40, 30) lands at (40, 30) and not at the origin.
    m_widget->render(&m_image, damage.boundingRect().topLeft(), damage,
        QWidget::DrawWindowBackground | QWidget::DrawChildren);
    m_isRendering = false;

    const double scale = m_image.devicePixelRatio();
    std::vector<PixelRect> damaged;
    for (const QRect& rect : damage) {
        // Edges are rounded outwards to cover every touched pixel, and the far ones stop at the
        // image's edge. At scale 2, a rectangle at x 10 and 5 wide runs from pixel 20 to 30.
        const int left = static_cast<int>(std::floor(rect.x() * scale));
        const int top = static_cast<int>(std::floor(rect.y() * scale));
        const int right
            = std::min(m_image.width(), static_cast<int>(std::ceil((rect.x() + rect.width()) * scale)));
        const int bottom
            = std::min(m_image.height(), static_cast<int>(std::ceil((rect.y() + rect.height()) * scale)));
        damaged.push_back({left, top, right - left, bottom - top});
    }
    // The view points into m_image without copying; its last value is the row length in bytes, not
    // pixels.
    const PixelView view {reinterpret_cast<const std::uint32_t*>(m_image.constBits()), m_image.width(),
        m_image.height(), static_cast<int>(m_image.bytesPerLine())};
    m_surface->update(view, damaged);
}

QWidget* OverlayWindow::widgetAt(QPointF position) const {
    // childAt gives null where no child lies, and the widget itself then takes the event.
    QWidget* child = m_widget->childAt(position.toPoint());
    return child ? child : m_widget.data();
}

// Compares the old and new ancestor chains so that shared ancestors get no event: moving between
// two buttons of one panel sends Leave to the first and Enter to the second, none to the panel.
// Leaves go innermost first, enters outermost first. A null widget means the pointer is over
// nothing.
void OverlayWindow::setHovered(QWidget* widget, QPointF position) {
    if (widget == m_hovered)
        return;
    const std::vector<QWidget*> left = chain(m_hovered, m_widget);
    const std::vector<QWidget*> entered = chain(widget, m_widget);
    m_hovered = widget;
    for (QWidget* old : left) {
        if (std::find(entered.begin(), entered.end(), old) != entered.end())
            continue;
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(old, &leave);
    }
    const QPointF global = position + m_widget->geometry().topLeft();
    for (auto it = entered.rbegin(); it != entered.rend(); ++it) {
        if (std::find(left.begin(), left.end(), *it) != left.end())
            continue;
        const QPointF local = (*it)->mapFrom(m_widget, position);
        QEnterEvent enter(local, position, global);
        QCoreApplication::sendEvent(*it, &enter);
    }
}

void OverlayWindow::deliverPointer(const OverlayPointerEvent& event) {
    if (!m_widget || !m_widget->isVisible())
        return;
    const QPointF position(event.position.x, event.position.y);
    const QPointF global = position + m_widget->geometry().topLeft();
    using Kind = OverlayPointerEvent::Kind;
    if (event.kind == Kind::leave) {
        // While a button is held, the pressed widget keeps the pointer outside the surface as
        // well; hover is settled at the release.
        if (!m_pressed)
            setHovered(nullptr, position);
        return;
    }
    QWidget* under = widgetAt(position);
    if (!m_pressed)
        setHovered(under, position);
    // A pressed button keeps every pointer event at the widget it went down on, as Qt does.
    QWidget* target = m_pressed ? m_pressed.data() : under;
    const QPointF local = target->mapFrom(m_widget, position);
    switch (event.kind) {
    case Kind::enter:
    case Kind::motion: {
        // As in Qt, a move with no button held goes only to widgets that asked for mouse tracking.
        // Hover was already updated above.
        if (m_buttons == Qt::NoButton && !target->hasMouseTracking())
            return;
        QMouseEvent move(QEvent::MouseMove, local, position, global, Qt::NoButton, m_buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        return;
    }
    case Kind::press: {
        const Qt::MouseButton button = qtButton(event.button);
        m_buttons |= button;
        // With a second button the target is already the pressed widget, so the grab stays where
        // it began.
        m_pressed = target;
        QMouseEvent press(
            QEvent::MouseButtonPress, local, position, global, button, m_buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        return;
    }
    case Kind::release: {
        const Qt::MouseButton button = qtButton(event.button);
        m_buttons &= ~button;
        // The grab ends with the last button. The target was chosen before this, so the release
        // still reaches the widget that was pressed.
        if (m_buttons == Qt::NoButton)
            m_pressed = nullptr;
        QMouseEvent release(
            QEvent::MouseButtonRelease, local, position, global, button, m_buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
        // Hover stood still during the press, so it catches up with the widget now under the
        // pointer. The widget is checked again because the release handler may have destroyed it.
        if (!m_pressed && m_widget)
            setHovered(widgetAt(position), position);
        return;
    }
    case Kind::scroll: {
        // A wheel's notch is 15 degrees, 120 eighths of a degree, and scrolls about 10 pixels.
        const QPointF pixels(-event.scrollX, -event.scrollY);
        // Qt counts deltas the other way round, hence the changed sign: a scrollY of 10 becomes
        // -10 pixels and an angle of -120, one notch.
        QWheelEvent wheel(local, global, pixels.toPoint(), (pixels * 12).toPoint(), m_buttons, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &wheel);
        return;
    }
    case Kind::leave:
        return;
    }
}

void OverlayWindow::deliverKey(const OverlayKeyEvent& event) {
    if (!m_widget || !m_widget->isVisible())
        return;
    // This is the child last given focus inside the widget, known even though its window is not
    // active. Without one the key is dropped.
    QWidget* target = m_widget->focusWidget();
    if (!target)
        return;
    QKeyEvent key(event.isPress ? QEvent::KeyPress : QEvent::KeyRelease, qtKey(event),
        qtModifiers(event.modifiers), QString::fromStdString(event.text));
    QCoreApplication::sendEvent(target, &key);
}

} // namespace velmora
