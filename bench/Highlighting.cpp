// Highlighting one screen at the end of a 1,000,000-line XML document: the first jump
// (every span stack above the screen computed once) and a screen once the stacks are
// stored, both for the highlighter alone and for the view painting the screen with its
// colours. Baselines in the same run: the view painting the same screen without
// highlighting, and one plain scan of the document's lines (reading each line's text).
#include "BenchSupport.h"

#include "textedit/DocumentHighlighter.h"
#include "textedit/HighlightingColorizer.h"
#include "textedit/HighlightingDefinition.h"
#include "textedit/HighlightingManager.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QImage>

#include <memory>

namespace {

using namespace Velkaris::TextEdit;

constexpr int kLines = 1'000'000;
constexpr int kScreenLines = 64;
const QSize kScreen(1600, 1000);

QFont BenchFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(15);
    return font;
}

// Elements with attributes, text and entities; every 1,000th line opens a three-line
// comment and every 500th line a tag whose attributes continue on the next line.
TextDocument& MillionLineXml()
{
    static const std::unique_ptr<TextDocument> document = [] {
        TextRopeBuilder builder;
        QString block;
        builder.Append(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<catalog>\n"));
        for (int i = 2; i < kLines - 1; ++i) {
            if (i % 1000 == 0) {
                block += QStringLiteral("  <!-- section %1\n       notes <item> inside\n  -->").arg(i);
                i += 2;
            } else if (i % 500 == 0) {
                block += QStringLiteral("  <item id=\"%1\"\n        kind=\"split\">tail</item>").arg(i);
                ++i;
            } else {
                block += QStringLiteral("  <item id=\"%1\" name=\"value %2\">text &amp; more %1</item>").arg(i).arg(i % 97);
            }
            block += u'\n';
            if (block.size() > (1 << 20)) {
                builder.Append(block);
                block.clear();
            }
        }
        block += QStringLiteral("</catalog>");
        builder.Append(block);
        return std::make_unique<TextDocument>(builder.Build());
    }();
    return *document;
}

std::shared_ptr<HighlightingDefinition> Xml()
{
    return HighlightingManager::GetDefinitionByExtension(QStringLiteral(".xml"));
}

void HighlightScreen(DocumentHighlighter& highlighter, int firstLine)
{
    for (int number = firstLine; number < firstLine + kScreenLines; ++number)
        benchmark::DoNotOptimize(highlighter.HighlightLine(number));
}

// A new highlighter asked for the last screen: every stack above it is computed.
void BM_HighlightFirstJumpToEnd(benchmark::State& state)
{
    TextDocument& document = MillionLineXml();
    const int first = document.LineCount() - kScreenLines + 1;
    const auto definition = Xml();
    for (auto _ : state) {
        DocumentHighlighter highlighter(document, definition);
        HighlightScreen(highlighter, first);
        state.counters["scanned"] = static_cast<double>(highlighter.ScannedLineCount());
    }
}
BENCHMARK(BM_HighlightFirstJumpToEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

// Baseline: reading every line's text once, the least a first scan must do.
void BM_BaselineReadEveryLine(benchmark::State& state)
{
    TextDocument& document = MillionLineXml();
    std::vector<QChar> buffer;
    for (auto _ : state) {
        const TextSnapshot snapshot = document.CreateSnapshot();
        std::optional<DocumentLine> line = snapshot.GetLineByNumber(1);
        while (line) {
            buffer.resize(static_cast<std::size_t>(line->Length()) + 1);
            snapshot.CopyTo(line->Offset(), line->Length(), buffer.data());
            benchmark::DoNotOptimize(buffer.data());
            line = line->NextLine();
        }
    }
}
BENCHMARK(BM_BaselineReadEveryLine)->Unit(benchmark::kMillisecond)->Iterations(5);

// Stacks stored: screens near the end, alternating between two (scrolling back and forth).
void BM_HighlightCachedScreenAtEnd(benchmark::State& state)
{
    TextDocument& document = MillionLineXml();
    DocumentHighlighter highlighter(document, Xml());
    const int last = document.LineCount() - kScreenLines + 1;
    HighlightScreen(highlighter, last);
    HighlightScreen(highlighter, last - kScreenLines);
    bool up = false;
    for (auto _ : state) {
        HighlightScreen(highlighter, up ? last - kScreenLines : last);
        up = !up;
    }
}
BENCHMARK(BM_HighlightCachedScreenAtEnd)->Unit(benchmark::kMillisecond);

std::unique_ptr<TextView> MakeView(bool highlighted)
{
    auto view = std::make_unique<TextView>();
    view->SetTextFont(BenchFont());
    view->resize(kScreen);
    view->SetDocument(&MillionLineXml());
    if (highlighted)
        view->LineTransformers().Add(std::make_shared<HighlightingColorizer>(Xml()));
    view->EnsureVisualLines();
    view->SetScrollOffset({0, view->DocumentHeight() - kScreen.height()});
    return view;
}

QImage& Target()
{
    static QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    return image;
}

// The view at the end with a new colorizer: the first frame after the jump.
void BM_PaintFirstJumpToEndHighlighted(benchmark::State& state)
{
    for (auto _ : state) {
        auto view = MakeView(true);
        view->render(&Target());
    }
}
BENCHMARK(BM_PaintFirstJumpToEndHighlighted)->Unit(benchmark::kMillisecond)->Iterations(5);

// Frames at the end once the stacks are stored (visual lines rebuilt each frame), and the
// same without highlighting (the baseline).
void BM_PaintScreenAtEnd(benchmark::State& state)
{
    auto view = MakeView(state.range(0) != 0);
    view->render(&Target());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        view->Redraw();
        view->render(&Target());
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_PaintScreenAtEnd)->Arg(1)->Arg(0)->ArgName("highlighted")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    MillionLineXml(); // built before timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
