// The program's editor layers, each beside the same frame painted without the add-on in the
// same run: a frame with 5,000 visible search matches; a frame with a catastrophic pattern
// in the search box; a selection of a whole 10-million-character wrapped line scrolled to
// its middle (beside the control's own selection layer); one caret blink frame (beside the
// control's own blink), whose "layouts" counter must stay 0.
#include "BenchSupport.h"

#include "editor/EditorCaret.h"
#include "editor/SearchHighlights.h"
#include "editor/SelectionLayer.h"
#include "editor/engine/TextMatcher.h"
#include "editor/engine/TextSearch.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextAreaLayers.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>

#include <limits>
#include <memory>

namespace {

using namespace Velkaris::TextEdit;
namespace Editor = Velkaris::Demo::Editor;

struct Setup
{
    explicit Setup(const QString& text, bool wrap = false) : document(text)
    {
        editor.resize(1200, 800);
        editor.SetWordWrap(wrap);
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        editor.TextArea()->Focus();
        editor.UpdateLayout();
        QApplication::processEvents();
    }

    TextView& View() { return *editor.TextView(); }
    TextArea& Area() { return *editor.TextArea(); }
    // One whole frame of the view, drawn from its laid-out lines.
    void Frame() { View().repaint(); }

    TextDocument document;
    TextEditor editor;
};

// Visible lines holding 5,000 matches of "a" between other letters.
QString MatchText()
{
    QString text;
    for (int line = 0; line < 40; ++line) {
        for (int i = 0; i < 125; ++i)
            text += QStringLiteral("xa");
        text += u'\n';
    }
    return text;
}

// Lines on which "(a+)+$" backtracks without end.
QString CatastrophicText()
{
    QString text;
    for (int line = 0; line < 40; ++line)
        text += QString(48, QChar(u'a')) + QStringLiteral("b\n");
    return text;
}

void PaintFrames(benchmark::State& state, Setup& setup)
{
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        setup.Frame();
    Velkaris::Bench::ReportPageFaults(state, faults);
}

std::shared_ptr<Editor::SearchHighlights> Highlight(Setup& setup, const QString& pattern)
{
    auto highlights = std::make_shared<Editor::SearchHighlights>(setup.editor);
    highlights->SetExpression(Editor::TextOperations::BuildRegex(Editor::SearchOptions{pattern, true, true, false}, true));
    setup.View().BackgroundRenderers().Add(highlights);
    setup.Frame();
    return highlights;
}

void BM_FrameWithFiveThousandMatches(benchmark::State& state)
{
    Setup setup(MatchText());
    const auto highlights = Highlight(setup, QStringLiteral("a"));
    PaintFrames(state, setup);
    state.counters["painted"] = double(highlights->LastFrame().Painted.size());
}
BENCHMARK(BM_FrameWithFiveThousandMatches)->Unit(benchmark::kMillisecond);

void BM_BaselineFrameOfTheMatchText(benchmark::State& state)
{
    Setup setup(MatchText());
    setup.Frame();
    PaintFrames(state, setup);
}
BENCHMARK(BM_BaselineFrameOfTheMatchText)->Unit(benchmark::kMillisecond);

void BM_FrameWithCatastrophicPattern(benchmark::State& state)
{
    Setup setup(CatastrophicText());
    const auto highlights = Highlight(setup, QStringLiteral("(a+)+$"));
    PaintFrames(state, setup);
    state.counters["lines_matched"] = highlights->LastFrame().Lines;
}
BENCHMARK(BM_FrameWithCatastrophicPattern)->Unit(benchmark::kMillisecond);

void BM_BaselineFrameOfTheCatastrophicText(benchmark::State& state)
{
    Setup setup(CatastrophicText());
    setup.Frame();
    PaintFrames(state, setup);
}
BENCHMARK(BM_BaselineFrameOfTheCatastrophicText)->Unit(benchmark::kMillisecond);

// A whole 10-million-character line wrapped, all of it selected, scrolled to its middle.
void HugeSelection(benchmark::State& state, bool program)
{
    static const QString text(10'000'000, QChar(u'x'));
    Setup setup(text, true);
    if (program)
        Editor::EditorSelection::Attach(setup.Area());
    setup.Area().SelectAll();
    setup.editor.UpdateLayout();
    const auto& line = *setup.View().VisualLines().front();
    setup.View().SetScrollOffset(QPointF(0, line.Height() / 2));
    setup.editor.UpdateLayout();
    setup.Frame();
    PaintFrames(state, setup);
}

void BM_FrameWithHugeWrappedSelection(benchmark::State& state)
{
    HugeSelection(state, true);
}
BENCHMARK(BM_FrameWithHugeWrappedSelection)->Unit(benchmark::kMillisecond);

void BM_BaselineHugeWrappedSelectionControlLayer(benchmark::State& state)
{
    HugeSelection(state, false);
}
BENCHMARK(BM_BaselineHugeWrappedSelectionControlLayer)->Unit(benchmark::kMillisecond);

QString BlinkText()
{
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, line %1.\n").arg(i);
    return text;
}

// One blink frame: the timer's work and the repaint of the caret's rectangle.
void BM_CaretBlinkFrame(benchmark::State& state)
{
    Setup setup(BlinkText());
    double now = 0;
    Editor::EditorCaret::MotionSource motion;
    motion.AnimationsEnabled = [] { return true; };
    motion.CaretTimeout = [] { return std::numeric_limits<double>::infinity(); };
    motion.FlashTime = [] { return 1000; };
    const auto caret = Editor::EditorCaret::Attach(setup.Area(), [&now] { return now; }, motion);
    setup.Area().Caret().SetOffset(200);
    setup.Frame();
    const QRect place = setup.Area().Caret().CalculateCaretRectangle().translated(-setup.View().ScrollOffset()).toAlignedRect();
    const auto built = setup.View().VisualLinesBuilt();
    for (auto _ : state) {
        now += 40; // inside the fades every frame changes the opacity
        caret->Tick();
        setup.View().repaint(place.adjusted(-2, -2, 2, 2));
    }
    state.counters["layouts"] = double(setup.View().VisualLinesBuilt() - built);
}
BENCHMARK(BM_CaretBlinkFrame)->Unit(benchmark::kMicrosecond);

void BM_BaselineControlBlinkFrame(benchmark::State& state)
{
    Setup setup(BlinkText());
    setup.Area().Caret().SetOffset(200);
    setup.Frame();
    const auto layer = setup.View().FindLayer<TextAreaCaretLayer>();
    const QRect caret = setup.Area().Caret().CalculateCaretRectangle().translated(-setup.View().ScrollOffset()).toAlignedRect();
    const auto built = setup.View().VisualLinesBuilt();
    for (auto _ : state) {
        layer->ToggleBlink();
        setup.View().repaint(caret.adjusted(-2, -2, 2, 2));
    }
    state.counters["layouts"] = double(setup.View().VisualLinesBuilt() - built);
}
BENCHMARK(BM_BaselineControlBlinkFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
