// The level filter's reads, each beside a baseline of the same run:
// - the first filtered page with Fatal only (one line in 200), and a filtered page whose
//   nearest earlier match lies 500 KB back, beside one plain 80-row page read at the start
//   of the same file;
// - the projection of a 50 MiB log text for an editor tab's level filter (it runs on the
//   pool), beside one scan of the same text for its line breaks;
// - typing into that 50 MiB tab while its filter projects the text on the pool (a keystroke
//   every 16 ms, each followed by a repaint of what the tab shows, until the newest projection
//   is shown), beside the same typing with no filter: the longest gap of a 1 ms probe timer on
//   the UI thread and the longest keystroke (edit and repaint).
// The logs are made under /tmp and deleted at exit.

#include "BenchSupport.h"

#include "logs/EditorLogFilter.h"
#include "logs/LogLevelFilterPanel.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogLevelFilter.h"
#include "platform/FileSystem.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <time.h>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;

char s_filterBenchFolder[64] = {};

std::string FilterBenchLine(int i, const char* level)
{
    char line[96];
    std::snprintf(line, sizeof line, "2026-12-14 10:%02d:%02d.%03d [%s] svc-%02d item=%08d request handled\n", (i / 60) % 60,
                  i % 60, i % 1000, level, i % 7, i);
    return line;
}

struct FilterBenchInputs
{
    std::string sparseFatal;   // one Fatal line in 200
    std::string farError;      // one Error line, then 500 KB of Info lines
    std::int64_t farCursor = 0;

    static const FilterBenchInputs& Get()
    {
        static const FilterBenchInputs inputs = Make();
        return inputs;
    }

private:
    static FilterBenchInputs Make()
    {
        std::strcpy(s_filterBenchFolder, "/tmp/velkaris-bench-filter-XXXXXX");
        if (mkdtemp(s_filterBenchFolder) == nullptr)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(s_filterBenchFolder); });
        FilterBenchInputs inputs;
        inputs.sparseFatal = std::string(s_filterBenchFolder) + "/sparse.log";
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += FilterBenchLine(i, i % 200 == 199 ? "FATAL" : "INFO");
        WriteAll(inputs.sparseFatal, text);

        inputs.farError = std::string(s_filterBenchFolder) + "/far.log";
        text.clear();
        for (int i = 0; i < 2000; ++i)
            text += FilterBenchLine(i, "INFO");
        text += FilterBenchLine(2000, "ERROR");
        const std::size_t errorEnd = text.size();
        for (int i = 2001; text.size() < errorEnd + 500000; ++i)
            text += FilterBenchLine(i, "INFO");
        inputs.farCursor = std::int64_t(text.size());
        for (int i = 0; i < 1000; ++i)
            text += FilterBenchLine(i, "INFO");
        WriteAll(inputs.farError, text);
        return inputs;
    }

    static void WriteAll(const std::string& path, const std::string& text)
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            std::abort();
    }
};

void BM_PlainPageBaseline(benchmark::State& state)
{
    const FilterBenchInputs& inputs = FilterBenchInputs::Get();
    const Velkaris::Demo::Platform::UniqueFd fd = LogDataReader::Open(QString::fromStdString(inputs.sparseFatal));
    const LogDataReader reader(fd.Get(), TextEncodingKind::Utf8);
    const std::stop_token token;
    for (auto _ : state) {
        LogPage page = reader.ReadPage(FileOffset(0), 80, 16384, 131072, token);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_PlainPageBaseline)->Unit(benchmark::kMillisecond);

// What a filtered read does on the pool: its own descriptor, then 100 matching rows.
void BM_FirstFilteredPageFatalOnly(benchmark::State& state)
{
    const FilterBenchInputs& inputs = FilterBenchInputs::Get();
    const QString path = QString::fromStdString(inputs.sparseFatal);
    const std::stop_token token;
    std::size_t rows = 0;
    for (auto _ : state) {
        const Velkaris::Demo::Platform::UniqueFd fd = LogDataReader::Open(path);
        const LogDataReader reader(fd.Get(), TextEncodingKind::Utf8);
        const LogRowSource source = [&reader](FileOffset offset, const std::stop_token& stop) {
            return LogLevelFilter::FileRows(reader, offset, FileOffset::Unlimited(), stop);
        };
        FilterPage page = LogLevelFilter::Read(source, FilterCursor{FileOffset(0), LogLevel::Other, LineNumber(1), 0},
                                               LogLevel::Fatal, token, std::nullopt, 100, 131072);
        rows = page.Rows.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = double(rows);
    state.SetLabel("target: at most 10 ms");
}
BENCHMARK(BM_FirstFilteredPageFatalOnly)->Unit(benchmark::kMillisecond);

void BM_FilteredPageBeforeAFarMatch(benchmark::State& state)
{
    const FilterBenchInputs& inputs = FilterBenchInputs::Get();
    const QString path = QString::fromStdString(inputs.farError);
    const std::stop_token token;
    std::size_t rows = 0;
    for (auto _ : state) {
        const Velkaris::Demo::Platform::UniqueFd fd = LogDataReader::Open(path);
        const LogDataReader reader(fd.Get(), TextEncodingKind::Utf8);
        const std::vector<FilterRow> before = LogLevelFilter::ReadBefore(
            reader, FileOffset(0), FilterCursor{FileOffset(inputs.farCursor), LogLevel::Other, std::nullopt, 0},
            LogLevel::Error, token);
        rows = before.size();
        benchmark::DoNotOptimize(before);
    }
    state.counters["rows"] = double(rows);
    state.SetLabel("target: at most 5 ms");
}
BENCHMARK(BM_FilteredPageBeforeAFarMatch)->Unit(benchmark::kMillisecond);

const QString& FilterBenchText50MiB()
{
    static const QString text = [] {
        QString made;
        made.reserve(26 * 1024 * 1024 + 128);
        static const char* levels[] = {"INFO", "WARN", "ERROR", "DEBUG", "INFO", "TRACE", "INFO"};
        // 50 MiB of UTF-16: 26,214,400 characters.
        for (int i = 0; made.size() < 26214400; ++i)
            made += QString::fromLatin1(FilterBenchLine(i, levels[i % 7]));
        return made;
    }();
    return text;
}

void BM_LineBreakScanBaseline(benchmark::State& state)
{
    const QString& text = FilterBenchText50MiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(text.count(u'\n'));
}
BENCHMARK(BM_LineBreakScanBaseline)->Unit(benchmark::kMillisecond);

void BM_EditorProjection50MiB(benchmark::State& state)
{
    const QString& text = FilterBenchText50MiB();
    const std::stop_token token;
    std::size_t lines = 0;
    for (auto _ : state) {
        EditorLogFilter::Projection projection = EditorLogFilter::FilterText(text, LogLevel::Error | LogLevel::Warning, token);
        lines = projection.SourceLines.size();
        benchmark::DoNotOptimize(projection);
    }
    state.counters["lines"] = double(lines);
    state.SetLabel("target: at most 300 ms, on the pool");
}
BENCHMARK(BM_EditorProjection50MiB)->Unit(benchmark::kMillisecond);

// The UI thread's own CPU time so far, in milliseconds: what it did itself, apart from the
// time other threads and programs held its core.
double FilterBenchThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest stretch in which the UI thread's event loop did not turn: a 1 ms timer's longest
// gap between two ticks while it runs (a 16 ms timer would hide everything under 16 ms), and
// the most CPU time the UI thread spent between two ticks (its longest step of its own work;
// on a loaded machine the gap also holds the time the scheduler gave its core to others).
struct FilterBenchProbe
{
    FilterBenchProbe()
    {
        Timer.setInterval(1);
        Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        Since.start();
        Cpu = FilterBenchThreadCpuMs();
        Timer.start();
    }
    void Stop()
    {
        Tick();
        Timer.stop();
    }
    void Tick()
    {
        Longest = std::max(Longest, Since.restart());
        const double cpu = FilterBenchThreadCpuMs();
        LongestBusy = std::max(LongestBusy, cpu - Cpu);
        Cpu = cpu;
    }
    QTimer Timer;
    QElapsedTimer Since;
    double Cpu = 0;
    qint64 Longest = 0;
    double LongestBusy = 0;
};

// Waits as the application does, asleep in the event loop (never spinning, which would take
// a core from the pool's scan and hide the UI thread's own stalls behind the scheduler's),
// until `done` holds, checked at least once a millisecond.
void FilterBenchWaitUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QEventLoop loop;
        QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// First argument 0: the same typing with no filter (the baseline); 1: with Error and Warning
// shown. Second: the milliseconds between keystrokes; at 16 each keystroke stops the running
// scan, at 100 each scan ends and its projection replaces the one shown before the next.
void BM_TypingWhileProjecting50MiB(benchmark::State& state)
{
    const bool filtering = state.range(0) != 0;
    const int interval = int(state.range(1));
    Velkaris::TextEdit::TextDocument document(FilterBenchText50MiB());
    QWidget frame;
    auto* column = new QVBoxLayout(&frame);
    auto* companion = new QWidget();
    auto* editor = new Velkaris::TextEdit::TextEditor();
    editor->SetDocument(&document);
    column->addWidget(companion);
    column->addWidget(editor);
    EditorLogFilter filter(*editor, companion, [] {}, [] {});
    column->insertWidget(0, filter.Panel());
    column->addWidget(filter.Host());
    frame.resize(900, 600);
    frame.show();
    FilterBenchWaitUntil([] { return false; }, 200);

    constexpr int Keystrokes = 20;
    FilterBenchProbe probe;
    qint64 worstKeystroke = 0;
    double worstKeystrokeCpu = 0;
    bool projected = true;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        probe.Start();
        if (filtering)
            filter.Panel()->SetLevels(LogLevel::Error | LogLevel::Warning);
        for (int k = 0; k < Keystrokes; ++k) {
            FilterBenchWaitUntil([&clock, k, interval] { return clock.elapsed() >= qint64(interval) * k; });
            QElapsedTimer keystroke;
            keystroke.start();
            const double keystrokeCpu = FilterBenchThreadCpuMs();
            document.Insert(document.TextLength(), QStringLiteral("x"));
            Velkaris::TextEdit::TextEditor* shown = filter.VisibleEditor();
            (shown ? shown : editor)->repaint();
            worstKeystroke = std::max(worstKeystroke, keystroke.elapsed());
            worstKeystrokeCpu = std::max(worstKeystrokeCpu, FilterBenchThreadCpuMs() - keystrokeCpu);
        }
        // The newest projection (of the text with every keystroke) has come, and is painted
        // within the probe's watch.
        if (filtering)
            FilterBenchWaitUntil([&filter] { return !filter.Refreshing() && filter.SourceLines().has_value(); });
        const qint64 settled = clock.elapsed();
        FilterBenchWaitUntil([&clock, settled] { return clock.elapsed() >= settled + 32; });
        probe.Stop();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (filtering) {
            projected = projected && filter.SourceLines().has_value();
            filter.Panel()->SetLevels(LogLevel::All);
            FilterBenchWaitUntil([&filter] { return !filter.Refreshing(); });
        }
    }
    if (!projected)
        state.SkipWithError("the projection never came");
    state.counters["probe_longest_gap_ms"] = double(probe.Longest);
    state.counters["probe_longest_busy_ms"] = probe.LongestBusy;
    state.counters["longest_keystroke_ms"] = double(worstKeystroke);
    state.counters["longest_keystroke_cpu_ms"] = worstKeystrokeCpu;
    state.SetLabel(filtering ? "target: the UI thread turns within 16 ms while the projection runs on the pool"
                             : "baseline: the same typing, no filter");
    filter.Dispose();
    editor->SetDocument(nullptr);
}
BENCHMARK(BM_TypingWhileProjecting50MiB)
    ->Args({0, 16})
    ->Args({1, 16})
    ->Args({0, 100})
    ->Args({1, 100})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
