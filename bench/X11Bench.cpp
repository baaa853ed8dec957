// Cost of the X11 backend's reads on a desktop of 30 windows: the window list, one application's
// window scan, a window image, and a round trip with and without the main thread's deadline.
// Needs a display: tests/x11/xsession build/bench/velmora_x11_bench
#include "TestClient.h"
#include "ThreadedDispatch.h"
#include "platform/x11/X11Activation.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Platform.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

using namespace velmora;

namespace {

constexpr int windowCount = 30;

// One platform and 30 test windows (one client) shared by every benchmark.
struct Desktop {
    Desktop() {
        std::vector<std::string> options;
        for (int i = 0; i < windowCount; ++i) {
            if (i > 0)
                options.push_back("--next");
            options.insert(options.end(), {"--title", "window " + std::to_string(i), "--size", "800x600"});
        }
        client.emplace(options, std::chrono::seconds(20));
        platform = x11::makeX11Platform(dispatch);
    }

    test::ThreadedDispatch dispatch;
    std::optional<test::TestClient> client;
    std::optional<Platform> platform;
};

Desktop& desktop() {
    static Desktop shared;
    return shared;
}

bool isReady(benchmark::State& state) {
    if (desktop().platform && desktop().client->windows().size() == windowCount)
        return true;
    state.SkipWithError("no display or the test windows did not open");
    return false;
}

void BM_X11_WindowList(benchmark::State& state) {
    if (!isReady(state))
        return;
    WindowServer& server = *desktop().platform->windowServer;
    const auto option = state.range(0) ? WindowListOption::onScreenOnly : WindowListOption::all;
    for (auto _ : state)
        benchmark::DoNotOptimize(server.windowList(option));
}
BENCHMARK(BM_X11_WindowList)->Arg(0)->Arg(1)->UseRealTime();

// What a scan asks of one application: its windows, then five attributes of each in one batch.
void BM_X11_ApplicationScan(benchmark::State& state) {
    if (!isReady(state))
        return;
    Accessibility& ax = *desktop().platform->accessibility;
    const AXElement app = ax.applicationElement(desktop().client->pid());
    const std::vector<std::string> names {"AXRole", "AXSubrole", "AXTitle", "AXMinimized", "AXFullScreen"};
    for (auto _ : state) {
        const AXResult windows = ax.copyAttributeValue(app, "AXWindows");
        for (const AXElement& window : std::get<std::vector<AXElement>>(windows.value))
            benchmark::DoNotOptimize(ax.copyMultipleAttributeValues(window, names));
    }
}
BENCHMARK(BM_X11_ApplicationScan)->UseRealTime();

void BM_X11_CaptureWindow(benchmark::State& state) {
    if (!isReady(state))
        return;
    const PrivateFunctions& functions = desktop().platform->privateFunctions;
    const std::uint32_t windows[] = {desktop().client->windows().back()};
    for (auto _ : state)
        benchmark::DoNotOptimize(functions.captureWindowList(1, windows, 0x900));
}
BENCHMARK(BM_X11_CaptureWindow)->UseRealTime();

// One round trip waited for without limit (first argument 0) or polled for within a deadline, as
// the main thread waits (1), on an otherwise idle connection (second argument 0) or while another
// thread reads the same connection without pause (1), as a work queue may during a scan. Last, as
// it leaves this thread without a deadline.
void BM_X11_RoundTrip(benchmark::State& state) {
    const std::shared_ptr<x11::X11Connection> c = x11::X11Connection::open();
    if (!c) {
        state.SkipWithError("no display");
        return;
    }
    std::atomic<bool> isDone {false};
    std::thread reader;
    if (state.range(1)) {
        reader = std::thread([&] {
            while (!isDone)
                c->sync();
        });
    }
    x11::setReplyDeadline(state.range(0) ? std::optional(std::chrono::milliseconds(1000)) : std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(c->sync());
    x11::setReplyDeadline(std::nullopt);
    isDone = true;
    if (reader.joinable())
        reader.join();
}
BENCHMARK(BM_X11_RoundTrip)->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime();

// What every activation request asks after it has gone out: whether a window manager that
// activates runs (the keyboard tap's thread is busy for this long after each commit).
void BM_X11_WindowManagerActivates(benchmark::State& state) {
    const std::shared_ptr<x11::X11Connection> c = x11::X11Connection::open();
    if (!c) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(x11::windowManagerActivates(*c));
}
BENCHMARK(BM_X11_WindowManagerActivates)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
