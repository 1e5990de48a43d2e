// Baselines every other benchmark is read against: memcpy of a 50 MiB buffer, warmed.
#include "BenchSupport.h"

#include <cstring>

namespace {

constexpr std::size_t kSize = 50u << 20;

void BM_Memcpy50MiB(benchmark::State& state)
{
    std::vector<unsigned char> source = Velkaris::Bench::RandomBytes(kSize, 1);
    std::vector<unsigned char> target(kSize);
    std::memcpy(target.data(), source.data(), kSize); // touch both before timing
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kSize);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_Memcpy50MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
