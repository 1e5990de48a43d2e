// The log view's line index and tailing, each figure beside a baseline of the same run:
// - from the opt-in ("Индексировать весь файл") to the whole count of a 1 GiB log in the
//   running view, its 16 MiB passes and their hand-offs to the UI thread included, beside a
//   read + memchr count of the same file;
// - resident memory while the index counts a 4 GiB log (checkpoints only), beside the file's
//   size;
// - one tail tick on an unchanged 4 GiB log, beside one plain stat of its path;
// - the worst line-number lookup (a whole 256 KiB counting window scanned from its
//   checkpoint), beside a pread + memchr of the same 256 KiB.
// Inputs: VELKARIS_BENCH_LOG_DIR with typical.log (1 GiB; bench/logs/compare writes it) and,
// when present, four/typical.log (4 GiB); without them the program writes a 1 GiB typical log
// and makes a sparse 4 GiB one (a typical head, then zeros) under /tmp, deleted at exit.

#include "BenchSupport.h"
#include "LogGenerator.h"

#include "logs/LogView.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogLineIndex.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;

char s_indexBenchFolder[64] = {};

struct IndexInputs
{
    std::string oneGiB;
    std::string fourGiB;

    static const IndexInputs& Get()
    {
        static const IndexInputs inputs = Make();
        return inputs;
    }

private:
    static IndexInputs Make()
    {
        IndexInputs inputs;
        std::string folder;
        if (const char* given = std::getenv("VELKARIS_BENCH_LOG_DIR"); given != nullptr && *given != 0)
            folder = given;
        char owned[] = "/tmp/velkaris-indexbench-XXXXXX";
        if (::mkdtemp(owned) == nullptr)
            std::abort();
        std::memcpy(s_indexBenchFolder, owned, sizeof(owned));
        std::atexit([] { std::filesystem::remove_all(s_indexBenchFolder); });
        inputs.oneGiB = folder.empty() ? std::string(owned) + "/typical.log" : folder + "/typical.log";
        if (::access(inputs.oneGiB.c_str(), R_OK) != 0) {
            std::FILE* out = std::fopen(inputs.oneGiB.c_str(), "wb");
            if (out == nullptr)
                std::abort();
            Velkaris::Bench::LogGenerator::Generate("typical", 1ull << 30, out);
            std::fclose(out);
        }
        inputs.fourGiB = folder + "/four/typical.log";
        if (folder.empty() || ::access(inputs.fourGiB.c_str(), R_OK) != 0) {
            inputs.fourGiB = std::string(owned) + "/four.log";
            std::FILE* out = std::fopen(inputs.fourGiB.c_str(), "wb");
            if (out == nullptr)
                std::abort();
            Velkaris::Bench::LogGenerator::Generate("typical", 64ull << 20, out);
            std::fclose(out);
            if (::truncate(inputs.fourGiB.c_str(), 4ll << 30) != 0)
                std::abort();
        }
        return inputs;
    }
};

bool IndexBenchWait(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(50);
    }
    return true;
}

std::int64_t IndexBenchMemchrCount(int file, char* buffer, std::size_t size, std::int64_t from, std::int64_t to)
{
    std::int64_t lines = 0;
    for (std::int64_t offset = from; offset < to;) {
        const ssize_t n = ::pread(file, buffer, std::size_t(std::min<std::int64_t>(std::int64_t(size), to - offset)), offset);
        if (n <= 0)
            break;
        const char* p = buffer;
        const char* const end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
        offset += n;
    }
    return lines;
}

// From the opt-in to "Всего строк" in a view over the 1 GiB log.
void BM_View_OptInToFullCount(benchmark::State& state)
{
    const QString path = QString::fromStdString(IndexInputs::Get().oneGiB);
    std::int64_t lines = 0;
    int passes = 0;
    const auto run = [&](bool timed, benchmark::State* timing) {
        LogView view(path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr);
        view.TailTimer()->stop();
        IndexBenchWait([&] { return view.FirstLoadFinished() && !view.IsBusy(); });
        passes = 0;
        QObject::connect(&view, &LogView::IndexPassEnded, [&passes] { ++passes; });
        if (timed && timing != nullptr)
            timing->ResumeTiming();
        view.ToggleIndexing();
        IndexBenchWait([&] { return view.KnownLineCount().has_value(); });
        if (timed && timing != nullptr)
            timing->PauseTiming();
        lines = view.KnownLineCount()->Value;
    };
    run(false, nullptr); // warm: the page cache, the pool, the buffers
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        run(true, &state);
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["lines"] = double(lines);
    state.counters["passes"] = double(passes);
}
BENCHMARK(BM_View_OptInToFullCount)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Baseline_ReadMemchr1GiB(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(IndexInputs::Get().oneGiB));
    struct stat status{};
    ::fstat(file.Get(), &status);
    std::vector<char> buffer(262144);
    std::int64_t lines = IndexBenchMemchrCount(file.Get(), buffer.data(), buffer.size(), 0, status.st_size);
    for (auto _ : state)
        lines = IndexBenchMemchrCount(file.Get(), buffer.data(), buffer.size(), 0, status.st_size);
    state.counters["lines"] = double(lines);
    state.SetBytesProcessed(state.iterations() * status.st_size);
}
BENCHMARK(BM_Baseline_ReadMemchr1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Resident memory before and after indexing the 4 GiB log in 16 MiB passes; a first, smaller
// file warms the buffer pool, so the figure is the index's own growth.
void BM_Index4GiB_ResidentGrowth(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(IndexInputs::Get().fourGiB));
    const LogDataReader reader(file.Get(), LogDataReader::DetectEncoding(file.Get(), std::nullopt));
    {
        LogLineIndex warm;
        const auto pass = warm.PlanPass(ByteCount(LogLineIndex::PassBytes));
        warm.Apply(LogLineIndex::RunPass(reader, *pass, {}));
    }
    std::int64_t growth = 0;
    std::size_t checkpoints = 0;
    for (auto _ : state) {
        LogLineIndex index;
        const std::int64_t before = Velkaris::Bench::CurrentResidentBytes();
        while (const auto pass = index.PlanPass(reader.Length()))
            index.Apply(LogLineIndex::RunPass(reader, *pass, {}));
        growth = Velkaris::Bench::CurrentResidentBytes() - before;
        checkpoints = index.CheckpointCount();
    }
    state.counters["rss_growth_KiB"] = double(growth) / 1024.0;
    state.counters["checkpoints"] = double(checkpoints);
    state.counters["file_GiB"] = double(reader.Length().Value) / double(1ll << 30);
}
BENCHMARK(BM_Index4GiB_ResidentGrowth)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One tick of a view over the unchanged 4 GiB log (the tick ends without awaiting).
void BM_View_TailTickUnchanged4GiB(benchmark::State& state)
{
    LogView view(QString::fromStdString(IndexInputs::Get().fourGiB), std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, nullptr);
    view.TailTimer()->stop();
    IndexBenchWait([&] { return view.FirstLoadFinished() && !view.IsBusy(); });
    for (auto _ : state) {
        QCoro::Task<> tick = view.OnRefreshTimerTick();
        benchmark::DoNotOptimize(tick);
    }
}
BENCHMARK(BM_View_TailTickUnchanged4GiB)->Unit(benchmark::kMicrosecond);

void BM_Baseline_Stat(benchmark::State& state)
{
    const std::string path = IndexInputs::Get().fourGiB;
    struct stat status{};
    for (auto _ : state)
        benchmark::DoNotOptimize(::stat(path.c_str(), &status));
}
BENCHMARK(BM_Baseline_Stat)->Unit(benchmark::kMicrosecond);

// The lookup just before a checkpoint: the whole window from the one before is scanned.
void BM_FindLineNumber_WorstCase(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(IndexInputs::Get().oneGiB));
    const LogDataReader reader(file.Get(), LogDataReader::DetectEncoding(file.Get(), std::nullopt));
    LogLineIndex index;
    const auto pass = index.PlanPass(reader.Length());
    index.Apply(LogLineIndex::RunPass(reader, *pass, {}));
    const FileOffset offset(8 * 262144 - 1);
    std::optional<LineNumber> line = index.FindLineNumber(reader, offset, {});
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        line = index.FindLineNumber(reader, offset, {});
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["line"] = double(line ? line->Value : -1);
    state.SetBytesProcessed(state.iterations() * (262144 - 1));
}
BENCHMARK(BM_FindLineNumber_WorstCase)->Unit(benchmark::kMicrosecond);

void BM_Baseline_PreadMemchr256KiB(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(IndexInputs::Get().oneGiB));
    std::vector<char> buffer(262144);
    std::int64_t lines = IndexBenchMemchrCount(file.Get(), buffer.data(), buffer.size(), 7 * 262144, 8 * 262144 - 1);
    for (auto _ : state)
        lines = IndexBenchMemchrCount(file.Get(), buffer.data(), buffer.size(), 7 * 262144, 8 * 262144 - 1);
    state.counters["lines"] = double(lines);
    state.SetBytesProcessed(state.iterations() * (262144 - 1));
}
BENCHMARK(BM_Baseline_PreadMemchr256KiB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
