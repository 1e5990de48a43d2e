// Recording one recent file into a full list of 10,000 entries: read the list (parsed only
// when the file differs from what the store last wrote), replace the file's entry,
// serialise and rewrite it atomically (pending file, flush to disk, rename, folder sync). Read against the atomic write of the same bytes alone, and
// the read and the serialisation alone, in the same run. The folder is the system's
// temporary folder (TMPDIR), so its file system decides the flush cost.
#include "BenchSupport.h"

#include "platform/JsonRecord.h"
#include "storage/RecentFileEntry.h"
#include "storage/ProfileFiles.h"
#include "storage/StorageService.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace Velkaris::Demo;

constexpr int kEntries = 10'000;

std::vector<RecentFileEntry> FullList()
{
    std::vector<RecentFileEntry> list;
    list.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        RecentFileEntry entry;
        entry.Path = QStringLiteral("/home/user/projects/velkaris-sample-%1/src/module_%2/file_%3.txt")
                         .arg(i % 37).arg(i % 101).arg(i);
        entry.SelectionStart = i * 13;
        entry.SelectionLength = i % 7;
        entry.LineCount = 100 + i;
        entry.LastWorkedMs = 1'700'000'000'000LL + i;
        entry.ScrollY = i * 1.5;
        if (i % 10 == 0) {
            Logs::LogTabState log;
            log.Offset = i * 4096LL;
            log.SearchText = QStringLiteral("error");
            entry.ViewAsLog = true;
            entry.LogOffset = log.Offset;
            entry.Log = log;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

struct Fixture
{
    QTemporaryDir temp{QDir::tempPath() + QStringLiteral("/velkaris-bench-XXXXXX")};
    std::unique_ptr<StorageService> store;
    QString listPath;
    QByteArray bytes;

    Fixture()
    {
        store = std::make_unique<StorageService>(temp.path(), true);
        listPath = store->DataRoot() + QStringLiteral("/recent-files.json");
        bytes = Platform::SerializeJson(FullList(), 4 << 20);
        ProfileFiles::AtomicWrite(listPath, bytes, {});
    }
};

void BM_RecordRecentFile(benchmark::State& state)
{
    Fixture fixture;
    std::vector<RecentFileEntry> list = fixture.store->RecentFiles().Get({});
    int next = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // A file from the middle of the list moves to the top: the list stays full.
        RecentFileEntry entry = list[std::size_t(5'000 + next++ % 1'000)];
        entry.SelectionStart += 1;
        benchmark::DoNotOptimize(fixture.store->RecentFiles().Update(entry.Path, entry, {}));
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["file_bytes"] = double(fixture.bytes.size());
}
BENCHMARK(BM_RecordRecentFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Baseline: the atomic rewrite of a file of the same size, no JSON work.
void BM_AtomicWriteSameBytes(benchmark::State& state)
{
    Fixture fixture;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        ProfileFiles::AtomicWrite(fixture.listPath, fixture.bytes, {});
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * fixture.bytes.size());
}
BENCHMARK(BM_AtomicWriteSameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts without the disk flush. A store's first read parses the whole list; later
// reads of an unchanged file compare its bytes with those the store last read or wrote.
void BM_ReadRecentListFirstTime(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        StorageService fresh(fixture.temp.path(), true);
        benchmark::DoNotOptimize(fresh.RecentFiles().Get({}));
    }
}
BENCHMARK(BM_ReadRecentListFirstTime)->Unit(benchmark::kMillisecond);

void BM_ReadRecentListUnchanged(benchmark::State& state)
{
    Fixture fixture;
    fixture.store->RecentFiles().Get({});
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.store->RecentFiles().Get({}));
}
BENCHMARK(BM_ReadRecentListUnchanged)->Unit(benchmark::kMillisecond);

void BM_ParseRecentListDocument(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::ParseJson(fixture.bytes));
}
BENCHMARK(BM_ParseRecentListDocument)->Unit(benchmark::kMillisecond);

void BM_SerializeRecentList(benchmark::State& state)
{
    const std::vector<RecentFileEntry> list = FullList();
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::SerializeJson(list, 4 << 20));
}
BENCHMARK(BM_SerializeRecentList)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
