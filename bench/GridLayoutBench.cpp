// Cost of choosing the switcher grid each time the panel is shown or its list changes.
#include "core/GridLayout.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GridLayout_Compute(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const auto previewHeight = [](double width) { return (width - 18) * 0.62 + 47; };
    for (auto _ : state) {
        const auto layout = velmora::GridLayout::compute(count, {1600, 900}, 260, 150, 4, previewHeight);
        benchmark::DoNotOptimize(layout);
    }
}

BENCHMARK(BM_GridLayout_Compute)->Arg(10)->Arg(100)->Arg(1000);

} // namespace
