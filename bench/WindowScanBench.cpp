// A whole window scan on the simulated desktop: 20 windows per application, a few minimised, a
// few on another desktop, after the first scan (ticks seeded, elements known).
#include "app/windows/WindowScan.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velmora;

// Times repeated scans of an unchanged simulated desktop. The bookkeeping passed to the untimed
// first scan is passed to every timed one, so what that scan learned carries over.
void BM_WindowScan(benchmark::State& state) {
    const auto windowCount = static_cast<int>(state.range(0));
    constexpr int windowsPerApp = 20;
    sim::SimDesktop desktop;
    desktop.setDisplays({{.spaces = {{1}, {2}}, .currentSpace = 1}});
    for (int window = 0; window < windowCount; ++window) {
        // With 200 windows this gives ten applications, pids 1000 to 1009.
        const std::int32_t pid = 1000 + window / windowsPerApp;
        if (window % windowsPerApp == 0)
            desktop.launch(
                {.pid = pid, .name = "App " + std::to_string(pid), .bundleIdentifier = "org.example.app"});
        // Windows 0, 7 and 14 go to space 2, which is not the current one, and windows 0, 11 and
        // 22 are minimised; window 0 is both.
        desktop.addWindow({.pid = pid,
            .title = "Document " + std::to_string(window),
            .spaces = std::vector<std::uint64_t> {window % 7 == 0 ? 2u : 1u},
            .isMinimized = window % 11 == 0});
    }
    Platform::install(desktop.platform());
    const auto apps = Platform::current().workspace->runningApplications();
    WindowScan::Bookkeeping bookkeeping;
    WindowScan::scan(apps, apps.front()->processIdentifier(), bookkeeping);

    for (auto _ : state) {
        auto result = WindowScan::scan(apps, apps.front()->processIdentifier(), bookkeeping);
        benchmark::DoNotOptimize(result);
    }
    // Gives the complexity fit its size, so the runs with 200 and 1000 windows can be compared.
    state.SetComplexityN(windowCount);
    Platform::install({});
}
BENCHMARK(BM_WindowScan)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();

} // namespace
