// The grid and its cells: where every part of a cell lies, its texts and dimming, badges, hover
// and clicks, reuse of cells and their images, and input that is too big or broken.
#include "app/switcher/SwitcherGridView.h"

#include "SwitcherFixture.h"

#include <QHelpEvent>
#include <QToolTip>
#include <gmock/gmock.h>

namespace velmora::test {
namespace {

// Drives a grid without its panel: `show` lays the entries out in a single row, mouse events go
// straight to the grid, and the tests read back the geometry, texts and state of its cells. Cell
// geometry is relative to the cell, while pointer positions are relative to the grid, so a point
// in the second 260-point cell is written as 264 plus its place in the cell. Hover needs two moves
// after a `show`, because the first one is merely remembered.
class SwitcherGridViewTest : public SwitcherFixture {
protected:
    // Cells of `width` × `height` in one row.
    void show(const WindowEntries& list, double width = 260, bool compact = false, std::int64_t selected = 0,
        bool showThumbnails = true) {
        // The image area is the width less two 9-point margins, at 0.62 of that in height; 47 more
        // points hold the title row and margins. For 260: 242 × 0.62 + 47 = 197.04, rounded to
        // 197.
        const double height = compact ? 38 : std::round((width - 18) * 0.62 + 47);
        const auto count = static_cast<std::int64_t>(list.size());
        // The 4 is the gap between cells: with a width of 260 the second cell starts at 264 and
        // the third at 528. An empty list gets zero rows.
        grid.apply(list, GridLayout {count, count, count > 0 ? 1 : 0, {width, height}, 4}, selected,
            showThumbnails, compact);
    }
    // `at` throws on a missing index, so a test with too few cells fails instead of reading past
    // the end.
    const WindowCellView& cell(std::size_t index) { return *grid.cells().at(index); }

    // Moves the pointer to a point of the grid (the global position is the same point).
    void moveTo(QPointF point) { sendMouse(grid, QEvent::MouseMove, point, point); }
    // No move comes first, so a click alone does not make a cell hovered or bring out its buttons.
    void clickAt(QPointF point) {
        sendMouse(grid, QEvent::MouseButtonPress, point, point);
        sendMouse(grid, QEvent::MouseButtonRelease, point, point);
    }

    SwitcherGridView grid {preferences};
};

TEST_F(SwitcherGridViewTest, PreviewPartsSitInsideTheImageAreaAndTitleRow) {
    // A 260-point cell: image area (9, 9) 242 × 150.04, title row from 166.04.
    show(windows(3));
    // 1600 × 900 fitted to a width of 242 is 136.125 high, cut to 136. The area ends at 159.04, so
    // the image starts at 23 and ends at 159.
    grid.setThumbnail(filled(1600, 900, Qt::red), 101);
    // 900 × 1600 fitted to a height of 150 is 84.375 wide, cut to 84, which leaves (242 - 84) / 2
    // = 79 points on each side: 9 + 79 = 88.
    grid.setThumbnail(filled(900, 1600, Qt::red), 102);
    EXPECT_EQ(cell(1).geometry().thumbnail, QRectF(9, 23, 242, 136)); // wide: bottom-aligned
    EXPECT_EQ(cell(2).geometry().thumbnail, QRectF(88, 9, 84, 150)); // tall: centred
    EXPECT_FALSE(cell(1).geometry().largeIcon);

    // Without an image: the large icon, at most 96 points, centred in the area.
    EXPECT_FALSE(cell(0).geometry().thumbnail);
    // 0.72 of the 150.04-point area would be about 108, so the cap of 96 applies here. The centre
    // is that of the area: 9 + 121 across and 9 + 75.02 down.
    const QRectF icon = cell(0).geometry().largeIcon.value();
    EXPECT_EQ(icon.size(), QSizeF(96, 96));
    EXPECT_DOUBLE_EQ(icon.center().x(), 130);
    EXPECT_NEAR(icon.center().y(), 84.02, 1e-9);

    const CellGeometry& parts = cell(0).geometry();
    // The title row begins 7 points below the image area and is 22 high, so an 18-point icon sits
    // 2 points inside it.
    EXPECT_NEAR(parts.smallIcon.top(), 168.04, 1e-9);
    EXPECT_EQ(parts.smallIcon.left(), 9);
    EXPECT_EQ(parts.smallIcon.size(), QSizeF(18, 18));
    // The small icon ends at 27 and 6 points of space follow.
    EXPECT_EQ(parts.title.left(), 33);
    EXPECT_EQ(parts.title.right(), 251); // no status: up to the margin
    EXPECT_NEAR(parts.title.center().y(), 166.04 + 11, 1e-9);

    // A small cell: the icon is 0.72 of the area's height.
    show(windows(1), 150);
    // The area is 132 wide and 81.84 high, which gives an icon of about 58.9 points, under the
    // cap.
    EXPECT_NEAR(cell(0).geometry().largeIcon.value().width(), 0.72 * 132 * 0.62, 1e-9);
}

TEST_F(SwitcherGridViewTest, StatusFollowsTheFirstRuleThatApplies) {
    struct Case {
        WindowSnapshot snapshot;
        std::string status;
        double dimming;
    };
    // Several flags are set at once to fix the order: hidden wins over minimised and windowless,
    // minimised over full screen, and full screen over the desktop number. Only the first three
    // states dim the cell.
    const std::vector<Case> cases {
        {{.isMinimized = true, .isAppHidden = true, .desktopNumber = 2}, "Hidden", 0.55},
        {{.isAppHidden = true, .isWindowless = true}, "Hidden", 0.55},
        {{.isWindowless = true}, "No window", 0.55},
        {{.isMinimized = true, .isFullscreen = true, .desktopNumber = 3}, "Minimized", 0.55},
        {{.isFullscreen = true, .desktopNumber = 3}, "Full screen", 1},
        {{.desktopNumber = 12}, "Desktop 12", 1},
        {{}, "", 1},
    };
    for (const Case& c : cases) {
        // The cases hold just the flags under test; the copy gets the id and title that a cell
        // needs.
        WindowSnapshot snapshot = c.snapshot;
        snapshot.id = 100;
        snapshot.title = "Notes";
        show({entry(snapshot)});
        SCOPED_TRACE(c.status);
        EXPECT_EQ(cell(0).status().toStdString(), c.status);
        EXPECT_EQ(cell(0).dimming(), c.dimming);
        // The status takes its own width and 6 points from the title.
        const CellGeometry& parts = cell(0).geometry();
        if (c.status.empty()) {
            EXPECT_EQ(parts.status.width(), 0);
        } else {
            // 251 is the cell's width less its 9-point margin, the same edge the title reaches
            // when there is no status.
            EXPECT_EQ(parts.status.right(), 251);
            EXPECT_NEAR(parts.title.right(), parts.status.left() - 6, 1e-9);
        }
    }
}

TEST_F(SwitcherGridViewTest, TitleFollowsTheFormatAndTheTooltipIsTheFullName) {
    const WindowSnapshot snapshot {.id = 100, .appName = "Mail", .title = "  Inbox  "};
    struct Case {
        TitleFormat format;
        bool compact;
        std::string title;
    };
    // The automatic format depends on the layout: the title alone under a preview, application and
    // title in a compact row. The other formats give the same text in both. The spaces around
    // "Inbox" are trimmed in each case.
    for (const Case& c : {Case {TitleFormat::automatic, false, "Inbox"},
             Case {TitleFormat::automatic, true, "Mail — Inbox"}, Case {TitleFormat::appName, false, "Mail"},
             Case {TitleFormat::appAndTitle, false, "Mail — Inbox"},
             Case {TitleFormat::windowTitle, true, "Inbox"}}) {
        preferences.setTitleFormat(c.format);
        show({entry(snapshot)}, c.compact ? 520 : 260, c.compact);
        EXPECT_EQ(cell(0).title().toStdString(), c.title);
        EXPECT_EQ(cell(0).tooltip().toStdString(), "Mail — Inbox");
    }

    // The tooltip over the cell shows the full name; over a visible button, the button's name.
    show({entry(snapshot)});
    moveTo({100, 100});
    // The second move is far enough to hover the cell, which makes its buttons visible; the
    // button's tooltip below depends on that.
    moveTo({120, 100});
    QHelpEvent overCell(QEvent::ToolTip, QPoint(120, 100), grid.mapToGlobal(QPoint(120, 100)));
    QCoreApplication::sendEvent(&grid, &overCell);
    EXPECT_EQ(QToolTip::text().toStdString(), "Mail — Inbox");
    // (26, 26) is the centre of the close button, which starts at (15, 15) and is 22 points wide.
    QHelpEvent overButton(QEvent::ToolTip, QPoint(26, 26), grid.mapToGlobal(QPoint(26, 26)));
    QCoreApplication::sendEvent(&grid, &overButton);
    EXPECT_EQ(QToolTip::text().toStdString(), "Close window");
}

TEST_F(SwitcherGridViewTest, ButtonsAppearOnTheHoveredCellOnly) {
    auto list = windows(1);
    // This entry has no window to close, minimise or make full screen.
    list.push_back(entry({.id = 500, .pid = 50, .appName = "Daemon", .isWindowless = true}));
    show(list);
    EXPECT_FALSE(cell(0).geometry().buttons[0]);

    moveTo({10, 10});
    moveTo({100, 60});
    const auto& buttons = cell(0).geometry().buttons;
    // Buttons are 22 wide with 5 between them, so they start at 15, 42, 69 and 96.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i], QRectF(15 + 27.0 * i, 15, 22, 22)) << i;

    // A windowless entry offers quit alone, in the first place.
    moveTo({264 + 100, 60});
    EXPECT_FALSE(cell(0).geometry().buttons[0]);
    EXPECT_EQ(cell(1).availableActions(), std::vector<CellAction> {CellAction::quit});
    // The array is indexed by action and not by place: quit stays at index 3 even when it is drawn
    // where close usually is.
    EXPECT_EQ(cell(1).geometry().buttons[3], QRectF(15, 15, 22, 22));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(cell(1).geometry().buttons[i]);
}

TEST_F(SwitcherGridViewTest, RowsPutTheButtonsAtTheRightEndWithQuitOutermost) {
    show({entry({.id = 100, .pid = 10, .title = "Chat", .desktopNumber = 2})}, 520, true);
    const CellGeometry& before = cell(0).geometry();
    // A row is 38 high, so the 22-point icon is centred at (38 - 22) / 2 = 8.
    EXPECT_EQ(before.smallIcon, QRectF(10, 8, 22, 22));
    EXPECT_EQ(before.title.left(), 41);
    EXPECT_EQ(before.status.right(), 510);

    // Again two moves, since the `show` above has made the grid forget the earlier pointer
    // position.
    moveTo({5, 5});
    moveTo({300, 20});
    const CellGeometry& hovered = cell(0).geometry();
    // The places run from the right margin inwards: 510 - 22 = 488, then 27 points less for each
    // further button, ending with close at 407.
    EXPECT_EQ(hovered.buttons[3], QRectF(488, 8, 22, 22));
    EXPECT_EQ(hovered.buttons[2], QRectF(461, 8, 22, 22));
    EXPECT_EQ(hovered.buttons[1], QRectF(434, 8, 22, 22));
    EXPECT_EQ(hovered.buttons[0], QRectF(407, 8, 22, 22));
    // Status and title move left of the buttons.
    EXPECT_EQ(hovered.status.right(), 520 - 10 - 4 * 27);
    EXPECT_NEAR(hovered.title.right(), hovered.status.left() - 6, 1e-9);
}

TEST_F(SwitcherGridViewTest, BadgesArePillsFromOneCharacterToTheCap) {
    desktop.launch({.pid = 10, .name = "Chat", .bundleLocation = "/usr/share/applications/chat.desktop"});
    const auto apps = Platform::current().workspace->runningApplications();
    // The result is dereferenced at once, so the launch with pid 10 has to come before the list of
    // applications is read.
    const auto chat = *std::find_if(
        apps.begin(), apps.end(), [](const auto& app) { return app->processIdentifier() == 10; });
    const WindowEntries list {entry({.id = 100, .pid = 10, .appName = "Chat", .title = "Team"}, chat)};

    struct Case {
        bool compact;
        std::string text;
        double width;
    };
    // One character gives a circle as wide as the pill is high, 18 in a preview and 17 in a row.
    // Twenty digits stop at the cap of 64 in both.
    for (const Case& c : {Case {false, "3", 18}, Case {true, "3", 17},
             Case {false, "12345678901234567890", 64}, Case {true, "12345678901234567890", 64}}) {
        SCOPED_TRACE(c.text + (c.compact ? " compact" : ""));
        // Badges are looked up by the application's bundle location, not by its name or pid.
        grid.badges = {{"/usr/share/applications/chat.desktop", c.text}};
        show(list, c.compact ? 520 : 260, c.compact);
        const QRectF badge = cell(0).geometry().badge.value();
        EXPECT_EQ(badge.width(), c.width);
        if (c.compact) {
            // The badge takes the title's usual place at 41 and pushes the title along: a 17-point
            // badge moves it to 65, a 64-point one to 112.
            EXPECT_EQ(badge, QRectF(41, 10.5, c.width, 17));
            EXPECT_EQ(cell(0).geometry().title.left(), 41 + c.width + 7);
        } else {
            // The badge lies in the top right corner of the image area, 5 points in from its right
            // edge and from its top at 9.
            EXPECT_EQ(badge.right(), 251 - 5);
            EXPECT_EQ(badge.top(), 14);
            EXPECT_EQ(badge.height(), 18);
        }
    }
    // A badge for another location must not show up on this application's cell.
    grid.badges = {{"/elsewhere.desktop", "5"}};
    show(list);
    EXPECT_FALSE(cell(0).geometry().badge);
}

TEST_F(SwitcherGridViewTest, ButtonsAreHitWithinThreePointsOfTheirEdge) {
    show(windows(1));
    // Close is at (15, 15) 22 × 22, minimise at (42, 15).
    EXPECT_EQ(cell(0).action({26, 26}), std::nullopt) << "buttons hidden";
    moveTo({100, 100});
    moveTo({110, 100});
    struct Case {
        QPointF point;
        std::optional<CellAction> action;
    };
    // Close reacts from 12 to 40 in both directions. The gap to minimise is 5 points, less than
    // two margins of 3, so both reach 39.5, and close wins there. Quit spans 96 to 118 and reacts
    // up to 121.
    for (const Case& c : {Case {{26, 26}, CellAction::close}, Case {{13, 26}, CellAction::close},
             Case {{12, 12}, CellAction::close}, Case {{11.9, 26}, std::nullopt},
             Case {{26, 39.9}, CellAction::close}, Case {{26, 40.5}, std::nullopt},
             Case {{39.5, 26}, CellAction::close}, Case {{41, 26}, CellAction::minimize},
             Case {{120.5, 26}, CellAction::quit}, Case {{121.5, 26}, std::nullopt}}) {
        EXPECT_EQ(cell(0).action(c.point), c.action) << c.point.x() << "," << c.point.y();
    }
}

TEST_F(SwitcherGridViewTest, PointerHoversOnlyAfterMovingTwoPoints) {
    std::vector<std::int64_t> hovers;
    // The callback only records the index and does not select the cell, so cell 0 stays selected
    // throughout.
    grid.onHover = [&](std::int64_t index) { hovers.push_back(index); };
    show(windows(3));

    moveTo({300, 100}); // the first event after showing: remembered, nothing hovered
    EXPECT_EQ(grid.hovered(), std::nullopt);
    moveTo({301, 100}); // under 2 points
    EXPECT_EQ(grid.hovered(), std::nullopt);
    // The distance is measured from the previous event at 301 and not from the first one at 300,
    // and exactly 2 points is enough.
    moveTo({303, 100}); // 2 points from the last event
    EXPECT_EQ(grid.hovered(), 1);
    EXPECT_EQ(hovers, std::vector<std::int64_t> {1});

    moveTo({100, 100}); // the selected cell: hovered, not reported
    EXPECT_EQ(grid.hovered(), 0);
    EXPECT_TRUE(cell(0).showsActions());
    EXPECT_FALSE(cell(1).showsActions());
    moveTo({262, 100}); // the gap
    EXPECT_EQ(grid.hovered(), std::nullopt);
    EXPECT_EQ(hovers, std::vector<std::int64_t> {1});

    // Coming from the gap, the third cell, which starts at 528, is reported as a new hover.
    moveTo({600, 100});
    EXPECT_EQ(hovers, (std::vector<std::int64_t> {1, 2}));
    QEvent leave(QEvent::Leave);
    // Leaving the grid has to hide the buttons too, or they would stay on a cell the pointer has
    // left.
    QCoreApplication::sendEvent(&grid, &leave);
    EXPECT_EQ(grid.hovered(), std::nullopt);
    EXPECT_FALSE(cell(2).showsActions());
}

TEST_F(SwitcherGridViewTest, ClicksReportTheCellOrTheButton) {
    std::vector<std::int64_t> clicks;
    std::vector<std::pair<std::int64_t, CellAction>> actions;
    grid.onClick = [&](std::int64_t index) { clicks.push_back(index); };
    grid.onAction = [&](std::int64_t index, CellAction action) { actions.emplace_back(index, action); };
    show(windows(2));

    clickAt({262, 100}); // the gap
    clickAt({264 + 26, 26}); // a hidden button counts as the cell
    EXPECT_EQ(clicks, std::vector<std::int64_t> {1});
    EXPECT_TRUE(actions.empty());

    // Hovering the second cell first turns the same places from cell clicks into button clicks.
    moveTo({264 + 100, 100});
    moveTo({264 + 110, 100});
    clickAt({264 + 13, 26}); // 2 points left of close
    // 68 in the cell is one point left of the full screen button at 69 and already past minimise,
    // whose margin ends at 67.
    clickAt({264 + 41 + 27, 26});
    EXPECT_EQ(actions,
        (std::vector<std::pair<std::int64_t, CellAction>> {
            {1, CellAction::close}, {1, CellAction::fullscreen}}));
    // A button click is reported through `onAction` alone; the count is still that of the first
    // click.
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(SwitcherGridViewTest, CellsAndTheirImagesAreKeptByWindowNumber) {
    std::map<std::uint32_t, QImage> cache {{103, filled(100, 60, Qt::blue)}};
    // A window missing from the cache gives no value, and its cell stays without an image until
    // `setThumbnail` brings one.
    grid.cachedThumbnail = [&](std::uint32_t id) -> std::optional<QImage> {
        const auto it = cache.find(id);
        return it != cache.end() ? std::optional(it->second) : std::nullopt;
    };
    WindowEntries list = windows(3);
    show(list);
    grid.setThumbnail(filled(100, 60, Qt::red), 101);
    // The address is kept to tell a reused cell from a new one with equal contents.
    const WindowCellView* kept = grid.cells()[1].get();

    show(list);
    EXPECT_EQ(grid.cells()[1].get(), kept);
    EXPECT_EQ(cell(1).thumbnail().pixelColor(0, 0), QColor(Qt::red));

    // Window 100 goes, 103 comes with its cached image; 101 keeps its cell and image in a new place.
    list.erase(list.begin());
    list.push_back(entry({.id = 103, .pid = 10, .title = "New"}));
    show(list);
    ASSERT_EQ(grid.cells().size(), 3u);
    EXPECT_EQ(grid.cells()[0].get(), kept);
    // The kept cell was at 264 before window 100 went, so reuse must still update its frame.
    EXPECT_EQ(cell(0).frame().left(), 0);
    EXPECT_TRUE(cell(0).hasThumbnail());
    EXPECT_EQ(cell(2).thumbnail().pixelColor(0, 0), QColor(Qt::blue));
    // Window 102 never got an image and must not take over one from a cell that changed place.
    EXPECT_FALSE(cell(1).hasThumbnail());

    // Images of unknown windows, and any image while images are off, are ignored.
    grid.setThumbnail(filled(10, 10, Qt::green), 999);
    // Turning images off also drops those already in the cells, not just the ones that arrive
    // later.
    show(list, 260, false, 0, false);
    EXPECT_FALSE(cell(0).hasThumbnail());
    grid.setThumbnail(filled(10, 10, Qt::green), 102);
    EXPECT_FALSE(cell(1).hasThumbnail());
    EXPECT_TRUE(cell(1).geometry().largeIcon);

    grid.clear();
    EXPECT_TRUE(grid.cells().empty());
    EXPECT_EQ(grid.hovered(), std::nullopt);
}

TEST_F(SwitcherGridViewTest, SelectionMovesTheHighlight) {
    show(windows(3), 260, false, 0);
    grid.select(2);
    EXPECT_EQ(grid.selected(), 2);
    EXPECT_FALSE(cell(0).isSelected());
    EXPECT_TRUE(cell(2).isSelected());
    // An index past the end must take the highlight off cell 2 without touching a cell that is not
    // there.
    grid.select(7); // no such cell: nothing is highlighted
    EXPECT_FALSE(cell(2).isSelected());
}

TEST_F(SwitcherGridViewTest, HugeAndBrokenInputIsShownCut) {
    std::string title(64 * 1024, 'x');
    // The last byte announces a two-byte character that never ends; the name below has the same
    // lead byte followed by a plain "(".
    title += "\xff\xfe\xc3"; // not UTF-8
    show({entry({.id = 100, .appName = "Big\xc3\x28", .title = title})}, 260, true);
    EXPECT_LE(cell(0).title().size(), 1001);
    EXPECT_LE(cell(0).tooltip().size(), 1001);
    // `grab` paints the grid, so this also runs the drawing code on the cut text.
    EXPECT_FALSE(grid.grab().isNull());

    // An empty or one-pixel-thin image leaves the large icon, or draws no wider than the area.
    show(windows(1));
    grid.setThumbnail(QImage(), 100);
    // A QImage of zero size is null as well, so both calls must leave the cell as it was.
    grid.setThumbnail(filled(0, 0, Qt::red), 100);
    EXPECT_FALSE(cell(0).hasThumbnail());
    EXPECT_TRUE(cell(0).geometry().largeIcon);
    // Fitted to 150 points of height this image is under a hundredth of a point wide, so a width
    // rounded to zero is accepted.
    grid.setThumbnail(filled(1, 20000, Qt::red), 100);
    const QRectF thin = cell(0).geometry().thumbnail.value();
    EXPECT_GE(thin.width(), 0);
    EXPECT_LE(thin.height(), 151);
    EXPECT_FALSE(grid.grab().isNull());
}

TEST_F(SwitcherGridViewTest, IconsAreScaledOnceAndNeverWhilePainting) {
    // An opaque green, in a size well above the 96 points at which the icon is drawn.
    Image big {1024, 1024, std::vector<std::uint32_t>(1024 * 1024, 0xff00aa00)};
    desktop.launch({.pid = 10, .name = "Big", .icon = big});
    desktop.launch({.pid = 11, .name = "Plain"});
    std::map<std::int32_t, std::shared_ptr<RunningApplication>> apps;
    for (const auto& app : Platform::current().workspace->runningApplications())
        apps[app->processIdentifier()] = app;
    // Two windows share one application, so three cells need just two icon reads.
    const WindowEntries list {entry({.id = 100, .pid = 10, .appName = "Big"}, apps[10]),
        entry({.id = 101, .pid = 10, .appName = "Big"}, apps[10]),
        entry({.id = 102, .pid = 11, .appName = "Plain"}, apps[11])};
    grid.resize(600, 300);
    show(list);
    const QImage first = grid.grab().toImage();
    // The counters are taken after the first painting, so work put off until then is included and
    // further growth comes from repeated work.
    const std::size_t reads = grid.icons().sourceReads();
    const std::size_t scaled = grid.icons().scaledCount();
    EXPECT_EQ(reads, 2u);
    for (int i = 0; i < 3; ++i) {
        show(list);
        grid.grab();
    }
    EXPECT_EQ(grid.icons().sourceReads(), reads);
    EXPECT_EQ(grid.icons().scaledCount(), scaled);

    // The big icon is drawn in its colour; the application without one gets a tile.
    const auto centreOf = [&](int index) {
        // The icon's centre is relative to its cell, so the cell's corner is added to find the
        // pixel in the grab. The later calls to `show` used the same layout, so the places still
        // match the first picture.
        return first.pixelColor(
            (cell(index).frame().topLeft() + cell(index).geometry().largeIcon->center()).toPoint());
    };
    EXPECT_EQ(centreOf(0), QColor(0, 0xaa, 0));
    EXPECT_GT(centreOf(2).alpha(), 0);
}

} // namespace
} // namespace velmora::test
