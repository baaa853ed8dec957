// One window's cell in the switcher grid: its content, the geometry of its parts and its drawing.
#pragma once

#include "app/windows/WindowEntry.h"
#include "core/Localization.h"
#include "core/WindowSnapshot.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QStaticText>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace velmora {

class AppIconCache;

// Platform points as Qt font points at the usual 96 logical dots per inch; the panel's texts too.
inline double fontPoints(double points) {
    return points * 72.0 / 96.0;
}

// The actions a cell offers on its round buttons, in the order they are laid out.
enum class CellAction { close, minimize, fullscreen, quit };
inline constexpr std::array allCellActions {
    CellAction::close, CellAction::minimize, CellAction::fullscreen, CellAction::quit};
// The button's tooltip and accessible name in the interface language.
std::string tooltip(CellAction action, AppLanguage language);

// The colours of the panel and its cells for the light or dark look.
struct PanelColors {
    bool isDark = false;
    QColor label;
    QColor secondaryLabel;
    // The panel's background; opaque when the panel is drawn solid.
    QColor background;

    static PanelColors light(bool solid);
    static PanelColors dark(bool solid);
};

// The fonts of a cell, shared by all cells; sizes are in points of the panel.
struct CellFonts {
    QFont title;
    QFont status;
    QFont badge;

    static CellFonts standard();
};

// Where the parts of a cell lie, in the cell's coordinates (origin at its top-left corner); a
// part that is not shown has no rectangle.
struct CellGeometry {
    std::optional<QRectF> thumbnail;
    std::optional<QRectF> largeIcon;
    QRectF smallIcon;
    std::optional<QRectF> badge;
    QRectF status;
    QRectF title;
    // One entry per CellAction, in case order.
    std::array<std::optional<QRectF>, 4> buttons;
};

// Window images rounded and scaled to the size they are drawn, by window number. The grid keeps
// it while the panel is closed, so showing the same windows with the same images again scales
// nothing.
class DrawnImageCache {
public:
    std::optional<QPixmap> find(std::uint32_t windowID, qint64 sourceKey, QSize pixels, QRgb border) const;
    void store(std::uint32_t windowID, qint64 sourceKey, QSize pixels, QRgb border, const QPixmap& pixmap);
    // Forgets the images of every other window.
    template<typename IDRange> void keepOnly(const IDRange& windowIDs);
    std::size_t size() const { return m_images.size(); }

private:
    struct Drawn {
        qint64 sourceKey = 0;
        QSize pixels;
        QRgb border = 0;
        QPixmap pixmap;
    };
    std::map<std::uint32_t, Drawn> m_images;
};

template<typename IDRange> void DrawnImageCache::keepOnly(const IDRange& windowIDs) {
    std::map<std::uint32_t, Drawn> kept;
    for (const std::uint32_t id : windowIDs) {
        if (const auto it = m_images.find(id); it != m_images.end())
            kept.insert(m_images.extract(it));
    }
    m_images = std::move(kept);
}

// Widths of the short texts of cells (status, badge), measured once per font and text.
class TextWidths {
public:
    double width(const QFont& font, const QString& text);

private:
    std::map<std::pair<const QFont*, QString>, double> m_widths;
};

// A light object, not a widget: the grid owns its cells, lays them out and paints them. Nothing
// is loaded, shaped or scaled while painting: configure(), setThumbnail() and setFrame() lay the
// cell out with its icons, and prepare() shapes its texts and makes its window image at the size
// they are drawn, which the grid asks for only while the cell can be seen.
class WindowCellView {
public:
    // How a cell reads what it shows; the grid sets it for every cell before configuring.
    struct Context {
        TitleFormat titleFormat = TitleFormat::automatic;
        AppLanguage language = AppLanguage::english;
        const CellFonts* fonts = nullptr;
        AppIconCache* icons = nullptr;
        TextWidths* textWidths = nullptr;
        double devicePixelRatio = 1;
    };

    // Shows an entry at `frame` (grid coordinates). A cell that keeps its window number keeps
    // its image; a cell given another window takes `cachedThumbnail` (when images may be shown).
    void configure(const WindowEntry& entry, const QRectF& frame, bool showThumbnail, bool compact,
        std::optional<std::string> badge, const Context& context, std::optional<QImage> cachedThumbnail);
    // Ignored unless this cell shows images; an empty image counts as none.
    void setThumbnail(const QImage& image);
    // The cell's place in the grid; lays the cell out again when its size changes.
    void setFrame(const QRectF& frame);
    // Shows or hides the action buttons; true when that changed anything.
    bool setShowsActions(bool showsActions);
    // True when that changed anything.
    bool setSelected(bool isSelected);

    // The action of the visible button at `point` (cell coordinates), each button's frame enlarged
    // by 3 points on every side; none while the buttons are hidden.
    std::optional<CellAction> action(QPointF point) const;

    // Shapes the texts and makes the window image, with its border in `colors`, at the size they
    // are drawn (the image from `cache` when it was made before); true when that changed what the
    // cell draws.
    bool prepare(DrawnImageCache& cache, const PanelColors& colors);
    bool isPrepared() const { return m_isPrepared; }
    // Draws the cell at its frame; texts and images not prepared yet are left out.
    void paint(QPainter& painter, const PanelColors& colors) const;

    std::uint32_t windowID() const { return m_windowID; }
    const QRectF& frame() const { return m_frame; }
    bool isCompact() const { return m_isCompact; }
    bool isSelected() const { return m_isSelected; }
    bool showsActions() const { return m_showsActions; }
    bool showsThumbnail() const { return m_showsThumbnail; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }
    const QImage& thumbnail() const { return m_thumbnail; }
    const std::vector<CellAction>& availableActions() const { return m_availableActions; }
    // Opacity of the window image and the large icon: dimmed for hidden, minimised and windowless.
    double dimming() const { return m_dimming; }
    const QString& title() const { return m_title; }
    const QString& status() const { return m_status; }
    const QString& badgeText() const { return m_badge; }
    // The full name, whatever the title shows (cut to a readable length).
    const QString& tooltip() const { return m_tooltip; }
    // Whether the title is cut short to fit the cell.
    bool isTitleCut() const;
    const CellGeometry& geometry() const { return m_geometry; }

private:
    void layout();
    void layoutPreview();
    void layoutRow();
    void placeBadge(double right, double top, double height);
    void prepareImages();
    QSize thumbnailPixels() const;
    double measure(const QFont& font, const QString& text) const;

    Context m_context;
    std::uint32_t m_windowID = 0;
    AppIdentity m_appIdentity;
    QRectF m_frame;
    QImage m_thumbnail;
    bool m_showsThumbnail = true;
    bool m_isCompact = false;
    bool m_showsActions = false;
    bool m_isSelected = false;
    std::vector<CellAction> m_availableActions;
    double m_dimming = 1;
    QString m_title;
    QString m_status;
    QString m_badge;
    QString m_tooltip;
    std::string m_appName;
    std::shared_ptr<RunningApplication> m_app;

    CellGeometry m_geometry;
    // Prepared for drawing at the current geometry.
    bool m_isPrepared = false;
    QRgb m_imageBorder = 0;
    QStaticText m_titleText;
    QStaticText m_statusText;
    QStaticText m_badgeText;
    QPixmap m_drawnThumbnail;
    QPixmap m_drawnLargeIcon;
    QPixmap m_drawnSmallIcon;
};

} // namespace velmora
