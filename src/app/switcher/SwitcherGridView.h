// The grid of window cells inside the switcher panel: one painted widget, cells reused by window
// number, selection highlight, hover buttons, and mouse hover, click and action callbacks.
#pragma once

#include "app/switcher/AppIconCache.h"
#include "app/switcher/WindowCellView.h"
#include "app/windows/DockBadges.h"
#include "app/windows/WindowEntry.h"
#include "core/GridLayout.h"

#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class Preferences;

// Main thread only. Its size is the layout's content size; the panel puts it in a scroll area.
class SwitcherGridView : public QWidget {
    Q_OBJECT

public:
    explicit SwitcherGridView(Preferences& preferences, QWidget* parent = nullptr);
    ~SwitcherGridView() override;

    // The pointer moved onto a cell other than the selected one.
    std::function<void(std::int64_t index)> onHover;
    // A click on a cell outside its action buttons.
    std::function<void(std::int64_t index)> onClick;
    // A click on an action button of a cell.
    std::function<void(std::int64_t index, CellAction action)> onAction;
    // The last image captured of a window, for a cell that starts showing it; unset means none.
    std::function<std::optional<QImage>(std::uint32_t windowID)> cachedThumbnail;
    // Badge texts by normalised bundle path (DockBadges::read()); set before apply().
    DockBadges::Badges badges;

    // Shows a new list: cells of windows still listed are kept with their images, the others go.
    void apply(const WindowEntries& entries, const GridLayout& layout, std::int64_t selected,
        bool showThumbnails, bool compact);
    // Moves the selection highlight; scrolling is separate.
    void select(std::int64_t index);
    // Hands a captured image to the cell of that window; ignored when there is none or it shows
    // no images. The image is kept when the list is applied again.
    void setThumbnail(const QImage& image, std::uint32_t windowID);
    // Scrolls the enclosing scroll area so the selected cell is visible.
    void scrollSelectionToVisible();
    // Drops every cell and the hover state.
    void clear();

    void setColors(const PanelColors& colors);
    const PanelColors& colors() const { return m_colors; }

    const std::vector<std::unique_ptr<WindowCellView>>& cells() const { return m_cells; }
    const GridLayout& layout() const { return m_layout; }
    std::int64_t selected() const { return m_selected; }
    std::optional<std::int64_t> hovered() const { return m_hovered; }
    const AppIconCache& icons() const { return m_icons; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Prepares the texts and window images of the cells that can be seen; called whenever what can
    // be seen changes (a new list, an image, hover, colours, scrolling), so that painting finds
    // them ready.
    void prepareVisibleCells();
    QRect visibleArea() const;
    void updateHover(std::optional<std::int64_t> index);
    void setShowsActions(std::int64_t index, bool showsActions);
    void updateCell(std::int64_t index);
    std::optional<std::string> badgeFor(const WindowEntry& entry);
    WindowCellView::Context cellContext() const;

    Preferences& m_preferences;
    CellFonts m_fonts;
    AppIconCache m_icons;
    DrawnImageCache m_drawnImages;
    TextWidths m_textWidths;
    QMetaObject::Connection m_scrollConnection;
    PanelColors m_colors;
    std::vector<std::unique_ptr<WindowCellView>> m_cells;
    GridLayout m_layout;
    std::int64_t m_selected = 0;
    std::optional<std::int64_t> m_hovered;
    std::optional<QPointF> m_lastMouseLocation;
};

} // namespace velmora
