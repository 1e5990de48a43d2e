// The editor's format history, save point, clipboard match and line-number margin.
// Each beside a baseline measured in the same run:
// - the saved-state check after a word is replaced by itself in the middle of a 100 MiB
//   document, beside memcmp of the window the check compares;
// - MatchesSelection over 8 MiB, beside memcmp of the same 8 MiB;
// - a repaint of the editor at line 10,000,000 of a page with the grouped margin, beside
//   the same frame with no margin;
// - one keystroke (a character typed, and a line break typed) in a 1,000,000-line
//   mixed-ending document with its format history, beside the same keystroke without one.
#include "BenchSupport.h"

#include "editor/EditorClipboard.h"
#include "editor/GroupedLineNumberMargin.h"
#include "editor/engine/DocumentFormatHistory.h"
#include "editor/engine/DocumentSavePoint.h"
#include "textedit/document/DocumentChange.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <memory>

namespace {

using namespace Velkaris::TextEdit;
using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Editor;

// Makes lines of 96 lowercase letters and a break from a fixed seed, so each run sees the same
// text. The 64 KiB of noise repeat as often as needed.
QString Filler(int units)
{
    const auto bytes = Velkaris::Bench::RandomBytes(1 << 16, 23);
    QString text(units, Qt::Uninitialized);
    for (int i = 0; i < units; ++i) {
        const unsigned char b = bytes[static_cast<std::size_t>(i) % bytes.size()];
        text[i] = (i % 97 == 96) ? QChar(u'\n') : QChar(u'a' + b % 26);
    }
    return text;
}

// ---- Save point ----

struct SavedDocument
{
    // A QChar takes two bytes, so 100 MiB are 52,428,800 units.
    SavedDocument() : document(Filler(100 * 1024 * 1024 / 2))
    {
        history = DocumentFormatHistory::For(document, EditorFileFormat{});
        // Makes the present text and format the state that IsSaved compares with from now on.
        history->MarkSaved(history->Format());
        middle = document.TextLength() / 2;
        // Eight units, 16 bytes: the window that the check and the memcmp baseline compare.
        word = document.GetText(middle, 8);
    }
    // Declared before history, so it is destroyed after it.
    TextDocument document;
    std::shared_ptr<DocumentFormatHistory> history;
    int middle = 0;
    QString word;
};

// Filled on first use and shared by the save-point benchmarks. They must leave the text as it is,
// which is why the word is replaced by itself.
SavedDocument& Saved()
{
    static SavedDocument saved;
    return saved;
}

void BM_SavePointAfterWordReplacedByItself(benchmark::State& state)
{
    SavedDocument& saved = Saved();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // The replacement raises the check through the document's update.
        saved.document.Replace(saved.middle, saved.word.size(), saved.word);
        // The text equals the saved one after each replacement, so any other answer would make the
        // timing meaningless.
        if (saved.history->IsSaved() != true)
            state.SkipWithError("not saved");
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    // The document is shared, so the undo stack is emptied before another benchmark uses it.
    saved.document.UndoStack().ClearAll();
}
BENCHMARK(BM_SavePointAfterWordReplacedByItself)->Unit(benchmark::kMicrosecond);

// The check alone: the window the replacement announced, compared against the saved text.
void BM_SavePointCheckOfTheReplacedWindow(benchmark::State& state)
{
    SavedDocument& saved = Saved();
    DocumentSavePoint point(saved.document.CreateSnapshot(), EditorFileFormat{}, true);
    // Announces a change without editing the document. Both lengths are those of the word, so the
    // text length stays the same and the snapshot still matches.
    const TextChange change{saved.middle, static_cast<int>(saved.word.size()), static_cast<int>(saved.word.size())};
    const EditorFileFormat format;
    for (auto _ : state) {
        point.OnTextChanging(saved.document.TextLength(), change);
        benchmark::DoNotOptimize(point.Matches(saved.document, format));
    }
}
BENCHMARK(BM_SavePointCheckOfTheReplacedWindow)->Unit(benchmark::kNanosecond);

void BM_BaselineSavePointReplaceWithoutHistory(benchmark::State& state)
{
    // Static because the library may call this function several times while it looks for an
    // iteration count. The snapshot gives it the same 100 MiB of text, but no history is attached
    // here.
    static TextDocument plain(Saved().document.CreateSnapshot());
    const int middle = Saved().middle;
    const QString word = Saved().word;
    for (auto _ : state)
        plain.Replace(middle, word.size(), word);
    plain.UndoStack().ClearAll();
}
BENCHMARK(BM_BaselineSavePointReplaceWithoutHistory)->Unit(benchmark::kMicrosecond);

void BM_BaselineMemcmpOfTheWindow(benchmark::State& state)
{
    const QString a = Saved().word;
    const QString b = Saved().word;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(a.constData(), b.constData(), a.size() * sizeof(QChar)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BaselineMemcmpOfTheWindow)->Unit(benchmark::kNanosecond);

// ---- MatchesSelection ----

struct Selected
{
    // The brackets put the selection at offset 1, so it is not the whole document. text is
    // declared first because the document is built from it.
    Selected() : text(Filler(8 * 1024 * 1024 / 2)), document(QStringLiteral("<") + text + QStringLiteral(">"))
    {
        copy = text;
        // Forces a buffer of its own. A QString copy shares its data, and memcmp would otherwise
        // compare one buffer with itself.
        copy.detach();
    }
    QString text;
    TextDocument document;
    QString copy;
};

Selected& EightMiB()
{
    static Selected selected;
    return selected;
}

void BM_MatchesSelectionEightMiB(benchmark::State& state)
{
    Selected& s = EightMiB();
    // The range 1 to 1 + size leaves out both brackets. The texts are equal, so no early
    // difference can end the comparison.
    for (auto _ : state)
        benchmark::DoNotOptimize(EditorClipboard::MatchesSelection(s.document, 1, 1 + s.text.size(), s.copy));
    // Two bytes for each unit, as in the baseline, so the two rates can be set side by side.
    state.SetBytesProcessed(state.iterations() * s.text.size() * 2);
}
BENCHMARK(BM_MatchesSelectionEightMiB)->Unit(benchmark::kMicrosecond);

void BM_BaselineMemcmpEightMiB(benchmark::State& state)
{
    Selected& s = EightMiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memcmp(s.text.constData(), s.copy.constData(), s.text.size() * sizeof(QChar)));
    state.SetBytesProcessed(state.iterations() * s.text.size() * 2);
}
BENCHMARK(BM_BaselineMemcmpEightMiB)->Unit(benchmark::kMicrosecond);

// ---- Margin ----

struct MarginFrame
{
    explicit MarginFrame(bool margin)
    {
        QString text;
        for (int i = 0; i < 80; ++i)
            text += QStringLiteral("2026-12-13 12:00:00 INFO page line %1\n").arg(i);
        document.SetText(text);
        editor.resize(1000, 700);
        // Comes before ReplaceExisting, which needs a line-number margin to replace.
        editor.SetShowLineNumbers(margin);
        editor.SetDocument(&document);
        if (margin)
            GroupedLineNumberMargin::ReplaceExisting(editor)->SetFirstLineNumber(10'000'000);
        editor.show();
        // Lays the editor out now, so this work does not fall into the first painted frame.
        editor.UpdateLayout();
        image = QImage(editor.size(), QImage::Format_ARGB32_Premultiplied);
    }
    void Paint()
    {
        // What a repaint draws: the margin's labels and the text rows.
        editor.TextView()->Redraw();
        editor.render(&image);
    }
    // Declared before the editor, which is given a pointer to it, so the editor is destroyed
    // first.
    TextDocument document;
    TextEditor editor;
    QImage image;
};

void BM_RepaintWithGroupedMarginAtTenMillion(benchmark::State& state)
{
    MarginFrame frame(true);
    // One frame outside the timing takes the cost of first use, such as loading glyphs.
    frame.Paint();
    for (auto _ : state)
        frame.Paint();
}
BENCHMARK(BM_RepaintWithGroupedMarginAtTenMillion)->Unit(benchmark::kMicrosecond);

void BM_BaselineRepaintWithoutMargin(benchmark::State& state)
{
    MarginFrame frame(false);
    frame.Paint();
    for (auto _ : state)
        frame.Paint();
}
BENCHMARK(BM_BaselineRepaintWithoutMargin)->Unit(benchmark::kMicrosecond);

// ---- Format upkeep ----

struct MixedFile
{
    explicit MixedFile(bool history)
    {
        constexpr int Lines = 1'000'000;
        QString text;
        text.reserve(Lines * 12);
        LineEndingMap endings;
        // One entry for each break; the last line has none, so there is one fewer than there are
        // lines.
        endings.reserve(Lines - 1);
        for (int i = 0; i < Lines; ++i) {
            text += QStringLiteral("line %1").arg(i);
            if (i + 1 < Lines) {
                text += u'\n';
                // Cycles through the first three kinds, so neighbouring lines always end
                // differently.
                endings.push_back(static_cast<LineEndingKind>(i % 3));
            }
        }
        document = std::make_unique<TextDocument>(text);
        if (history)
            DocumentFormatHistory::For(*document, EditorFileFormat::From(TextEncodingKind::Utf8, LineEndingKind::Mixed,
                                                                         std::move(endings)));
        at = document->GetLineByNumber(Lines / 2).Offset();
    }
    // Removing what was typed restores the length, so at stays valid and each iteration meets the
    // same document. The time covers both edits.
    void Type(const QString& typed)
    {
        document->Insert(at, typed);
        document->Remove(at, typed.size());
    }
    std::unique_ptr<TextDocument> document;
    int at = 0;
};

template <bool History>
void KeystrokeCharacter(benchmark::State& state)
{
    // Built outside the timed loop, so the million lines do not count.
    MixedFile file(History);
    for (auto _ : state)
        file.Type(QStringLiteral("x"));
}

// Unlike a letter, a break changes the number of lines, and the endings hold one entry for each
// break. This is the costlier case for the history to follow.
template <bool History>
void KeystrokeLineBreak(benchmark::State& state)
{
    MixedFile file(History);
    for (auto _ : state)
        file.Type(QStringLiteral("\n"));
}

void BM_KeystrokeCharacterWithFormatHistory(benchmark::State& state) { KeystrokeCharacter<true>(state); }
void BM_BaselineKeystrokeCharacterWithoutHistory(benchmark::State& state) { KeystrokeCharacter<false>(state); }
void BM_KeystrokeLineBreakWithFormatHistory(benchmark::State& state) { KeystrokeLineBreak<true>(state); }
void BM_BaselineKeystrokeLineBreakWithoutHistory(benchmark::State& state) { KeystrokeLineBreak<false>(state); }
BENCHMARK(BM_KeystrokeCharacterWithFormatHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineKeystrokeCharacterWithoutHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeLineBreakWithFormatHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineKeystrokeLineBreakWithoutHistory)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform when it is constructed.
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
