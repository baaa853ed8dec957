// Cell frames, hit testing and selection moves of the switcher grid.
#include "core/GridLayout.h"

namespace velmora {

namespace {

// Remainder with the sign of the divisor, for a positive divisor.
std::int64_t wrapped(std::int64_t value, std::int64_t modulus) {
    return (value % modulus + modulus) % modulus;
}

// Truncated quotient as a cell coordinate; none when it is not a finite, representable number.
std::optional<std::int64_t> cellCoordinate(double quotient) {
    constexpr double limit = 0x1p63;
    if (!(quotient >= 0 && quotient < limit))
        return std::nullopt;
    return static_cast<std::int64_t>(quotient);
}

} // namespace

Rect GridLayout::frame(std::int64_t index) const {
    if (index < 0 || index >= count || columns <= 0)
        return {};
    return {static_cast<double>(index % columns) * (cellSize.width + gap),
        static_cast<double>(index / columns) * (cellSize.height + gap), cellSize.width, cellSize.height};
}

std::optional<std::int64_t> GridLayout::index(Point point) const {
    if (count <= 0 || !(point.x >= 0) || !(point.y >= 0))
        return std::nullopt;
    const auto column = cellCoordinate(point.x / (cellSize.width + gap));
    const auto row = cellCoordinate(point.y / (cellSize.height + gap));
    if (!column || !row || *column >= columns || *row >= rows)
        return std::nullopt;
    const std::int64_t i = *row * columns + *column;
    if (i < count && frame(i).contains(point))
        return i;
    return std::nullopt;
}

std::int64_t GridLayout::step(std::int64_t from, std::int64_t by) const {
    if (count < 1)
        return 0;
    // Reducing each operand first keeps the sum from overflowing.
    return wrapped(from % count + by % count, count);
}

std::int64_t GridLayout::moveVertically(std::int64_t from, std::int64_t by) const {
    if (count <= 0 || rows <= 1 || columns <= 0)
        return from;
    const std::int64_t column = from % columns;
    const std::int64_t row = from / columns;
    const std::int64_t newRow = wrapped(row % rows + by % rows, rows);
    return std::min(newRow * columns + column, count - 1);
}

Size GridLayout::contentSize() const {
    if (count <= 0)
        return {};
    const auto columnCount = static_cast<double>(columns);
    const auto rowCount = static_cast<double>(rows);
    return {(columnCount - 1) * gap + columnCount * cellSize.width,
        (rowCount - 1) * gap + rowCount * cellSize.height};
}

} // namespace velmora
