// The switcher panel: its size and place on the screen, the empty list, scrolling, the hint line,
// the search field's keys and its look.
#include "app/switcher/SwitcherPanel.h"

#include "SwitcherFixture.h"
#include "app/switcher/ScreenScale.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <gmock/gmock.h>

namespace velmora::test {
namespace {

using Kind = SwitcherCommand::Kind;

// Presents lists on made-up screens and checks the panel's frame, its child widgets, its painted
// pixels and the commands its search field sends. Preferences, `isSearching` and the desktop's
// state are set first, then `present` lays everything out for one screen, and `dismiss` closes the
// panel and resets the search. Free helpers compute contrast and send key presses, and two plain
// tests cover screen scaling and colours without a panel.
class SwitcherPanelTest : public SwitcherFixture {
protected:
    SwitcherPanel& panel() {
        // The panel is built at first use, so a test can change the desktop before that. Resetting
        // `m_panel` makes the next call build a new one from the state at that time.
        if (!m_panel)
            m_panel = std::make_unique<SwitcherPanel>(preferences, Platform::current().screens);
        return *m_panel;
    }

    // The frame and the usable area are the same, as on a screen with no bars or docks.
    static Screen screen(Rect visible, double scale = 1) { return {visible, visible, scale}; }

    // The grid's scroll area in panel coordinates.
    QRect gridFrame() { return panel().scrollView().geometry(); }

    std::unique_ptr<SwitcherPanel> m_panel;
};

TEST_F(SwitcherPanelTest, EmptyListShowsItsMessageInAFixedArea) {
    struct Case {
        bool searching;
        bool hints;
        QSize size;
        std::string message;
    };
    // The grid's place is 90 high. Margins and hint line add 52, margins alone 28, and searching
    // 38 more: 142, 180 and 118. The widths are minimums of 420 with hints, 460 when searching and
    // 360 with neither, plus 28.
    for (const Case& c : {
             Case {false, true, {448, 142}, "No open windows"},
             Case {true, true, {488, 180}, "No matching windows"},
             Case {false, false, {388, 118}, "No open windows"},
         }) {
        SCOPED_TRACE(c.message + (c.searching ? " searching" : "") + (c.hints ? " hints" : ""));
        preferences.setShowKeyHints(c.hints);
        // Set directly instead of through `startSearch`, so this covers the layout of a search
        // alone.
        panel().isSearching = c.searching;
        panel().present({}, 0, screen({0, 0, 1440, 900}), true, false);

        EXPECT_EQ(panel().size(), c.size);
        // `isVisibleTo` asks whether the child is hidden within the panel, whatever the state of
        // the panel's own window.
        EXPECT_FALSE(panel().scrollView().isVisibleTo(&panel()));
        ASSERT_TRUE(panel().emptyLabel().isVisibleTo(&panel()));
        EXPECT_EQ(panel().emptyLabel().text().toStdString(), c.message);
        // Centred in the 90-point area where the grid would be.
        const QRect label = panel().emptyLabel().geometry();
        // QRect counts its last pixel as inside, so its integer centre lies up to half a point
        // before the true one; the 0.5 makes up for that.
        EXPECT_NEAR(label.center().y() + 0.5, gridFrame().y() + 45, 0.5);
        EXPECT_EQ(label.width(), c.size.width());
        EXPECT_EQ(panel().searchField().isVisibleTo(&panel()), c.searching);
        EXPECT_EQ(panel().hintLabel().isVisibleTo(&panel()), c.hints);
        if (c.searching) {
            EXPECT_LT(panel().searchField().geometry().bottom(), gridFrame().top());
        }
        // Closes the panel, so the next case does not start from this one's layout.
        panel().dismiss();
    }
}

TEST_F(SwitcherPanelTest, SizedByTheGridAndCentredAtWholePoints) {
    // Five previews on 1440 × 900: cells 260 × 197, three columns, two rows.
    const GridLayout layout = panel().present(windows(5), 0, screen({0, 0, 1440, 900}), true, false);
    EXPECT_EQ(layout.columns, 3);
    EXPECT_EQ(layout.rows, 2);
    // Three cells and two gaps are 788 wide, two rows and one gap 398 high. With 28 and 52 points
    // around them the panel is 816 × 450, and (1440 - 816) / 2 = 312 and (900 - 450) / 2 = 225
    // centre it.
    EXPECT_EQ(panel().geometry(), QRect(312, 225, 816, 450));
    EXPECT_EQ(gridFrame(), QRect(14, 14, 788, 398));
    // The hint line starts 8 points under the grid, which ends at 412, and 12 points remain below
    // it.
    EXPECT_EQ(panel().hintLabel().geometry(), QRect(14, 420, 788, 18));

    // Halves round to whole points, on screens that do not start at the origin.
    for (const Rect visible :
        {Rect(0, 0, 1441, 901), Rect(1440, 27, 1279, 993), Rect(-1920, -301, 1920, 1081)}) {
        for (const bool compact : {false, true}) {
            const GridLayout shown = panel().present(windows(7), 0, screen(visible), true, compact);
            // Converted to QRectF because the centre of a QRect is itself rounded, which would
            // blur the half-point check.
            const QRectF frame = panel().geometry();
            const Size content = shown.contentSize();
            SCOPED_TRACE(
                testing::Message() << visible.origin.x << "," << visible.origin.y << " compact " << compact);
            // The minimum of 420 applies to the content, before the two side margins of 14 are
            // added.
            EXPECT_EQ(frame.width(), std::max(content.width, 420.0) + 28);
            EXPECT_EQ(frame.height(), 52 + content.height);
            // An even panel width on a 1441-point screen leaves an odd remainder, so the centre is
            // off by half a point at best.
            EXPECT_LE(std::abs(frame.center().x() - visible.center().x), 0.5);
            EXPECT_LE(std::abs(frame.center().y() - visible.center().y), 0.5);
        }
    }
}

TEST_F(SwitcherPanelTest, SearchingMakesRoomForTheFieldAboveTheGrid) {
    // Starting before `present` matters: the layout made there already reserves the field's 38
    // points.
    panel().startSearch();
    const GridLayout layout = panel().present(windows(2), 0, screen({0, 0, 1440, 900}), true, false);
    const double contentWidth = layout.contentSize().width;
    EXPECT_EQ(panel().width(), std::max(contentWidth, 460.0) + 28);
    EXPECT_EQ(panel().height(), 90 + layout.contentSize().height);
    EXPECT_EQ(panel().searchField().geometry(), QRect(20, 17, panel().width() - 40, 24));
    // The usual top margin of 14 plus the 38 points for the field, which itself ends at 41.
    EXPECT_EQ(gridFrame().top(), 52);
    EXPECT_TRUE(panel().searchField().isVisible());
    EXPECT_EQ(panel().searchField().placeholderText().toStdString(), "App name or window title");
    // While searching, letters are typed into the field, so the hint leaves out the letter keys
    // such as W and Q.
    EXPECT_EQ(panel().defaultHint(), "↩ Switch   ⇥ Next   ↑↓←→ Move   esc Cancel");

    panel().dismiss();
    // Dismissing ends the search too, or the next plain switch would open with the search field.
    EXPECT_FALSE(panel().isSearching);
    EXPECT_FALSE(panel().keyable);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(panel().searchField().isVisibleTo(&panel()));
    EXPECT_TRUE(panel().gridView().cells().empty());
}

TEST_F(SwitcherPanelTest, TallerGridIsCutToTheScreenAndScrolledToTheSelection) {
    const WindowEntries list = windows(60);
    const GridLayout layout = panel().present(list, 59, screen({0, 0, 800, 600}), true, false);
    // The whole panel may take 0.82 of the screen's height: 492 of 600 points, of which 52 go to
    // margins and hint line, leaving 440 for the grid.
    const double available = std::floor(0.82 * 600 - 52);
    ASSERT_GT(layout.contentSize().height, available);
    EXPECT_EQ(gridFrame().height(), available);
    EXPECT_EQ(panel().height(), 52 + available);

    // Cell frames are in the coordinates of the whole grid, so they are compared with the scroll
    // offset and not with the panel. In view means between the offset and the offset plus 440.
    const QRectF selected = panel().gridView().cells().back()->frame();
    const int offset = panel().scrollView().verticalScrollBar()->value();
    EXPECT_GE(selected.top(), offset);
    EXPECT_LE(selected.bottom(), offset + available);

    // Back to the first cell: scrolled to the top again.
    panel().present(list, 0, screen({0, 0, 800, 600}), true, false);
    EXPECT_EQ(panel().scrollView().verticalScrollBar()->value(), 0);
}

TEST_F(SwitcherPanelTest, CellsScrolledIntoViewAreDrawnWithTheirImages) {
    preferences.setShowKeyHints(false);
    const WindowEntries list = windows(60);
    panel().present(list, 0, screen({0, 0, 800, 600}), true, false);
    // All the entries get an image, including those far outside the view, because later steps
    // scroll to them.
    for (const auto& entry : list)
        panel().gridView().setThumbnail(filled(400, 250, QColor(0, 160, 0)), entry->snapshot.id);
    // Maps a point of a cell to a pixel of the panel: the cell's corner in the grid, less the
    // scroll offset, plus the corner of the scroll area. The offset is read anew in each call, so
    // it matches the picture taken then.
    const auto imageColour = [&](std::size_t index) {
        const WindowCellView& cell = *panel().gridView().cells()[index];
        const int offset = panel().scrollView().verticalScrollBar()->value();
        const QPointF centre = cell.frame().topLeft() + cell.geometry().thumbnail.value().center();
        return panel().grab().toImage().pixelColor(
            gridFrame().topLeft() + QPoint(int(centre.x()), int(centre.y()) - offset));
    };
    EXPECT_EQ(imageColour(0), QColor(0, 160, 0));

    // Scrolled by the selection, then by the scroll bar as the mouse wheel does.
    panel().present(list, 59, screen({0, 0, 800, 600}), true, false);
    EXPECT_EQ(imageColour(59), QColor(0, 160, 0));
    panel().scrollView().verticalScrollBar()->setValue(
        panel().scrollView().verticalScrollBar()->maximum() / 2);
    // Cell 30 begins the second half of the 60, so its row is near the middle of the view when the
    // bar stands halfway.
    const std::size_t middle = 30;
    EXPECT_EQ(imageColour(middle), QColor(0, 160, 0));
}

TEST_F(SwitcherPanelTest, ManyWindowsShowThatTheGridScrollsAndTheSelectedNameInFull) {
    preferences.setShowKeyHints(true);
    WindowEntries list;
    // The titles are longer than a cell can show, and one window is minimised so that a status
    // competes with its title.
    for (int i = 0; i < 68; ++i)
        list.push_back(entry({.id = static_cast<std::uint32_t>(100 + i),
            .pid = 10,
            .appName = "Files",
            .title = "Extra window " + std::to_string(i) + " — a folder with a long name",
            .isMinimized = i == 3}));
    panel().present(list, 3, screen({0, 0, 1440, 900}), true, false);

    // Titles are cut in their cells: the selected one is named in full under the grid, above
    // the hint line, and follows the selection.
    ASSERT_TRUE(panel().gridView().cells()[3]->isTitleCut());
    ASSERT_TRUE(panel().titleLabel().isVisibleTo(&panel()));
    EXPECT_EQ(
        panel().titleLabel().text().toStdString(), "Files — Extra window 3 — a folder with a long name");
    EXPECT_GT(panel().titleLabel().geometry().top(), gridFrame().bottom());
    EXPECT_LT(panel().titleLabel().geometry().bottom(), panel().hintLabel().geometry().top());
    EXPECT_LE(panel().geometry().bottom(), 900);
    // `select` alone must update the full name; no new `present` takes place here.
    panel().select(40);
    EXPECT_EQ(
        panel().titleLabel().text().toStdString(), "Files — Extra window 40 — a folder with a long name");

    // The "Minimized" tag leaves the title most of the line.
    const CellGeometry& tagged = panel().gridView().cells()[3]->geometry();
    // A status takes its width from the title, so this keeps a long word from squeezing the name
    // out.
    EXPECT_GT(tagged.title.width(), tagged.status.width());

    // A bar beside the grid shows how much of it is in view, and where.
    const QScrollBar& bar = *panel().scrollView().verticalScrollBar();
    // A maximum of zero would mean that the grid fits, and the share computed below would prove
    // nothing.
    ASSERT_GT(bar.maximum(), 0);
    const std::optional<QRectF> indicator = panel().scrollIndicator();
    ASSERT_TRUE(indicator);
    EXPECT_GT(indicator->left(), gridFrame().right());
    EXPECT_LT(indicator->right(), panel().width());
    // A scroll bar's full length is its maximum plus one page. A page of 200 with a maximum of
    // 600, for example, means that a quarter is in view, so the indicator takes a quarter of the
    // height.
    EXPECT_NEAR(indicator->height() / gridFrame().height(),
        double(bar.pageStep()) / (bar.maximum() + bar.pageStep()), 0.01);
    const QImage shot = panel().grab().toImage();
    // Five points to the left is past the indicator's edge, so differing colours show that it was
    // really painted.
    const QPoint middle = indicator->center().toPoint();
    EXPECT_NE(shot.pixelColor(middle), shot.pixelColor(middle - QPoint(5, 0))) << "drawn on the background";
    panel().select(67);
    // The last cell scrolls the grid to its end. QRect's bottom is the last pixel inside, hence
    // the 1 for the true edge.
    EXPECT_NEAR(panel().scrollIndicator()->bottom(), gridFrame().bottom() + 1, 0.5);

    // Short titles and a grid in full view: neither.
    panel().present(windows(5), 0, screen({0, 0, 1440, 900}), true, false);
    EXPECT_FALSE(panel().titleLabel().isVisibleTo(&panel()));
    EXPECT_FALSE(panel().scrollIndicator());
}

TEST(ScreenScaleTest, DevicePixelsBecomeQtsOnTheScreenTheyLieOn) {
    // A left screen at scale 1 and a right one at `ratio`, which keeps its top-left corner.
    for (const double ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        // Each entry is a screen's device frame with its ratio. The corner at 1920 stays, so only
        // sizes and distances from that corner are divided.
        const std::vector<ScreenScale> scales {{{0, 0, 1920, 1080}, 1}, {{1920, 0, 2560, 1600}, ratio}};
        EXPECT_EQ(toLogical(Rect(100, 50, 300, 200), scaleFor(Rect(100, 50, 300, 200), scales)),
            Rect(100, 50, 300, 200));
        const Screen right = toLogical(Screen {{1920, 0, 2560, 1600}, {1920, 60, 2560, 1540}, 1}, scales);
        EXPECT_EQ(right.frame, Rect(1920, 0, 2560 / ratio, 1600 / ratio));
        // At ratio 2 the bar of 60 pixels becomes 30 points, and the area below it is 1280 × 770.
        EXPECT_EQ(right.visibleFrame, Rect(1920, 60 / ratio, 2560 / ratio, 1540 / ratio));
        // A window mostly on the right screen goes by its scale.
        EXPECT_EQ(scaleFor(Rect(1800, 100, 600, 400), scales).ratio, ratio);
    }
    // On no screen: as it is.
    EXPECT_EQ(toLogical(Rect(5000, 0, 10, 10), scaleFor(Rect(5000, 0, 10, 10), {})), Rect(5000, 0, 10, 10));
}

// Run at QT_SCALE_FACTOR 1, 1.5 and 2 (see the tests' CMakeLists): the window server's frames are
// device pixels, and the panel must fit the screen in Qt's.
TEST_F(SwitcherPanelTest, PlacedInsideTheAvailableAreaAtTheScreensScale) {
    const QScreen& qtScreen = *QGuiApplication::primaryScreen();
    // Read from Qt and not fixed, so the same checks hold at each scale factor the test is run
    // with.
    const double ratio = qtScreen.devicePixelRatio();
    const QRect logical = qtScreen.geometry();
    // Qt reports logical sizes; multiplying by the ratio gives the device pixels a window server
    // would report.
    const double deviceWidth = logical.width() * ratio, deviceHeight = logical.height() * ratio;
    // A panel of 48 device pixels along the top.
    const Screen device {{0, 0, deviceWidth, deviceHeight}, {0, 48, deviceWidth, deviceHeight - 48}, 1};
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio << " compact " << compact);
        panel().present(windows(12), 0, device, true, compact);
        const QRect frame = panel().geometry();
        EXPECT_GE(frame.left(), 0);
        // The bar of 48 device pixels is 32 points at a ratio of 1.5 and 24 at 2; placing the
        // panel without conversion would miss that edge.
        EXPECT_GE(frame.top(), std::floor(48 / ratio));
        EXPECT_LE(frame.left() + frame.width(), logical.width());
        EXPECT_LE(frame.top() + frame.height(), logical.height());
        EXPECT_LE(std::abs(QRectF(frame).center().x() - logical.width() / 2.0), 0.5);
        // The middle of the area below the bar is worked out in device pixels first and divided
        // once at the end.
        EXPECT_LE(std::abs(QRectF(frame).center().y() - (48 + (deviceHeight - 48) / 2) / ratio), 0.5);
    }
    // Images are captured for the pixels the cells are drawn with.
    EXPECT_EQ(panel().thumbnailPixelSize(), 260 * ratio);
    // The grid has to draw at the ratio the images are captured for, or they would be scaled
    // again.
    EXPECT_EQ(panel().gridView().devicePixelRatioF(), ratio);
}

TEST_F(SwitcherPanelTest, HintLineNamesTheShortcut) {
    EXPECT_THAT(panel().hintText(false), testing::StartsWith("⌥⇥ Next"));
    // The hold modifier is part of the first hint, so changing it must change the text at the next
    // call.
    preferences.setHoldModifier(HoldModifier::command);
    EXPECT_EQ(panel().hintText(false),
        "⌘⇥ Next   ⇧ Back   W Close   M Minimize   Q Quit app   S Search   esc Cancel");
    EXPECT_EQ(panel().hintText(true), "↩ Switch   ⇥ Next   ↑↓←→ Move   esc Cancel");
    panel().present(windows(5), 0, screen({0, 0, 1440, 900}), true, false);
    // Five previews give a line of 788 points, wide enough for the whole text, so the label equals
    // the uncut hint.
    EXPECT_EQ(panel().hintLabel().text().toStdString(), panel().hintText(false));
    EXPECT_EQ(panel().defaultHint(), panel().hintText(false));
    // A line too long for the panel is cut at its end.
    panel().present(windows(1), 0, screen({0, 0, 1440, 900}), true, false);
    // A single window leaves the panel at its minimum width, too narrow for this line.
    const QString shown = panel().hintLabel().text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("⌘⇥ Next")));
    // Measured in the label's own font, because the number of characters says little about the
    // width.
    EXPECT_LE(panel().hintLabel().fontMetrics().horizontalAdvance(shown), panel().hintLabel().width());
}

TEST_F(SwitcherPanelTest, OnALinuxDesktopTheHintLineWritesKeysAsTheDesktopDoes) {
    // The wording is set for the whole process and not for this panel, so it is put back at the
    // end.
    Translations::setWording(Wording::linuxDesktop);
    EXPECT_EQ(panel().hintText(false),
        "Tab Next   Shift+Tab Back   W Close   M Minimize   Q Quit app   S Search   Esc Cancel");
    EXPECT_EQ(panel().hintText(true), "Enter Switch   Tab Next   ↑↓←→ Move   Esc Cancel");
    // The chosen key replaces Tab in both directions, so Back is written with Shift and that same
    // key.
    preferences.setAllWindowsKeyCode(KeyCode::keyAboveTab);
    preferences.setLanguageCode("de");
    EXPECT_EQ(panel().hintText(false),
        "` Weiter   Umschalt+` Zurück   W Schließen   M Minimieren   Q App beenden   S Suchen   Esc "
        "Abbrechen");
    // Reached even when a check above fails, since EXPECT does not leave the test; the tests that
    // follow rely on this wording.
    Translations::setWording(Wording::macOS);
}

TEST_F(SwitcherPanelTest, TheMinimiseKeyIsHintedOnlyWhileAListedWindowCanBeMinimised) {
    Translations::setWording(Wording::linuxDesktop);
    const std::string all
        = "Tab Next   Shift+Tab Back   W Close   M Minimize   Q Quit app   S Search   Esc Cancel";
    const std::string withoutMinimize
        = "Tab Next   Shift+Tab Back   W Close   Q Quit app   S Search   Esc Cancel";
    const Screen shown = screen({0, 0, 1440, 900});
    // The windowless entry keeps the default for `canMinimize`, which is enough for window C
    // further down. It must not count here, because there is no window to minimise.
    WindowEntries unminimizable {entry({.id = 100, .pid = 10, .title = "A", .canMinimize = false}),
        entry({.id = 101, .pid = 11, .title = "B", .canMinimize = false}),
        entry({.id = 500, .pid = 50, .appName = "Daemon", .isWindowless = true})};
    panel().present(unminimizable, 0, shown, true, false);
    EXPECT_EQ(panel().defaultHint(), withoutMinimize);
    EXPECT_EQ(panel().hintLabel().text().toStdString(), withoutMinimize);
    // The cell's own buttons follow the same rule: minimise is missing and the others keep their
    // order.
    EXPECT_EQ(panel().gridView().cells()[0]->availableActions(),
        (std::vector<CellAction> {CellAction::close, CellAction::fullscreen, CellAction::quit}));
    // One window that can is enough; the next present of the others drops the key again.
    unminimizable.push_back(entry({.id = 102, .pid = 12, .title = "C"}));
    panel().present(unminimizable, 0, shown, true, false);
    EXPECT_EQ(panel().defaultHint(), all);
    EXPECT_EQ(panel().gridView().cells()[3]->availableActions().size(), allCellActions.size());
    // Takes window C out again, which leaves the three entries of the first step.
    unminimizable.pop_back();
    panel().present(unminimizable, 0, shown, true, false);
    EXPECT_EQ(panel().defaultHint(), withoutMinimize);
    // Puts the shared wording back for the tests that follow.
    Translations::setWording(Wording::macOS);
}

TEST_F(SwitcherPanelTest, ThumbnailPixelSizeFollowsTheScreenAndTheSize) {
    // Before any present: the main screen of the desktop (scale 2).
    EXPECT_EQ(panel().thumbnailPixelSize(), 520);
    struct Case {
        ThumbnailSize size;
        double scale;
        double pixels;
    };
    // The pixel size is the cell width times the screen's scale: 200 × 1, 260 × 2 and 330 × 1.5 =
    // 495.
    for (const Case& c : {Case {ThumbnailSize::small, 1, 200}, Case {ThumbnailSize::medium, 2, 520},
             Case {ThumbnailSize::large, 1.5, 495}}) {
        // Set before `present`, so that the size is read for the new cell width and the new screen
        // together.
        preferences.setThumbnailSize(c.size);
        panel().present(windows(1), 0, screen({0, 0, 1440, 900}, c.scale), true, false);
        EXPECT_EQ(panel().thumbnailPixelSize(), c.pixels);
    }
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& colour) {
    // Turns an sRGB channel from 0 to 1 into linear light: a straight line for very dark values, a
    // power curve above.
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1 and black 0, with green counting most.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

QColor over(const QColor& top, const QColor& below) {
    // Ordinary blending onto an opaque colour: white at half alpha over black gives a middle grey.
    // The alpha of `below` is not used, and the result is opaque.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
        static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
        static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

TEST(PanelColorsTest, TextKeepsItsContrastOverAnythingBehindTheTranslucentPanel) {
    for (const bool dark : {false, true}) {
        for (const bool solid : {false, true}) {
            const PanelColors colors = dark ? PanelColors::dark(solid) : PanelColors::light(solid);
            // Starts above 21, the highest ratio there is, so the first colour measured replaces
            // it.
            double worst = 100;
            // Steps of 5 end exactly on 255, so both black and white are among the backgrounds, as
            // are pure blue and pure red from the second colour.
            for (int grey = 0; grey <= 255; grey += 5) {
                for (const QColor behind : {QColor(grey, grey, grey), QColor(grey, 0, 255 - grey)}) {
                    // The order matters: the panel is blended onto what lies behind it first, and
                    // the text, which may be translucent itself, onto that result.
                    const QColor panel = over(colors.background, behind);
                    for (const QColor& text : {colors.label, colors.secondaryLabel}) {
                        const double a = luminance(over(text, panel)), b = luminance(panel);
                        // The lighter of the two goes on top, so the ratio is at least 1 for dark
                        // text on light and for light text on dark.
                        worst = std::min(worst, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
                    }
                }
            }
            // 4.5 is the WCAG minimum for text of normal size at level AA.
            EXPECT_GE(worst, 4.5) << (dark ? "dark" : "light") << (solid ? " solid" : " translucent");
        }
    }
}

// Key events as the field receives them from the window system.
void press(
    QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    // A line edit inserts the event's text and not its key code, so letters have to be passed with
    // `text`; without it just the key itself takes effect.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST_F(SwitcherPanelTest, SearchFieldTurnsNavigationKeysIntoCommands) {
    std::vector<SwitcherCommand> commands;
    std::vector<std::string> queries;
    panel().onSearchCommand = [&](SwitcherCommand command) { commands.push_back(command); };
    panel().onQueryChange = [&](const std::string& text) { queries.push_back(text); };
    // The field is used without presenting the panel, and the events are sent straight to it, so
    // no keyboard focus is needed.
    SearchField& field = panel().searchField();

    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        Kind kind;
    };
    // Both Return keys commit, the second with the keypad modifier it arrives with. Shift+Tab
    // reaches a widget as Backtab with Shift held, so it needs its own case.
    for (const Case& c : {Case {Qt::Key_Return, Qt::NoModifier, Kind::commit},
             Case {Qt::Key_Enter, Qt::KeypadModifier, Kind::commit},
             Case {Qt::Key_Escape, Qt::NoModifier, Kind::cancel},
             Case {Qt::Key_Tab, Qt::NoModifier, Kind::next},
             Case {Qt::Key_Backtab, Qt::ShiftModifier, Kind::previous},
             Case {Qt::Key_Up, Qt::NoModifier, Kind::up}, Case {Qt::Key_Down, Qt::NoModifier, Kind::down},
             Case {Qt::Key_Left, Qt::NoModifier, Kind::left},
             Case {Qt::Key_Right, Qt::NoModifier, Kind::right}}) {
        commands.clear();
        press(field, c.key, c.modifiers);
        // An assertion and not an expectation, because the next line reads the first element.
        ASSERT_EQ(commands.size(), 1u) << c.key;
        EXPECT_EQ(commands[0].kind, c.kind) << c.key;
    }

    // Other keys edit the text and report it.
    commands.clear();
    press(field, Qt::Key_A, Qt::NoModifier, "a");
    press(field, Qt::Key_B, Qt::NoModifier, "b");
    press(field, Qt::Key_Backspace);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(field.text(), "a");
    // The list was never cleared, so these three entries also prove that the navigation keys did
    // not report a change of text.
    EXPECT_EQ(queries, (std::vector<std::string> {"a", "ab", "a"}));
}

TEST_F(SwitcherPanelTest, ReturnWhileComposingGoesToTheInputMethodButEscapeCancels) {
    std::vector<Kind> commands;
    panel().onSearchCommand = [&](SwitcherCommand command) { commands.push_back(command.kind); };
    SearchField& field = panel().searchField();

    // The first argument is the text still being composed; it is shown in the field but not yet
    // part of its contents.
    QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
    QCoreApplication::sendEvent(&field, &composing);
    ASSERT_TRUE(field.isComposing());
    // Return and Down may pick or confirm a candidate in an input method, so they must not reach
    // the switcher here.
    press(field, Qt::Key_Return);
    press(field, Qt::Key_Down);
    EXPECT_TRUE(commands.empty());
    // Escape is the exception: it cancels the switcher even in the middle of a composition.
    press(field, Qt::Key_Escape);
    EXPECT_EQ(commands, std::vector<Kind> {Kind::cancel});

    // Once the composition is committed, Return commits the switcher again.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("한"));
    QCoreApplication::sendEvent(&field, &committed);
    EXPECT_FALSE(field.isComposing());
    // Only the committed character counts; the one being composed before has left no trace in the
    // text.
    EXPECT_EQ(field.text(), "한");
    press(field, Qt::Key_Return);
    EXPECT_EQ(commands, (std::vector<Kind> {Kind::cancel, Kind::commit}));
}

TEST_F(SwitcherPanelTest, DrawsTheSelectionAndTheWindowImages) {
    preferences.setShowKeyHints(false);
    panel().present(windows(3), 1, screen({0, 0, 1440, 900}), true, false);
    // Id 102 belongs to the third cell, which is not the selected one, so no highlight lies around
    // its image.
    panel().gridView().setThumbnail(filled(1600, 1000, Qt::red), 102);
    const QImage shot = panel().grab().toImage();
    const QPoint grid = gridFrame().topLeft();
    const auto& cells = panel().gridView().cells();

    // The image's colour at the centre of its place in the third cell.
    const QPointF imageCentre = cells[2]->geometry().thumbnail.value().center() + cells[2]->frame().topLeft();
    EXPECT_EQ(shot.pixelColor((grid + imageCentre).toPoint()), QColor(Qt::red));

    // The selected cell is shaded where the others show the panel's background.
    const auto besideIcon = [&](int cell) {
        // The point is 4 points from the cell's left edge, inside the margin before the small icon
        // at 9, so it shows the plain background or the highlight.
        const QRectF frame = cells[cell]->frame();
        return shot.pixelColor(grid + QPoint(int(frame.left()) + 4, int(frame.bottom()) - 20));
    };
    // The margin of 10 asks for a shade that can be seen, not just for a different value.
    EXPECT_LT(besideIcon(1).lightness() + 10, besideIcon(0).lightness());
    EXPECT_EQ(besideIcon(0), besideIcon(2));
}

TEST_F(SwitcherPanelTest, CornersAreClearWhenTranslucentAndCutAwayWhenSolid) {
    panel().present(windows(2), 0, screen({0, 0, 1440, 900}), true, false);
    ASSERT_TRUE(panel().isTranslucent());
    const QImage shot = panel().grab().toImage();
    // The first pixels inside the corner lie outside its curve, so nothing may be painted there.
    EXPECT_EQ(shot.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(shot.pixelColor(shot.width() - 2, shot.height() - 2).alpha(), 0);
    // 6 points down is in the margin of 14 above the grid, so this reads the panel's own
    // background at nearly full strength.
    EXPECT_GT(shot.pixelColor(shot.width() / 2, 6).alpha(), 200);
    // Right at the top edge but past the curve: the panel has to reach its edge there.
    EXPECT_GT(shot.pixelColor(18, 1).alpha(), 0);

    // Without a compositing manager the window is shaped instead.
    m_panel.reset();
    // Comes before the next call to `panel`, which builds the new panel under the changed setting.
    desktop.setCompositingManager(false);
    panel().present(windows(2), 0, screen({0, 0, 1440, 900}), true, false);
    EXPECT_FALSE(panel().isTranslucent());
    EXPECT_FALSE(panel().mask().contains(QPoint(1, 1)));
    // The opposite corner is checked as well, since the mask has to fit the panel's size.
    EXPECT_FALSE(panel().mask().contains(QPoint(panel().width() - 2, panel().height() - 2)));
    EXPECT_TRUE(panel().mask().contains(QPoint(panel().width() / 2, panel().height() / 2)));
    // Nothing behind the window is blended in without compositing, so the background itself has to
    // be opaque.
    EXPECT_EQ(panel().colors().background.alpha(), 255);
}

TEST_F(SwitcherPanelTest, AppearanceChoosesLightOrDark) {
    // Presents again on each call, so the colour is read after the preference has been applied.
    // The sampled point is in the top margin, clear of cells and text.
    const auto background = [&] {
        panel().present(windows(1), 0, screen({0, 0, 1440, 900}), true, false);
        return panel().grab().toImage().pixelColor(panel().width() / 2, 6);
    };
    preferences.setAppearance(AppearanceMode::dark);
    // Lightness runs from 0 to 255; the wide gap between the limits of 60 and 200 leaves room for
    // small changes of colour.
    EXPECT_LT(background().lightness(), 60);
    EXPECT_TRUE(panel().gridView().colors().isDark);
    preferences.setAppearance(AppearanceMode::light);
    EXPECT_GT(background().lightness(), 200);
    // The grid holds colours of its own, which must change together with the panel's or its text
    // would not suit the background.
    EXPECT_FALSE(panel().gridView().colors().isDark);
}

} // namespace
} // namespace velmora::test
