// Plain geometry of the window server: 64-bit floating-point points, sizes and rectangles with
// the platform's rectangle semantics (standardised edges, a null rectangle for "no intersection").
#pragma once

#include <limits>

namespace velmora {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(double x, double y, double width, double height)
        : origin {x, y}
        , size {width, height} { }

    // The rectangle that stands for "nothing": intersections of disjoint rectangles give it.
    static constexpr Rect null() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }

    bool isNull() const;
    // Empty: null, or zero width or height.
    bool isEmpty() const;

    // Edges of the standardised rectangle (a negative width or height flips the origin).
    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double width() const;
    double height() const;
    Point center() const;

    // Rectangles that only share an edge intersect in a zero-width (or zero-height) rectangle;
    // rectangles with no common point give `null()`.
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const;
    // Minimum edges inclusive, maximum edges exclusive.
    bool contains(Point point) const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace velmora
