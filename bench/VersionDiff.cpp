// The version comparison of two 100,000-line texts with 10 edits, beside the system's
// `diff` comparing the same texts as files in the same run.
#include "BenchSupport.h"

#include "documents/VersionDiff.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int kLines = 100'000;

struct Texts
{
    QString current;
    QString snapshot;
    QString currentPath;
    QString snapshotPath;
};

// Builds the texts and their files on the first call and returns the same object afterwards. Both
// benchmarks call it before their loops, so this work is not timed.
const Texts& Inputs()
{
    static const Texts texts = [] {
        QStringList lines;
        lines.reserve(kLines);
        for (int i = 0; i < kLines; ++i)
            lines << QStringLiteral("%1 the quick brown fox jumps over the lazy dog %2").arg(i).arg(i * 7919 % 10007);
        Texts t;
        // Joined before the edits below, so only the current text contains them.
        t.snapshot = lines.join(u'\n');
        for (int e = 0; e < 10; ++e)
            lines[(e * 9973 + 17) % kLines] = QStringLiteral("edited line ") + QString::number(e);
        t.current = lines.join(u'\n');
        t.currentPath = QDir::tempPath() + QStringLiteral("/velkaris-bench-current.txt");
        t.snapshotPath = QDir::tempPath() + QStringLiteral("/velkaris-bench-snapshot.txt");
        for (const auto& [path, text] : {std::pair{t.currentPath, t.current}, std::pair{t.snapshotPath, t.snapshot}}) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(text.toUtf8());
        }
        return t;
    }();
    return texts;
}

void BM_VersionDiffCompare(benchmark::State& state)
{
    const Texts& t = Inputs();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        auto lines = Velkaris::Demo::VersionDiff::Compare(t.current, t.snapshot);
        benchmark::DoNotOptimize(lines.data());
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_VersionDiffCompare)->Unit(benchmark::kMillisecond);

void BM_SystemDiffProcess(benchmark::State& state)
{
    const Texts& t = Inputs();
    // Named variables because argv points into their data on each iteration.
    const QByteArray a = QFile::encodeName(t.currentPath);
    const QByteArray b = QFile::encodeName(t.snapshotPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Applies in the child only: its standard output goes to /dev/null, while the benchmark's own
    // report is unaffected.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>("diff"), const_cast<char*>(a.constData()), const_cast<char*>(b.constData()), nullptr};
        pid_t pid = 0;
        // posix_spawnp returns the error number itself. SkipWithError does not leave the loop, so
        // the break is needed.
        if (posix_spawnp(&pid, "diff", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("diff is not available");
            break;
        }
        int status = 0;
        // Waiting makes the iteration span the whole process and reaps it. The status is not
        // checked, since diff exits with 1 when the files differ, as these do.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_SystemDiffProcess)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
