#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velkaris::Bench {

// Minor and major page faults of this process so far; benchmarks report the difference
// over their timed loop as counters, so first-touch cost is visible apart from the work.
struct PageFaults
{
    std::int64_t minor = 0;
    std::int64_t major = 0;
};
PageFaults CurrentPageFaults();
// Minor and major faults taken since `before`.
std::int64_t PageFaultsSince(const PageFaults& before);

// Adds "faults_per_iter" for the faults taken between `before` and now.
void ReportPageFaults(benchmark::State& state, const PageFaults& before);

// Peak resident set size of this process in bytes (VmHWM).
std::int64_t PeakResidentBytes();
// Current resident set size in bytes (VmRSS).
std::int64_t CurrentResidentBytes();

// For programs with their own main (widget benchmarks create their application first):
// widgets draw offscreen unless QT_QPA_PLATFORM says otherwise, then the benchmarks run.
void DefaultToOffscreen();
int RunBenchmarks(int argc, char** argv);

// Deterministic pseudo-random bytes, for inputs that must be the same on every run.
std::vector<unsigned char> RandomBytes(std::size_t count, std::uint64_t seed);

} // namespace Velkaris::Bench
