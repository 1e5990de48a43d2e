// Our own SHA-256 as the start-up uses it (the carried libraries' check hashes about half a
// MiB before the toolkit starts) beside the toolkit's SHA-256 it replaced and OpenSSL's, over
// the same 512 KiB in the same run. The start-up's digest should cost a small fraction of the
// toolkit's: it sits on the path to the first window.
#include "BenchSupport.h"

#include "platform/Crypto.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace {

using namespace Velkaris::Demo::Platform;

const QByteArray& Payload()
{
    static const QByteArray bytes = [] {
        QByteArray made(512 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < made.size(); ++i)
            made[i] = char((i * 131 + i / 257) & 0xFF);
        return made;
    }();
    return bytes;
}

void Report(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Payload().size());
}

void BM_OwnSha256(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OwnSha256::Hash(Payload()));
    Report(state);
}
BENCHMARK(BM_OwnSha256)->Unit(benchmark::kMicrosecond);

void BM_OwnSha256Portable(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OwnSha256::HashPortably(Payload()));
    Report(state);
}
BENCHMARK(BM_OwnSha256Portable)->Unit(benchmark::kMicrosecond);

// Baselines: the toolkit's digest (what the start used before) and OpenSSL's (loaded on
// first use, so never before the first window).
void BM_ToolkitSha256(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(Payload(), QCryptographicHash::Sha256));
    Report(state);
}
BENCHMARK(BM_ToolkitSha256)->Unit(benchmark::kMicrosecond);

void BM_OpenSslSha256(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Sha256::Hash(Payload()));
    Report(state);
}
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
