// Search and replace-all over a 100 MiB UTF-16 text, read beside plain scans of the same buffer
// (memchr for a byte that never occurs, std::search for the same literal) in the same run.
// The text is generated once and shared; page faults are reported per iteration.
#include "BenchSupport.h"

#include "editor/engine/ReplaceAll.h"
#include "editor/engine/TextSearch.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <vector>

using namespace Velkaris::Demo::Editor;
using Velkaris::Demo::LineEndingKind;

namespace {

constexpr std::size_t kBytes = 100u << 20;
constexpr std::size_t kUnits = kBytes / 2;
const QString kRare = QStringLiteral("Zanzibar");

// Lines of words from a small vocabulary (English and Russian), with a rare word now and then.
const QString& Text()
{
    static const QString text = [] {
        const char16_t* words[] = {u"the", u"error", u"request", u"value", u"of", u"and", u"to", u"service",
            u"timeout", u"user", u"session", u"42", u"2026-12-13", u"ошибка", u"запрос", u"значение", u"данные",
            u"Thread", u"connection", u"closed", u"retry", u"in", u"ms", u"id=7781"};
        constexpr std::size_t wordCount = std::size(words);
        QString built(qsizetype(kUnits), Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(built.data());
        std::size_t at = 0;
        std::size_t column = 0;
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        std::size_t written = 0;
        while (at < kUnits) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            ++written;
            std::u16string_view word = (written % 400'000 == 0) ? std::u16string_view(u"Zanzibar") : words[x % wordCount];
            for (const char16_t unit : word) {
                if (at < kUnits)
                    out[at++] = unit;
            }
            column += word.size() + 1;
            if (at < kUnits)
                out[at++] = column > 70 ? u'\n' : u' ';
            if (column > 70)
                column = 0;
        }
        return built;
    }();
    return text;
}

int LineCount() { return int(Text().count(u'\n')) + 1; }

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

// --- baselines -------------------------------------------------------------------------------

void BM_Baseline_Memchr(benchmark::State& state)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text().utf16());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(bytes, 0xFF, kBytes));
    SetBytes(state);
    Velkaris::Bench::ReportPageFaults(state, faults);
}

void BM_Baseline_StdSearchRare(benchmark::State& state)
{
    const char16_t* begin = reinterpret_cast<const char16_t*>(Text().utf16());
    const char16_t* end = begin + kUnits;
    const std::u16string_view needle = Utf16View(kRare);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::size_t count = 0;
        for (const char16_t* at = begin; (at = std::search(at, end, needle.begin(), needle.end())) != end; at += needle.size())
            ++count;
        benchmark::DoNotOptimize(count);
    }
    SetBytes(state);
    Velkaris::Bench::ReportPageFaults(state, faults);
}

// --- search ----------------------------------------------------------------------------------

// The editor's search: up to 1000 hits with previews and minimap markers (so line numbers are
// followed to the last match); `countOnly` asks for the count alone, the bare scan.
void RunFind(benchmark::State& state, const SearchOptions& options, bool countOnly = false)
{
    const QString& text = Text();
    const int lines = countOnly ? 0 : LineCount();
    const int maximumHits = countOnly ? 0 : 1000;
    const TextMatcher matcher(options, true);
    int count = 0;
    bool timedOut = false;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const SearchSummary summary = TextOperations::Find(text, matcher, maximumHits, {}, 0, lines);
        count = summary.Count;
        timedOut = timedOut || summary.TimedOut;
    }
    SetBytes(state);
    state.counters["matches"] = count;
    state.counters["timed_out"] = timedOut;
    Velkaris::Bench::ReportPageFaults(state, faults);
}

void BM_Find_RareLiteralMatchCase(benchmark::State& state) { RunFind(state, {kRare, false, true, false}); }
void BM_Find_RareLiteralMatchCaseCountOnly(benchmark::State& state) { RunFind(state, {kRare, false, true, false}, true); }
void BM_Find_RareLiteralIgnoreCase(benchmark::State& state) { RunFind(state, {kRare.toLower(), false, false, false}); }
void BM_Find_RareWholeWord(benchmark::State& state) { RunFind(state, {kRare, false, true, true}); }
void BM_Find_SimpleRegex(benchmark::State& state) { RunFind(state, {QStringLiteral("Zanz\\w+r\\b"), true, true, false}); }
void BM_Find_DateRegex(benchmark::State& state) { RunFind(state, {QStringLiteral("\\d{4}-\\d\\d-13"), true, true, false}); }
void BM_Find_CommonWordCount(benchmark::State& state) { RunFind(state, {QStringLiteral("error"), false, true, false}); }

// --- replace all -----------------------------------------------------------------------------

void RunReplaceCommonWord(benchmark::State& state)
{
    const QString& text = Text();
    const TextMatcher matcher(SearchOptions{QStringLiteral("error"), false, true, false}, true);
    int count = 0;
    { // warm-up: one result allocated and freed
        const auto warm = TextOperations::ReplaceAll(text, matcher, QStringLiteral("fault"), false, {}, std::nullopt);
        count = warm.Count;
    }
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        try {
            const auto result = TextOperations::ReplaceAll(text, matcher, QStringLiteral("fault"), false, {}, std::nullopt);
            count = result.Count;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    SetBytes(state);
    state.counters["replacements"] = count;
    Velkaris::Bench::ReportPageFaults(state, faults);
}

// Every result in fresh pages from the system, as a first replace-all in the program gets.
// Runs before the heap is told to keep freed memory.
void BM_ReplaceAll_CommonWordFreshPages(benchmark::State& state) { RunReplaceCommonWord(state); }

void BM_ReplaceAll_CommonWord(benchmark::State& state)
{
    // Keep freed result buffers in the heap so iterations after the first reuse warm memory;
    // the first touch of fresh pages is the figure above.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    RunReplaceCommonWord(state);
}

// The general path: an expression with a group, and per-line endings carried along.
void BM_ReplaceAll_RegexGroupsMixedEndings(benchmark::State& state)
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const QString& text = Text();
    const LineEndingList endings(std::size_t(LineCount() - 1), LineEndingKind::CrLf);
    const TextMatcher matcher(SearchOptions{QStringLiteral("id=(\\d+)"), true, true, false}, true);
    int count = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        try {
            const auto result = TextOperations::ReplaceAll(text, matcher, QStringLiteral("#$1"), true, {}, endings);
            count = result.Count;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    SetBytes(state);
    state.counters["replacements"] = count;
    Velkaris::Bench::ReportPageFaults(state, faults);
}

// --- time-out of a runaway expression ----------------------------------------------------------

void BM_RunawayExpressionTimeOut(benchmark::State& state)
{
    const QString text = QStringLiteral("ab!\n") + QString(1 << 19, u'a') + QStringLiteral("?!");
    const TextMatcher matcher(SearchOptions{QStringLiteral("(?:\\w|\\w\\w)+!"), true, true, false}, true);
    bool timedOut = true;
    for (auto _ : state)
        timedOut = timedOut && TextOperations::Find(text, matcher, 10, {}, 0, 0).TimedOut;
    state.counters["timed_out"] = timedOut;
    state.counters["step_limit"] = double(RegexStepLimit());
}

// Other shapes of runaway attempts, whose steps cost the engine more or less time each.
void BM_RunawayOtherShapesTimeOut(benchmark::State& state)
{
    struct Shape { QString pattern; bool matchCase; QString text; };
    const Shape shapes[] = {
        {QStringLiteral("^(a+)+b"), true, QString(1 << 20, u'a') + QStringLiteral("!b")},
        {QStringLiteral("(\\w+\\s?)+$"), true, QString(1 << 20, u'a') + QStringLiteral("!")},
        {QStringLiteral("(?:\\p{L}|\\p{L}\\p{L})+!"), false, QString(1 << 16, QChar(0x0436)) + QStringLiteral("?!")},
    };
    const Shape& shape = shapes[state.range(0)];
    const TextMatcher matcher(SearchOptions{shape.pattern, true, shape.matchCase, false}, true);
    bool timedOut = true;
    for (auto _ : state)
        timedOut = timedOut && TextOperations::Find(shape.text, matcher, 10, {}, 0, 0).TimedOut;
    state.counters["timed_out"] = timedOut;
}

} // namespace

BENCHMARK(BM_Baseline_Memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_StdSearchRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_RareLiteralMatchCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_RareLiteralMatchCaseCountOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_RareLiteralIgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_RareWholeWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_SimpleRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_DateRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find_CommonWordCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll_CommonWordFreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll_CommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll_RegexGroupsMixedEndings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunawayExpressionTimeOut)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunawayOtherShapesTimeOut)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1)->Arg(2);

int main(int argc, char** argv)
{
    Text(); // generate before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
