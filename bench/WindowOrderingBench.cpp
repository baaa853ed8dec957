// Cost of building the switcher list: filtering, the store's recency sort and the user's list orders.
#include "core/WindowOrdering.h"
#include "core/WindowSnapshot.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using namespace velmora;

// A busy desktop: a few windows per application, some minimised, some on other desktops, a few
// windowless applications, Latin and Korean names.
std::vector<WindowSnapshot> inventory(std::size_t count) {
    const std::array<const char*, 12> apps {"Firefox", "Terminal", "Visual Studio Code", "Slack",
        "LibreOffice Writer", "Files", "Thunderbird", "카카오톡", "한글", "Chromium", "Café Crème", "GIMP"};
    std::vector<WindowSnapshot> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The applications take turns: entry 0 is Firefox with pid 1000, entry 11 is GIMP with
        // 1011, and entry 12 is Firefox again.
        const auto pid = static_cast<std::int32_t>(1000 + i % apps.size());
        // One entry in 50 has no window: 49, 99, 149 and so on, so a list of 50 holds exactly one.
        const bool isWindowless = i % 50 == 49;
        // 7919 shares no factor with 50 or 500, so the focus ticks are all different but
        // scattered: with 50 entries, entries 0 to 3 get 0, 19, 38 and 7. The title numbers fall
        // as the index rises, so the input is not already in title order.
        result.push_back(WindowSnapshot {
            .id = isWindowless ? WindowSnapshot::windowlessID(pid) : static_cast<std::uint32_t>(0x400000 + i),
            .pid = pid,
            .bundleID = std::string("org.example.") + std::to_string(pid),
            .appName = apps[i % apps.size()],
            .title = isWindowless ? "" : "  Document " + std::to_string(count - i) + " — project ",
            .isMinimized = i % 7 == 3,
            .isOnCurrentSpace = i % 3 != 0,
            .isWindowless = isWindowless,
            .desktopNumber
            = i % 3 == 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(i % 4 + 1)) : std::nullopt,
            .focusTick = (i * 7919) % count,
            .zIndex = i % 5 == 0 ? static_cast<std::int64_t>(i) : WindowSnapshot::offScreenZIndex,
        });
    }
    return result;
}

void BM_WindowOrdering_StoreOrder(benchmark::State& state) {
    const std::vector<WindowSnapshot> input = inventory(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Each iteration sorts a new copy, since a list sorted once would be an easier case. The
        // copying is part of the measured time.
        std::vector<WindowSnapshot> sorted = input;
        std::stable_sort(sorted.begin(), sorted.end(), WindowOrdering::mostRecentFirst);
        benchmark::DoNotOptimize(sorted.data());
    }
}

void BM_WindowArrangement_SwitcherList(benchmark::State& state, WindowSortOrder order) {
    const std::vector<WindowSnapshot> input = inventory(static_cast<std::size_t>(state.range(0)));
    // The first excluded identifier drops every entry of pid 1003. The second matches none,
    // because the identifiers are built from pids, but it still has to be compared.
    const WindowFilter filter {
        .showMinimized = true,
        .showOtherSpaces = true,
        .showWindowlessApps = true,
        .excludedBundleIDs = {"org.example.1003", "org.example.한글"},
    };
    for (auto _ : state) {
        std::vector<WindowSnapshot> listed;
        std::copy_if(input.begin(), input.end(), std::back_inserter(listed),
            [&](const WindowSnapshot& s) { return filter.accepts(s); });
        // Each iteration sorts twice, first one entry per application and then the whole filtered
        // list, so the reported time covers both.
        benchmark::DoNotOptimize(
            WindowArrangement::sorted(WindowArrangement::onePerApp(listed), order).data());
        benchmark::DoNotOptimize(WindowArrangement::sorted(listed, order).data());
    }
}

} // namespace

BENCHMARK(BM_WindowOrdering_StoreOrder)->Arg(50)->Arg(500);
BENCHMARK_CAPTURE(BM_WindowArrangement_SwitcherList, alphabetical, WindowSortOrder::alphabetical)
    ->Arg(50)
    ->Arg(500);
BENCHMARK_CAPTURE(BM_WindowArrangement_SwitcherList, desktop, WindowSortOrder::desktop)->Arg(50)->Arg(500);
