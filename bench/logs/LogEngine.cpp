// The log engine's speed, each figure beside a baseline measured in the same run:
// - line-break counting of a whole typical log in 16 MiB passes that keep their checkpoints,
//   beside a read + memchr count and a plain read of the same file;
// - a page of 80 rows at random offsets (UTF-8, UTF-16, code page 1251, inside one long
//   line), beside a positional read of the same bytes at the same offsets;
// - the page before an offset (short lines; no break in the look-back window);
// - classifying typical header lines (JSON and Cyrillic lines apart), beside a plain scan of
//   the same lines;
// - whole-file search (a rare literal, expressions with and without a required literal, dense
//   hits, ignoring case) beside a read + memmem pass, the same expressions in steps of 256
//   hits (the scan apart from keeping every hit at once), and the time to the first hits;
// - the level filter over the whole file (Error|Fatal, pages of 100 rows) through the direct
//   pass and through Read over FileRows, and the rows before a cursor whose nearest match
//   lies 500 KB back.
// Inputs: VELKARIS_BENCH_LOG_DIR names a folder with typical.log, utf16le.log, cp1251.log and
// long-line.log (bench/logs/compare makes them); without it the program writes smaller ones
// into a temporary folder under /tmp and deletes them at exit.

#include "BenchSupport.h"
#include "LogGenerator.h"

#include "editor/engine/TextMatcher.h"
#include "logs/engine/LineBreakCounting.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogLevelFilter.h"
#include "logs/engine/LogLevels.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
namespace Generator = Velkaris::Bench::LogGenerator;

char s_ownedFolder[64] = {};

struct Inputs
{
    std::string folder;
    bool owned = false;

    std::string Path(const char* name) const { return folder + "/" + name; }

    static Inputs& Get()
    {
        static Inputs inputs = Make();
        return inputs;
    }

private:
    static Inputs Make()
    {
        Inputs inputs;
        if (const char* given = std::getenv("VELKARIS_BENCH_LOG_DIR"); given != nullptr && *given != 0) {
            inputs.folder = given;
        } else {
            char folder[] = "/tmp/velkaris-logbench-XXXXXX";
            if (::mkdtemp(folder) == nullptr)
                std::abort();
            inputs.folder = folder;
            inputs.owned = true;
            // The inputs are gone by the time exit handlers run: the handler keeps its own copy.
            std::memcpy(s_ownedFolder, folder, sizeof(folder));
            std::atexit([] { std::filesystem::remove_all(s_ownedFolder); });
        }
        const struct { const char* name; const char* kind; std::uint64_t size; } files[] = {
            {"typical.log", "typical", 256ull << 20},
            {"utf16le.log", "utf16le", 64ull << 20},
            {"cp1251.log", "cp1251", 64ull << 20},
            {"long-line.log", "long-line", 256ull << 20},
            {"empty-crlf.log", "empty-crlf", 1000000},
            {"mixed-breaks.log", "mixed-breaks", 16ull << 20},
            {"invalid-utf8.log", "invalid-utf8", 16ull << 20},
        };
        for (const auto& file : files) {
            const std::string path = inputs.Path(file.name);
            if (::access(path.c_str(), R_OK) == 0)
                continue;
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (out == nullptr)
                std::abort();
            Generator::Generate(file.kind, file.size, out);
            std::fclose(out);
        }
        return inputs;
    }
};

// An open log with its reader.
struct OpenLog
{
    Platform::UniqueFd file;
    std::optional<LogDataReader> reader;
    std::int64_t length = 0;

    explicit OpenLog(const char* name)
    {
        file = LogDataReader::Open(QString::fromStdString(Inputs::Get().Path(name)));
        reader.emplace(file.Get(), LogDataReader::DetectEncoding(file.Get(), name == std::string("cp1251.log")
                                                                                  ? std::optional(TextEncodingKind::Windows1251)
                                                                                  : std::nullopt));
        length = reader->Length().Value;
    }
};

std::vector<std::int64_t> RandomOffsets(std::int64_t length, int count)
{
    std::mt19937_64 random(46);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
    for (auto& offset : offsets)
        offset = std::int64_t(random() % std::uint64_t(std::max<std::int64_t>(length - 70000, 1)));
    return offsets;
}

// --- Line-break counting ------------------------------------------------------------

constexpr std::int64_t PassBytes = 16 << 20;

void BM_LineIndex_FullCount(benchmark::State& state)
{
    OpenLog log("typical.log");
    std::vector<LogLineCheckpoint> checkpoints;
    LogLineCheckpoint reached;
    const auto pass = [&] {
        checkpoints.clear();
        reached = LogLineCheckpoint{log.reader->DataStart(), LineCount(0)};
        checkpoints.push_back(reached);
        while (reached.Offset.Value < log.length) {
            reached = log.reader->ScanLineBreaks(reached, reached.Offset + ByteCount(PassBytes),
                                                 [&](const LogLineCheckpoint& c) { checkpoints.push_back(c); }, {});
        }
    };
    pass(); // warm: the file in the page cache, the pool's buffer, the list's capacity
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        pass();
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * log.length);
    state.counters["lines"] = double(reached.Lines.Value);
    state.counters["checkpoints"] = double(checkpoints.size());
    state.counters["index_B_per_line"] = double(checkpoints.size() * sizeof(LogLineCheckpoint)) / double(reached.Lines.Value);
    state.SetLabel(LineBreakCounting::ChosenVariant());
}
BENCHMARK(BM_LineIndex_FullCount)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The hard cases counted the same way: one long line, empty CR LF lines, mixed breaks,
// invalid UTF-8 and UTF-16.
const char* const HardCases[] = {"long-line.log", "empty-crlf.log", "mixed-breaks.log", "invalid-utf8.log", "utf16le.log"};

void BM_LineIndex_HardCase(benchmark::State& state)
{
    const char* name = HardCases[state.range(0)];
    OpenLog log(name);
    LogLineCheckpoint reached;
    std::size_t checkpoints = 0;
    const auto pass = [&] {
        checkpoints = 0;
        reached = LogLineCheckpoint{log.reader->DataStart(), LineCount(0)};
        while (reached.Offset.Value < log.length)
            reached = log.reader->ScanLineBreaks(reached, reached.Offset + ByteCount(PassBytes),
                                                 [&](const LogLineCheckpoint&) { ++checkpoints; }, {});
    };
    pass();
    for (auto _ : state)
        pass();
    state.SetBytesProcessed(state.iterations() * log.length);
    state.counters["lines"] = double(reached.Lines.Value);
    state.SetLabel(name);
}
BENCHMARK(BM_LineIndex_HardCase)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The machine's limit: the same file read in 256 KiB windows and counted with memchr.
void BM_Baseline_ReadMemchr(benchmark::State& state)
{
    OpenLog log("typical.log");
    std::vector<char> buffer(262144);
    std::int64_t lines = 0;
    const auto pass = [&] {
        lines = 0;
        for (std::int64_t offset = 0;;) {
            const ssize_t n = ::pread(log.file.Get(), buffer.data(), buffer.size(), offset);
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
    };
    pass();
    for (auto _ : state)
        pass();
    state.SetBytesProcessed(state.iterations() * log.length);
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_Baseline_ReadMemchr)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Baseline_ReadOnly(benchmark::State& state)
{
    OpenLog log("typical.log");
    std::vector<char> buffer(262144);
    const auto pass = [&] {
        for (std::int64_t offset = 0;;) {
            const ssize_t n = ::pread(log.file.Get(), buffer.data(), buffer.size(), offset);
            if (n <= 0)
                break;
            offset += n;
        }
    };
    pass();
    for (auto _ : state)
        pass();
    state.SetBytesProcessed(state.iterations() * log.length);
}
BENCHMARK(BM_Baseline_ReadOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// --- Pages ------------------------------------------------------------------------------

const char* const PageFiles[] = {"typical.log", "utf16le.log", "cp1251.log", "long-line.log"};
constexpr int PageBytes = 65536;

void BM_ReadPage(benchmark::State& state)
{
    const char* name = PageFiles[state.range(0)];
    OpenLog log(name);
    const auto offsets = RandomOffsets(log.length, 1024);
    for (const auto offset : offsets) // warm
        log.reader->ReadPage(FileOffset(offset), 80, 16384, PageBytes, {});
    std::size_t i = 0;
    std::int64_t rows = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const LogPage page = log.reader->ReadPage(FileOffset(offsets[i++ % offsets.size()]), 80, 16384, PageBytes, {});
        rows += std::int64_t(page.RowList().size());
        benchmark::DoNotOptimize(page);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["rows_per_page"] = double(rows) / double(state.iterations());
    state.SetLabel(name);
}
BENCHMARK(BM_ReadPage)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The I/O floor of a page: one positional read of the same size at the same offsets.
void BM_Baseline_PreadPage(benchmark::State& state)
{
    const char* name = PageFiles[state.range(0)];
    OpenLog log(name);
    const auto offsets = RandomOffsets(log.length, 1024);
    std::vector<char> buffer(PageBytes + 4);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pread(log.file.Get(), buffer.data(), buffer.size(), offsets[i++ % offsets.size()]));
    }
    state.SetLabel(name);
}
BENCHMARK(BM_Baseline_PreadPage)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_GetPreviousPageOffset(benchmark::State& state)
{
    const bool longLine = state.range(0) == 1;
    OpenLog log(longLine ? "long-line.log" : "typical.log");
    auto offsets = RandomOffsets(log.length, 1024);
    if (!longLine) {
        for (auto& offset : offsets) // page tops are line starts
            offset = log.reader->AlignToNextLine(FileOffset(offset), FileOffset::Unlimited(), {}).Value;
    } else {
        for (auto& offset : offsets)
            offset += 200000;
    }
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(log.reader->GetPreviousPageOffset(FileOffset(offsets[i++ % offsets.size()]), {}, false));
    state.SetLabel(longLine ? "no break in the window" : "short lines");
}
BENCHMARK(BM_GetPreviousPageOffset)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// --- Classification ---------------------------------------------------------------------

std::vector<QString> SampleLines(int kind)
{
    std::vector<QString> lines;
    Generator::TypicalLines generator;
    while (lines.size() < 4096) {
        const std::string& record = generator.Next();
        const std::string first = record.substr(0, record.find('\n'));
        const QString line = QString::fromUtf8(first);
        const bool cyrillic = !line.isEmpty() && std::any_of(line.begin(), line.end(), [](QChar c) { return c.unicode() >= 0x80; });
        if (kind == 0 && !cyrillic)
            lines.push_back(line);
        else if (kind == 1)
            lines.push_back(QStringLiteral("{\"@t\":\"%1\",\"level\":\"%2\",\"msg\":\"%3\"}")
                                .arg(line.left(23), line.section(u'[', 1).section(u']', 0, 0), line.mid(31)));
        else if (kind == 2 && cyrillic)
            lines.push_back(line);
    }
    return lines;
}

void BM_Classify(benchmark::State& state)
{
    const auto lines = SampleLines(int(state.range(0)));
    std::int64_t levels = 0;
    for (const QString& line : lines) // each thread's match data
        levels += std::int32_t(LogLevels::Classify(line));
    for (auto _ : state) {
        for (const QString& line : lines)
            levels += std::int32_t(LogLevels::Classify(line));
    }
    benchmark::DoNotOptimize(levels);
    state.counters["ns_per_line"] = benchmark::Counter(double(state.iterations()) * double(lines.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const labels[] = {"typical header lines", "JSON lines", "lines with Cyrillic"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_Classify)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A plain pass over the same lines: every character looked at once.
void BM_Baseline_ScanLines(benchmark::State& state)
{
    const auto lines = SampleLines(0);
    qsizetype found = 0;
    for (auto _ : state) {
        for (const QString& line : lines)
            found += line.indexOf(u'\t');
    }
    benchmark::DoNotOptimize(found);
    state.counters["ns_per_line"] = benchmark::Counter(double(state.iterations()) * double(lines.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Baseline_ScanLines)->Unit(benchmark::kMicrosecond);

// --- Search -----------------------------------------------------------------------------

struct SearchCase
{
    const char* label;
    Editor::SearchOptions options;
};
const SearchCase SearchCases[] = {
    {"literal NEEDLE_7f3a", {QStringLiteral("NEEDLE_7f3a"), false, true, false}},
    {"regex user=carol latency_ms=49\\d\\d", {QStringLiteral("user=carol latency_ms=49\\d\\d"), true, true, false}},
    {"regex \\[(ERROR|FATAL)\\]", {QStringLiteral("\\[(ERROR|FATAL)\\]"), true, true, false}},
    {"regex \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[WARN (dense)", {QStringLiteral("\\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[WARN"), true, true, false}},
    {"ignore-case literal needle_7F3A", {QStringLiteral("needle_7F3A"), false, false, false}},
};

// Every hit of the whole typical log in one call: no budget, no result limit that binds.
void BM_Search_WholeFile(benchmark::State& state)
{
    const SearchCase& c = SearchCases[state.range(0)];
    OpenLog log("typical.log");
    std::size_t hits = 0;
    const auto pass = [&] {
        const LogSearchPage page = log.reader->Search(c.options, LogSearchCursor::Fresh(FileOffset(0)), FileOffset::Unlimited(),
                                                      LineNumber(1), std::numeric_limits<int>::max(), ByteCount(log.length), {});
        hits = page.Hits.size();
    };
    // Warm: the pool's buffer, the expression's compiled code, the matcher's calibration.
    log.reader->Search(c.options, LogSearchCursor::Fresh(FileOffset(0)), FileOffset::Unlimited(), std::nullopt,
                       std::numeric_limits<int>::max(), ByteCount(16 << 20), {});
    // Every kept hit owns its preview and digest: with hundreds of thousands of hits the
    // pass touches fresh memory, whose faults are reported apart.
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        pass();
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * log.length);
    state.counters["hits"] = double(hits);
    state.SetLabel(c.label);
}
BENCHMARK(BM_Search_WholeFile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same searches in steps of 256 hits, each step's hits dropped before the next: the
// scanning speed apart from keeping hundreds of thousands of hits in memory at once.
void BM_Search_Steps(benchmark::State& state)
{
    const SearchCase& c = SearchCases[state.range(0)];
    OpenLog log("typical.log");
    std::size_t hits = 0;
    const auto pass = [&] {
        hits = 0;
        std::optional<LogSearchCursor> cursor = LogSearchCursor::Fresh(FileOffset(0));
        while (cursor) {
            const LogSearchPage page = log.reader->Search(c.options, *cursor, FileOffset::Unlimited(), std::nullopt, 256,
                                                          ByteCount(log.length), {});
            hits += page.Hits.size();
            cursor = page.HasMore ? page.NextCursor : std::nullopt;
        }
    };
    pass();
    for (auto _ : state)
        pass();
    state.SetBytesProcessed(state.iterations() * log.length);
    state.counters["hits"] = double(hits);
    state.SetLabel(c.label);
}
BENCHMARK(BM_Search_Steps)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The machine's limit for a literal: the same file read in 128 KiB windows and searched
// with memmem.
void BM_Baseline_ReadMemmem(benchmark::State& state)
{
    OpenLog log("typical.log");
    std::vector<char> buffer(131072 + 16);
    std::int64_t found = 0;
    const auto pass = [&] {
        found = 0;
        for (std::int64_t offset = 0;;) {
            const ssize_t n = ::pread(log.file.Get(), buffer.data(), 131072, offset);
            if (n <= 0)
                break;
            const char* p = buffer.data();
            const char* const end = p + n;
            while ((p = static_cast<const char*>(::memmem(p, std::size_t(end - p), "NEEDLE_7f3a", 11))) != nullptr) {
                ++found;
                ++p;
            }
            offset += n;
        }
    };
    pass();
    for (auto _ : state)
        pass();
    state.SetBytesProcessed(state.iterations() * log.length);
    state.counters["hits"] = double(found);
}
BENCHMARK(BM_Baseline_ReadMemmem)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Time to the first 32 hits of a dense pattern from random places.
void BM_Search_First32Hits(benchmark::State& state)
{
    OpenLog log("typical.log");
    const Editor::SearchOptions options{QStringLiteral("\\[WARN\\]"), true, true, false};
    const auto offsets = RandomOffsets(log.length, 256);
    std::size_t i = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        const LogSearchPage page = log.reader->Search(options, LogSearchCursor::Fresh(FileOffset(offsets[i++ % offsets.size()])),
                                                      FileOffset::Unlimited(), std::nullopt, 32, ByteCount(log.length), {});
        hits += page.Hits.size();
    }
    state.counters["hits_per_call"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_Search_First32Hits)->Unit(benchmark::kMicrosecond);

// --- Level filter -----------------------------------------------------------------------

// Arg 0: the direct pass the view reads with (ReadFile); arg 1: Read over a FileRows source,
// the general path it must equal.
void BM_LevelFilter_WholeFile(benchmark::State& state)
{
    OpenLog log("typical.log");
    const LogDataReader& reader = *log.reader;
    const bool direct = state.range(0) == 0;
    const LogRowSource source = [&reader](FileOffset offset, const std::stop_token& token) {
        return LogLevelFilter::FileRows(reader, offset, FileOffset::Unlimited(), token);
    };
    std::int64_t rows = 0;
    std::int64_t pages = 0;
    const auto pass = [&] {
        rows = 0;
        pages = 0;
        FilterCursor cursor{FileOffset(0), LogLevel::Other, LineNumber(1), 0};
        for (;;) {
            const LogLevel mask = LogLevel::Error | LogLevel::Fatal;
            const FilterPage page = direct ? LogLevelFilter::ReadFile(reader, FileOffset::Unlimited(), cursor, mask, {}, std::nullopt, 100, 131072)
                                           : LogLevelFilter::Read(source, cursor, mask, {}, std::nullopt, 100, 131072);
            rows += std::int64_t(page.Rows.size());
            ++pages;
            if (!page.Next)
                break;
            cursor = *page.Next;
        }
    };
    for (auto _ : state)
        pass();
    state.SetBytesProcessed(state.iterations() * log.length);
    state.counters["rows"] = double(rows);
    state.counters["pages"] = double(pages);
    state.SetLabel(direct ? "direct pass" : "Read over FileRows");
}
BENCHMARK(BM_LevelFilter_WholeFile)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The rows before a cursor whose nearest error lies 500 KB back.
void BM_LevelFilter_ReadBefore500KB(benchmark::State& state)
{
    const std::string path = Inputs::Get().Path("sparse-errors.log");
    if (::access(path.c_str(), R_OK) != 0) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr)
            std::abort();
        std::fputs("2026-12-13 10:00:00.000 [ERROR] svc-01 the one error\n", out);
        for (int i = 0; i < 500000 / 64 + 1; ++i)
            std::fprintf(out, "2026-12-13 10:00:00.%03d [INFO] svc-02 filler line number %08d\n", i % 1000, i);
        std::fclose(out);
    }
    OpenLog log("sparse-errors.log");
    const FilterCursor cursor{FileOffset(log.length), LogLevel::Info, LineNumber(1000000), 1000000};
    std::size_t rows = 0;
    for (auto _ : state)
        rows = LogLevelFilter::ReadBefore(*log.reader, FileOffset(0), cursor, LogLevel::Error, {}).size();
    state.counters["rows"] = double(rows);
    state.counters["bytes_back"] = double(log.length);
}
BENCHMARK(BM_LevelFilter_ReadBefore500KB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
