// Most-recent-use order, the user's list orders and the switcher's list operations.
#include "core/WindowOrdering.h"

#include "core/Utf8.h"

#include <limits>
#include <memory>
#include <numeric>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace velmora {

namespace {

std::unique_ptr<icu::Collator> makeCollator() {
    // The C and POSIX locales (ICU's en_US_POSIX) state no preference, and their collation orders by
    // code point with letter case as a primary difference, which no case-insensitive comparison allows.
    const icu::Locale& preferred = icu::Locale::getDefault();
    const icu::Locale& locale
        = std::string_view(preferred.getVariant()) == "POSIX" ? icu::Locale::getRoot() : preferred;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator)
        return nullptr;
    // Secondary strength tells accents apart but not letter case.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return U_SUCCESS(status) ? std::move(collator) : nullptr;
}

const icu::Collator* threadCollator() {
    static const std::unique_ptr<icu::Collator> prototype = makeCollator();
    // A clone per thread keeps comparisons free of locks and of ICU's rules on sharing one instance.
    thread_local const std::unique_ptr<icu::Collator> local(prototype ? prototype->clone() : nullptr);
    return local.get();
}

std::weak_ordering toOrdering(int comparison) {
    if (comparison < 0)
        return std::weak_ordering::less;
    if (comparison > 0)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// Without locale data, folded code point order is the closest stand-in.
std::weak_ordering foldedCompare(std::string_view a, std::string_view b) {
    return toOrdering(Utf8::toUnicode(a).caseCompare(Utf8::toUnicode(b), U_FOLD_CASE_DEFAULT));
}

} // namespace

std::string_view rawValue(WindowSortOrder order) {
    switch (order) {
    case WindowSortOrder::recent:
        return "recent";
    case WindowSortOrder::alphabetical:
        return "alphabetical";
    case WindowSortOrder::desktop:
        return "desktop";
    }
    return {};
}

std::optional<WindowSortOrder> windowSortOrderFromRawValue(std::string_view raw) {
    for (WindowSortOrder order : allWindowSortOrders) {
        if (rawValue(order) == raw)
            return order;
    }
    return std::nullopt;
}

namespace WindowOrdering {

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    if (const icu::Collator* collator = threadCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compareUTF8(Utf8::piece(a), Utf8::piece(b), status);
        if (U_SUCCESS(status))
            return toOrdering(result);
    }
    return foldedCompare(a, b);
}

bool mostRecentFirst(const WindowSnapshot& a, const WindowSnapshot& b) {
    if (a.isWindowless != b.isWindowless)
        return !a.isWindowless;
    if (a.isWindowless)
        return localizedCaseInsensitiveCompare(a.appName, b.appName) < 0;
    if (a.focusTick != b.focusTick)
        return a.focusTick > b.focusTick;
    if (a.zIndex != b.zIndex)
        return a.zIndex < b.zIndex;
    return a.id < b.id;
}

} // namespace WindowOrdering

namespace WindowArrangement {

namespace detail {

SortKey sortKey(const WindowSnapshot& snapshot, WindowSortOrder order) {
    SortKey key;
    key.isWindowless = snapshot.isWindowless;
    if (order == WindowSortOrder::alphabetical) {
        key.appName = snapshot.appName;
        key.displayTitle = snapshot.displayTitle();
    } else if (order == WindowSortOrder::desktop) {
        // Shown Spaces first, then user desktops by number, then windows whose Space has no number.
        key.desktop = snapshot.isOnCurrentSpace
            ? 0
            : snapshot.desktopNumber.value_or(std::numeric_limits<std::int64_t>::max());
    }
    return key;
}

std::vector<std::size_t> sortedPositions(const std::vector<SortKey>& keys, WindowSortOrder order) {
    std::vector<std::size_t> positions(keys.size());
    std::iota(positions.begin(), positions.end(), std::size_t {0});
    if (order == WindowSortOrder::recent)
        return positions;
    const auto before = [&](std::size_t x, std::size_t y) {
        const SortKey& kx = keys[x];
        const SortKey& ky = keys[y];
        if (kx.isWindowless != ky.isWindowless)
            return !kx.isWindowless;
        if (order == WindowSortOrder::alphabetical) {
            std::weak_ordering byText
                = WindowOrdering::localizedCaseInsensitiveCompare(kx.appName, ky.appName);
            if (byText == 0)
                byText = WindowOrdering::localizedCaseInsensitiveCompare(kx.displayTitle, ky.displayTitle);
            if (byText != 0)
                return byText < 0;
        } else if (kx.desktop != ky.desktop) {
            return kx.desktop < ky.desktop;
        }
        return x < y;
    };
    std::sort(positions.begin(), positions.end(), before);
    return positions;
}

} // namespace detail

std::optional<std::size_t> screenIndex(const Rect& frame, std::span<const Rect> screens) {
    std::optional<std::size_t> best;
    double bestArea = 0;
    for (std::size_t index = 0; index < screens.size(); ++index) {
        const Rect overlap = screens[index].intersection(frame);
        // The negated tests also skip NaN extents.
        if (overlap.isNull() || !(overlap.width() > 0) || !(overlap.height() > 0))
            continue;
        const double area = overlap.width() * overlap.height();
        if (!best || area > bestArea) {
            best = index;
            bestArea = area;
        }
    }
    return best;
}

} // namespace WindowArrangement

} // namespace velmora
