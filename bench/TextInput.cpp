// Typing in the editor control: one key at the end of a 50 MiB document up to and
// including the next paint of the screen, and one character typed at 1,000 places in one
// update (what several carets do) up to the next paint. Baselines measured in the same
// run: the same edits on the document alone (no view, caret or selection), and the same
// screen repainted without an edit.
#include "BenchSupport.h"

#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>

#include <memory>

namespace {

using namespace Velkaris::TextEdit;

constexpr int kUnits = 50 * 1024 * 1024; // a 50 MiB ASCII file
constexpr int kPlaces = 1000;
const QSize kScreen(1600, 1000);

// Log-like lines of 60 to 160 characters (lines: 0), or one line without breaks (1).
std::unique_ptr<TextDocument> MakeDocument(bool oneLine)
{
    TextRopeBuilder builder;
    const auto bytes = Velkaris::Bench::RandomBytes(1 << 16, 11);
    QString block;
    int total = 0;
    for (int i = 0; total < kUnits; ++i) {
        block += QStringLiteral("2026-12-13 12:00:%1 INFO request %2 served ").arg(i % 60, 2, 10, QChar(u'0')).arg(i);
        block += QString(bytes[static_cast<std::size_t>(i) % bytes.size()] % 100, QChar(u'a' + i % 26));
        block += oneLine ? u' ' : u'\n';
        if (block.size() >= (1 << 20) || total + block.size() >= kUnits) {
            const int take = std::min<int>(static_cast<int>(block.size()), kUnits - total);
            builder.Append(QStringView(block).left(take));
            total += take;
            block.clear();
        }
    }
    return std::make_unique<TextDocument>(builder.Build());
}

TextDocument& Document(bool oneLine)
{
    static std::unique_ptr<TextDocument> documents[2];
    auto& document = documents[oneLine ? 1 : 0];
    if (!document)
        document = MakeDocument(oneLine);
    return *document;
}

QImage& Target()
{
    static QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    return image;
}

std::unique_ptr<TextEditor> MakeEditor(TextDocument& document)
{
    auto editor = std::make_unique<TextEditor>();
    editor->SetFontFamily(QStringLiteral("DejaVu Sans Mono"));
    editor->SetFontSize(15);
    editor->resize(kScreen);
    editor->SetDocument(&document);
    editor->show();
    editor->TextArea()->Focus();
    editor->UpdateLayout();
    return editor;
}

void Paint(TextEditor& editor)
{
    editor.UpdateLayout();
    editor.TextView()->render(&Target());
}

// The offsets of the 1,000 places: spread evenly over the document.
std::vector<int> Places(const TextDocument& document)
{
    std::vector<int> places;
    const int step = document.TextLength() / kPlaces;
    for (int i = 0; i < kPlaces; ++i)
        places.push_back(i * step);
    return places;
}

// Several carets in the way a multi-caret add-on holds them: one immutable selection whose
// replacement edits every place, last to first, in one update.
class PlacesSelection final : public Selection
{
public:
    PlacesSelection(TextArea& area, std::vector<int> places) : Selection(area), m_places(std::move(places)) {}
    TextViewPosition StartPosition() const override { return {}; }
    TextViewPosition EndPosition() const override { return {}; }
    std::vector<SelectionSegment> Segments() const override
    {
        std::vector<SelectionSegment> segments;
        for (int place : m_places)
            segments.push_back({place, place});
        return segments;
    }
    std::optional<SelectionSegment> SurroundingSegment() const override { return SelectionSegment{m_places.front(), m_places.back()}; }
    int Length() const override { return 0; }
    void ReplaceSelectionWithText(const QString& text) override
    {
        TextDocument& document = *Area().Document();
        const auto keep = shared_from_this();
        document.RunUpdate([&] {
            for (auto it = m_places.rbegin(); it != m_places.rend(); ++it)
                document.Insert(*it, text);
        });
    }
    std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs& change) override
    {
        std::vector<int> moved;
        moved.reserve(m_places.size());
        for (int place : m_places)
            moved.push_back(change.GetNewOffset(place));
        return std::make_shared<PlacesSelection>(Area(), std::move(moved));
    }
    std::shared_ptr<Selection> SetEndpoint(const TextViewPosition&) override { return shared_from_this(); }
    std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition&, const TextViewPosition&) override
    {
        return shared_from_this();
    }
    bool Equals(const Selection& other) const override { return &other == this; }
    std::size_t Hash() const override { return std::hash<const void*>()(this); }

private:
    std::vector<int> m_places;
};

void SendKey(QWidget& target)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(&target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(&target, &release);
}

// Undo everything typed so that every run starts from the same text.
void Restore(TextDocument& document)
{
    while (document.UndoStack().CanUndo())
        document.UndoStack().Undo();
    document.UndoStack().ClearAll();
}

// A key press at the end of the document (caret there, screen showing it) until the
// screen is painted again.
void BM_TypeAtEndUntilPaint(benchmark::State& state)
{
    TextDocument& document = Document(state.range(0) != 0);
    auto editor = MakeEditor(document);
    TextArea& area = *editor->TextArea();
    area.Caret().SetOffset(document.TextLength());
    area.Caret().BringCaretToView();
    Paint(*editor);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        SendKey(*editor->TextView());
        Paint(*editor);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    Restore(document);
}
BENCHMARK(BM_TypeAtEndUntilPaint)->Arg(0)->Arg(1)->ArgName("oneLine")->Unit(benchmark::kMillisecond);

// Baseline: the same insertion on the document alone.
void BM_BaselineInsertAtEndDocumentOnly(benchmark::State& state)
{
    TextDocument& document = Document(state.range(0) != 0);
    for (auto _ : state)
        document.Insert(document.TextLength(), QStringLiteral("x"));
    Restore(document);
}
BENCHMARK(BM_BaselineInsertAtEndDocumentOnly)->Arg(0)->Arg(1)->ArgName("oneLine")->Unit(benchmark::kMicrosecond);

// Baseline: the same screen painted again without an edit (visual lines kept).
void BM_BaselineRepaintAtEnd(benchmark::State& state)
{
    TextDocument& document = Document(state.range(0) != 0);
    auto editor = MakeEditor(document);
    editor->TextArea()->Caret().SetOffset(document.TextLength());
    editor->TextArea()->Caret().BringCaretToView();
    Paint(*editor);
    for (auto _ : state)
        Paint(*editor);
}
BENCHMARK(BM_BaselineRepaintAtEnd)->Arg(0)->Arg(1)->ArgName("oneLine")->Unit(benchmark::kMillisecond);

// One typed character at 1,000 places in one update, through the area's selection, until
// the next paint.
void BM_TypeAtThousandPlacesUntilPaint(benchmark::State& state)
{
    TextDocument& document = Document(false);
    auto editor = MakeEditor(document);
    TextArea& area = *editor->TextArea();
    area.Caret().SetOffset(document.TextLength() / 2);
    area.Caret().BringCaretToView();
    Paint(*editor);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        area.SetSelection(std::make_shared<PlacesSelection>(area, Places(document)));
        SendKey(*editor->TextView());
        Paint(*editor);
        state.PauseTiming();
        Restore(document);
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_TypeAtThousandPlacesUntilPaint)->Unit(benchmark::kMillisecond);

// Baseline: the same 1,000 insertions in one update on the document alone.
void BM_BaselineThousandPlacesDocumentOnly(benchmark::State& state)
{
    TextDocument& document = Document(false);
    for (auto _ : state) {
        const std::vector<int> places = Places(document);
        document.RunUpdate([&] {
            for (auto it = places.rbegin(); it != places.rend(); ++it)
                document.Insert(*it, QStringLiteral("x"));
        });
        state.PauseTiming();
        Restore(document);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BaselineThousandPlacesDocumentOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
