// The log view's search and time jump over a 1 GiB log, each beside a baseline of the same
// run over the same bytes:
// - the rare literal "NEEDLE_7f3a" through the view's own steps: the time to the first hit
//   (one step asking for one hit) and to every hit ("Найти", then "Ещё" until nothing is
//   left), beside the engine's windowed search alone doing the same search and a pread +
//   memmem count. The view ignores case unless "Aa" is on: each view run (arg 0 as it opens,
//   arg 1 with "Aa" on) has its engine run with the same options (arg 0 ignoring case,
//   arg 1 matching case, the engine's own literal figure), and each view iteration is paired
//   with an engine run on the pool (where the view's steps run) just after or, every other
//   time, just before it, whose median and ratio the view's row reports;
// - a jump to the time of the last record (the whole file scanned for timestamps), through
//   the view and through the engine, beside a pread + memchr line count.
// Input: VELKARIS_BENCH_LOG_DIR/typical.log (bench/logs/compare writes it); without it the
// program writes a 1 GiB typical log under /tmp, deleted at exit.

#include "BenchSupport.h"
#include "LogGenerator.h"

#include "editor/engine/TextMatcher.h"
#include "logs/LogView.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogTimestamps.h"
#include "platform/Pool.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;

char s_searchBenchFolder[64] = {};
const QString SearchBenchNeedle = QStringLiteral("NEEDLE_7f3a");

const std::string& SearchBenchInput()
{
    static const std::string path = [] {
        if (const char* given = std::getenv("VELKARIS_BENCH_LOG_DIR"); given != nullptr && *given != 0) {
            const std::string file = std::string(given) + "/typical.log";
            if (::access(file.c_str(), R_OK) == 0)
                return file;
        }
        char owned[] = "/tmp/velkaris-searchbench-XXXXXX";
        if (::mkdtemp(owned) == nullptr)
            std::abort();
        std::memcpy(s_searchBenchFolder, owned, sizeof(owned));
        std::atexit([] { std::filesystem::remove_all(s_searchBenchFolder); });
        const std::string file = std::string(owned) + "/typical.log";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr)
            std::abort();
        Velkaris::Bench::LogGenerator::Generate("typical", 1ull << 30, out);
        std::fclose(out);
        return file;
    }();
    return path;
}

std::int64_t SearchBenchFileSize()
{
    struct stat status{};
    ::stat(SearchBenchInput().c_str(), &status);
    return status.st_size;
}

void SearchBenchWait(const std::function<bool()>& done)
{
    // The main thread sleeps in its event loop as the program's does, woken by the posted
    // completions or at the latest by a 1 ms tick: waking every 50 µs took a share of the
    // one measuring core from the work it waited for.
    QTimer tick;
    tick.start(1);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

template <typename T>
T SearchBenchRun(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
        done = true;
    };
    QCoro::Task<> running = runner();
    SearchBenchWait([&] { return done; });
    return std::move(*result);
}

void SearchBenchRun(QCoro::Task<> task)
{
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    QCoro::Task<> running = runner();
    SearchBenchWait([&] { return done; });
}

std::unique_ptr<LogView> SearchBenchView()
{
    auto view = std::make_unique<LogView>(QString::fromStdString(SearchBenchInput()), std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, nullptr);
    view->FirstFrameShown = [] {};
    view->TailTimer()->stop();
    SearchBenchWait([&] { return view->FirstLoadFinished() && !view->IsBusy(); });
    return view;
}

// The engine's windowed search alone, in steps of 256 hits on the calling thread, over the
// whole file: the number of hits and whether they were numbered.
std::pair<std::size_t, bool> SearchBenchEngineHits(const LogDataReader& reader, const Editor::SearchOptions& options)
{
    std::size_t hits = 0;
    bool numbered = false;
    std::optional<LogSearchCursor> cursor = LogSearchCursor::Fresh(FileOffset(0));
    while (cursor) {
        const LogSearchPage page = reader.Search(options, *cursor, FileOffset::Unlimited(), std::nullopt, 256,
                                                 ByteCount(LogSnapshots::NoScanLimit), {});
        hits += page.Hits.size();
        if (!page.Hits.empty())
            numbered = page.Hits.back().LineNumber.has_value();
        cursor = page.HasMore ? page.NextCursor : std::nullopt;
    }
    return {hits, numbered};
}

// The same search on the pool, awaited from the event loop: where the view's steps run, so
// that the pair's two searches share the thread (and the core it sits on) as well as the
// moment. With two cores to share, the main thread and the pool's thread may sit on cores
// that are not equally busy.
std::size_t SearchBenchEngineHitsOnPool(const LogDataReader& reader, const Editor::SearchOptions& options)
{
    std::size_t hits = 0;
    const auto onPool = [](const LogDataReader* searched, const Editor::SearchOptions* asked, std::size_t* found) -> QCoro::Task<> {
        co_await Platform::RunOnPool([&] { *found = SearchBenchEngineHits(*searched, *asked).first; });
    };
    SearchBenchRun(onPool(&reader, &options, &hits));
    return hits;
}

double SearchBenchMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The view's search: "Найти", then "Ещё" until the file is done. Each iteration is paired,
// outside the timed part, with the engine alone doing the same search with the same options
// on the pool, where the view's steps run (the engine's row below is the same search on the
// calling thread). The pairs run back to back, so the machine's load changes little within
// a pair, and every other pair runs the engine first, so that a drift over the run (the
// machine's load, the page cache) weighs on both alike. "view_ms" and "engine_ms" are the
// pairs' medians, "view_over_engine" the median of the pairs' ratios.
void BM_View_SearchAllHits(benchmark::State& state)
{
    const bool matchCase = state.range(0) == 1;
    std::unique_ptr<LogView> view = SearchBenchView();
    Platform::UniqueFd engineFile = LogDataReader::Open(QString::fromStdString(SearchBenchInput()));
    const LogDataReader engine(engineFile.Get(), LogDataReader::DetectEncoding(engineFile.Get(), std::nullopt));
    const Editor::SearchOptions engineOptions{SearchBenchNeedle, false, matchCase, false};
    std::vector<double> viewMs;
    std::vector<double> engineMs;
    std::vector<double> ratios;
    std::size_t engineHits = SearchBenchEngineHitsOnPool(engine, engineOptions);
    const auto milliseconds = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    };
    view->findChild<QLineEdit*>(QStringLiteral("LogSearchText"))->setText(SearchBenchNeedle);
    view->findChild<QPushButton*>(QStringLiteral("LogMatchCase"))->setChecked(matchCase);
    std::size_t hits = 0;
    int steps = 0;
    const auto search = [&] {
        steps = 1;
        SearchBenchRun(view->SearchAsync(false, false));
        while (view->SearchSession().HasMore()) {
            SearchBenchRun(view->SearchAsync(true, false));
            ++steps;
        }
        hits = view->SearchSession().Hits().size();
    };
    search(); // warm: the page cache, the pool, the buffers
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    const auto engineSearch = [&] {
        const auto engineStart = std::chrono::steady_clock::now();
        engineHits = SearchBenchEngineHitsOnPool(engine, engineOptions);
        engineMs.push_back(milliseconds(engineStart));
    };
    bool engineFirst = false;
    for (auto _ : state) {
        if (engineFirst) {
            state.PauseTiming();
            engineSearch();
            state.ResumeTiming();
        }
        const auto viewStart = std::chrono::steady_clock::now();
        search();
        viewMs.push_back(milliseconds(viewStart));
        if (!engineFirst) {
            state.PauseTiming();
            engineSearch();
            state.ResumeTiming();
        }
        ratios.push_back(viewMs.back() / engineMs.back());
        engineFirst = !engineFirst;
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["hits"] = double(hits);
    state.counters["engine_hits"] = double(engineHits);
    state.counters["view_ms"] = SearchBenchMedian(viewMs);
    state.counters["engine_ms"] = SearchBenchMedian(engineMs);
    state.counters["view_over_engine"] = SearchBenchMedian(ratios);
    state.counters["steps"] = double(steps);
    state.counters["numbered"] = !view->SearchSession().Hits().empty() && view->SearchSession().Hits().back().LineNumber ? 1 : 0;
    state.SetBytesProcessed(state.iterations() * SearchBenchFileSize());
    state.SetLabel(matchCase ? "match case" : "ignoring case (as the view opens)");
}
BENCHMARK(BM_View_SearchAllHits)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// One step of the view asking for one hit: the time until the first hit is known.
void BM_View_SearchFirstHit(benchmark::State& state)
{
    std::unique_ptr<LogView> view = SearchBenchView();
    const Editor::SearchOptions options{SearchBenchNeedle, false, true, false};
    std::int64_t offset = -1;
    const auto first = [&] {
        const LogSearchPage page = SearchBenchRun(view->SearchSnapshotAsync(view->CaptureSearchSnapshot(), options, std::nullopt,
                                                                            1, {}, LogSnapshots::NoScanLimit));
        offset = page.Hits.empty() ? -1 : page.Hits.front().Offset.Value;
    };
    first();
    for (auto _ : state)
        first();
    state.counters["first_hit_offset"] = double(offset);
    state.SetBytesProcessed(state.iterations() * std::max<std::int64_t>(offset, 0));
}
BENCHMARK(BM_View_SearchFirstHit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine alone, in steps of 256 hits, on the calling thread: arg 0 ignoring case (the
// view's search as it opens), arg 1 matching case. Neither numbers its hits, as the view's
// search here does not ("numbered" in both rows says so): its line index is not built yet.
void BM_Engine_SearchAllHits(benchmark::State& state)
{
    const bool matchCase = state.range(0) == 1;
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(SearchBenchInput()));
    const LogDataReader reader(file.Get(), LogDataReader::DetectEncoding(file.Get(), std::nullopt));
    const Editor::SearchOptions options{SearchBenchNeedle, false, matchCase, false};
    std::size_t hits = 0;
    bool numbered = false;
    const auto search = [&] { std::tie(hits, numbered) = SearchBenchEngineHits(reader, options); };
    search();
    for (auto _ : state)
        search();
    state.counters["hits"] = double(hits);
    state.counters["numbered"] = numbered ? 1 : 0;
    state.SetBytesProcessed(state.iterations() * reader.Length().Value);
    state.SetLabel(matchCase ? "match case" : "ignoring case");
}
BENCHMARK(BM_Engine_SearchAllHits)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::int64_t SearchBenchMemmemCount(int file, std::vector<char>& buffer, const QByteArray& needle)
{
    std::int64_t count = 0;
    std::int64_t offset = 0;
    const std::size_t keep = std::size_t(needle.size() - 1);
    std::size_t carried = 0;
    for (;;) {
        const ssize_t n = ::pread(file, buffer.data() + carried, buffer.size() - carried, offset);
        if (n <= 0)
            break;
        offset += n;
        const std::size_t valid = carried + std::size_t(n);
        const char* p = buffer.data();
        const char* const end = p + valid;
        while ((p = static_cast<const char*>(::memmem(p, std::size_t(end - p), needle.constData(), std::size_t(needle.size()))))
               != nullptr) {
            ++count;
            p += needle.size();
        }
        carried = std::min(keep, valid);
        std::memmove(buffer.data(), end - carried, carried);
    }
    return count;
}

void BM_Baseline_PreadMemmem(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(SearchBenchInput()));
    std::vector<char> buffer(131072);
    const QByteArray needle = SearchBenchNeedle.toUtf8();
    std::int64_t count = SearchBenchMemmemCount(file.Get(), buffer, needle);
    for (auto _ : state)
        count = SearchBenchMemmemCount(file.Get(), buffer, needle);
    state.counters["hits"] = double(count);
    state.SetBytesProcessed(state.iterations() * SearchBenchFileSize());
}
BENCHMARK(BM_Baseline_PreadMemmem)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The time of the file's last record, as the jump reads it.
QString SearchBenchLastRecordTime()
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(SearchBenchInput()));
    const LogDataReader reader(file.Get(), TextEncodingKind::Utf8);
    const FileOffset end = FileOffset::AtLength(reader.Length());
    const LogPage page = reader.ReadPage(reader.GetPreviousPageOffset(end, {}, true), 80, 16384, 131072, {});
    for (auto row = page.RowList().rbegin(); row != page.RowList().rend(); ++row)
        if (row->Text.size() >= 19 && row->Text[4] == QLatin1Char('-'))
            return row->Text.left(19);
    std::abort();
}

void BM_View_TimeJumpToLastRecord(benchmark::State& state)
{
    std::unique_ptr<LogView> view = SearchBenchView();
    view->findChild<QLineEdit*>(QStringLiteral("LogSearchText"))->setText(SearchBenchLastRecordTime());
    const auto jump = [&] {
        SearchBenchRun(view->NavigateToPageAsync(FileOffset(0), false, false));
        SearchBenchWait([&] { return !view->IsBusy(); });
        SearchBenchRun(view->JumpToTimeAsync());
        SearchBenchWait([&] { return !view->IsBusy(); });
    };
    jump();
    for (auto _ : state)
        jump();
    state.counters["shown_offset"] = double(view->CurrentOffset().value_or(FileOffset(-1)).Value);
    state.SetBytesProcessed(state.iterations() * SearchBenchFileSize());
}
BENCHMARK(BM_View_TimeJumpToLastRecord)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Engine_FindTimeOffsetLastRecord(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(SearchBenchInput()));
    const LogDataReader reader(file.Get(), TextEncodingKind::Utf8);
    const std::int64_t ticks = *LogTimestamps::ParseDateTime(SearchBenchLastRecordTime());
    const FileOffset length = FileOffset::AtLength(reader.Length());
    std::optional<FileOffset> found;
    found = LogTimestamps::FindTimeOffset(reader, FileOffset(0), length, ticks, 0, {});
    for (auto _ : state)
        found = LogTimestamps::FindTimeOffset(reader, FileOffset(0), length, ticks, 0, {});
    state.counters["found_offset"] = double(found ? found->Value : -1);
    state.SetBytesProcessed(state.iterations() * reader.Length().Value);
}
BENCHMARK(BM_Engine_FindTimeOffsetLastRecord)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::int64_t SearchBenchLineCount(int file, std::vector<char>& buffer)
{
    std::int64_t lines = 0;
    for (std::int64_t offset = 0;;) {
        const ssize_t n = ::pread(file, buffer.data(), buffer.size(), offset);
        if (n <= 0)
            break;
        const char* p = buffer.data();
        const char* const end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
        offset += n;
    }
    return lines;
}

void BM_Baseline_PreadMemchrLines(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(SearchBenchInput()));
    std::vector<char> buffer(131072);
    std::int64_t lines = SearchBenchLineCount(file.Get(), buffer);
    for (auto _ : state)
        lines = SearchBenchLineCount(file.Get(), buffer);
    state.counters["lines"] = double(lines);
    state.SetBytesProcessed(state.iterations() * SearchBenchFileSize());
}
BENCHMARK(BM_Baseline_PreadMemchrLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
