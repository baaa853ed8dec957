// Rectangle edges, intersection and containment with the window server's rectangle semantics.
#include "core/Geometry.h"

#include <algorithm>
#include <cmath>

namespace velmora {

// The test looks only at the origin: the size plays no part, and one infinite coordinate is
// enough.
bool Rect::isNull() const {
    return std::isinf(origin.x) || std::isinf(origin.y);
}

bool Rect::isEmpty() const {
    return isNull() || size.width == 0 || size.height == 0;
}

double Rect::minX() const {
    // With origin.x 10 and width -4 the edges come out as 6 and 10, so callers can pass either
    // sign.
    return std::min(origin.x, origin.x + size.width);
}
double Rect::minY() const {
    return std::min(origin.y, origin.y + size.height);
}
double Rect::maxX() const {
    return std::max(origin.x, origin.x + size.width);
}
double Rect::maxY() const {
    return std::max(origin.y, origin.y + size.height);
}
double Rect::width() const {
    return std::abs(size.width);
}
double Rect::height() const {
    return std::abs(size.height);
}
Point Rect::center() const {
    return {(minX() + maxX()) / 2, (minY() + maxY()) / 2};
}

Rect Rect::intersection(const Rect& other) const {
    // Two null rectangles would otherwise pass the disjoint test below and get infinity minus
    // infinity, NaN, as their size.
    if (isNull() || other.isNull())
        return null();
    const double left = std::max(minX(), other.minX());
    const double top = std::max(minY(), other.minY());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::min(maxY(), other.maxY());
    // The comparison is strict so that spans 0 to 10 and 10 to 20 give a zero-width rectangle at
    // 10; intersects() therefore counts touching edges.
    if (right < left || bottom < top)
        return null();
    return {left, top, right - left, bottom - top};
}

bool Rect::intersects(const Rect& other) const {
    return !intersection(other).isNull();
}

bool Rect::contains(Point point) const {
    return !isNull() && point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
}

} // namespace velmora
