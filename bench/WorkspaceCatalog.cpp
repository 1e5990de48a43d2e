// One workspace catalogue operation (lock, load, validate, change, validate, atomic write)
// on a catalogue of 200 workspaces and 50 history entries, against the atomic write of the
// same bytes alone. The folder is VELKARIS_BENCH_DIR when set (use a folder on the disk a
// profile lives on), else the system's temporary folder.
#include "BenchSupport.h"

#include "platform/AtomicFile.h"
#include "platform/JsonRecord.h"
#include "storage/StorageService.h"
#include "storage/ProfileFiles.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"

#include <QDir>
#include <QTemporaryDir>

using namespace Velkaris::Demo;

namespace {

QString BenchFolder()
{
    const QByteArray dir = qgetenv("VELKARIS_BENCH_DIR");
    return dir.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(dir);
}

WorkspaceCatalog MakeCatalogue()
{
    WorkspaceList workspaces{WorkspaceEntry{QStringLiteral("default"), QStringLiteral("По умолчанию"), 0, {}, {}, {}}};
    WindowAssignmentMap assignments{{QStringLiteral("primary"), QStringLiteral("default")}};
    for (int i = 1; i < WorkspaceCatalogStore::MaxWorkspaces; ++i) {
        const QString id = QStringLiteral("%1").arg(i, 32, 16, QChar(u'0'));
        workspaces.push_back(WorkspaceEntry{id, QStringLiteral("Рабочее пространство %1").arg(i), 1'765'650'000'000 + i,
                                            QStringLiteral("Neon"), i % 2 ? QStringLiteral("\u2605") : QStringLiteral("\U0001F44D\U0001F3FD"),
                                            QStringLiteral("#A0B1C2")});
        if (i % 4 == 0)
            assignments.emplace_back(QStringLiteral("window:%1").arg(i, 32, 16, QChar(u'0')), id);
    }
    DeletedWorkspaceList history;
    for (int i = 0; i < 50; ++i) {
        const QString id = QStringLiteral("f%1").arg(i, 31, 16, QChar(u'0'));
        history.push_back(DeletedWorkspaceEntry{WorkspaceEntry{id, QStringLiteral("Удалённое %1").arg(i), 0, {}, {}, {}},
                                                1'765'000'000'000 - i, id + QStringLiteral("-1765000000000-00112233445566778899aabbccddeeff")});
    }
    WorkspaceCatalog catalog;
    catalog.Workspaces = std::move(workspaces);
    catalog.WindowAssignments = std::move(assignments);
    catalog.DeletedWorkspaces = std::move(history);
    return catalog;
}

struct Profile
{
    QTemporaryDir dir{BenchFolder() + QStringLiteral("/velkaris-bench-XXXXXX")};
    WorkspaceCatalogStore store{dir.path()};
    QByteArray bytes;

    Profile()
    {
        const WorkspaceCatalog catalog = MakeCatalogue();
        bytes = Platform::SerializeJson(catalog, WorkspaceCatalogJsonContext::WorkspaceCatalog());
        ProfileFiles::AtomicWrite(store.IndexPath(), bytes, std::stop_token());
        store.Load(std::stop_token()); // creates the lock file; warms the caches
    }
};

// Theme change of one workspace: every iteration changes it, so every iteration writes.
void BM_CatalogueOperation200(benchmark::State& state)
{
    Profile profile;
    const QString id = QStringLiteral("%1").arg(100, 32, 16, QChar(u'0'));
    const QString themes[] = {QStringLiteral("Focus"), QStringLiteral("ViceCity")};
    int turn = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const WorkspaceCatalog catalog = profile.store.SetTheme(id, themes[turn++ & 1], std::stop_token());
        benchmark::DoNotOptimize(catalog.Workspaces.Get());
    }
    state.counters["file_bytes"] = double(profile.bytes.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_CatalogueOperation200)->Unit(benchmark::kMillisecond);

// The baseline: the atomic write of the catalogue's bytes alone (pending file, write, flush
// to disk, rename, folder sync).
void BM_AtomicWriteSameBytes(benchmark::State& state)
{
    Profile profile;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        Platform::AtomicWriteFile(profile.store.IndexPath(), profile.bytes, std::stop_token());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_AtomicWriteSameBytes)->Unit(benchmark::kMillisecond);

// The part of an operation that is not the write: lock, read, parse, validate, recovery check.
void BM_CatalogueLoad200(benchmark::State& state)
{
    Profile profile;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const WorkspaceCatalog catalog = profile.store.Load(std::stop_token());
        benchmark::DoNotOptimize(catalog.Workspaces.Get());
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_CatalogueLoad200)->Unit(benchmark::kMicrosecond);

// Validation alone (names, graphemes of every symbol, colours, history).
void BM_CatalogueValidate200(benchmark::State& state)
{
    const WorkspaceCatalog catalog = MakeCatalogue();
    for (auto _ : state) {
        const WorkspaceCatalog validated = WorkspaceCatalogStore::Validate(catalog);
        benchmark::DoNotOptimize(validated.Workspaces.Get());
    }
}
BENCHMARK(BM_CatalogueValidate200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
