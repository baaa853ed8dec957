// The floating switcher window: grid, search field and key-hint line, centred on one screen.
#include "app/switcher/SwitcherPanel.h"

#include "app/input/KeyNames.h"
#include "app/settings/Preferences.h"
#include "app/switcher/OverlayWindow.h"
#include "app/switcher/ScreenScale.h"
#include "core/EnvironmentFlag.h"
#include "core/KeyModel.h"
#include "core/KeyWords.h"
#include "core/KoreanTexts.h"
#include "platform/Platform.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Builds the switcher window once and lays it out again for each list it is given. present()
// measures the screen, computes the grid layout, sizes the window and its children, shows it,
// fills the grid and finally takes the keyboard if a search is on. select() then moves only the
// highlight, the title line and the scroll position, and dismiss() hides the window and empties
// the grid. The search field turns keys into switcher commands, and the grid's mouse callbacks are
// passed on to the panel's own. The search state decides the layout, the hint text and whether
// losing activation is reported.
constexpr double cornerRadius = 18;
constexpr double gridGap = 4;
// Both sides together: the grid is centred, which leaves 14 on the left and 14 on the right.
constexpr double sideMargin = 28;
// The empty grid still takes this room, for the label that says there are no windows.
constexpr double emptyGridWidth = 360;
constexpr double emptyGridHeight = 90;
// The line under the grid with the selected window's full name.
constexpr double titleLineHeight = 22;
constexpr double scrollIndicatorWidth = 4;

bool isSolidPanelRequested() {
    return isEnvironmentFlagOn("VELMORA_SOLID_PANEL");
}

// Bounds the cells of the thumbnail layout and also sets the image size in thumbnailPixelSize(),
// so the two stay in step.
double maxCellWidth(ThumbnailSize size) {
    switch (size) {
    case ThumbnailSize::small:
        return 200;
    case ThumbnailSize::medium:
        return 260;
    case ThumbnailSize::large:
        return 330;
    }
    return 260;
}

QString translated(const UiText& text) {
    return QString::fromStdString(Translations::text(text, Preferences::language()));
}

// Changes a copy of the widget's palette, so its other colour roles stay as they were.
void setTextColor(QWidget& widget, const QColor& color, QPalette::ColorRole role = QPalette::WindowText) {
    QPalette palette = widget.palette();
    palette.setColor(role, color);
    widget.setPalette(palette);
}

// While the result lives the panel may close or shrink from under the pointer: uncovered, the
// window below would hear that the pointer entered it, and a window manager whose focus follows
// the mouse would focus it, in place of the window just chosen or while the panel is still open.
std::unique_ptr<PointerHold> holdPointer() {
    // Null where the platform offers no input support; the panel then closes or shrinks without a
    // hold.
    const auto& input = Platform::current().input;
    return input ? input->holdPointer() : nullptr;
}

} // namespace

// Keys without a command return nothing and go on to the text field as normal editing. The arrows
// move the selection, not the text cursor.
std::optional<SwitcherCommand> searchCommandForKey(int key, Qt::KeyboardModifiers modifiers) {
    using Kind = SwitcherCommand::Kind;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return SwitcherCommand(Kind::commit);
    case Qt::Key_Escape:
        return SwitcherCommand(Kind::cancel);
    case Qt::Key_Tab:
        return SwitcherCommand(modifiers.testFlag(Qt::ShiftModifier) ? Kind::previous : Kind::next);
    // Qt usually reports Shift-Tab as this key of its own, so both forms are handled.
    case Qt::Key_Backtab:
        return SwitcherCommand(Kind::previous);
    case Qt::Key_Up:
        return SwitcherCommand(Kind::up);
    case Qt::Key_Down:
        return SwitcherCommand(Kind::down);
    case Qt::Key_Left:
        return SwitcherCommand(Kind::left);
    case Qt::Key_Right:
        return SwitcherCommand(Kind::right);
    default:
        return std::nullopt;
    }
}

SearchField::SearchField(QWidget* parent)
    : QLineEdit(parent) {
    setAttribute(Qt::WA_InputMethodEnabled);
}

bool SearchField::event(QEvent* event) {
    // Tab and Shift-Tab are taken here, before the focus chain would move on with them.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // While the input method is composing, Return, Tab and the arrows belong to it, for
        // instance to pick a candidate. Escape still cancels the switcher at once.
        const bool goesToInputMethod = m_isComposing && key->key() != Qt::Key_Escape;
        if (!goesToInputMethod) {
            if (const std::optional<SwitcherCommand> command
                = searchCommandForKey(key->key(), key->modifiers())) {
                key->accept();
                // Qt may send a ShortcutOverride before the KeyPress for the same key. Accepting
                // the first keeps the key from being used as a shortcut; running the command only
                // on the second makes it run once per press.
                if (event->type() == QEvent::KeyPress && onCommand)
                    onCommand(*command);
                return true;
            }
        }
    }
    return QLineEdit::event(event);
}

void SearchField::inputMethodEvent(QInputMethodEvent* event) {
    QLineEdit::inputMethodEvent(event);
    // The preedit text is empty once the composition is committed or dropped, which gives the keys
    // back to event().
    m_isComposing = !event->preeditString().isEmpty();
}

// Makes every child widget up front, so that present() only has to move, fill and show them.
SwitcherPanel::SwitcherPanel(Preferences& preferences, std::shared_ptr<Screens> screens, QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
            | Qt::WindowDoesNotAcceptFocus)
    , m_preferences(preferences)
    , m_screens(std::move(screens)) {
    m_isSolid = isSolidPanelRequested();
    // Read once: the window's translucency has to be settled before winId() below creates the
    // native window.
    m_isTranslucent = m_screens && m_screens->hasCompositingManager();
    // The window the user was in stays active while the panel is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, m_isTranslucent);
    setAttribute(Qt::WA_X11NetWmWindowTypePopupMenu);
    setFocusPolicy(Qt::NoFocus);
    resize(600, 300);

    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but keep their range and value, which scrollIndicator() and the grid
    // read.
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setFocusPolicy(Qt::NoFocus);
    // The panel draws the one background; the scroll area and its viewport draw none.
    QPalette clear = m_scrollView->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    m_scrollView->setPalette(clear);
    m_scrollView->setAutoFillBackground(false);
    m_scrollView->viewport()->setPalette(clear);
    m_scrollView->viewport()->setAutoFillBackground(false);
    // The grid sets its own size in apply(); a resizable widget would be stretched to the viewport
    // instead.
    m_scrollView->setWidgetResizable(false);
    m_gridView = new SwitcherGridView(preferences);
    // Hands ownership of the grid to the scroll area. The change of parent is also what makes the
    // grid connect to the vertical scroll bar.
    m_scrollView->setWidget(m_gridView);
    // The panel's callback is looked up at the time of the event, so its owner may set or replace
    // it after construction.
    m_gridView->onHover = [this](std::int64_t index) {
        if (onHover)
            onHover(index);
    };
    m_gridView->onClick = [this](std::int64_t index) {
        if (onClick)
            onClick(index);
    };
    m_gridView->onAction = [this](std::int64_t index, CellAction action) {
        if (onAction)
            onAction(index, action);
    };

    m_searchField = new SearchField(this);
    m_searchField->setFrame(false);
    m_searchField->setAutoFillBackground(false);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QFont searchFont = m_searchField->font();
    searchFont.setPointSizeF(fontPoints(17));
    m_searchField->setFont(searchFont);
    m_searchField->setPlaceholderText(translated(UiTexts::searchPlaceholder));
    m_searchField->hide();
    m_searchField->onCommand = [this](SwitcherCommand command) {
        if (onSearchCommand)
            onSearchCommand(command);
    };
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (onQueryChange)
            onQueryChange(text.toStdString());
    });

    m_hintLabel = new QLabel(this);
    QFont hintFont = m_hintLabel->font();
    hintFont.setPointSizeF(fontPoints(11));
    m_hintLabel->setFont(hintFont);
    m_hintLabel->setAlignment(Qt::AlignCenter);
    m_hintLabel->setTextFormat(Qt::PlainText);

    m_titleLabel = new QLabel(this);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSizeF(fontPoints(13));
    titleFont.setWeight(QFont::Medium);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    // Titles are shown as written; with the label's automatic format, one such as "<b>x</b>" could
    // be taken for markup.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->hide();
    // The indicator is painted by the panel itself, so scrolling has to repaint the panel and not
    // just the grid.
    connect(m_scrollView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });

    m_emptyLabel = new QLabel(this);
    QFont emptyFont = m_emptyLabel->font();
    emptyFont.setPointSizeF(fontPoints(14));
    m_emptyLabel->setFont(emptyFont);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->hide();

    // Must come after the grid, the labels and the search field exist, because it colours all of
    // them.
    applyAppearance();
    m_overlay = OverlayWindow::attach(*this, Platform::current().overlayHost, OverlayHost::Role::panel);

    // The native window exists and every font and style is loaded before the first present().
    winId();
    // Real texts are set so that the render below loads the glyphs they need; present() sets both
    // labels again when they are used.
    m_hintLabel->setText(QString::fromStdString(hintText(false)));
    m_emptyLabel->setText(translated(UiTexts::noOpenWindows));
    QImage offscreen(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    offscreen.setDevicePixelRatio(devicePixelRatioF());
    offscreen.fill(Qt::transparent);
    // Draws into an image, so nothing appears on the screen.
    render(&offscreen);
    QPainter warmUp(&offscreen);
    const CellFonts fonts = CellFonts::standard();
    // The grid has no cells yet, so the render above never used their fonts; they are loaded here.
    for (const QFont& font : {fonts.title, fonts.status, fonts.badge}) {
        warmUp.setFont(font);
        warmUp.drawText(QPointF(0, 20), QStringLiteral("Velmora — 0123 Desktop"));
    }
}

SwitcherPanel::~SwitcherPanel() = default;

// Runs on each present(), so a changed preference or system palette takes effect the next time the
// panel is laid out.
void SwitcherPanel::applyAppearance() {
    bool isDark = false;
    switch (m_preferences.appearance()) {
    case AppearanceMode::system:
        // Follows the window background: lightness runs from 0 to 255, so #202020 with 32 is dark
        // and #f0f0f0 with 240 is light.
        isDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        break;
    case AppearanceMode::light:
        isDark = false;
        break;
    case AppearanceMode::dark:
        isDark = true;
        break;
    }
    // Without a compositing manager nothing behind the window can show through, so the solid
    // colours are used there too.
    const bool solid = m_isSolid || !m_isTranslucent;
    m_colors = isDark ? PanelColors::dark(solid) : PanelColors::light(solid);
    m_gridView->setColors(m_colors);
    setTextColor(*m_hintLabel, m_colors.secondaryLabel);
    setTextColor(*m_titleLabel, m_colors.label);
    setTextColor(*m_emptyLabel, m_colors.secondaryLabel);
    QPalette fieldPalette = m_searchField->palette();
    fieldPalette.setColor(QPalette::Text, m_colors.label);
    fieldPalette.setColor(QPalette::PlaceholderText, m_colors.secondaryLabel);
    m_searchField->setPalette(fieldPalette);
    update();
}

// May be called again while the panel is shown, as when the query changes the list; it then
// resizes the window in place. The steps depend on each other: the layout gives the size, the
// window is shown before the grid is filled, and the filled cells decide whether a title line is
// added.
GridLayout SwitcherPanel::present(const WindowEntries& entries, std::int64_t selected, const Screen& screen,
    bool showThumbnails, bool compact) {
    const bool showKeyHints = m_preferences.showKeyHints();
    const ThumbnailSize thumbnailSize = m_preferences.thumbnailSize();
    m_screen = screen;
    // Set before hintText() is called below, which leaves out the minimise hint when no listed
    // window can be minimised.
    m_canMinimize = std::ranges::any_of(entries,
        [](const auto& entry) { return !entry->snapshot.isWindowless && entry->snapshot.canMinimize; });
    // Laid out in Qt's device-independent pixels: the window server's frames are device pixels.
    const std::vector<ScreenScale> scales = qtScreenScales();
    // Kept for thumbnailPixelSize(), which is asked outside this call.
    m_screenRatio = scaleFor(screen.frame, scales).ratio;
    const Rect visible = toLogical(screen, scales).visibleFrame;
    applyAppearance();

    // The height of everything but the grid. Without search the grid starts at 14 and has 14 below
    // it, which makes 28; with search it starts at 52, which makes 66. The hint line adds 24.
    const double chrome = (isSearching ? 66 : 28) + (showKeyHints ? 24 : 0);
    // On a visible area of 1920 by 1080 with key hints and no search this gives 1728 - 28 = 1700
    // wide, and 885.6 - 52 rounded down to 833 high.
    const double availableWidth = std::floor(0.9 * visible.width() - sideMargin);
    const double availableHeight = std::floor(0.82 * visible.height() - chrome);
    const auto count = static_cast<std::int64_t>(entries.size());
    // Compact rows are always 38 high. Thumbnail cells grow with their width: at 260 the height is
    // 242 * 0.62 + 47, about 197.
    const GridLayout layout = compact
        ? GridLayout::compute(
            count, {availableWidth, availableHeight}, 520, 300, gridGap, [](double) { return 38.0; })
        : GridLayout::compute(count, {availableWidth, availableHeight}, maxCellWidth(thumbnailSize), 150,
            gridGap, [](double width) { return (width - 18) * 0.62 + 47; });

    const Size content = layout.contentSize();
    const bool isEmpty = entries.empty();
    const double contentWidth = isEmpty ? emptyGridWidth : content.width;
    // A grid taller than the screen allows is cut to the available height and scrolls.
    const double gridHeight = isEmpty ? emptyGridHeight : std::min(availableHeight, content.height);
    // The search field and the hint line want room, but never more than the screen has.
    const double wantedInnerWidth = isSearching ? 460 : showKeyHints ? 420 : 0;
    const double minimumInnerWidth = std::min(wantedInnerWidth, availableWidth);
    const double width = std::max(contentWidth, minimumInnerWidth) + sideMargin;
    double height = chrome + gridHeight;
    // Centred at whole points. Halves round as they would with the origin at the bottom of the
    // screen: left for x, up for y.
    const auto place = [&] {
        const double left = std::round(visible.center().x - width / 2);
        // Subtracting a half before rounding up sends an exact half upwards: 100.5 becomes 100,
        // while 100.6 becomes 101.
        const double top = std::ceil(visible.center().y - height / 2 - 0.5);
        const QRect frame(
            static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
        // A panel that shrinks may uncover the window under the pointer.
        const std::unique_ptr<PointerHold> hold
            = isVisible() && !frame.contains(geometry()) ? holdPointer() : nullptr;
        // A hold taken above lasts until place() returns, so it covers this change of size.
        setGeometry(frame);
        // Measured from the bottom edge, so the second place() moves the hint down to make room
        // for the title line.
        m_hintLabel->setGeometry(14, static_cast<int>(height - 30), static_cast<int>(width - 28), 18);
        // Without translucency the rounded corners are cut out of the window's shape instead. The
        // mask depends on the size, so it is made anew with each placement.
        if (!m_isTranslucent) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(0, 0, width, height), cornerRadius, cornerRadius);
            setMask(QRegion(shape.toFillPolygon().toPolygon()));
        }
    };
    place();

    double gridTop = 14;
    if (isSearching) {
        m_searchField->setGeometry(20, 17, static_cast<int>(width - 40), 24);
        gridTop = 52;
    }
    m_searchField->setVisible(isSearching);

    // Content narrower than the minimum is centred: a grid 200 wide with key hints gives a panel
    // of 420 + 28 = 448 and a left edge of 124.
    const QRect gridFrame(static_cast<int>(std::round((width - contentWidth) / 2)), static_cast<int>(gridTop),
        static_cast<int>(contentWidth), static_cast<int>(gridHeight));
    m_scrollView->setGeometry(gridFrame);
    m_scrollView->setVisible(!isEmpty);

    m_emptyLabel->setVisible(isEmpty);
    if (isEmpty) {
        // An empty list during a search means that nothing matched, not that no windows are open.
        m_emptyLabel->setText(translated(isSearching ? UiTexts::noMatchingWindows : UiTexts::noOpenWindows));
        const int labelHeight = m_emptyLabel->sizeHint().height();
        m_emptyLabel->setGeometry(0,
            static_cast<int>(std::round(gridFrame.y() + gridHeight / 2 - labelHeight / 2.0)),
            static_cast<int>(width), labelHeight);
    }

    m_hintLabel->setVisible(showKeyHints);
    m_defaultHint = hintText(isSearching);
    // Cut to the label's width, which place() has already set for this layout.
    m_hintLabel->setText(
        QFontMetrics(m_hintLabel->font())
            .elidedText(QString::fromStdString(m_defaultHint), Qt::ElideRight, m_hintLabel->width()));

    // Shown before the grid is filled so the scroll area knows its size; nothing is painted
    // before the event loop runs again.
    if (!isVisible()) {
        show();
        raise();
    }
    // Handed over before apply(), which reads the badges while it configures the cells.
    m_gridView->badges = badges;
    m_gridView->apply(entries, layout, selected, showThumbnails && !compact, compact);
    // Titles that do not fit their cells are read in full on a line under the grid.
    const auto& cells = m_gridView->cells();
    // Can be answered only now that apply() has given the cells their titles and widths.
    const bool showsTitleLine
        = !compact && std::ranges::any_of(cells, [](const auto& cell) { return cell->isTitleCut(); });
    if (showsTitleLine) {
        // The panel grows by 22 and is centred again. The grid keeps its place inside the panel,
        // so only the window and the hint line move.
        height += titleLineHeight;
        place();
        // QRect::bottom() is the last row inside the grid, so one is added to get below it, then a
        // gap of 6.
        m_titleLabel->setGeometry(14, static_cast<int>(gridFrame.bottom() + 1 + 6),
            static_cast<int>(width - 28), static_cast<int>(titleLineHeight - 4));
    }
    // Must precede showSelectedTitle(), which does nothing while the label is hidden.
    m_titleLabel->setVisible(showsTitleLine);
    showSelectedTitle();
    m_gridView->scrollSelectionToVisible();
    // The focus test keeps a repeated layout during typing from taking the keyboard again. A
    // search started before the panel was shown gets its keyboard here.
    if (isSearching && !m_searchField->hasFocus())
        startSearchKeyboard();
    return layout;
}

// The grid comes first, because the title line reads the selection back from it.
void SwitcherPanel::select(std::int64_t index) {
    m_gridView->select(index);
    m_gridView->scrollSelectionToVisible();
    showSelectedTitle();
}

// Cuts a long name in the middle, so that its start and its end both stay readable. An index
// without a cell, as in an empty list, clears the line.
void SwitcherPanel::showSelectedTitle() {
    if (!m_titleLabel->isVisibleTo(this))
        return;
    const auto& cells = m_gridView->cells();
    const std::int64_t index = m_gridView->selected();
    const QString name = index >= 0 && index < static_cast<std::int64_t>(cells.size())
        ? cells[static_cast<std::size_t>(index)]->tooltip()
        : QString();
    m_titleLabel->setText(
        QFontMetrics(m_titleLabel->font()).elidedText(name, Qt::ElideMiddle, m_titleLabel->width()));
}

std::optional<QRectF> SwitcherPanel::scrollIndicator() const {
    const QScrollBar* bar = m_scrollView->verticalScrollBar();
    // A maximum of 0 means that the whole grid fits; returning here also keeps the division below
    // from being by zero.
    if (!m_scrollView->isVisibleTo(this) || bar->maximum() <= 0)
        return std::nullopt;
    // Beside the grid in the panel's margin: its length shows how much of the grid is in view,
    // its place where.
    const QRect grid = m_scrollView->geometry();
    // The range plus one page is the full content height. A grid 400 high over content of 1000 has
    // a maximum of 600, so the indicator is 160 long and travels 240; at value 300 it starts 120
    // down.
    const double content = bar->maximum() + bar->pageStep();
    // A very long list would make the indicator too short to see, so it never gets below 24.
    const double length = std::max(24.0, grid.height() * bar->pageStep() / content);
    const double travel = grid.height() - length;
    const double top = grid.top() + travel * bar->value() / bar->maximum();
    // The right margin is 14 and the indicator 4 wide, which leaves 5 on either side of it.
    return QRectF(
        grid.right() + 1 + (sideMargin / 2 - scrollIndicatorWidth) / 2, top, scrollIndicatorWidth, length);
}

// Switches the state and empties the field; the window takes its search layout at the next
// present().
void SwitcherPanel::startSearch() {
    keyable = true;
    isSearching = true;
    {
        // Clearing old text would otherwise send an empty query through onQueryChange as if the
        // user had typed it.
        const QSignalBlocker blocker(m_searchField);
        m_searchField->clear();
    }
    m_searchField->show();
    // A hidden panel cannot take the keyboard yet; present() does it after showing the window.
    if (isVisible())
        startSearchKeyboard();
}

void SwitcherPanel::startSearchKeyboard() {
    // No window manager gives focus to an unmanaged window: the panel takes it itself, and the
    // field grabs the keyboard so the keys reach it even where focus cannot be given.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    // Comes after the flag is cleared, since the window has refused focus until then.
    activateWindow();
    m_searchField->setFocus(Qt::ActiveWindowFocusReason);
    m_searchField->grabKeyboard();
}

// Undoes startSearchKeyboard(). If the grab stayed, keys would keep going to the field instead of
// the window the user switched to.
void SwitcherPanel::releaseSearchKeyboard() {
    m_searchField->releaseKeyboard();
    m_searchField->clearFocus();
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

void SwitcherPanel::dismiss() {
    const bool wasSearching = isSearching;
    // Cleared before the keyboard is given up and the window hidden, so that the loss of
    // activation this causes is not reported by changeEvent() as the user leaving the panel.
    isSearching = false;
    keyable = false;
    m_searchField->hide();
    if (wasSearching)
        releaseSearchKeyboard();
    if (isVisible()) {
        // Lives until the end of this block, and so until after hide() has uncovered what lies
        // below.
        const std::unique_ptr<PointerHold> hold = holdPointer();
        hide();
    }
    // Done even when the panel was already hidden, so no cells or pointer position carry over to
    // the next opening.
    m_gridView->clear();
}

// The widest cell in device pixels: a medium size on a screen with scale 2 gives 520. Before the
// first present() the main screen stands in for the one not yet known, and without a main screen
// the scale is taken as 2.
double SwitcherPanel::thumbnailPixelSize() const {
    double scale = 2;
    if (m_screen) {
        // The window server's scale (Xft.dpi) or Qt's own (QT_SCALE_FACTOR): either may be the
        // one that is set, and the cells are drawn at Qt's.
        scale = std::max(m_screen->backingScaleFactor, m_screenRatio);
    } else if (m_screens) {
        const std::vector<Screen> all = m_screens->screens();
        // The index is optional and also checked against the list, so an empty list of screens
        // leaves the default scale.
        if (const std::optional<std::size_t> main = m_screens->mainScreenIndex(all);
            main && *main < all.size())
            scale
                = std::max(all[*main].backingScaleFactor, scaleFor(all[*main].frame, qtScreenScales()).ratio);
    }
    return scale * maxCellWidth(m_preferences.thumbnailSize());
}

// Depends on m_canMinimize as the last present() left it, so it has to be called after that is
// set. The search hints are fixed text, while the others name the configured shortcut key.
std::string SwitcherPanel::hintText(bool searching) const {
    const AppLanguage language = Preferences::language();
    if (searching)
        return Translations::text(UiTexts::searchKeyHints, language);
    const ShortcutConfig shortcut = m_preferences.shortcutConfig();
    const std::string key = KeyWords::hintKey(shortcut.hold, shortcut.allWindowsKey,
        KeyNames::name(shortcut.allWindowsKey, language), Translations::wording());
    const std::string hints = Translations::fill(Translations::text(UiTexts::keyHints, language), key);
    return m_canMinimize ? hints : KeyWords::withoutHint(hints, "M");
}

void SwitcherPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_isTranslucent) {
        // Source mode replaces the pixels, alpha included. Painting transparent in the normal mode
        // would change nothing and leave old content in the corners outside the rounded
        // background.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(background, m_colors.background);
    } else {
        // Fills the corners too; the mask set in place() cuts them off.
        painter.fillRect(rect(), m_colors.background);
    }
    if (const std::optional<QRectF> indicator = scrollIndicator()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colors.secondaryLabel);
        painter.drawRoundedRect(*indicator, scrollIndicatorWidth / 2, scrollIndicatorWidth / 2);
    }
}

void SwitcherPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Reports a loss of activation only during a search, the one time the panel takes the
    // keyboard. Gaining activation, or closing through dismiss(), does not count.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isSearching && onResignKey)
        onResignKey();
}

} // namespace velmora
