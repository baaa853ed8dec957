// The grid of window cells inside the switcher panel.
#include "app/switcher/SwitcherGridView.h"

#include "app/settings/Preferences.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <cmath>
#include <set>
#include <unordered_map>

namespace velmora {

namespace {

// Keeps one cell per listed window and turns painting and mouse input on this widget into cell
// drawing and callbacks. The panel calls apply() with a list and its layout; cells are reused by
// window number, placed, then prepared if they can be seen, so that paintEvent() mostly draws
// finished parts. Selection, hover, a new image and scrolling all go through the same
// prepare-and-repaint step. Mouse positions become cell indexes through the layout last applied,
// which outlives the cells after clear(), so an index is checked against the cell count before
// use.
QRectF toQRect(const Rect& rect) {
    return QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

// The pointer must move this far between two events before it hovers, so a pointer resting where
// the panel opens does not change the selection.
constexpr double hoverDistance = 2;

} // namespace

SwitcherGridView::SwitcherGridView(Preferences& preferences, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_fonts(CellFonts::standard())
    , m_colors(PanelColors::light(false)) {
    // Without tracking, Qt sends move events only while a button is held, and hovering would never
    // be seen.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The widget paints no background of its own, so the panel's shows between the cells.
    setAutoFillBackground(false);
}

SwitcherGridView::~SwitcherGridView() = default;

// The context points into this grid's fonts and caches, so it must not outlive the grid. The casts
// let a const method hand out caches that the cells fill as they are configured.
WindowCellView::Context SwitcherGridView::cellContext() const {
    return {m_preferences.titleFormat(), Preferences::language(), &m_fonts,
        const_cast<AppIconCache*>(&m_icons), const_cast<TextWidths*>(&m_textWidths), devicePixelRatioF()};
}

std::optional<std::string> SwitcherGridView::badgeFor(const WindowEntry& entry) {
    // Skips the bundle key lookup for the common case of no badges at all.
    if (badges.empty())
        return std::nullopt;
    const std::optional<std::string> key = m_icons.badgeKey(entry.app, entry.snapshot.app());
    if (!key)
        return std::nullopt;
    const auto it = badges.find(*key);
    return it != badges.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

// Moves the old cells into a map by window number, then rebuilds the list in the new order, taking
// a cell from the map where one exists. The scroll position is left alone; the panel calls
// scrollSelectionToVisible() afterwards.
void SwitcherGridView::apply(const WindowEntries& entries, const GridLayout& layout, std::int64_t selected,
    bool showThumbnails, bool compact) {
    m_layout = layout;
    m_selected = selected;
    const Size content = layout.contentSize();
    // Rounded up so that a fractional content size does not cut the last row or column.
    resize(static_cast<int>(std::ceil(content.width)), static_cast<int>(std::ceil(content.height)));

    std::unordered_map<std::uint32_t, std::unique_ptr<WindowCellView>> previous;
    // If two cells carried the same number, the first goes into the map and the other is destroyed
    // by the clear() below.
    for (auto& cell : m_cells)
        previous.try_emplace(cell->windowID(), std::move(cell));
    m_cells.clear();
    m_cells.reserve(entries.size());

    const WindowCellView::Context context = cellContext();
    std::set<AppIdentity> apps;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const WindowEntry& entry = *entries[i];
        apps.insert(entry.snapshot.app());
        std::unique_ptr<WindowCellView> cell;
        // A cell already taken leaves a null pointer in the map, so a second entry with the same
        // number gets a cell of its own.
        if (const auto it = previous.find(entry.snapshot.id); it != previous.end() && it->second)
            cell = std::move(it->second);
        else
            cell = std::make_unique<WindowCellView>();
        std::optional<QImage> cached;
        // Asked before configure() ties the cell to its window: a reused cell already has the
        // number and keeps its image, while a new one starts with the last captured image instead
        // of an empty frame.
        if (showThumbnails && cell->windowID() != entry.snapshot.id && cachedThumbnail)
            cached = cachedThumbnail(entry.snapshot.id);
        const auto index = static_cast<std::int64_t>(i);
        cell->configure(entry, toQRect(layout.frame(index)), showThumbnails, compact, badgeFor(entry),
            context, std::move(cached));
        cell->setSelected(index == selected);
        // Hover is remembered by position, not by window, so the buttons move to whichever window
        // now sits in that place.
        cell->setShowsActions(m_hovered == index);
        m_cells.push_back(std::move(cell));
    }
    // With cell 5 hovered and a new list of 4, the hover is dropped.
    if (m_hovered && *m_hovered >= static_cast<std::int64_t>(m_cells.size()))
        m_hovered.reset();
    std::vector<std::uint32_t> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries)
        ids.push_back(entry->snapshot.id);
    m_drawnImages.keepOnly(ids);
    prepareVisibleCells();
    // Icons of processes no longer listed are dropped once the cache holds far more than is shown.
    if (m_icons.scaledCount() > 3 * apps.size() + 64)
        m_icons.keepOnly(apps);
    update();
}

// The new index is stored even when it is out of range; then no cell is highlighted. setSelected()
// tells whether the cell changed, which avoids needless repaints.
void SwitcherGridView::select(std::int64_t index) {
    if (index == m_selected)
        return;
    const auto count = static_cast<std::int64_t>(m_cells.size());
    if (m_selected >= 0 && m_selected < count && m_cells[m_selected]->setSelected(false))
        updateCell(m_selected);
    m_selected = index;
    if (index >= 0 && index < count && m_cells[index]->setSelected(true))
        updateCell(index);
}

void SwitcherGridView::setThumbnail(const QImage& image, std::uint32_t windowID) {
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i]->windowID() == windowID) {
            if (m_cells[i]->showsThumbnail()) {
                m_cells[i]->setThumbnail(image);
                updateCell(static_cast<std::int64_t>(i));
            }
            return;
        }
    }
}

// Scrolls by the smallest distance that brings the whole cell into view, and does nothing outside
// a scroll area.
void SwitcherGridView::scrollSelectionToVisible() {
    if (m_selected < 0 || m_selected >= static_cast<std::int64_t>(m_cells.size()))
        return;
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* scrollArea = qobject_cast<QScrollArea*>(ancestor)) {
            const QRectF frame = m_cells[m_selected]->frame();
            // The visible part in grid coordinates: the scroll bar values are its offset.
            const QRect viewport(
                QPoint(scrollArea->horizontalScrollBar()->value(), scrollArea->verticalScrollBar()->value()),
                scrollArea->viewport()->size());
            const int top = static_cast<int>(std::floor(frame.top()));
            const int bottom = static_cast<int>(std::ceil(frame.bottom()));
            // With 400 visible from offset 100, a cell from 450 to 550 ends below 500, so the
            // offset becomes 550 - 400 = 150. The top is tested first, so a cell that starts above
            // the view is aligned by its top.
            if (top < viewport.top())
                scrollArea->verticalScrollBar()->setValue(top);
            else if (bottom > viewport.top() + viewport.height())
                scrollArea->verticalScrollBar()->setValue(bottom - viewport.height());
            // The scroll bar signals only a changed value, so the cells are also prepared here for
            // the case where nothing had to scroll.
            prepareVisibleCells();
            return;
        }
    }
}

// The layout and the selected index keep their old values. Forgetting the pointer position makes
// the first move after reopening a mere starting point, not a hover.
void SwitcherGridView::clear() {
    m_cells.clear();
    m_hovered.reset();
    m_lastMouseLocation.reset();
    update();
}

void SwitcherGridView::setColors(const PanelColors& colors) {
    const bool changed = colors.label != m_colors.label;
    // Stored before preparing, because prepareVisibleCells() hands m_colors to the cells.
    m_colors = colors;
    if (changed)
        prepareVisibleCells();
    update();
}

// Without an enclosing scroll area the whole widget counts as visible.
QRect SwitcherGridView::visibleArea() const {
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* scrollArea = qobject_cast<QScrollArea*>(ancestor)) {
            return QRect(
                QPoint(scrollArea->horizontalScrollBar()->value(), scrollArea->verticalScrollBar()->value()),
                scrollArea->size());
        }
    }
    return rect();
}

void SwitcherGridView::prepareVisibleCells() {
    const QRect visible = visibleArea();
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        // The repaint area is one pixel larger on every side, to take in antialiased edges.
        if (m_cells[i]->frame().intersects(visible) && m_cells[i]->prepare(m_drawnImages, m_colors))
            update(m_cells[i]->frame().toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

// Repaints whatever prepare() returns, because the caller has already changed the cell's state. A
// cell out of view is left unprepared until it scrolls in.
void SwitcherGridView::updateCell(std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(m_cells.size()))
        return;
    WindowCellView& cell = *m_cells[index];
    if (cell.frame().intersects(visibleArea()))
        cell.prepare(m_drawnImages, m_colors);
    update(cell.frame().toAlignedRect().adjusted(-1, -1, 1, 1));
}

void SwitcherGridView::setShowsActions(std::int64_t index, bool showsActions) {
    if (index >= 0 && index < static_cast<std::int64_t>(m_cells.size())
        && m_cells[index]->setShowsActions(showsActions))
        updateCell(index);
}

// Takes the buttons off the old cell before the new one gets them; an empty index means the
// pointer is over no cell.
void SwitcherGridView::updateHover(std::optional<std::int64_t> index) {
    if (index == m_hovered)
        return;
    if (m_hovered)
        setShowsActions(*m_hovered, false);
    m_hovered = index;
    if (index)
        setShowsActions(*index, true);
}

bool SwitcherGridView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // Dropped first, so that a move to another scroll area does not leave the old one still
        // calling this grid.
        disconnect(m_scrollConnection);
        for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* scrollArea = qobject_cast<QScrollArea*>(ancestor)) {
                m_scrollConnection = connect(scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
                    &SwitcherGridView::prepareVisibleCells);
                break;
            }
        }
    }
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF point = help->pos();
        const std::optional<std::int64_t> index = m_layout.index({point.x(), point.y()});
        // After clear() the layout can still return an index although there are no cells.
        if (!index || *index >= static_cast<std::int64_t>(m_cells.size())) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const WindowCellView& cell = *m_cells[*index];
        // The cell expects the point relative to its own top left corner.
        const std::optional<CellAction> action = cell.action(point - cell.frame().topLeft());
        const QString text
            = action ? QString::fromStdString(tooltip(*action, Preferences::language())) : cell.tooltip();
        // The rectangle makes Qt hide the tip once the pointer leaves this cell.
        QToolTip::showText(help->globalPos(), text, this, cell.frame().toAlignedRect());
        return true;
    }
    return QWidget::event(event);
}

void SwitcherGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF exposed = event->rect();
    for (const auto& cell : m_cells) {
        if (cell->frame().intersects(exposed))
            cell->paint(painter, m_colors);
    }
}

void SwitcherGridView::mouseMoveEvent(QMouseEvent* event) {
    // Global positions, so that the grid scrolling under a still pointer does not count as
    // movement.
    const QPointF global = event->globalPosition();
    if (m_lastMouseLocation) {
        const QPointF moved = global - *m_lastMouseLocation;
        // A step of (1, 1) is about 1.41 long and is ignored; a step of (2, 0) counts.
        if (std::hypot(moved.x(), moved.y()) >= hoverDistance) {
            const QPointF point = event->position();
            std::optional<std::int64_t> index = m_layout.index({point.x(), point.y()});
            if (index && *index >= static_cast<std::int64_t>(m_cells.size()))
                index.reset();
            updateHover(index);
            // The callback is skipped for the selected cell, so moving about inside it does not
            // report it again and again.
            if (index && *index != m_selected && onHover)
                onHover(*index);
        }
    }
    m_lastMouseLocation = global;
}

void SwitcherGridView::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    const std::optional<std::int64_t> index = m_layout.index({point.x(), point.y()});
    if (!index || *index >= static_cast<std::int64_t>(m_cells.size()))
        return;
    const WindowCellView& cell = *m_cells[*index];
    // A release on an action button never counts as a click on the cell, even when no action
    // callback is set. The cell is not used after either callback, which may replace the list.
    if (const std::optional<CellAction> action = cell.action(point - cell.frame().topLeft())) {
        if (onAction)
            onAction(*index, *action);
    } else if (onClick) {
        onClick(*index);
    }
}

void SwitcherGridView::leaveEvent(QEvent* event) {
    if (m_hovered) {
        setShowsActions(*m_hovered, false);
        m_hovered.reset();
    }
    QWidget::leaveEvent(event);
}

} // namespace velmora
