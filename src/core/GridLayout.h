// Geometry of the switcher grid: column count and cell size, cell frames, hit testing and
// selection moves. Origin at the grid's top-left corner, y downwards, cells numbered row by row.
#pragma once

#include "core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>

namespace velmora {

struct GridLayout {
    std::int64_t count = 0;
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    Size cellSize;
    double gap = 0;

    // The largest cells that fit `available`; among column counts that give equally wide cells,
    // the one with the fewest rows. Cells are at most `maxCellWidth` wide and, from two columns
    // on, at least `minCellWidth`. When nothing fits, the last column count tried is returned and
    // the content is taller than `available`. `heightForWidth` is called once per column count.
    template<std::invocable<double> HeightForWidth>
    static GridLayout compute(std::int64_t count, Size available, double maxCellWidth, double minCellWidth,
        double gap, HeightForWidth&& heightForWidth);

    // The zero rectangle for an index outside the grid.
    Rect frame(std::int64_t index) const;
    // The cell under `point`; none in the gaps, outside the grid and in the empty part of the
    // last row.
    std::optional<std::int64_t> index(Point point) const;
    // Forward or backward in reading order, wrapping around the whole list; 0 when empty.
    std::int64_t step(std::int64_t from, std::int64_t by) const;
    // Up or down by whole rows in the same column, wrapping between top and bottom; a place past
    // the end of the last row selects the last cell.
    std::int64_t moveVertically(std::int64_t from, std::int64_t by) const;
    // The cells and the gaps between them, nothing around them.
    Size contentSize() const;

    friend bool operator==(const GridLayout&, const GridLayout&) = default;
};

template<std::invocable<double> HeightForWidth>
GridLayout GridLayout::compute(std::int64_t count, Size available, double maxCellWidth, double minCellWidth,
    double gap, HeightForWidth&& heightForWidth) {
    if (count <= 0)
        return {0, 0, 0, {}, gap};

    std::optional<GridLayout> best;
    GridLayout last;
    for (std::int64_t c = 1;; ++c) {
        const double columnCount = static_cast<double>(c);
        const double width
            = std::min(std::floor((available.width - (columnCount - 1) * gap) / columnCount), maxCellWidth);
        if (c >= 2 && width < minCellWidth)
            break;
        const std::int64_t rows = count / c + (count % c != 0 ? 1 : 0);
        const double height = std::round(static_cast<double>(heightForWidth(width)));
        const double rowCount = static_cast<double>(rows);
        last = {count, c, rows, {width, height}, gap};
        const bool fits = available.height >= rowCount * height + (rowCount - 1) * gap;
        if (fits
            && (!best || width > best->cellSize.width
                || (width == best->cellSize.width && rows < best->rows)))
            best = last;
        if (c == count)
            break;
    }
    return best.value_or(last);
}

} // namespace velmora
