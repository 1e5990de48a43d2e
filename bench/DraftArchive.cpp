// Archiving and restoring an 8 MiB draft (zip written through with its hash in the same
// pass, verified, listed; extracted, hashed, moved into the drafts folder) beside the
// system's `gzip -1` and `gzip -d` of the same bytes, spawned as processes.
#include "BenchSupport.h"

#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "storage/DraftArchive.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace Velkaris::Demo;

constexpr qsizetype kDraftBytes = 8 << 20;

// The file at draftPath holds the same bytes as text, so a hash of text is also the hash of the
// draft.
struct Inputs
{
    QString root;
    QString draftPath;
    QString gzipPath;
    QByteArray text;
};

// Log-like text: repeated structure with varying numbers, as drafts of this program hold.
const Inputs& GetInputs()
{
    // Built on the first call and shared by all benchmarks here, whichever runs first. The folder
    // has a fixed name, so what an earlier run left is removed before it is filled.
    static const Inputs inputs = [] {
        Inputs in;
        in.root = QDir::tempPath() + QStringLiteral("/velkaris-bench-archive");
        QDir(in.root).removeRecursively();
        QDir().mkpath(in.root);
        const std::vector<unsigned char> noise = Velkaris::Bench::RandomBytes(1 << 16, 7);
        in.text.reserve(kDraftBytes);
        for (std::uint32_t i = 0; in.text.size() < kDraftBytes; ++i) {
            // Joins two noise bytes into a value from 0 to 65535. Bytes 0x34 and 0x12 give 4660,
            // which prints as .660 seconds, worker-4 and 160 ms.
            const unsigned word = noise[i % noise.size()] | noise[(i * 7) % noise.size()] << 8;
            // The product for the request number wraps at 32 bits before the remainder is taken,
            // so neighbouring lines get numbers far apart, all below 1,000,003.
            in.text += QStringLiteral("2026-12-13 19:%1:%2.%3 INFO worker-%4 request %5 handled in %6 ms\n")
                           .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(word % 1000, 3, 10, QLatin1Char('0'))
                           .arg(word % 16)
                           .arg(i * 2654435761u % 1000003u)
                           .arg(word % 250)
                           .toUtf8();
        }
        // The last line overshoots the size. The text is pure ASCII, so the cut cannot split a
        // character.
        in.text.truncate(kDraftBytes);
        in.draftPath = in.root + QStringLiteral("/draft.txt");
        in.gzipPath = in.root + QStringLiteral("/draft.txt.gz");
        // Closed, and so flushed, when the lambda returns, before any benchmark can read it.
        QFile file(in.draftPath);
        file.open(QIODevice::WriteOnly);
        file.write(in.text);
        return in;
    }();
    return inputs;
}

// The id also moves the closing time: tab 2 closes one millisecond after tab 1.
SessionTab ClosedTab(std::int64_t id, const QString& sha)
{
    SessionTab tab;
    tab.Id = id;
    tab.DraftRef = QStringLiteral("standalone/draft.txt");
    tab.DraftSha256 = sha;
    tab.ClosedAtMs = 1'700'000'000'000 + id;
    return tab;
}

void BM_ArchiveDraft8MiB(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    DraftArchiveService archive(in.root + QStringLiteral("/archive-root"));
    const QString sha = Platform::Sha256Hex(in.text);
    // Goes up with every archive, the warm-up included, so no two archived tabs share an id.
    std::int64_t id = 1;
    archive.Remove(archive.Archive(ClosedTab(id++, sha), in.draftPath, {}), {}, true); // warm up
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    std::int64_t zipBytes = 0;
    for (auto _ : state) {
        const DraftArchiveEntry entry = archive.Archive(ClosedTab(id++, sha), in.draftPath, {});
        // The size lookup and the removal are not part of archiving. The size has to be read
        // before Remove, and the removal keeps archives from piling up over the iterations.
        state.PauseTiming();
        zipBytes = Platform::StatPath(archive.ArchivePath(entry.Id)).length;
        archive.Remove(entry, {}, true);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kDraftBytes);
    state.counters["zip_bytes"] = double(zipBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_ArchiveDraft8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreDraft8MiB(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    const QString root = in.root + QStringLiteral("/restore-root");
    DraftArchiveService archive(root);
    // One entry serves every iteration, so the loop relies on Restore leaving the archive usable.
    const DraftArchiveEntry entry = archive.Archive(ClosedTab(1, Platform::Sha256Hex(in.text)), in.draftPath, {});
    const auto restoreOnce = [&]() -> QString {
        const SessionTab tab = archive.Restore(entry, {});
        // Cuts the 11 characters of "standalone/": "standalone/draft.txt" becomes "draft.txt" in
        // the drafts folder.
        return root + QStringLiteral("/drafts/") + tab.DraftRef->mid(11);
    };
    Platform::RemoveFile(restoreOnce()); // warm up
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const QString restored = restoreOnce();
        // Deleting the restored copy is left out of the time, and each restore starts without the
        // previous one's file.
        state.PauseTiming();
        Platform::RemoveFile(restored);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kDraftBytes);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_RestoreDraft8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs gzip with the arguments, its standard output going to `output`.
bool RunGzip(std::vector<QByteArray> arguments, const QByteArray& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the file as its own descriptor 1, so the packed bytes never pass through
    // this process.
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>("gzip")};
    // argv points into the by-value arguments, which stay alive until the spawn has returned.
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, "gzip", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return false;
    int status = 0;
    // Waiting for the exit puts the whole life of the process, start-up included, into the
    // measured time.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_GzipFastProcess8MiB(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    const QByteArray source = Platform::PathBytes(in.draftPath);
    const QByteArray target = Platform::PathBytes(in.gzipPath);
    // Shows that gzip can be run, and warms the file cache before timing.
    if (!RunGzip({"-1", "-c", source}, target)) {
        state.SkipWithError("gzip is not available");
        return;
    }
    for (auto _ : state)
        RunGzip({"-1", "-c", source}, target);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kDraftBytes);
    state.counters["gz_bytes"] = double(QFile(in.gzipPath).size());
}
BENCHMARK(BM_GzipFastProcess8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GunzipProcess8MiB(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    const QByteArray packed = Platform::PathBytes(in.gzipPath);
    const QByteArray target = Platform::PathBytes(in.root + QStringLiteral("/unpacked.txt"));
    // Packs the file itself, so it also works when a filter leaves out the gzip -1 benchmark.
    if (!RunGzip({"-1", "-c", Platform::PathBytes(in.draftPath)}, packed)) {
        state.SkipWithError("gzip is not available");
        return;
    }
    for (auto _ : state)
        RunGzip({"-d", "-c", packed}, target);
    // Counts the unpacked bytes, which makes the rate comparable with the restore benchmark.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kDraftBytes);
}
BENCHMARK(BM_GunzipProcess8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
