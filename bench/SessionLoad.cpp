// Loading a 50-tab session whose tabs each have a 1 MiB draft (every draft read and hashed),
// against SHA-256 of the same bytes already in memory and against reading the files alone;
// and writing one draft against writing its bytes as they are.
#include "BenchSupport.h"

#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/DraftFiles.h"
#include "storage/ProfileFiles.h"
#include "storage/SessionRecords.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/StorageService.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

using namespace Velkaris::Demo;

namespace {

// Times loading a session and writing a draft against plainer work on comparable data.
// SharedProfile() builds one profile on disk for all the benchmarks: random drafts, a manifest
// recording their hashes, and a pointer to that checkpoint. Loading goes through the session
// store, while the read baselines use the draft bytes and paths the profile keeps. The write
// benchmarks work in the same drafts directory and remove their file in each iteration, leaving
// the session's own drafts in place.
constexpr int kTabs = 50;
constexpr std::size_t kDraftBytes = 1u << 20;
// The bytes one iteration of a read benchmark covers: 50 × 1,048,576 = 52,428,800.
constexpr std::int64_t kTotalBytes = std::int64_t(kTabs) * std::int64_t(kDraftBytes);

// One profile for the whole run: its drafts are in the page cache after the first load.
struct Profile
{
    // Declared before the store, so it is destroyed after it: the directory has to outlast the
    // object working in it.
    QTemporaryDir temp;
    std::unique_ptr<StorageService> store;
    // Entry i here and in paths is the same draft, in memory and on disk, so the hashing and
    // reading baselines cover equal bytes.
    std::vector<QByteArray> drafts;
    std::vector<QString> paths;

    Profile()
    {
        store = std::make_unique<StorageService>(temp.path(), true);
        std::vector<SessionTab> tabs;
        for (int i = 0; i < kTabs; ++i) {
            const std::vector<unsigned char> bytes = Velkaris::Bench::RandomBytes(kDraftBytes, std::uint64_t(i) + 1);
            QByteArray draft(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
            // Goes into both the file name and the tab's record, so it must be taken from exactly
            // the bytes written below.
            const QString hash = Platform::Sha256Hex(draft);
            const QString name = QStringLiteral("session-%1-%2.txt").arg(i + 1).arg(hash);
            const QString path = store->DataRoot() + QStringLiteral("/drafts/") + name;
            Platform::WriteNewFileThrough(path, std::as_bytes(std::span(draft.constData(), std::size_t(draft.size()))));
            SessionTab tab{.Id = i + 1};
            tab.UntitledName = QStringLiteral("Без имени %1").arg(i + 1);
            // Keeps the file name used on disk but puts "standalone/" in place of the directory; a
            // change to the name has to reach both.
            tab.DraftRef = QStringLiteral("standalone/") + name;
            tab.DraftSha256 = hash;
            tab.LineCount = 1000;
            tabs.push_back(tab);
            // Moved only now, after the hash and the file have been made from it.
            drafts.push_back(std::move(draft));
            paths.push_back(path);
        }
        SessionState state;
        state.Tabs = std::move(tabs);
        state.ClosedTabs = std::vector<SessionTab>{};
        const QString name = QStringLiteral("checkpoint-0000000000000001-0123456789abcdef0123456789abcdef");
        QDir().mkpath(store->SessionDirectory() + u'/' + name);
        const QByteArray manifest = Platform::SerializeJson(state, ProfileJsonDescriptions::SessionState());
        Platform::WriteNewFileThrough(store->SessionDirectory() + u'/' + name + QStringLiteral("/manifest.json"),
                                      std::as_bytes(std::span(manifest.constData(), std::size_t(manifest.size()))));
        // Written last, so the pointer names a checkpoint whose manifest is already in place.
        ProfileFiles::AtomicWrite(store->Sessions().LatestPointerPath(), name.toUtf8(), {});
    }
};

Profile& SharedProfile()
{
    // Built on the first call, which each benchmark makes before its timed loop, and reused by
    // later calls. Its destruction at normal exit removes the temporary directory.
    static Profile profile;
    return profile;
}

void BM_LoadSession50x1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    // Also checks the setup: after SkipWithError the timed loop below runs no iterations, so a
    // failed load is not reported as a fast one.
    if (!profile.store->Sessions().LoadSession({}) || profile.store->Sessions().SessionUnavailable()) // warm the page cache
        state.SkipWithError("the session did not load");
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::optional<SessionState> session = profile.store->Sessions().LoadSession({});
        benchmark::DoNotOptimize(session);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kTotalBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
// Wall-clock time, because the CPU time of this thread would leave out waiting for the disk.
BENCHMARK(BM_LoadSession50x1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: SHA-256 of the same 50 MiB already in memory.
void BM_Sha256InMemory50x1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        for (const QByteArray& draft : profile.drafts) {
            QByteArray digest = Platform::Sha256::Hash(draft);
            benchmark::DoNotOptimize(digest.data());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kTotalBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_Sha256InMemory50x1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: reading the 50 draft files in 64 KiB chunks without hashing.
void BM_ReadDrafts50x1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    // Allocated once outside the loop, so the iterations time opening and reading, not allocation.
    std::vector<std::byte> buffer(64 * 1024);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        for (const QString& path : profile.paths) {
            Platform::UniqueFd fd = Platform::OpenForRead(path);
            // A 1 MiB draft fills the 64 KiB buffer 16 times; the next read returns 0 and ends the
            // loop.
            while (Platform::ReadFull(fd.Get(), buffer) != 0)
                benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kTotalBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_ReadDrafts50x1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing one tab's 1 MiB text as a draft (encoding, line counting, hashing, flush to disk),
// against writing and flushing its UTF-8 bytes as they are.
QString DraftText()
{
    QString text;
    // The limit counts UTF-16 units, so 1 MiB is the size in memory. Each line has 52 units, so
    // 10,083 lines pass 524,288 with 524,316 units; in UTF-8 that is 695,727 bytes, as the 17
    // Cyrillic letters of a line take two bytes each.
    while (text.size() < qsizetype(kDraftBytes / 2))
        text += QStringLiteral("2026-12-13 19:40:00 INFO Сервис запущен, порт 8080\r\n");
    return text;
}

void BM_WriteDraftStream1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    const QString text = DraftText();
    // A factory, not a reader: each call makes a new reader over the text, which is captured by
    // reference and must outlive the loop.
    const auto reader = [&] { return std::make_unique<StringDraftReader>(text); };
    std::int64_t bytes = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const auto result = SessionCheckpointStore::WriteDraftStream(profile.store->DataRoot() + QStringLiteral("/drafts"), 1, reader, true, {});
        // Throughput is based on the file's real size, which must be read before the file is
        // removed. The text is the same each time, so the last size serves for all iterations.
        bytes = Platform::StatPath(result.TempPath).length;
        Platform::RemoveFile(result.TempPath);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_WriteDraftStream1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteBytesThrough1MiB(benchmark::State& state)
{
    Profile& profile = SharedProfile();
    // Encoded before the loop, so the baseline leaves out the conversion that the draft writer
    // does in each iteration.
    const QByteArray utf8 = DraftText().toUtf8();
    const QString path = profile.store->DataRoot() + QStringLiteral("/drafts/baseline.tmp");
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        Platform::WriteNewFileThrough(path, std::as_bytes(std::span(utf8.constData(), std::size_t(utf8.size()))));
        // The path is the same in every iteration, so the file has to go before the next one
        // creates it again.
        Platform::RemoveFile(path);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * utf8.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_WriteBytesThrough1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
