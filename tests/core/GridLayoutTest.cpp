// Grid geometry: column choice, cell frames, hit testing and selection moves.
#include "core/GridLayout.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

using namespace velmora;

// Tests a grid that picks a column count and cell size for an available area, then converts
// indices to frames, points to indices and selection moves to new indices. Expected layouts list
// count, columns, rows, cell size and spacing. The sizing tests pass in a height function such as
// this one, where a width of 260 gives 197.04 and the layout stores 197. Most later tests share
// one grid of seven cells in three columns, whose incomplete last row brings out the clamping and
// hit-testing edge cases.
double previewHeight(double width) {
    return (width - 18) * 0.62 + 47;
}

struct ComputeCase {
    std::string why;
    std::int64_t count;
    Size available;
    double maxCellWidth;
    double minCellWidth;
    // A plain function pointer, so a lambda used in the table must not capture anything.
    double (*heightForWidth)(double);
    GridLayout expected;
};

TEST(GridLayout, ComputeChoosesTheLargestCellsThatFitThenTheFewestRows) {
    const auto title = [](double) { return 37.5; }; // rounds away from zero to 38
    // In the first row, 2 columns need 3 rows, 3 * 197 + 2 * 4 = 599 of 600 points, so they fit at
    // full width; 3 columns fit too and need 2 rows, so they win. With 30 cells, 6 columns are
    // (1000 - 5 * 4) / 6 = 163 wide and need 701 points of height, too many, but 7 columns would
    // be 139 wide, below the minimum of 150, so the search stops at 6.
    const ComputeCase cases[] = {
        {"2 and 3 columns both give full width, 3 has fewer rows", 5, {1000, 600}, 260, 150, previewHeight,
            {5, 3, 2, {260, 197}, 4}},
        {"a single cell is returned although it does not fit", 1, {1000, 100}, 260, 150, previewHeight,
            {1, 1, 1, {260, 197}, 4}},
        {"nothing fits and 7 columns are too narrow: the last tried", 30, {1000, 600}, 260, 150,
            previewHeight, {30, 6, 5, {163, 137}, 4}},
        {"larger maximum width", 12, {1600, 900}, 330, 150, previewHeight, {12, 4, 3, {330, 240}, 4}},
        {"3, 4 and 5 columns tie on width and rows: the fewest columns", 6, {1400, 600}, 260, 150,
            previewHeight, {6, 3, 2, {260, 197}, 4}},
        {"one column is tried however narrow", 3, {100, 600}, 260, 150, previewHeight,
            {3, 1, 3, {100, 98}, 4}},
        {"title rows", 8, {1200, 700}, 520, 300, title, {8, 2, 4, {520, 38}, 4}},
    };
    for (const ComputeCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(
            GridLayout::compute(c.count, c.available, c.maxCellWidth, c.minCellWidth, 4, c.heightForWidth),
            c.expected);
    }
}

TEST(GridLayout, ComputeOfNoCellsIsEmpty) {
    for (const std::int64_t count : {0, -3}) {
        const GridLayout layout = GridLayout::compute(count, {1000, 600}, 260, 150, 6, previewHeight);
        // The spacing of 6 is kept although everything else is zero.
        EXPECT_EQ(layout, (GridLayout {0, 0, 0, {0, 0}, 6}));
        EXPECT_EQ(layout.contentSize(), (Size {0, 0}));
        EXPECT_EQ(layout.index({0, 0}), std::nullopt);
    }
}

// 3 columns, 7 cells: the last row holds only cell 6.
const GridLayout sevenInThreeColumns {7, 3, 3, {100, 50}, 4};

// Cells repeat every 104 points across and 54 down, so cell 4 in column 1, row 1 starts at (104,
// 54). The content is 3 * 100 + 2 * 4 = 308 wide, with no gap after the last column. Indices
// outside 0 to 6 give a default rectangle.
TEST(GridLayout, FramesAndContentSize) {
    const GridLayout& grid = sevenInThreeColumns;
    EXPECT_EQ(grid.frame(0), (Rect {0, 0, 100, 50}));
    EXPECT_EQ(grid.frame(4), (Rect {104, 54, 100, 50}));
    EXPECT_EQ(grid.frame(6), (Rect {0, 108, 100, 50}));
    EXPECT_EQ(grid.frame(-1), Rect {});
    EXPECT_EQ(grid.frame(7), Rect {});
    EXPECT_EQ(grid.contentSize(), (Size {308, 158}));
}

TEST(GridLayout, IndexAtFindsTheCellUnderAPointAndNothingElse) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Point (250, 100) lies in column 2, row 1, hence 1 * 3 + 2 = 5. Point (150, 120) would be
    // cell 7, which does not exist. Converting NaN or a quotient as large as 1e300 / 104 to an
    // integer is undefined in C++, so such points have to be rejected before any conversion.
    const struct {
        Point point;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {{0, 0}, 0},
        {{99.9, 49.9}, 0},
        {{104, 0}, 1},
        {{250, 100}, 5},
        {{50, 150}, 6},
        {{100, 10}, std::nullopt}, // right edge of a cell, in the gap
        {{103.9, 10}, std::nullopt},
        {{50, 52}, std::nullopt}, // between rows
        {{310, 10}, std::nullopt}, // right of the last column
        {{50, 160}, std::nullopt}, // below the last row
        {{150, 120}, std::nullopt}, // empty part of the last row
        {{-0.5, 10}, std::nullopt},
        {{10, -0.5}, std::nullopt},
        {{nan, 10}, std::nullopt},
        {{10, nan}, std::nullopt},
        {{1e300, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(sevenInThreeColumns.index(c.point), c.expected);
    }
    // Zero-sized cells without gaps: every quotient is infinite or not a number.
    const GridLayout degenerate {3, 3, 1, {0, 0}, 0};
    EXPECT_EQ(degenerate.index({0, 0}), std::nullopt);
    EXPECT_EQ(degenerate.index({5, 0}), std::nullopt);
}

TEST(GridLayout, StepWrapsAroundTheWholeList) {
    const GridLayout& grid = sevenInThreeColumns;
    EXPECT_EQ(grid.step(6, 1), 0);
    EXPECT_EQ(grid.step(0, -1), 6);
    EXPECT_EQ(grid.step(2, 1), 3); // across a row end
    EXPECT_EQ(grid.step(3, 15), 4);
    // 2 - 10 = -8, and -8 % 7 is -1 in C++, so a plain remainder is not enough; the wrapped index
    // is 6.
    EXPECT_EQ(grid.step(2, -10), 6);
    // An empty grid gives 0 for any start, where a remainder by the cell count would divide by
    // zero.
    EXPECT_EQ(GridLayout {}.step(5, 3), 0);
    EXPECT_EQ(GridLayout {}.step(-2, -1), 0);
}

TEST(GridLayout, MoveVerticallyWrapsBetweenTopAndBottomAndClampsToTheLastCell) {
    // From 1 upwards, row -1 wraps to row 2, where column 1 would be cell 7, so the result is
    // clamped to 6. The column is not remembered after clamping: moving down from 6 leads to 0,
    // not back to 1.
    const struct {
        std::int64_t from;
        std::int64_t by;
        std::int64_t expected;
    } cases[] = {
        {4, 1, 6}, // column 1 of the last row is empty
        {1, -1, 6}, // wraps to the bottom row, then clamps
        {6, 1, 0},
        {0, -1, 6},
        {0, 1, 3},
        {5, 1, 6},
        {2, 2, 6},
        {3, 3, 3},
        {3, -4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " by " << c.by);
        EXPECT_EQ(sevenInThreeColumns.moveVertically(c.from, c.by), c.expected);
    }
    const GridLayout oneRow {5, 5, 1, {100, 50}, 4};
    // With a single row, wrapping leads back to the same cell.
    EXPECT_EQ(oneRow.moveVertically(2, 1), 2);
    EXPECT_EQ(oneRow.moveVertically(2, -1), 2);
    // Unlike step, a vertical move in an empty grid returns the index it was given.
    EXPECT_EQ(GridLayout {}.moveVertically(3, 1), 3);
}

} // namespace
