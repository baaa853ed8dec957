// Cost of the Wayland backend's reads on sway with 20 windows (two clients): the protocol's window
// list alone and with sway's tree matched in, the window images of one output capture, and an
// activation until the activated state comes back.
// Needs sway: tests/wayland/swaysession build/bench/velmora_wayland_bench
#include "WlTestClient.h"
#include "platform/wayland/WaylandToplevels.h"
#include "platform/wayland/WaylandWindowImages.h"

#include <benchmark/benchmark.h>
#include <condition_variable>

using namespace velmora;
using namespace velmora::wayland;

namespace {

// Times window reads, captures and activations against a running sway session. One Desktop, built
// on first use, opens two test clients and then connects the Wayland thread, sway's socket, the
// window list and the image capture, each step depending on the ones before. Every benchmark first
// asks isReady, which skips the run when a step failed, and only then uses the shared objects.
constexpr int windowsPerClient = 10;

struct Desktop {
    Desktop() {
        for (const char* title : {"left", "right"})
            clients.push_back(std::make_unique<test::WlTestClient>(
                std::vector<std::string> {"--title", title, "--count", std::to_string(windowsPerClient)},
                windowsPerClient, std::chrono::seconds(20)));
        thread = WaylandThread::start();
        // Without a socket path or a connection, sway stays null; the window list and the images
        // are then not created either, and isReady reports the failure.
        if (const auto path = swaySocketPath())
            sway = SwayIpc::connect(*path);
        if (thread && sway)
            toplevels = WaylandToplevels::start(thread, sway);
        if (toplevels)
            images = std::make_unique<WaylandWindowImages>(thread, toplevels);
    }

    // Destruction runs from the bottom up: the images go before the window list and thread they
    // were built from, and the clients close last.
    std::vector<std::unique_ptr<test::WlTestClient>> clients;
    std::shared_ptr<WaylandThread> thread;
    std::shared_ptr<SwayIpc> sway;
    std::shared_ptr<WaylandToplevels> toplevels;
    std::unique_ptr<WaylandWindowImages> images;
};

Desktop& desktop() {
    // Built by the first call and kept until the program exits, so the start-up cost falls outside
    // the timed loops.
    static Desktop shared;
    return shared;
}

bool isReady(benchmark::State& state) {
    // The count must be exactly 20, so a foreign window in the session also causes a skip.
    if (desktop().toplevels && desktop().toplevels->protocolWindows().size() == 2 * windowsPerClient)
        return true;
    state.SkipWithError("no sway or the test windows did not open");
    return false;
}

void BM_Wayland_ProtocolWindowList(benchmark::State& state) {
    if (!isReady(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(desktop().toplevels->protocolWindows());
}
BENCHMARK(BM_Wayland_ProtocolWindowList)->Unit(benchmark::kMicrosecond);

void BM_Wayland_WindowListWithSwayTree(benchmark::State& state) {
    if (!isReady(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(desktop().toplevels->windows());
}
BENCHMARK(BM_Wayland_WindowListWithSwayTree)->Unit(benchmark::kMicrosecond);

// One capture of the 1280 × 800 output, cut to the visible windows.
void BM_Wayland_CaptureAndCut(benchmark::State& state) {
    if (!isReady(state))
        return;
    const std::uint32_t window = desktop().toplevels->protocolWindows().front().number;
    for (auto _ : state)
        benchmark::DoNotOptimize(desktop().images->image(window, std::chrono::milliseconds(0)));
}
BENCHMARK(BM_Wayland_CaptureAndCut)->Unit(benchmark::kMillisecond)->UseRealTime();

// Activate the least recent window and wait for the compositor's activated state.
void BM_Wayland_ActivateUntilActivated(benchmark::State& state) {
    if (!isReady(state))
        return;
    WaylandToplevels& toplevels = *desktop().toplevels;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t activated = 0;
    // The observer refers to the local variables above, so it must be removed before this function
    // returns.
    const std::uint64_t token
        = toplevels.addObserver([&](WaylandWindowChange change, const WaylandWindow& window) {
              if (change != WaylandWindowChange::activated)
                  return;
              const std::lock_guard lock(mutex);
              activated = window.number;
              changed.notify_all();
          });
    for (auto _ : state) {
        // The target is chosen anew each time. It must differ from the last activated window, or
        // the wait would end at once on the old number.
        const std::uint32_t target = toplevels.protocolWindows().back().number;
        toplevels.activate(target);
        std::unique_lock lock(mutex);
        // The predicate compares the stored number, so an activation reported before the lock was
        // taken is not missed.
        if (!changed.wait_for(lock, std::chrono::seconds(2), [&] { return activated == target; })) {
            state.SkipWithError("the window was not activated");
            // Leaves only the loop, so the observer is still removed below.
            break;
        }
    }
    toplevels.removeObserver(token);
}
BENCHMARK(BM_Wayland_ActivateUntilActivated)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
