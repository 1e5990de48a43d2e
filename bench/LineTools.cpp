// The line tools on 1,000,000 lines beside `sort -u` of the same file, and the line
// generator writing 10,000,000 numbered lines to a file beside `seq` writing the same lines
// to a file in the same folder, all in the same run.
#include "BenchSupport.h"

#include "editor/engine/LineGenerator.h"
#include "editor/engine/TextOperationsLines.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdlib>

extern char** environ;

namespace {

using namespace Velkaris::Demo::Editor;

constexpr int kLines = 1'000'000;
constexpr std::int64_t kGeneratedLines = 10'000'000;

struct Input
{
    QString text;
    QString other;
    QString path;
};

// About 600,000 distinct lines: each line's key repeats for some of the later lines.
const Input& TheInput()
{
    static const Input input = [] {
        Input in;
        QString other;
        for (int i = 0; i < kLines; ++i) {
            const int key = int(std::int64_t(i) * 7919 % 600'000);
            const QString line = QStringLiteral("user-%1 opened /var/data/file-%2.log\n").arg(key).arg(key % 977);
            in.text += line;
            if (i % 2 == 0)
                other += QStringLiteral("user-%1 opened /var/data/file-%2.log\n").arg(key + 300'000).arg(key % 977);
        }
        in.other = other;
        in.path = QDir::tempPath() + QStringLiteral("/velkaris-bench-lines.txt");
        QFile file(in.path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(in.text.toUtf8());
        return in;
    }();
    return input;
}

// Runs a program with stdout to a file (or /dev/null) and waits for it.
bool RunProcess(benchmark::State& state, const char* program, std::vector<QByteArray> arguments,
                const char* output = "/dev/null")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        state.SkipWithError("the program is not available");
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
}

void BM_RemoveDuplicateLines(benchmark::State& state)
{
    const Input& input = TheInput();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        DeduplicatedLines result = TextOperations::TryRemoveDuplicateLines(input.text, nullptr, 0, false, {});
        benchmark::DoNotOptimize(result.Text->size());
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_RemoveDuplicateLines)->Unit(benchmark::kMillisecond);

// The C locale compares bytes, as the tool compares lines; it is also sort's fastest mode.
void BM_SortUniqueProcess(benchmark::State& state)
{
    const Input& input = TheInput();
    ::setenv("LC_ALL", "C", 1);
    for (auto _ : state) {
        if (!RunProcess(state, "sort", {QByteArray("-u"), QFile::encodeName(input.path)}))
            break;
    }
    ::unsetenv("LC_ALL");
}
BENCHMARK(BM_SortUniqueProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShuffleLines(benchmark::State& state)
{
    const Input& input = TheInput();
    for (auto _ : state) {
        std::optional<QString> result = TextOperations::TryShuffleLines(input.text, {});
        benchmark::DoNotOptimize(result->size());
    }
}
BENCHMARK(BM_ShuffleLines)->Unit(benchmark::kMillisecond);

void BM_CompareLists(benchmark::State& state)
{
    const Input& input = TheInput();
    for (auto _ : state) {
        ListComparison result = TextOperations::CompareLists(input.text, input.other, {});
        benchmark::DoNotOptimize(result.Common.size());
    }
}
BENCHMARK(BM_CompareLists)->Unit(benchmark::kMillisecond);

QString GeneratedPath(const char* name) { return QDir::tempPath() + QStringLiteral("/velkaris-bench-") + QLatin1String(name); }

// Through the staged save: a new file, flushed to disk and moved into place.
void BM_GenerateNumberedLinesToFile(benchmark::State& state)
{
    const LineGenerator generator(LineGenerator::Parse(QStringLiteral("{int_from_1}"), kGeneratedLines), kGeneratedLines);
    const QString path = GeneratedPath("generated.txt");
    for (auto _ : state) {
        QFile::remove(path);
        generator.GenerateFile(path, std::nullopt, nullptr, {});
    }
    QFile::remove(path);
}
BENCHMARK(BM_GenerateNumberedLinesToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeqProcessToFile(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(GeneratedPath("seq.txt"));
    for (auto _ : state) {
        if (!RunProcess(state, "seq", {QByteArray("1"), QByteArray::number(kGeneratedLines)}, path.constData()))
            break;
    }
    QFile::remove(QFile::decodeName(path));
}
BENCHMARK(BM_SeqProcessToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same lines into one string, for the generation cost without the file system.
void BM_GenerateNumberedLinesToString(benchmark::State& state)
{
    const LineGenerator generator(LineGenerator::Parse(QStringLiteral("{int_from_1}"), kGeneratedLines), kGeneratedLines);
    for (auto _ : state) {
        QString text = generator.GenerateText(nullptr, {});
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_GenerateNumberedLinesToString)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Keep freed heap memory mapped between iterations: the warm runs then measure the work,
    // not the kernel's first touch of new pages (still reported as faults per iteration).
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
