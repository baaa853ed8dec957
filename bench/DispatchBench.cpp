// Cost of crossing between the main thread and work queues, and of the virtual scheduler in tests.
#include "platform/QtDispatch.h"
#include "platform/VirtualDispatch.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Main thread to a serial queue and back, as a store refresh or a focus check hops.
void BM_QtDispatch_RoundTripThroughMain(benchmark::State& state) {
    velmora::QtDispatch dispatch;
    auto queue = dispatch.makeSerialQueue("bench", velmora::QueuePriority::userInteractive);
    for (auto _ : state) {
        bool isBack = false;
        queue->async([&] { dispatch.mainQueue()->async([&] { isBack = true; }); });
        while (!isBack)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_QtDispatch_RoundTripThroughMain)->UseRealTime();

// A worker asking the main thread for a value, as the focus checks read the front application.
void BM_QtDispatch_SyncOnMainFromWorker(benchmark::State& state) {
    velmora::QtDispatch dispatch;
    auto queue = dispatch.makeSerialQueue("bench", velmora::QueuePriority::userInteractive);
    for (auto _ : state) {
        bool isDone = false;
        queue->async([&] {
            benchmark::DoNotOptimize(dispatch.syncOnMain([] { return 501; }));
            dispatch.mainQueue()->async([&] { isDone = true; });
        });
        while (!isDone)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_QtDispatch_SyncOnMainFromWorker)->UseRealTime();

// Items submitted to a concurrent queue of width 4 until all ran, as thumbnail captures are.
void BM_QtDispatch_ConcurrentBatch(benchmark::State& state) {
    velmora::QtDispatch dispatch;
    auto queue = dispatch.makeConcurrentQueue("bench", 4, velmora::QueuePriority::userInitiated);
    const auto count = state.range(0);
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable finished;
        std::int64_t done = 0;
        for (std::int64_t item = 0; item < count; ++item) {
            queue->async([&] {
                std::lock_guard lock(mutex);
                if (++done == count)
                    finished.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done == count; });
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_QtDispatch_ConcurrentBatch)->Arg(100)->UseRealTime();

// A test's virtual second: a 10 ms timer and a burst of delayed items on a few queues.
void BM_VirtualDispatch_AdvanceOneSecond(benchmark::State& state) {
    const auto items = state.range(0);
    for (auto _ : state) {
        velmora::VirtualDispatch dispatch;
        auto serial = dispatch.makeSerialQueue("store", velmora::QueuePriority::userInteractive);
        auto concurrent = dispatch.makeConcurrentQueue("focus", 4, velmora::QueuePriority::userInteractive);
        int runs = 0;
        velmora::Timer timer = dispatch.every(10ms, dispatch.mainQueue(), [&] { ++runs; });
        for (std::int64_t item = 0; item < items; ++item) {
            dispatch.after(std::chrono::milliseconds(item % 1000), item % 2 ? serial : concurrent, [&] {
                ++runs;
                dispatch.spend(1ms);
            });
        }
        dispatch.advance(1s);
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_VirtualDispatch_AdvanceOneSecond)->Arg(10)->Arg(100)->Arg(1000);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
