// A floating top-level widget shown through the platform's overlay host: its repaints become
// images on the host's surface, and the surface's pointer and keys become Qt events again.
#pragma once

#include "platform/OverlayHost.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <memory>

class QWidget;

namespace velmora {

// Main thread only. The widget never shows a window of its own (Qt::WA_DontShowOnScreen); it is
// shown, moved, resized and painted as usual, and each batch of repaints is rendered again with
// QWidget::render into an image, of which only the repainted region is handed to the host.
class OverlayWindow final : public QObject {
public:
    // Hosts `widget` (a top-level) for as long as the widget lives; null, doing nothing, when
    // there is no host (the widget stays its own window) or the host makes no surface.
    static std::unique_ptr<OverlayWindow> attach(
        QWidget& widget, const std::shared_ptr<OverlayHost>& host, OverlayHost::Role role);

    ~OverlayWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OverlayWindow(QWidget& widget, std::unique_ptr<OverlayHost::Surface> surface);

    void watch(QObject& object);
    // Gives the widget the screen its frame is on; true when that was a new one (and the
    // surface placed, if shown).
    bool followScreen();
    void placeSurface();
    void scheduleFlush();
    // Renders what was repainted and hands it to the surface, and shows the surface when its
    // widget was shown since.
    void flush();
    void render();
    void deliverPointer(const OverlayPointerEvent& event);
    void deliverKey(const OverlayKeyEvent& event);
    void setHovered(QWidget* widget, QPointF position);
    QWidget* widgetAt(QPointF position) const;

    QPointer<QWidget> m_widget;
    std::unique_ptr<OverlayHost::Surface> m_surface;
    QImage m_image;
    // Repainted since the last flush, in the widget's coordinates.
    QRegion m_damage;
    bool m_isFlushScheduled = false;
    bool m_isShowPending = false;
    // The widget's own render() paints too; those paints are no new damage.
    bool m_isRendering = false;
    // The widget under the pointer, and the one a pressed button holds until its release.
    QPointer<QWidget> m_hovered;
    QPointer<QWidget> m_pressed;
    Qt::MouseButtons m_buttons;
    // Helps the callbacks that arrive after the adapter is gone find nothing.
    std::shared_ptr<OverlayWindow*> m_self;
};

} // namespace velmora
