// The locked-file inspection before a deletion: walking a tree of 100,000 files for what other
// processes hold, beside `find DIR | wc -l` (the bare walk) and `lsof +D DIR` where lsof is
// installed; one holder scan over this machine's /proc beside `lsof -t FILE`. The tree is made
// once under the temporary folder and removed at the end.

#include "BenchSupport.h"

#include "tools/LockedFileInspection.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace Inspection = Velkaris::Demo::Tools::LockedFileInspection;

// Times a locked-file inspection of one generated tree, and a scan of held objects, against shell
// commands whose output is read through a pipe. The tree is shared: the first case that calls
// Tree() builds it and later calls get the same path back, so a filtered run still works. Cases do
// their setup, and where caches matter one untimed pass, before the timing loop. main removes the
// tree after the benchmarks return.
constexpr int TreeFolders = 1000;
constexpr int FilesPerFolder = 100;

// Kept apart from Tree() so that main can ask whether a tree was made without making one.
QString& TreeRoot()
{
    static QString root;
    return root;
}

const QString& Tree()
{
    QString& root = TreeRoot();
    if (root.isEmpty()) {
        // The process id keeps two runs at the same time out of each other's tree.
        root = QDir::tempPath() + QStringLiteral("/velkaris-bench-locked-%1").arg(getpid());
        for (int folder = 0; folder < TreeFolders; ++folder) {
            // Ten upper folders hold a hundred folders each: folder 257 becomes /d2/e257.
            const QString path = root + QStringLiteral("/d%1/e%2").arg(folder / 100).arg(folder);
            QDir().mkpath(path);
            const QByteArray base = QFile::encodeName(path);
            for (int file = 0; file < FilesPerFolder; ++file) {
                const std::string name = base.toStdString() + "/f" + std::to_string(file) + ".txt";
                // The files stay empty, since only their names and identities matter here, and
                // each descriptor is closed at once so that this process does not hold the tree
                // open itself.
                const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0)
                    close(fd);
            }
        }
    }
    return root;
}

// Drains the command's output and returns its size in bytes, or -1 if the pipe could not be
// opened. pclose waits for the command to exit, so a timed call covers its whole run.
long RunShell(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    long bytes = 0;
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        bytes += long(got);
    pclose(pipe);
    return bytes;
}

std::string Quoted(const QString& path)
{
    // Built by appending: GCC 12 warns (wrongly) of an overlapping copy in "'" + std::string.
    std::string quoted = "'";
    quoted += QFile::encodeName(path).toStdString();
    quoted += '\'';
    return quoted;
}

void BM_Inspect100kFiles(benchmark::State& state)
{
    const Inspection::Target target = Inspection::Select(Tree());
    benchmark::DoNotOptimize(Inspection::Inspect(target, {})); // warm the caches
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        benchmark::DoNotOptimize(Inspection::Inspect(target, {}));
    Velkaris::Bench::ReportPageFaults(state, before);
    // One iteration counts as 1000 * 100 = 100,000 items, so the rate reads as files per second;
    // folders are not counted.
    state.SetItemsProcessed(state.iterations() * TreeFolders * FilesPerFolder);
}
BENCHMARK(BM_Inspect100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_FindWcL(benchmark::State& state)
{
    const std::string command = "find " + Quoted(Tree()) + " | wc -l";
    RunShell(command);
    for (auto _ : state)
        benchmark::DoNotOptimize(RunShell(command));
    state.SetItemsProcessed(state.iterations() * TreeFolders * FilesPerFolder);
}
// The work happens in child processes, whose CPU time is not charged to this thread, so wall-clock
// time is the figure to compare.
BENCHMARK(BM_Baseline_FindWcL)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_LsofPlusD(benchmark::State& state)
{
    // Checked before Tree() is called, so a skipped case does not build 100,000 files for nothing.
    if (access("/usr/bin/lsof", X_OK) != 0) {
        state.SkipWithError("lsof is not installed");
        return;
    }
    const std::string command = "lsof +D " + Quoted(Tree()) + " 2>/dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(RunShell(command));
}
BENCHMARK(BM_Baseline_LsofPlusD)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HolderScan(benchmark::State& state)
{
    benchmark::DoNotOptimize(Inspection::HolderMap::Scan());
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    std::size_t objects = 0;
    // Processes come and go between scans, so held_objects is the size of the last scan, not an
    // average.
    for (auto _ : state)
        objects = Inspection::HolderMap::Scan().Size();
    Velkaris::Bench::ReportPageFaults(state, before);
    state.counters["held_objects"] = double(objects);
}
BENCHMARK(BM_HolderScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Baseline_LsofT(benchmark::State& state)
{
    if (access("/usr/bin/lsof", X_OK) != 0) {
        state.SkipWithError("lsof is not installed");
        return;
    }
    // This is the first file Tree() creates: folder 0, file 0.
    const std::string command = "lsof -t " + Quoted(Tree() + QStringLiteral("/d0/e0/f0.txt")) + " 2>/dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(RunShell(command));
}
BENCHMARK(BM_Baseline_LsofT)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    const int result = Velkaris::Bench::RunBenchmarks(argc, argv);
    // Calling Tree() here would build the whole tree just to delete it when a filter ran only the
    // holder scan.
    if (!TreeRoot().isEmpty())
        QDir(TreeRoot()).removeRecursively();
    return result;
}
