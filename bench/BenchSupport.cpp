/*
 * Supplies what the benchmark programs share: process counters read from the kernel, start-up
 * steps for programs with their own main, and repeatable input bytes. A benchmark takes a
 * page-fault snapshot before its timed loop and hands it back afterwards, so only the difference
 * is reported. The counters cover the whole process, other threads included.
 */
#include "BenchSupport.h"

#include <QByteArray>
#include <QtGlobal>

#include <fstream>
#include <string>
#include <sys/resource.h>

namespace Velkaris::Bench {

PageFaults CurrentPageFaults()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return PageFaults{usage.ru_minflt, usage.ru_majflt};
}

std::int64_t PageFaultsSince(const PageFaults& before)
{
    const PageFaults after = CurrentPageFaults();
    return after.minor + after.major - before.minor - before.major;
}

void ReportPageFaults(benchmark::State& state, const PageFaults& before)
{
    // kAvgIterations divides by the iteration count: 500 faults over 100 iterations show as 5.
    state.counters["faults_per_iter"] = benchmark::Counter(double(PageFaultsSince(before)), benchmark::Counter::kAvgIterations);
}

namespace {
std::int64_t StatusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == name) {
            std::int64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        // Drops the rest of the line, so the next read starts at a field name.
        std::getline(status, key);
    }
    return 0;
}
} // namespace

std::int64_t PeakResidentBytes() { return StatusField("VmHWM:"); }
std::int64_t CurrentResidentBytes() { return StatusField("VmRSS:"); }

void DefaultToOffscreen()
{
    // Has an effect only before the QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

int RunBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

std::vector<unsigned char> RandomBytes(std::size_t count, std::uint64_t seed)
{
    std::vector<unsigned char> bytes(count);
    // Xorshift never leaves zero, so a zero seed is replaced.
    std::uint64_t x = seed ? seed : 0x9E3779B97F4A7C15ull;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<unsigned char>(x);
    }
    return bytes;
}

} // namespace Velkaris::Bench
