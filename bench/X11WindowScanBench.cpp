// A whole window scan on the X11 backend: 200 and 2000 test windows of 10 applications on Xvfb and
// Openbox.
// Needs a display: tests/x11/xsession build/bench/velmora_x11_store_bench
#include "TestClient.h"
#include "ThreadedDispatch.h"
#include "app/windows/WindowScan.h"
#include "platform/x11/X11Platform.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

using namespace velmora;

namespace {

// Each benchmark argument is divided by this: 200 gives 20 windows per client and 2000 gives 200.
// An argument that is not a multiple of 10 is rounded down, so 205 would still open 200 windows.
constexpr int clientCount = 10;

struct Desktop {
    explicit Desktop(int windowsEach)
        : windowsPerClient(windowsEach) {
        for (int client = 0; client < clientCount; ++client) {
            std::vector<std::string> options;
            const std::string windowClass
                = "bench" + std::to_string(client) + ",Bench" + std::to_string(client);
            // One client opens all its windows from a single option list, with "--next" standing
            // between two windows and none before the first. Two windows give: class, title
            // "window 0", size, "--next", class, title "window 1", size.
            for (int window = 0; window < windowsPerClient; ++window) {
                if (window > 0)
                    options.push_back("--next");
                options.insert(options.end(),
                    {"--class", windowClass, "--title", "window " + std::to_string(window), "--size",
                        "400x300"});
            }
            clients.emplace_back(std::make_unique<test::TestClient>(options, std::chrono::seconds(120)));
        }
        platform = x11::makeX11Platform(dispatch);
        if (platform)
            Platform::install(*platform);
    }

    bool isReady() const {
        if (!platform || !platform->workspace)
            return false;
        return std::all_of(clients.begin(), clients.end(),
            [&](const auto& client) { return client->windows().size() == std::size_t(windowsPerClient); });
    }

    const int windowsPerClient;

    // Members are destroyed in reverse order, so the platform goes before the dispatch it was made
    // with. Keep the dispatch declared first.
    test::ThreadedDispatch dispatch;
    std::vector<std::unique_ptr<test::TestClient>> clients;
    std::optional<Platform> platform;
};

void BM_X11_WindowScan(benchmark::State& state) {
    // One desktop at a time: the windows of the last one are gone before the next opens.
    static std::unique_ptr<Desktop> current;
    // The library may call this function several times for one argument while it settles the
    // iteration count. The static desktop is kept for those calls and rebuilt only when the
    // windows per client change.
    if (!current || current->windowsPerClient != state.range(0) / clientCount) {
        current.reset();
        Platform::install({});
        current = std::make_unique<Desktop>(static_cast<int>(state.range(0) / clientCount));
    }
    Desktop& desktop = *current;
    if (!desktop.isReady()) {
        state.SkipWithError("no display, no workspace, or the test windows did not open");
        return;
    }
    auto& workspace = *Platform::current().workspace;
    std::vector<std::shared_ptr<RunningApplication>> apps;
    for (auto& app : workspace.runningApplications()) {
        if (app->activationPolicy() == ActivationPolicy::regular
            && app->processIdentifier() != workspace.currentProcessIdentifier())
            apps.push_back(std::move(app));
    }
    // The untimed scan below and the timed ones are given the same bookkeeping, so whatever a
    // first scan leaves in it is there before timing starts.
    WindowScan::Bookkeeping bookkeeping;
    std::size_t listed = WindowScan::scan(apps, std::nullopt, bookkeeping).entries.size();
    for (auto _ : state)
        benchmark::DoNotOptimize(WindowScan::scan(apps, std::nullopt, bookkeeping));
    state.counters["windows"] = static_cast<double>(listed);
    // The X server shares the machine: its load says how far the times can be trusted.
    double load[1] = {};
    if (getloadavg(load, 1) == 1)
        state.counters["load1"] = load[0];
}
// Real time is reported because CPU time of this process would leave out the time spent waiting
// for the X server.
BENCHMARK(BM_X11_WindowScan)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
