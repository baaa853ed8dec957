// The orders in which windows are kept and listed, and the list operations of the switcher.
#pragma once

#include "core/Geometry.h"
#include "core/WindowSnapshot.h"

#include <algorithm>
#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The user's choice of list order. Stored in the settings by its raw value.
enum class WindowSortOrder {
    recent,
    alphabetical,
    desktop,
};

inline constexpr std::array allWindowSortOrders {
    WindowSortOrder::recent,
    WindowSortOrder::alphabetical,
    WindowSortOrder::desktop,
};

std::string_view rawValue(WindowSortOrder order);
// Exact match of a raw value; anything else (letter case included) gives no value.
std::optional<WindowSortOrder> windowSortOrderFromRawValue(std::string_view raw);

namespace WindowOrdering {

// Case-insensitive comparison in the user's locale (the default ICU locale): letter case is ignored,
// accents are not, canonically equivalent texts are the same. Safe to call from any thread.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// The store's inventory order: windows before windowless entries, then the most recently used
// first, then front to back, then by window number. A strict weak ordering meant for a stable sort.
bool mostRecentFirst(const WindowSnapshot& a, const WindowSnapshot& b);

} // namespace WindowOrdering

namespace WindowArrangement {

namespace detail {

// What a sort order compares of one item, taken once per item rather than once per comparison.
struct SortKey {
    bool isWindowless = false;
    std::string appName;
    std::string displayTitle;
    std::int64_t desktop = 0;
};

SortKey sortKey(const WindowSnapshot& snapshot, WindowSortOrder order);
// The positions of `keys` in list order; ties keep their input order.
std::vector<std::size_t> sortedPositions(const std::vector<SortKey>& keys, WindowSortOrder order);

} // namespace detail

// A function that yields the snapshot of an item of type T.
template<class SnapshotOf, class T>
concept SnapshotAccessor = requires(SnapshotOf& snapshotOf, const T& item) {
    { std::invoke(snapshotOf, item) } -> std::convertible_to<const WindowSnapshot&>;
};

// The first item of each application, in input order. Without an application key the process is the
// application, so two running instances of one macOS application each keep a window.
template<class T, SnapshotAccessor<T> SnapshotOf = std::identity>
std::vector<T> onePerApp(const std::vector<T>& items, SnapshotOf snapshot = {}) {
    std::set<AppIdentity> seen;
    std::vector<T> kept;
    for (const T& item : items) {
        const WindowSnapshot& s = std::invoke(snapshot, item);
        if (seen.insert(s.app()).second)
            kept.push_back(item);
    }
    return kept;
}

// `recent` leaves the list as it is; the other orders put windowless entries last and keep the input
// order among equals.
template<class T, SnapshotAccessor<T> SnapshotOf = std::identity>
std::vector<T> sorted(const std::vector<T>& items, WindowSortOrder order, SnapshotOf snapshot = {}) {
    std::vector<detail::SortKey> keys;
    keys.reserve(items.size());
    for (const T& item : items)
        keys.push_back(detail::sortKey(std::invoke(snapshot, item), order));
    std::vector<T> result;
    result.reserve(items.size());
    for (std::size_t position : detail::sortedPositions(keys, order))
        result.push_back(items[position]);
    return result;
}

// The index of the screen that shows the largest part of `frame`; ties go to the earlier screen. No
// value when no screen overlaps it with a positive area. Both must be in the same coordinate space.
std::optional<std::size_t> screenIndex(const Rect& frame, std::span<const Rect> screens);

} // namespace WindowArrangement

} // namespace velmora
