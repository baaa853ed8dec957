// Rectangle semantics: touching, disjoint and null intersections, standardised sizes, containment.
#include "core/Geometry.h"

#include <gtest/gtest.h>

using velmora::Point;
using velmora::Rect;

// Pins down the edge rules of rectangles: what an intersection returns when little or nothing is
// shared, and which edges belong to a rectangle.
TEST(Rect, IntersectionOfOverlappingTouchingAndDisjointRectangles) {
    const Rect a {0, 0, 100, 100};
    EXPECT_EQ(a.intersection({50, 60, 100, 100}), (Rect {50, 60, 50, 40}));
    // Sharing only an edge is a zero-width intersection, not the null rectangle.
    const Rect edge = a.intersection({100, 0, 50, 50});
    EXPECT_FALSE(edge.isNull());
    EXPECT_TRUE(edge.isEmpty());
    EXPECT_EQ(edge.width(), 0);
    // A gap of one point gives the null rectangle, unlike the shared edge above.
    EXPECT_TRUE(a.intersection({101, 0, 50, 50}).isNull());
    EXPECT_TRUE(a.intersection(Rect::null()).isNull());
}

TEST(Rect, NegativeSizesAreStandardised) {
    const Rect flipped {100, 100, -100, -50};
    EXPECT_EQ(flipped.minX(), 0);
    EXPECT_EQ(flipped.minY(), 50);
    // The flipped rectangle spans y 50 to 100, so only y 50 to 60 is shared.
    EXPECT_EQ(flipped.intersection({0, 0, 10, 60}), (Rect {0, 50, 10, 10}));
}

TEST(Rect, ContainsIncludesMinimumEdgesAndExcludesMaximumEdges) {
    const Rect r {10, 20, 30, 40};
    EXPECT_TRUE(r.contains(Point {10, 20}));
    // 10 + 30 = 40 is the right edge, which is already outside.
    EXPECT_FALSE(r.contains(Point {40, 30}));
    EXPECT_FALSE(r.contains(Point {20, 60}));
    EXPECT_TRUE(r.contains(Point {39.999, 59.999}));
    EXPECT_FALSE(Rect::null().contains(Point {}));
}
