// One window's cell in the switcher grid: its content, the geometry of its parts and its drawing.
#include "app/switcher/WindowCellView.h"

#include "app/switcher/AppIconCache.h"
#include "core/KoreanTexts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace velmora {

namespace {

// The cell never shows more of a title than this; longer ones (a 64 KB title, say) are cut before
// they are measured.
constexpr qsizetype longestShownText = 1000;

// All lengths here are in points of the cell. With a margin of 9 and an aspect of 0.62, a preview
// cell 218 wide has an image area of 200 by 124.
constexpr double margin = 9;
constexpr double imageAspect = 0.62;
constexpr double buttonSide = 22;
// Leaves 5 points between buttons 22 wide. Each button also answers 3 points beyond its frame, so
// neighbouring hit areas overlap by 1 point; there `action` picks the earlier one in
// `allCellActions`.
constexpr double buttonStep = 27;
constexpr double buttonHitMargin = 3;
constexpr double badgeMaxWidth = 64;
constexpr double dimmedAlpha = 0.55;
// The largest part of the title line a status tag may take in a preview cell.
constexpr double maxStatusShare = 0.4;

// Rounds halves away from zero.
double roundPoint(double value) {
    return std::round(value);
}

// Lengths are counted in UTF-16 units, so a cut text is at most 1001 units long, the ellipsis
// included.
QString shownText(const std::string& text) {
    QString result = QString::fromStdString(text);
    if (result.size() > longestShownText) {
        qsizetype cut = longestShownText;
        // A character outside the basic plane takes two units; cutting between them would leave
        // half a character, so the cut moves back by one.
        if (result.at(cut - 1).isHighSurrogate())
            --cut;
        result.truncate(cut);
        result.append(QChar(0x2026));
    }
    return result;
}

QString translated(const UiText& text, AppLanguage language) {
    return QString::fromStdString(Translations::text(text, language));
}

// The first matching state wins, so a minimized window of a hidden application is tagged as
// hidden. An empty result means no tag, and the layouts then give it no width.
QString statusText(const WindowSnapshot& snapshot, AppLanguage language) {
    if (snapshot.isAppHidden)
        return translated(UiTexts::hidden, language);
    if (snapshot.isWindowless)
        return translated(UiTexts::noWindow, language);
    if (snapshot.isMinimized)
        return translated(UiTexts::minimized, language);
    if (snapshot.isFullscreen)
        return translated(UiTexts::fullScreen, language);
    if (snapshot.desktopNumber)
        return QString::fromStdString(Translations::fill(
            Translations::text(UiTexts::desktopNumber, language), std::to_string(*snapshot.desktopNumber)));
    return {};
}

// Replaces the colour's alpha and does not multiply it: the label colour at 0.13 is drawn at 13 %,
// whatever alpha it had before.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The glyph of an action, white and bold, in a 22-point round button.
QPixmap buttonPixmap(CellAction action, double devicePixelRatio) {
    // Shared by all cells and unlocked, so calls must stay on one thread. The key holds the ratio
    // in hundredths (1.25 becomes 125), and entries stay for the life of the process.
    static std::map<std::pair<int, int>, QPixmap> cache;
    const int ratioKey = static_cast<int>(std::lround(devicePixelRatio * 100));
    const auto key = std::make_pair(static_cast<int>(action), ratioKey);
    if (const auto it = cache.find(key); it != cache.end())
        return it->second;
    // Rounded up so that the button is not clipped at fractional ratios: 22 points at 1.25 are
    // 27.5, hence 28 pixels. Once the ratio is set on the pixmap, the drawing below is in points.
    const int pixels = static_cast<int>(std::ceil(buttonSide * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 0.5 point outline, which would otherwise be cut at the pixmap's edge.
    const QRectF circle(0.25, 0.25, buttonSide - 0.5, buttonSide - 0.5);
    painter.setPen(QPen(QColor(255, 255, 255, 89), 0.5));
    painter.setBrush(QColor(0, 0, 0, 184));
    painter.drawEllipse(circle);
    // The glyphs fill about 9.5 points, as a bold symbol of that size does.
    QPen pen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double c = buttonSide / 2;
    const double r = 3.6;
    switch (action) {
    case CellAction::close:
        painter.drawLine(QPointF(c - r, c - r), QPointF(c + r, c + r));
        painter.drawLine(QPointF(c - r, c + r), QPointF(c + r, c - r));
        break;
    case CellAction::minimize:
        painter.drawLine(QPointF(c - r - 0.6, c), QPointF(c + r + 0.6, c));
        break;
    case CellAction::fullscreen: {
        // Two arrows pointing to opposite corners: each has a shaft that stops 0.8 points short of
        // the centre and two arms of length `h` at its tip.
        const double a = 4.2, h = 2.6;
        painter.drawLine(QPointF(c - a, c - a), QPointF(c - 0.8, c - 0.8));
        painter.drawLine(QPointF(c - a, c - a), QPointF(c - a + h, c - a));
        painter.drawLine(QPointF(c - a, c - a), QPointF(c - a, c - a + h));
        painter.drawLine(QPointF(c + a, c + a), QPointF(c + 0.8, c + 0.8));
        painter.drawLine(QPointF(c + a, c + a), QPointF(c + a - h, c + a));
        painter.drawLine(QPointF(c + a, c + a), QPointF(c + a, c + a - h));
        break;
    }
    case CellAction::quit:
        // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 120° and spanning 300° leaves a gap from 60° to 120°, centred at the top,
        // where the vertical stroke goes.
        painter.drawArc(QRectF(c - 4.2, c - 3.6, 8.4, 8.4), 120 * 16, 300 * 16);
        painter.drawLine(QPointF(c, c - 5), QPointF(c, c - 0.6));
        break;
    }
    // Copying a pixmap that is still being painted on makes a deep copy; ended first, the cache
    // and the caller share the pixels.
    painter.end();
    cache.emplace(key, pixmap);
    return pixmap;
}

// The image scaled once to `pixels`, with corners of radius 5 points and a hairline border.
QPixmap roundedImage(const QImage& image, QSize pixels, double devicePixelRatio, const QColor& border) {
    const int width = pixels.width();
    const int height = pixels.height();
    // The aspect ratio may be ignored because `layoutPreview` already derived the target from the
    // image's own proportions; only rounding to whole points and pixels can differ.
    const QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage rounded(width, height, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // This function works in device pixels, so lengths in points are multiplied by the ratio: the
    // radius is 10 pixels at ratio 2.
    const double radius = 5 * devicePixelRatio;
    clip.addRoundedRect(QRectF(0, 0, width, height), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, scaled);
    // The border is stroked without the clip, which would otherwise trim its outer side at the
    // corners.
    painter.setClipping(false);
    const double inset = 0.25 * devicePixelRatio;
    QPainterPath edge;
    edge.addRoundedRect(QRectF(inset, inset, width - 2 * inset, height - 2 * inset), radius, radius);
    painter.strokePath(edge, QPen(border, 0.5 * devicePixelRatio));
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(rounded);
    // Makes the pixmap measure in points again: 400 pixels at ratio 2 are drawn 200 points wide,
    // without scaling in `paint`.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace

std::string tooltip(CellAction action, AppLanguage language) {
    switch (action) {
    case CellAction::close:
        return Translations::text(UiTexts::closeWindow, language);
    case CellAction::minimize:
        return Translations::text(UiTexts::minimize, language);
    case CellAction::fullscreen:
        return Translations::text(UiTexts::fullScreen, language);
    case CellAction::quit:
        return Translations::text(UiTexts::quitApp, language);
    }
    return {};
}

// With no blur behind the panel, its background lets little enough through, and the second
// grade of text is strong enough, for a contrast of 4.5 : 1 over whatever lies behind.
PanelColors PanelColors::light(bool solid) {
    // The values follow the member order: dark flag, label, secondary label, background. Alphas
    // are out of 255, so 217 is about 85 % and 245 about 96 %.
    return {false, QColor(0, 0, 0, 217), QColor(0, 0, 0, 158),
        solid ? QColor(236, 236, 238) : QColor(236, 236, 238, 245)};
}

PanelColors PanelColors::dark(bool solid) {
    return {true, QColor(255, 255, 255, 217), QColor(255, 255, 255, 150),
        solid ? QColor(42, 42, 45) : QColor(30, 30, 33, 238)};
}

CellFonts CellFonts::standard() {
    CellFonts fonts;
    // `fontPoints` turns 12.5 panel points into 9.375 Qt points, which are 12.5 logical pixels at
    // 96 dots per inch.
    fonts.title.setPointSizeF(fontPoints(12.5));
    fonts.title.setWeight(QFont::Medium);
    fonts.status.setPointSizeF(fontPoints(10.5));
    fonts.status.setWeight(QFont::Medium);
    fonts.badge.setPointSizeF(fontPoints(10.5));
    fonts.badge.setWeight(QFont::Bold);
    return fonts;
}

// Stores the whole content first and lays out last, because the layout depends on the texts, the
// image, the actions and the context together.
void WindowCellView::configure(const WindowEntry& entry, const QRectF& frame, bool showThumbnail,
    bool compact, std::optional<std::string> badge, const Context& context,
    std::optional<QImage> cachedThumbnail) {
    const WindowSnapshot& snapshot = entry.snapshot;
    m_frame = frame;
    m_context = context;
    m_isCompact = compact;
    m_badge = badge ? shownText(*badge) : QString();
    if (snapshot.id != m_windowID) {
        m_windowID = snapshot.id;
        m_thumbnail
            = showThumbnail && cachedThumbnail && !cachedThumbnail->isNull() ? *cachedThumbnail : QImage();
        // `prepareImages` drops a drawn image only when its size changes. Another window's image
        // may well have the same size, so it has to be dropped here.
        m_drawnThumbnail = {};
    }
    if (!showThumbnail)
        m_thumbnail = {};
    m_showsThumbnail = showThumbnail;
    m_appIdentity = snapshot.app();
    m_app = entry.app;
    m_appName = snapshot.appName;
    m_title = shownText(snapshot.label(context.titleFormat, compact));
    m_tooltip = shownText(snapshot.fullName());
    m_status = statusText(snapshot, context.language);
    m_availableActions.clear();
    // Without a window there is nothing to close, minimize or enlarge, so only quitting the
    // application is offered. Otherwise every action is offered in the common order, except
    // minimizing when the window does not allow it.
    if (snapshot.isWindowless)
        m_availableActions = {CellAction::quit};
    else
        std::copy_if(allCellActions.begin(), allCellActions.end(), std::back_inserter(m_availableActions),
            [&](CellAction action) { return action != CellAction::minimize || snapshot.canMinimize; });
    m_dimming = snapshot.isAppHidden || snapshot.isMinimized || snapshot.isWindowless ? dimmedAlpha : 1;
    // Also marks the texts as unprepared, so `prepare` has to run again before `paint` draws them.
    layout();
}

void WindowCellView::setThumbnail(const QImage& image) {
    if (!m_showsThumbnail)
        return;
    m_thumbnail = image.width() > 0 && image.height() > 0 ? image : QImage();
    // The old drawn image goes even if the new one has the same size. The layout is redone because
    // the proportions may differ, or because the cell switches between image and large icon.
    m_drawnThumbnail = {};
    layout();
}

void WindowCellView::setFrame(const QRectF& frame) {
    // The geometry is relative to the cell's own corner, so a mere move keeps it together with the
    // prepared texts and image; `paint` applies the new position.
    const bool resized = frame.size() != m_frame.size();
    m_frame = frame;
    if (resized)
        layout();
}

bool WindowCellView::setShowsActions(bool showsActions) {
    if (showsActions == m_showsActions)
        return false;
    m_showsActions = showsActions;
    // Buttons take room from the title in a compact row, so showing or hiding them needs a new
    // layout and newly shaped texts.
    layout();
    return true;
}

bool WindowCellView::setSelected(bool isSelected) {
    if (isSelected == m_isSelected)
        return false;
    // No layout is needed: the selection only adds a background and an outline in `paint`.
    m_isSelected = isSelected;
    return true;
}

std::optional<CellAction> WindowCellView::action(QPointF point) const {
    if (!m_showsActions)
        return std::nullopt;
    // `buttons` is indexed like `allCellActions`, so the index of the button that was hit also
    // gives its action. A button spanning 15 to 37 answers from 12 to 40.
    for (std::size_t i = 0; i < allCellActions.size(); ++i) {
        const auto& button = m_geometry.buttons[i];
        if (button
            && button->adjusted(-buttonHitMargin, -buttonHitMargin, buttonHitMargin, buttonHitMargin)
                   .contains(point))
            return allCellActions[i];
    }
    return std::nullopt;
}

double WindowCellView::measure(const QFont& font, const QString& text) const {
    return m_context.textWidths ? m_context.textWidths->width(font, text)
                                : QFontMetricsF(font).horizontalAdvance(text);
}

bool WindowCellView::isTitleCut() const {
    // Compares the full title's width with the room left by the layout, so the answer is available
    // before `prepare` has shortened anything. The fonts are checked first, as a cell not yet
    // configured has none.
    return m_context.fonts && measure(m_context.fonts->title, m_title) > m_geometry.title.width();
}

// A cell that has not been configured has no fonts to measure with; the setters then only record
// their values, and the first `configure` with fonts lays everything out.
void WindowCellView::layout() {
    if (!m_context.fonts)
        return;
    // The layouts set only the parts that are shown, so leftovers from the previous one must go:
    // an image replacing the large icon would otherwise leave both in place.
    m_geometry = {};
    if (m_isCompact)
        layoutRow();
    else
        layoutPreview();
    prepareImages();
}

void WindowCellView::layoutPreview() {
    const double width = m_frame.width();
    const QRectF area(margin, margin, width - 2 * margin, (width - 2 * margin) * imageAspect);

    // The image is fitted into the area, small ones enlarged too, centred across and resting on
    // the bottom edge. In the 200 by 124 area, a 2000 by 500 image scales by 0.1 to 200 by 50 and
    // starts at y = 133 - 50 = 83.
    if (!m_thumbnail.isNull()) {
        const double scale
            = std::min(area.width() / m_thumbnail.width(), area.height() / m_thumbnail.height());
        const double drawnWidth = roundPoint(m_thumbnail.width() * scale);
        const double drawnHeight = roundPoint(m_thumbnail.height() * scale);
        m_geometry.thumbnail = QRectF(roundPoint(area.center().x() - drawnWidth / 2),
            roundPoint(area.bottom() - drawnHeight), drawnWidth, drawnHeight);
    } else {
        // An area 124 high gives 0.72 * 124 = 89.28; the limit of 96 applies from a height of
        // about 133. A cell no wider than its margins gets no icon.
        const double side = std::min(96.0, 0.72 * area.height());
        if (side > 0)
            m_geometry.largeIcon
                = QRectF(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    }

    // The position advances only for buttons that are shown, so no gap is left: without minimize,
    // fullscreen takes the second place, while its rectangle stays at its own index.
    double x = area.left() + 6;
    for (std::size_t i = 0; i < allCellActions.size(); ++i) {
        if (!m_showsActions
            || std::find(m_availableActions.begin(), m_availableActions.end(), allCellActions[i])
                == m_availableActions.end())
            continue;
        m_geometry.buttons[i] = QRectF(x, area.top() + 6, buttonSide, buttonSide);
        x += buttonStep;
    }

    // The title line lies below the image area: for a cell 218 wide it starts at 133 + 7 = 140,
    // with the 18 point icon centred in its 22 points.
    const double rowTop = area.bottom() + 7;
    const double rowHeight = 22;
    m_geometry.smallIcon = QRectF(margin, rowTop + 2, 18, 18);
    placeBadge(area.right() - 5, area.top() + 5, 18);

    const QFontMetricsF statusMetrics(m_context.fonts->status);
    const double titleX = m_geometry.smallIcon.right() + 6;
    // The tag ("Desktop 2", "Minimized") is cut before it leaves the title only a few letters.
    const double statusWidth = m_status.isEmpty() ? 0
                                                  : std::min(measure(m_context.fonts->status, m_status) + 2,
                                                      maxStatusShare * (width - margin - titleX));
    // The tag ends at the right margin. In a cell 218 wide the line from the title's start at 33
    // to the margin at 209 is 176, so a tag is limited to 70.4.
    m_geometry.status = QRectF(width - margin - statusWidth,
        rowTop + (rowHeight - statusMetrics.height()) / 2, statusWidth, statusMetrics.height());

    const QFontMetricsF titleMetrics(m_context.fonts->title);
    // The title gets what the tag leaves, less a gap of 6 when there is a tag: 209 - 70.4 - 6 - 33
    // = 99.6 in the same cell. A very narrow cell gives 0, never a negative width.
    const double titleWidth
        = std::max(0.0, width - margin - statusWidth - (statusWidth > 0 ? 6 : 0) - titleX);
    m_geometry.title
        = QRectF(titleX, rowTop + (rowHeight - titleMetrics.height()) / 2, titleWidth, titleMetrics.height());
}

void WindowCellView::layoutRow() {
    const double width = m_frame.width();
    const double height = m_frame.height();
    m_geometry.smallIcon = QRectF(10, (height - 22) / 2, 22, 22);

    // `right` is the edge of the space still free. It moves left past the buttons and then the
    // tag, and the title finally fills what remains.
    double right = width - 10;
    // Placed from the right edge inwards, so the actions are walked backwards to read in their
    // usual order from left to right. In a row 300 wide, quit spans 268 to 290 and fullscreen 241
    // to 263. The index is unsigned, hence the test before the decrement.
    for (std::size_t i = allCellActions.size(); i-- > 0;) {
        if (!m_showsActions
            || std::find(m_availableActions.begin(), m_availableActions.end(), allCellActions[i])
                == m_availableActions.end())
            continue;
        m_geometry.buttons[i] = QRectF(right - buttonSide, (height - buttonSide) / 2, buttonSide, buttonSide);
        right -= buttonStep;
    }

    const QFontMetricsF statusMetrics(m_context.fonts->status);
    // Unlike in a preview cell, the tag is not limited to a share of the line; a long one shortens
    // the title, down to nothing if need be.
    const double statusWidth = m_status.isEmpty() ? 0 : measure(m_context.fonts->status, m_status) + 2;
    m_geometry.status = QRectF(
        right - statusWidth, (height - statusMetrics.height()) / 2, statusWidth, statusMetrics.height());

    double x = m_geometry.smallIcon.right() + 9;
    if (!m_badge.isEmpty()) {
        // The text gets 4 points of padding on each side within the limits: a text 5 wide gives
        // 13, raised to 17, and one 80 wide gives 88, lowered to 64 and shortened by `prepare`.
        const double badgeWidth
            = std::clamp(measure(m_context.fonts->badge, m_badge) + 8, 17.0, badgeMaxWidth);
        m_geometry.badge = QRectF(x, (height - 17) / 2, badgeWidth, 17);
        x += badgeWidth + 7;
    }
    if (statusWidth > 0)
        right -= statusWidth + 6;

    const QFontMetricsF titleMetrics(m_context.fonts->title);
    m_geometry.title
        = QRectF(x, (height - titleMetrics.height()) / 2, std::max(0.0, right - x), titleMetrics.height());
}

void WindowCellView::placeBadge(double right, double top, double height) {
    if (m_badge.isEmpty())
        return;
    // At least as wide as it is high, so a single digit sits in a circle; the upper limit is the
    // same as in a compact row.
    const double width
        = std::min(std::max(height, measure(m_context.fonts->badge, m_badge) + 8), badgeMaxWidth);
    m_geometry.badge = QRectF(right - width, top, width, height);
}

void WindowCellView::prepareImages() {
    const double ratio = m_context.devicePixelRatio;
    // The texts are shortened to the widths in the geometry, so a new layout makes the shaped ones
    // stale.
    m_isPrepared = false;
    // An image whose pixel size is unchanged is kept, so showing the buttons on a preview cell
    // scales nothing. Whoever changes the image itself has to drop the drawn one.
    if (!m_geometry.thumbnail || m_drawnThumbnail.size() != thumbnailPixels())
        m_drawnThumbnail = {};

    // One visible button is enough reason to make the glyphs of all actions at this ratio, so that
    // `paint` finds them in the cache of `buttonPixmap`.
    for (const auto& button : m_geometry.buttons) {
        if (button) {
            for (const CellAction action : allCellActions)
                buttonPixmap(action, ratio);
            break;
        }
    }

    if (m_context.icons) {
        m_drawnSmallIcon
            = m_context.icons->icon(m_app, m_appIdentity, m_appName, m_geometry.smallIcon.width(), ratio);
        // Without a large icon in the geometry the old pixmap is released rather than kept from
        // the previous layout.
        m_drawnLargeIcon = m_geometry.largeIcon
            ? m_context.icons->icon(m_app, m_appIdentity, m_appName, m_geometry.largeIcon->width(), ratio)
            : QPixmap();
    }
}

QSize WindowCellView::thumbnailPixels() const {
    if (!m_geometry.thumbnail)
        return {};
    const double ratio = m_context.devicePixelRatio;
    // A very flat image can round to a height of 0 in the layout; at least one pixel per side
    // keeps the scaled image valid.
    return QSize(std::max(1, static_cast<int>(std::lround(m_geometry.thumbnail->width() * ratio))),
        std::max(1, static_cast<int>(std::lround(m_geometry.thumbnail->height() * ratio))));
}

// Texts and image are renewed independently: the texts after each layout, the image only when its
// drawn form was dropped. A repeated call with nothing new returns false.
bool WindowCellView::prepare(DrawnImageCache& cache, const PanelColors& colors) {
    if (!m_context.fonts)
        return false;
    bool changed = false;
    if (!m_isPrepared) {
        const auto staticText = [](const QString& text, const QFont& font) {
            QStaticText prepared(text);
            // Titles come from other applications; by default Qt would guess the format and could
            // take one containing tags for rich text.
            prepared.setTextFormat(Qt::PlainText);
            // Has to be the font that `paint` sets for this text, or Qt lays the text out again
            // while drawing.
            prepared.prepare(QTransform(), font);
            return prepared;
        };
        const QFont& titleFont = m_context.fonts->title;
        m_titleText = staticText(
            QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, m_geometry.title.width()),
            titleFont);
        m_statusText = staticText(QFontMetricsF(m_context.fonts->status)
                                      .elidedText(m_status, Qt::ElideRight, m_geometry.status.width()),
            m_context.fonts->status);
        // The 8 points are the padding that the layouts added to the text's width, so a badge at
        // its limit of 64 leaves 56 for the text.
        m_badgeText = m_geometry.badge
            ? staticText(QFontMetricsF(m_context.fonts->badge)
                             .elidedText(m_badge, Qt::ElideRight, m_geometry.badge->width() - 8),
                m_context.fonts->badge)
            : QStaticText();
        m_isPrepared = true;
        changed = true;
    }
    // The border is painted into the image, so a change between the light and dark look makes the
    // drawn image stale although its size and source are the same.
    const QRgb border = withAlpha(colors.label, 0.18).rgba();
    if (border != m_imageBorder) {
        m_imageBorder = border;
        m_drawnThumbnail = {};
    }
    if (m_geometry.thumbnail && !m_thumbnail.isNull() && m_drawnThumbnail.isNull()) {
        const QSize pixels = thumbnailPixels();
        // `cacheKey` changes with the image's contents, so a drawing made from an older capture of
        // the same window is not found.
        if (std::optional<QPixmap> drawn = cache.find(m_windowID, m_thumbnail.cacheKey(), pixels, border)) {
            m_drawnThumbnail = *drawn;
        } else {
            m_drawnThumbnail
                = roundedImage(m_thumbnail, pixels, m_context.devicePixelRatio, QColor::fromRgba(border));
            cache.store(m_windowID, m_thumbnail.cacheKey(), pixels, border, m_drawnThumbnail);
        }
        changed = true;
    }
    return changed;
}

std::optional<QPixmap> DrawnImageCache::find(
    std::uint32_t windowID, qint64 sourceKey, QSize pixels, QRgb border) const {
    const auto it = m_images.find(windowID);
    // Everything has to match: a new capture, size or border colour counts as a miss, and the
    // caller then draws the image again and stores it.
    if (it == m_images.end() || it->second.sourceKey != sourceKey || it->second.pixels != pixels
        || it->second.border != border)
        return std::nullopt;
    return it->second.pixmap;
}

void DrawnImageCache::store(
    std::uint32_t windowID, qint64 sourceKey, QSize pixels, QRgb border, const QPixmap& pixmap) {
    // One drawing per window: the new one replaces the former, so resizing cells does not pile up
    // images.
    m_images[windowID] = {sourceKey, pixels, border, pixmap};
}

double TextWidths::width(const QFont& font, const QString& text) {
    // The font is identified by its address, not by its properties, so it has to stay in place and
    // unchanged for as long as these widths are used.
    const auto key = std::make_pair(&font, text);
    if (const auto it = m_widths.find(key); it != m_widths.end())
        return it->second;
    // Status and badge texts are few; a flood of distinct badges only costs measuring again.
    if (m_widths.size() > 4096)
        m_widths.clear();
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    m_widths.emplace(key, width);
    return width;
}

void WindowCellView::paint(QPainter& painter, const PanelColors& colors) const {
    painter.save();
    // From here on everything is in the cell's coordinates, as the geometry is.
    painter.translate(m_frame.topLeft());

    if (m_isSelected) {
        QPainterPath cell;
        // Inset by half the 1.5 point outline, which therefore stays within the frame; its outer
        // corners have a radius of 10.25 + 0.75 = 11.
        cell.addRoundedRect(QRectF(0.75, 0.75, m_frame.width() - 1.5, m_frame.height() - 1.5), 10.25, 10.25);
        painter.fillPath(cell, withAlpha(colors.label, 0.13));
        painter.strokePath(cell, QPen(withAlpha(colors.label, 0.55), 1.5));
    }

    // Centres by the pixmap's size in points and does not scale it, so an icon that differs from
    // its rectangle stays sharp.
    const auto drawCentred = [&painter](const QPixmap& pixmap, const QRectF& rect) {
        const QSizeF size = pixmap.deviceIndependentSize();
        painter.drawPixmap(
            QPointF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2), pixmap);
    };

    if (m_geometry.thumbnail && !m_drawnThumbnail.isNull()) {
        painter.setOpacity(m_dimming);
        painter.drawPixmap(m_geometry.thumbnail->topLeft(), m_drawnThumbnail);
    }
    if (m_geometry.largeIcon && !m_drawnLargeIcon.isNull()) {
        painter.setOpacity(m_dimming);
        drawCentred(m_drawnLargeIcon, *m_geometry.largeIcon);
    }
    // In a compact row the small icon is the only picture and carries the dimming; in a preview
    // cell the image or large icon does, and the small icon stays at full strength.
    painter.setOpacity(m_isCompact ? m_dimming : 1);
    if (!m_drawnSmallIcon.isNull())
        drawCentred(m_drawnSmallIcon, m_geometry.smallIcon);
    painter.setOpacity(1);

    if (m_isPrepared) {
        painter.setPen(colors.label);
        painter.setFont(m_context.fonts->title);
        painter.drawStaticText(m_geometry.title.topLeft(), m_titleText);
        if (!m_status.isEmpty()) {
            painter.setPen(colors.secondaryLabel);
            painter.setFont(m_context.fonts->status);
            // The shortened text can be narrower than its rectangle, so it is aligned by its own
            // width to end at the right edge.
            painter.drawStaticText(
                QPointF(m_geometry.status.right() - m_statusText.size().width(), m_geometry.status.top()),
                m_statusText);
        }
        if (m_geometry.badge) {
            const QRectF& badge = *m_geometry.badge;
            QPainterPath pill;
            // A radius of half the height gives round ends, and a full circle when the badge is as
            // wide as it is high.
            pill.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
            painter.fillPath(pill, QColor(255, 59, 48));
            painter.setPen(Qt::white);
            painter.setFont(m_context.fonts->badge);
            const QSizeF size = m_badgeText.size();
            painter.drawStaticText(
                QPointF(badge.center().x() - size.width() / 2, badge.center().y() - size.height() / 2),
                m_badgeText);
        }
    }
    // Drawn last so that the buttons lie on top of the window image.
    for (std::size_t i = 0; i < allCellActions.size(); ++i) {
        if (m_geometry.buttons[i])
            painter.drawPixmap(m_geometry.buttons[i]->topLeft(),
                buttonPixmap(allCellActions[i], m_context.devicePixelRatio));
    }
    painter.restore();
}

} // namespace velmora
