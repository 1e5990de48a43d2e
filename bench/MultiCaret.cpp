// Several carets: one character typed at 10,000 carets of a 10 MiB document and its undo,
// Ctrl+Shift+L over a 50 MiB text with 10,000 occurrences, and the normalisation of 10,000
// shuffled ranges. Baselines in the same run: the same 10,000 insertions as plain document
// inserts in one update of the same editor (and their undo), std::search for the same
// occurrences, and std::sort of the same ranges.
#include "BenchSupport.h"

#include "editor/MultiCaretEditing.h"
#include "editor/engine/CaretEdit.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

namespace {

using namespace Velkaris::TextEdit;
using Velkaris::Demo::Editor::CaretRange;
using Velkaris::Demo::Editor::MultiCaretEditing;

// Measures edits, searches and range handling with many carets, each beside a plain counterpart on
// the same data. The texts, ranges and editors are made once, on first use, and kept for later
// cases. The four typing and undo cases share one 10 MiB editor, so every round must give the text
// back as it found it and leave the undo history empty. Setting carets and restoring the text are
// done with timing paused.
constexpr int kCarets = 10'000;

// Log-like lines of 60 to 160 characters, `units` long, every `every`-th line starting
// with `marker` when one is given.
QString MakeText(int units, const QString& marker = {}, int every = 1)
{
    const auto bytes = Velkaris::Bench::RandomBytes(1 << 16, 17);
    QString text;
    text.reserve(units + 256);
    for (int i = 0; text.size() < units; ++i) {
        if (!marker.isEmpty() && i % every == 0)
            text += marker;
        text += QStringLiteral("2026-12-13 12:00:%1 INFO request %2 served ").arg(i % 60, 2, 10, QChar(u'0')).arg(i);
        text += QString(bytes[static_cast<std::size_t>(i) % bytes.size()] % 100, QChar(u'a' + i % 26));
        text += u'\n';
    }
    // The loop stops after the line that reaches the size, so the surplus is cut to give exactly
    // the length asked for; the last line may be partial.
    text.truncate(units);
    return text;
}

// Ties a document, its editor and the multi-caret handler together for the whole run. The editor
// is shown, focused and laid out before the handler is attached, and the destructor disposes of
// the handler while the editor and document still exist.
struct EditorSetup
{
    explicit EditorSetup(const QString& text) : document(text)
    {
        editor.resize(1200, 800);
        editor.SetDocument(&document);
        editor.show();
        editor.TextArea()->Focus();
        editor.UpdateLayout();
        handler = MultiCaretEditing::Create(*editor.TextArea(), {}, {});
    }
    ~EditorSetup() { handler->Dispose(); }

    // Evenly spaced offsets in rising order. For 10 MiB the step is 10,485,760 / 10,000 = 1048,
    // giving 1, 1049, 2097 and so on. The step comes from the current length, so the places repeat
    // from round to round only if the text was restored. A text shorter than 10,000 characters
    // would give step 0 and put all places on one offset.
    std::vector<int> Places() const
    {
        std::vector<int> places;
        const int step = document.TextLength() / kCarets;
        for (int i = 0; i < kCarets; ++i)
            places.push_back(i * step + 1);
        return places;
    }

    // A range whose two ends are equal is a bare caret without a selection.
    void SetCarets()
    {
        std::vector<CaretRange> ranges;
        for (const int place : Places())
            ranges.push_back({place, place});
        handler->SetCarets(ranges, 0, std::nullopt);
    }

    // Undoing moves the steps to the redo side, so the history is cleared as well; otherwise it
    // would carry over into the next round.
    void UndoAll()
    {
        while (document.UndoStack().CanUndo())
            document.UndoStack().Undo();
        document.UndoStack().ClearAll();
    }

    void PlainInserts()
    {
        const std::vector<int> places = Places();
        // Inserts from the last place to the first, so that the places still to come keep their
        // offsets. Going forwards, the insert at 1 would already move 1049 to 1050. The single
        // update groups them all into one change.
        document.RunUpdate([&] {
            for (auto it = places.rbegin(); it != places.rend(); ++it)
                document.Insert(*it, QStringLiteral("x"));
        });
    }

    // Declared before the editor that points to it, so it is constructed first and destroyed last.
    TextDocument document;
    TextEditor editor;
    std::shared_ptr<MultiCaretEditing> handler;
};

EditorSetup& TenMiB()
{
    static EditorSetup setup(MakeText(10 * 1024 * 1024));
    return setup;
}

// One typed character at 10,000 carets (what a key press does through the selection).
void BM_TypeAtTenThousandCarets(benchmark::State& state)
{
    EditorSetup& setup = TenMiB();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        // Set anew in each round, because the typing and undo of the round before have moved the
        // carets.
        setup.SetCarets();
        state.ResumeTiming();
        setup.editor.TextArea()->PerformTextInput(QStringLiteral("x"));
        state.PauseTiming();
        setup.UndoAll();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_TypeAtTenThousandCarets)->Unit(benchmark::kMillisecond);

void BM_BaselineTenThousandInsertsOneUpdate(benchmark::State& state)
{
    EditorSetup& setup = TenMiB();
    // An earlier case may have left its 10,000 carets in the shared editor; the baseline must not
    // carry them along.
    setup.editor.TextArea()->ClearSelection();
    for (auto _ : state) {
        setup.PlainInserts();
        state.PauseTiming();
        setup.UndoAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BaselineTenThousandInsertsOneUpdate)->Unit(benchmark::kMillisecond);

void BM_UndoTypingAtTenThousandCarets(benchmark::State& state)
{
    EditorSetup& setup = TenMiB();
    for (auto _ : state) {
        state.PauseTiming();
        setup.SetCarets();
        setup.editor.TextArea()->PerformTextInput(QStringLiteral("x"));
        state.ResumeTiming();
        // The round counts on this one undo taking back all the typed characters: only the history
        // is cleared afterwards, so anything left would stay in the text.
        setup.editor.Undo();
        state.PauseTiming();
        setup.document.UndoStack().ClearAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UndoTypingAtTenThousandCarets)->Unit(benchmark::kMillisecond);

void BM_BaselineUndoTenThousandInserts(benchmark::State& state)
{
    EditorSetup& setup = TenMiB();
    for (auto _ : state) {
        state.PauseTiming();
        setup.editor.TextArea()->ClearSelection();
        // Inserted in one update, so that a single undo has the same 10,000 insertions to reverse
        // as in the case above.
        setup.PlainInserts();
        state.ResumeTiming();
        setup.editor.Undo();
        state.PauseTiming();
        setup.document.UndoStack().ClearAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BaselineUndoTenThousandInserts)->Unit(benchmark::kMillisecond);

// A 50 MiB text holding "needle_x" exactly 10,000 times.
const QString& FiftyMiB()
{
    static const QString text = [] {
        const int units = 50 * 1024 * 1024;
        // Every 34th line gets the marker, which is meant to give more than 10,000 matches, to be
        // trimmed below. The filler is runs of one repeated letter, so it cannot form the word by
        // chance.
        QString made = MakeText(units, QStringLiteral("needle_x "), 34);
        const int found = static_cast<int>(made.count(QStringLiteral("needle_x")));
        if (found > kCarets) {
            // Drop the surplus from the end so that exactly 10,000 remain.
            int surplus = found - kCarets;
            for (qsizetype at = made.size(); surplus > 0;) {
                // Searches backwards from just before the last hit. Changing n to N stops the
                // case-sensitive match without moving any offset: with 10,003 found, the last
                // three are changed.
                at = made.lastIndexOf(QStringLiteral("needle_x"), at - 1);
                made[at] = u'N';
                --surplus;
            }
        }
        return made;
    }();
    return text;
}

void BM_SelectAllOccurrences(benchmark::State& state)
{
    // Static because the framework may call this function several times to settle on an iteration
    // count, and loading 50 MiB each time would be slow.
    static EditorSetup setup(FiftyMiB());
    TextArea& area = *setup.editor.TextArea();
    const int first = static_cast<int>(FiftyMiB().indexOf(QStringLiteral("needle_x")));
    std::size_t selected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The last round left every occurrence selected, so each one starts again from the first
        // alone. The word is 8 characters long, and the caret goes to its end.
        area.Caret().SetOffset(first + 8);
        area.SetSelection(Selection::Create(area, first, first + 8));
        state.ResumeTiming();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        // sendEvent returns only after the key has been handled, so the new selection can be
        // counted right away.
        QCoreApplication::sendEvent(setup.editor.TextView(), &press);
        selected = static_cast<std::size_t>(MultiCaretEditing::Count(area));
    }
    state.counters["carets"] = static_cast<double>(selected);
}
BENCHMARK(BM_SelectAllOccurrences)->Unit(benchmark::kMillisecond);

void BM_BaselineStdSearchOccurrences(benchmark::State& state)
{
    const QString& text = FiftyMiB();
    // A view of the string's own storage, not a copy; the string is static and outlives it.
    const std::u16string_view haystack(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
    const std::u16string_view needle = u"needle_x";
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<std::pair<int, int>> ranges;
        for (auto at = haystack.begin();;) {
            at = std::search(at, haystack.end(), needle.begin(), needle.end());
            if (at == haystack.end())
                break;
            const auto start = static_cast<int>(at - haystack.begin());
            ranges.emplace_back(start, start + static_cast<int>(needle.size()));
            // Steps over the whole match, so matches do not overlap. The ranges are stored, not
            // just counted, so that the baseline also pays for building a list.
            at += static_cast<std::ptrdiff_t>(needle.size());
        }
        found = ranges.size();
        benchmark::DoNotOptimize(ranges.data());
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_BaselineStdSearchOccurrences)->Unit(benchmark::kMillisecond);

// 10,000 disjoint carets and selections in shuffled order.
const std::vector<CaretRange>& ShuffledRanges()
{
    static const std::vector<CaretRange> ranges = [] {
        std::vector<CaretRange> made;
        // Three kinds in turn: i = 3 gives {34, 30} with its ends reversed, i = 4 the caret {40,
        // 40}, i = 5 the selection {50, 55}. None reaches more than 5 past its start and the
        // starts are 10 apart, so they stay disjoint.
        for (int i = 0; i < kCarets; ++i)
            made.push_back(i % 3 == 0 ? CaretRange{i * 10 + 4, i * 10} : CaretRange{i * 10, i * 10 + (i % 3 == 1 ? 0 : 5)});
        // The fixed seed gives both cases below the same shuffled input.
        std::shuffle(made.begin(), made.end(), std::mt19937(7));
        return made;
    }();
    return ranges;
}

void BM_NormalizeShuffled(benchmark::State& state)
{
    const std::vector<CaretRange>& ranges = ShuffledRanges();
    for (auto _ : state) {
        auto normalized = Velkaris::Demo::Editor::Normalize(ranges, 17);
        benchmark::DoNotOptimize(normalized.Ranges.data());
    }
}
BENCHMARK(BM_NormalizeShuffled)->Unit(benchmark::kMicrosecond);

void BM_BaselineStdSortShuffled(benchmark::State& state)
{
    const std::vector<CaretRange>& ranges = ShuffledRanges();
    for (auto _ : state) {
        // The copy belongs to the timed work: sorting in place would hand every later round a list
        // already in order.
        std::vector<CaretRange> sorted = ranges;
        std::sort(sorted.begin(), sorted.end(), [](const CaretRange& a, const CaretRange& b) {
            return a.Start() < b.Start() || (a.Start() == b.Start() && a.End() < b.End());
        });
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_BaselineStdSortShuffled)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Comes before the application object, because Qt picks its platform plugin while that is
    // being constructed.
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
