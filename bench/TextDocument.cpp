// The editor's text document on a 50 MiB text (52,428,800 UTF-16 units), each figure beside
// a plain QString doing the same job in the same run:
// - building from 32,768-unit decoded blocks, kept or copied (time; memory over the blocks);
// - one character inserted / removed at a random offset (document with events and undo);
// - line by number and line by offset (baseline: a vector of line starts over a QString);
// - snapshot creation (baseline: an implicitly shared QString copy).
#include "BenchSupport.h"

#include "textedit/document/TextDocument.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace Velkaris::TextEdit;

constexpr int kUnits = 50 << 20;
constexpr int kBlock = 32768;

struct XorShift
{
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<std::uint32_t>(x >> 16);
    }
};

// Log-like text: lines of 20 to 140 printable characters, LF breaks, in decoded blocks.
const std::vector<QString>& Blocks()
{
    static const std::vector<QString> blocks = [] {
        std::vector<QString> result;
        XorShift random;
        int lineLeft = 0;
        for (int done = 0; done < kUnits; done += kBlock) {
            QString block(std::min(kBlock, kUnits - done), Qt::Uninitialized);
            for (QChar& c : block) {
                if (lineLeft-- == 0) {
                    c = u'\n';
                    lineLeft = 20 + int(random.Next() % 121);
                } else {
                    c = QChar(char16_t(u' ' + random.Next() % 95));
                }
            }
            result.push_back(block);
        }
        return result;
    }();
    return blocks;
}

TextRope BuildRope()
{
    TextRopeBuilder builder;
    for (const QString& block : Blocks())
        builder.Append(block);
    return builder.Build();
}

QString BuildString()
{
    QString text;
    text.reserve(kUnits);
    for (const QString& block : Blocks())
        text.append(block);
    return text;
}

// Resets the peak resident size to the current one (Linux clear_refs), so a benchmark can
// report its own peak.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Memory is measured on the first, cold build (later builds reuse freed memory): the peak
// and the resident growth while the result is held, over the UTF-16 size of the text. The
// blocks themselves are the text's storage, so the ratio counts them once plus what the
// build adds. Time is measured on warm builds.
template <typename Build>
void MeasureBuild(benchmark::State& state, Build build)
{
    Blocks();
    const double utf16 = double(kUnits) * 2;
    const std::int64_t before = Velkaris::Bench::CurrentResidentBytes();
    ResetPeak();
    {
        auto built = build();
        benchmark::DoNotOptimize(built);
        const double held = double(Velkaris::Bench::CurrentResidentBytes() - before);
        const double peak = double(Velkaris::Bench::PeakResidentBytes() - before);
        state.counters["held_extra_MiB"] = held / (1 << 20);
        state.counters["peak_x_utf16"] = (utf16 + std::max(0.0, peak)) / utf16;
    }
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        auto built = build();
        benchmark::DoNotOptimize(built);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(utf16));
    Velkaris::Bench::ReportPageFaults(state, faults);
}

void BM_BuildFromBlocks_Document(benchmark::State& state)
{
    MeasureBuild(state, [] { return std::make_unique<TextDocument>(BuildRope()); });
}
BENCHMARK(BM_BuildFromBlocks_Document)->Unit(benchmark::kMillisecond)->Iterations(10);

// A decoder that reuses one pooled buffer appends views: each block is copied once.
void BM_BuildFromBlockViews_Document(benchmark::State& state)
{
    MeasureBuild(state, [] {
        TextRopeBuilder builder;
        for (const QString& block : Blocks())
            builder.Append(QStringView(block));
        return std::make_unique<TextDocument>(builder.Build());
    });
}
BENCHMARK(BM_BuildFromBlockViews_Document)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BuildFromBlocks_QStringBaseline(benchmark::State& state)
{
    MeasureBuild(state, [] { return BuildString(); });
}
BENCHMARK(BM_BuildFromBlocks_QStringBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- Editing ----

TextDocument& SharedDocument()
{
    static TextDocument document(BuildRope());
    return document;
}

void BM_InsertChar_Document(benchmark::State& state)
{
    TextDocument& document = SharedDocument();
    document.UndoStack().SetSizeLimit(1000); // keep the history from growing without end
    XorShift random;
    const QString x = QStringLiteral("x");
    for (auto _ : state)
        document.Insert(int(random.Next() % std::uint32_t(document.TextLength())), x);
}
BENCHMARK(BM_InsertChar_Document)->Unit(benchmark::kMicrosecond);

void BM_RemoveChar_Document(benchmark::State& state)
{
    TextDocument& document = SharedDocument();
    XorShift random;
    random.x ^= 0x1234;
    for (auto _ : state)
        document.Remove(int(random.Next() % std::uint32_t(document.TextLength() - 1)), 1);
}
BENCHMARK(BM_RemoveChar_Document)->Unit(benchmark::kMicrosecond);

// Typing: characters inserted one after another at one caret in the middle of the text.
void BM_TypeAtOneCaret_Document(benchmark::State& state)
{
    TextDocument& document = SharedDocument();
    int caret = document.TextLength() / 2;
    const QString x = QStringLiteral("x");
    for (auto _ : state)
        document.Insert(caret++, x);
}
BENCHMARK(BM_TypeAtOneCaret_Document)->Unit(benchmark::kMicrosecond);

QString& SharedString()
{
    static QString text = BuildString();
    return text;
}

void BM_InsertChar_QStringBaseline(benchmark::State& state)
{
    QString& text = SharedString();
    XorShift random;
    for (auto _ : state)
        text.insert(qsizetype(random.Next() % std::uint32_t(text.size())), u'x');
}
BENCHMARK(BM_InsertChar_QStringBaseline)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_RemoveChar_QStringBaseline(benchmark::State& state)
{
    QString& text = SharedString();
    XorShift random;
    for (auto _ : state)
        text.remove(qsizetype(random.Next() % std::uint32_t(text.size() - 1)), 1);
}
BENCHMARK(BM_RemoveChar_QStringBaseline)->Unit(benchmark::kMicrosecond)->Iterations(300);

// ---- Line look-ups ----

// The plain-string way: a vector of line starts, binary searched.
const std::vector<int>& LineStarts()
{
    static const std::vector<int> starts = [] {
        std::vector<int> result{0};
        const QString& text = SharedString();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\n')
                result.push_back(int(i + 1));
        }
        return result;
    }();
    return starts;
}

void BM_LineByNumber_Document(benchmark::State& state)
{
    TextDocument& document = SharedDocument();
    const int lines = document.LineCount();
    XorShift random;
    for (auto _ : state) {
        const DocumentLine line = document.GetLineByNumber(1 + int(random.Next() % std::uint32_t(lines)));
        benchmark::DoNotOptimize(line.Offset());
    }
}
BENCHMARK(BM_LineByNumber_Document)->Unit(benchmark::kNanosecond);

void BM_LineByOffset_Document(benchmark::State& state)
{
    TextDocument& document = SharedDocument();
    const int length = document.TextLength();
    XorShift random;
    for (auto _ : state) {
        const DocumentLine line = document.GetLineByOffset(int(random.Next() % std::uint32_t(length)));
        benchmark::DoNotOptimize(line.LineNumber());
    }
}
BENCHMARK(BM_LineByOffset_Document)->Unit(benchmark::kNanosecond);

void BM_LineByNumber_LineStartsBaseline(benchmark::State& state)
{
    const std::vector<int>& starts = LineStarts();
    XorShift random;
    for (auto _ : state) {
        const std::size_t n = random.Next() % starts.size();
        const int end = n + 1 < starts.size() ? starts[n + 1] : int(SharedString().size());
        benchmark::DoNotOptimize(starts[n] + end);
    }
}
BENCHMARK(BM_LineByNumber_LineStartsBaseline)->Unit(benchmark::kNanosecond);

void BM_LineByOffset_LineStartsBaseline(benchmark::State& state)
{
    const std::vector<int>& starts = LineStarts();
    const int length = int(SharedString().size());
    XorShift random;
    for (auto _ : state) {
        const int offset = int(random.Next() % std::uint32_t(length));
        benchmark::DoNotOptimize(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
    }
}
BENCHMARK(BM_LineByOffset_LineStartsBaseline)->Unit(benchmark::kNanosecond);

// ---- Snapshots ----

void BM_CreateSnapshot_Document(benchmark::State& state)
{
    TextDocument& document = SharedDocument();
    for (auto _ : state) {
        TextSnapshot snapshot = document.CreateSnapshot();
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_CreateSnapshot_Document)->Unit(benchmark::kNanosecond);

void BM_CreateSnapshot_QStringCopyBaseline(benchmark::State& state)
{
    const QString& text = SharedString();
    for (auto _ : state) {
        QString copy = text;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CreateSnapshot_QStringCopyBaseline)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
