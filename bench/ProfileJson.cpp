// Serialising and parsing a 500-tab session manifest, against memcpy of the same bytes.
#include "BenchSupport.h"

#include "platform/JsonReader.h"
#include "platform/JsonRecord.h"
#include "storage/ProfileJsonDescriptions.h"

#include <cstring>

using namespace Velkaris::Demo;

namespace {

constexpr int kTabs = 500;

// Each field is computed from the tab's index, so every benchmark here works on identical content.
// Of the 500 tabs, 167 are untitled drafts and 333 have a path; 100 carry log state and 50 a
// colour. The choices overlap: index 30 is a coloured draft with log state.
SessionState MakeManifest()
{
    std::vector<SessionTab> tabs;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < kTabs; ++i) {
        // Ids run from 1 to 500, one above the index, while the encoding cycles through the values
        // 0 to 4.
        SessionTab tab{.Id = i + 1, .Encoding = TextEncodingKind(i % 5), .SelectionStart = i * 7, .SelectionLength = i % 13};
        tab.ScrollY = i * 18.5;
        tab.LineCount = 1000 + i;
        tab.LastWorkedMs = 1'765'650'000'000 + i;
        tab.AutoDetectEncoding = true;
        tab.AutoRefresh = true;
        if (i % 3 == 0) {
            tab.UntitledName = QStringLiteral("Без имени %1").arg(i);
            tab.DraftRef = QStringLiteral("standalone/session-%1-0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF.txt").arg(i);
            tab.DraftSha256 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
            tab.DraftLogMode = false;
        } else {
            tab.Path = QStringLiteral("/home/user/projects/velkaris/logs/service-%1/output.log").arg(i);
            tab.Stamp = FileStamp{.Length = 1'000'000 + i, .LastWriteUtc = 639'000'000'000'000'000 + i * 12'345LL,
                                  .Sha256 = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210")};
        }
        if (i % 5 == 0) {
            // The offset is stored twice, on the tab and inside its log state, and both must
            // agree: index 5 gives 327,680 in each.
            tab.LogOffset = i * 65'536LL;
            tab.Log = Logs::LogTabState{.Offset = i * 65'536LL, .SearchText = QStringLiteral("error"),
                                        .Identity = Logs::LogFileIdentity{.Volume = 2049, .Id = std::vector<std::int32_t>{i, 0, 7}},
                                        .Size = 1'000'000 + i};
        }
        if (i % 10 == 0)
            tab.TabColor = QStringLiteral("#FF8800");
        // The tab is copied, not moved, so its id can still be read on the next line. Both lists
        // therefore keep the same order.
        tabs.push_back(tab);
        ids.push_back(tab.Id);
    }
    SessionState state;
    state.Tabs = std::move(tabs);
    state.ClosedTabs = std::vector<SessionTab>{};
    // Group id 501 lies just past the last tab id, so it collides with none of them. The active
    // group id below must repeat it to point at this layout.
    state.Layout = WorkspaceLayout{.GroupId = kTabs + 1, .Tabs = std::move(ids), .ActiveTab = 1};
    state.ActiveGroupId = kTabs + 1;
    return state;
}

void BM_SerialiseManifest500(benchmark::State& state)
{
    const SessionState manifest = MakeManifest();
    const auto& info = ProfileJsonDescriptions::SessionState();
    // This untimed pass warms the heap and gives the length that the timed calls pass on, with 64
    // bytes to spare. It is also the byte count behind the throughput figure.
    QByteArray bytes = Platform::SerializeJson(manifest, info);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        QByteArray out = Platform::SerializeJson(manifest, info, bytes.size() + 64);
        // Taking the pointer keeps the compiler from dropping the result. The array is released at
        // the end of each round, so freeing it is part of the time.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
    state.counters["json_bytes"] = double(bytes.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_SerialiseManifest500)->Unit(benchmark::kMillisecond);

void BM_ParseManifest500(benchmark::State& state)
{
    // Serialised before the loop, so only parsing is timed, on the same bytes the other benchmarks
    // use.
    const QByteArray bytes = Platform::SerializeJson(MakeManifest(), ProfileJsonDescriptions::SessionState());
    const auto& info = ProfileJsonDescriptions::SessionState();
    // An untimed parse, so that the faults counted from here on leave out the first one.
    benchmark::DoNotOptimize(Platform::DeserializeJson(bytes, info));
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // The parsed records are destroyed within the round, so the time covers building and
        // freeing them.
        auto parsed = Platform::DeserializeJson(bytes, info);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_ParseManifest500)->Unit(benchmark::kMillisecond);

// The syntax pass alone (the tree the records are read from).
void BM_ParseTreeOnly500(benchmark::State& state)
{
    const QByteArray bytes = Platform::SerializeJson(MakeManifest(), ProfileJsonDescriptions::SessionState());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // No records are built here, so the gap to BM_ParseManifest500 is roughly the cost of
        // turning the tree into a session state.
        auto tree = Platform::ParseJson(bytes);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_ParseTreeOnly500)->Unit(benchmark::kMillisecond);

// Baseline: copying the manifest's bytes, warmed.
void BM_MemcpyManifestBytes(benchmark::State& state)
{
    const QByteArray bytes = Platform::SerializeJson(MakeManifest(), ProfileJsonDescriptions::SessionState());
    std::vector<char> target(std::size_t(bytes.size()));
    // Touches both buffers before the faults are read, so the loop copies between pages already
    // mapped.
    std::memcpy(target.data(), bytes.constData(), target.size());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.constData(), target.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler assume the target is read after every copy; without it, repeated
        // copies of the same bytes could be merged.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
// Shown in microseconds where the others use milliseconds; bytes per second is the figure to
// compare directly.
BENCHMARK(BM_MemcpyManifestBytes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
