// The selected window's full-size image, floating at the window's own place just below the
// switcher panel, so the user sees which window will come to the front.
#pragma once

#include "core/Geometry.h"
#include "core/WindowSnapshot.h"
#include "platform/Dispatch.h"
#include "platform/Screens.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class OverlayWindow;
class ThumbnailProvider;

// Main thread only. show() asks for the window's image after a short delay, so fast movement
// through the grid captures only where the selection rests; every show() and hide() moves the
// generation on, and an image whose generation is no longer current is dropped. The window is
// unmanaged, never takes focus, lets clicks through and is kept directly below the panel.
class PreviewOverlay {
public:
    static constexpr Duration showDelay = std::chrono::milliseconds(120);
    // Windows this small (points) or smaller on either side are not previewed.
    static constexpr double minimumSide = 40;

    // Which way the target coordinates' y axis points; their origin is the first screen's top-left
    // corner (down) or bottom-left corner (up).
    enum class YAxis { down, up };

    PreviewOverlay(Dispatch& dispatch, std::shared_ptr<ThumbnailProvider> thumbnails);
    ~PreviewOverlay();
    PreviewOverlay(const PreviewOverlay&) = delete;
    PreviewOverlay& operator=(const PreviewOverlay&) = delete;

    // The switcher panel the overlay stays below.
    void setPanel(QWidget* panel);

    void show(const WindowSnapshot& snapshot);
    // Removes the preview at once and drops any capture under way.
    void hide();
    // Drops any capture under way and leaves what is shown until hide().
    void freeze();

    // Where the window's preview goes, in Qt's screen coordinates; none for a window without a
    // frame, a small one, or when no screen is known.
    std::optional<Rect> frameOf(const WindowSnapshot& snapshot) const;
    // `frame` (window-server coordinates: top-left of the first screen, y down) in the given
    // target coordinates; none as for frameOf().
    static std::optional<Rect> screenFrame(
        const std::optional<Rect>& frame, const std::vector<Screen>& screens, YAxis axis);

    // The overlay window (for the panel's owner and for tests).
    QWidget* window() const;

private:
    void present(const QImage& image, const Rect& frame);
    // False when the platform could not restack.
    bool stackBelowPanel();

    Dispatch& m_dispatch;
    const std::shared_ptr<ThumbnailProvider> m_thumbnails;
    std::unique_ptr<QWidget> m_window;
    // Where the platform shows floating windows itself; null where the preview is its own window.
    std::unique_ptr<OverlayWindow> m_overlay;
    QPointer<QWidget> m_panel;
    WorkItem m_pending;
    std::uint64_t m_generation = 0;
    // Callbacks hold it weakly: nothing they carry outlives the overlay.
    const std::shared_ptr<PreviewOverlay*> m_self;
};

} // namespace velmora
