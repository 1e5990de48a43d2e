// Painting the text view: one full screen of a 1,000,000-line document scrolled to the
// middle (with and without wrapping), a screen of a 50 MiB single-line file with wrapping,
// scrolling by one page, and a caret blink frame. Each beside a baseline measured in the same run: the same
// visible text painted with plain QPainter::drawText, one call per row.
#include "BenchSupport.h"

#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextAreaLayers.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

namespace {

using namespace Velkaris::TextEdit;

constexpr int kLines = 1'000'000;
constexpr int kHugeLineUnits = 50 * 1024 * 1024; // a 50 MiB ASCII file is 50 Mi characters
const QSize kScreen(1600, 1000);

QFont BenchFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(15);
    return font;
}

// Log-like lines of 60 to 310 characters (the longer ones wrap on a 1600-pixel screen).
TextDocument& MillionLines()
{
    static const std::unique_ptr<TextDocument> document = [] {
        TextRopeBuilder builder;
        QString block;
        const auto bytes = Velkaris::Bench::RandomBytes(kLines, 7);
        for (int i = 0; i < kLines; ++i) {
            block += QStringLiteral("2026-12-13 12:%1:%2 INFO [worker-%3] request served in %4 ms ")
                         .arg(i / 60 % 60, 2, 10, QChar(u'0'))
                         .arg(i % 60, 2, 10, QChar(u'0'))
                         .arg(i % 8)
                         .arg(bytes[static_cast<std::size_t>(i)]);
            block += QString(bytes[static_cast<std::size_t>(i)] % 250, QChar(u'a' + i % 26));
            if (i + 1 < kLines)
                block += u'\n';
            if (block.size() > (1 << 20)) {
                builder.Append(block);
                block.clear();
            }
        }
        builder.Append(block);
        return std::make_unique<TextDocument>(builder.Build());
    }();
    return *document;
}

// One line of JSON-like text, 50 Mi characters, no line break.
TextDocument& HugeLine()
{
    static const std::unique_ptr<TextDocument> document = [] {
        TextRopeBuilder builder;
        const QString unit = QStringLiteral(R"({"id":12345,"name":"velkaris","tags":["a","b","c"],"value":3.14159},)");
        QString block;
        int total = 0;
        while (total < kHugeLineUnits) {
            block += unit;
            if (block.size() >= (1 << 20) || total + block.size() >= kHugeLineUnits) {
                const int take = std::min<int>(static_cast<int>(block.size()), kHugeLineUnits - total);
                builder.Append(QStringView(block).left(take));
                total += take;
                block.clear();
            }
        }
        return std::make_unique<TextDocument>(builder.Build());
    }();
    return *document;
}

std::unique_ptr<TextView> MakeView(TextDocument& document, bool wrap)
{
    auto view = std::make_unique<TextView>();
    view->SetTextFont(BenchFont());
    view->resize(kScreen);
    view->SetWordWrap(wrap);
    view->SetDocument(&document);
    return view;
}

QImage& Target()
{
    static QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    return image;
}

// The visible rows of the view's current visual lines, as plain strings with their tops.
struct PlainRow
{
    QString Text;
    double Top;
};

std::vector<PlainRow> VisibleRows(TextView& view)
{
    view.EnsureVisualLines();
    std::vector<PlainRow> rows;
    TextDocument& document = *view.Document();
    for (const auto& line : view.VisualLines()) {
        for (int i = 0; i < line->TextLineCount(); ++i) {
            const double top = line->VisualTop() + i * view.DefaultLineHeight() - view.VerticalOffset();
            if (top + view.DefaultLineHeight() < 0 || top > view.height())
                continue;
            const TextLine row = line->TextLineAt(i);
            rows.push_back({document.GetText(line->StartOffset() + row.StartColumn, row.Length), top});
        }
    }
    return rows;
}

void PaintPlain(const std::vector<PlainRow>& rows, const QFont& font)
{
    QPainter painter(&Target());
    painter.fillRect(QRect(QPoint(), kScreen), Qt::white);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const double ascent = QFontMetricsF(font).ascent();
    for (const PlainRow& row : rows)
        painter.drawText(QPointF(0, row.Top + ascent), row.Text);
}

void ScrollToMiddle(TextView& view)
{
    view.EnsureVisualLines();
    view.SetScrollOffset({0, view.GetVisualTopByDocumentLine(view.Document()->LineCount() / 2)});
    view.EnsureVisualLines();
}

// A frame after the visible lines were dropped (a new scroll position, an edit): build
// the visual lines and paint them.
void BM_PaintScreenMiddle(benchmark::State& state)
{
    const bool wrap = state.range(0) != 0;
    auto view = MakeView(MillionLines(), wrap);
    ScrollToMiddle(*view);
    view->render(&Target());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        view->Redraw();
        view->render(&Target());
    }
    state.counters["rows"] = static_cast<double>(VisibleRows(*view).size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_PaintScreenMiddle)->Arg(0)->Arg(1)->ArgName("wrap")->Unit(benchmark::kMillisecond);

// Repainting the same screen with the visual lines kept (a caret blink, a hover).
void BM_RepaintScreenMiddle(benchmark::State& state)
{
    auto view = MakeView(MillionLines(), state.range(0) != 0);
    ScrollToMiddle(*view);
    view->render(&Target());
    for (auto _ : state)
        view->render(&Target());
}
BENCHMARK(BM_RepaintScreenMiddle)->Arg(0)->Arg(1)->ArgName("wrap")->Unit(benchmark::kMillisecond);

void BM_BaselineDrawTextScreenMiddle(benchmark::State& state)
{
    auto view = MakeView(MillionLines(), state.range(0) != 0);
    ScrollToMiddle(*view);
    const QFont font = BenchFont();
    // The baseline fetches the rows' text each frame too, as a plain viewer would.
    for (auto _ : state)
        PaintPlain(VisibleRows(*view), font);
}
BENCHMARK(BM_BaselineDrawTextScreenMiddle)->Arg(0)->Arg(1)->ArgName("wrap")->Unit(benchmark::kMillisecond);

void BM_PaintHugeLineWrapped(benchmark::State& state)
{
    auto view = MakeView(HugeLine(), true);
    view->EnsureVisualLines();
    view->SetScrollOffset({0, view->DocumentHeight() / 2});
    view->render(&Target());
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        view->Redraw();
        view->render(&Target());
    }
    state.counters["rows_total"] = view->VisualLines().front()->TextLineCount();
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_PaintHugeLineWrapped)->Unit(benchmark::kMillisecond);

// The same line without wrapping, scrolled to its middle horizontally.
void BM_PaintHugeLineUnwrapped(benchmark::State& state)
{
    auto view = MakeView(HugeLine(), false);
    view->EnsureVisualLines();
    view->SetScrollOffset({view->VisualLines().front()->Width() / 2, 0});
    view->render(&Target());
    for (auto _ : state) {
        view->Redraw();
        view->render(&Target());
    }
}
BENCHMARK(BM_PaintHugeLineUnwrapped)->Unit(benchmark::kMillisecond);

// Lines just under the chunking threshold (9,000 characters each) laid out whole: the
// costliest screen of ordinary lines.
TextDocument& LongLines()
{
    static const std::unique_ptr<TextDocument> document = [] {
        TextRopeBuilder builder;
        const QString line = QString(9000, QChar(u'x')).replace(QStringLiteral("xxxxxxxxx"), QStringLiteral("xxxx yyy,"));
        for (int i = 0; i < 2000; ++i)
            builder.Append(line + u'\n');
        return std::make_unique<TextDocument>(builder.Build());
    }();
    return *document;
}

void BM_PaintScreenOfLongLines(benchmark::State& state)
{
    auto view = MakeView(LongLines(), state.range(0) != 0);
    ScrollToMiddle(*view);
    view->render(&Target());
    for (auto _ : state) {
        view->Redraw();
        view->render(&Target());
    }
}
BENCHMARK(BM_PaintScreenOfLongLines)->Arg(0)->Arg(1)->ArgName("wrap")->Unit(benchmark::kMillisecond);

void BM_RepaintScreenOfLongLines(benchmark::State& state)
{
    auto view = MakeView(LongLines(), state.range(0) != 0);
    ScrollToMiddle(*view);
    view->render(&Target());
    for (auto _ : state)
        view->render(&Target());
}
BENCHMARK(BM_RepaintScreenOfLongLines)->Arg(0)->Arg(1)->ArgName("wrap")->Unit(benchmark::kMillisecond);

void BM_BaselineDrawTextHugeLine(benchmark::State& state)
{
    auto view = MakeView(HugeLine(), true);
    view->EnsureVisualLines();
    view->SetScrollOffset({0, view->DocumentHeight() / 2});
    const QFont font = BenchFont();
    for (auto _ : state)
        PaintPlain(VisibleRows(*view), font);
}
BENCHMARK(BM_BaselineDrawTextHugeLine)->Unit(benchmark::kMillisecond);

// Scrolling down one page at a time from the middle: new visual lines and a paint.
void BM_ScrollOnePage(benchmark::State& state)
{
    auto view = MakeView(MillionLines(), state.range(0) != 0);
    ScrollToMiddle(*view);
    const double start = view->VerticalOffset();
    int pages = 0;
    for (auto _ : state) {
        if (++pages > 2000)
            pages = 1;
        view->SetScrollOffset({0, start + pages * view->height()});
        view->render(&Target());
    }
}
BENCHMARK(BM_ScrollOnePage)->Arg(0)->Arg(1)->ArgName("wrap")->Unit(benchmark::kMillisecond);

void BM_BaselineDrawTextScrollOnePage(benchmark::State& state)
{
    auto view = MakeView(MillionLines(), false);
    ScrollToMiddle(*view);
    const double start = view->VerticalOffset();
    const QFont font = BenchFont();
    int pages = 0;
    for (auto _ : state) {
        if (++pages > 2000)
            pages = 1;
        view->SetScrollOffset({0, start + pages * view->height()});
        PaintPlain(VisibleRows(*view), font);
    }
}
BENCHMARK(BM_BaselineDrawTextScrollOnePage)->Unit(benchmark::kMillisecond);

// Typing Enter in the middle of the million lines and undoing it: the height tree
// follows both line-count changes.
void BM_InsertLineBreakMiddle(benchmark::State& state)
{
    TextDocument& document = MillionLines();
    auto view = MakeView(document, false);
    ScrollToMiddle(*view);
    const int offset = document.GetLineByNumber(kLines / 2).Offset() + 5;
    for (auto _ : state) {
        document.Insert(offset, QStringLiteral("\n"));
        document.UndoStack().Undo();
    }
    document.UndoStack().ClearAll();
}
BENCHMARK(BM_InsertLineBreakMiddle)->Unit(benchmark::kMillisecond);

// One caret blink frame of a focused editor showing a full screen of text: the caret
// layer switches and only its rectangle is repainted, with no text laid out (the view's
// layout counter is reported per frame and must stay 0). Baseline in the same run: the
// same screen repainted whole after its visual lines were dropped, which is what every
// blink cost when a layer could only invalidate the whole view.

struct BlinkScreen
{
    TextDocument document;
    TextEditor editor;
    QImage target{kScreen, QImage::Format_ARGB32_Premultiplied};

    BlinkScreen()
    {
        QString text;
        for (int i = 0; i < 5000; ++i)
            text += QStringLiteral("2026-12-13 12:00:%1 INFO [worker-%2] request %3 served in %4 ms\n")
                        .arg(i % 60, 2, 10, QChar(u'0'))
                        .arg(i % 8)
                        .arg(i)
                        .arg(i % 97);
        document.SetText(text);
        editor.resize(kScreen);
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        editor.TextArea()->Focus();
        editor.UpdateLayout();
        editor.TextArea()->Caret().SetOffset(editor.Document()->GetLineByNumber(30).Offset() + 19);
        editor.TextView()->render(&target);
    }

    TextAreaCaretLayer& CaretLayer() { return *editor.TextView()->FindLayer<TextAreaCaretLayer>(); }
    // Where the caret is drawn, in view coordinates: what one blink frame repaints.
    QRectF CaretRect()
    {
        return editor.TextArea()->Caret().CalculateCaretRectangle().translated(-editor.TextView()->ScrollOffset());
    }
};

BlinkScreen& SharedBlinkScreen()
{
    static BlinkScreen screen;
    return screen;
}

void BM_CaretBlinkFrame(benchmark::State& state)
{
    BlinkScreen& screen = SharedBlinkScreen();
    TextView& view = *screen.editor.TextView();
    TextAreaCaretLayer& layer = screen.CaretLayer();
    const std::uint64_t layoutsBefore = view.VisualLinesBuilt();
    const QRectF caret = screen.CaretRect();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        layer.ToggleBlink();
        const QRect dirty = caret.toAlignedRect().adjusted(-1, -1, 1, 1);
        view.render(&screen.target, dirty.topLeft(), QRegion(dirty));
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["layouts_per_frame"] =
        benchmark::Counter(static_cast<double>(view.VisualLinesBuilt() - layoutsBefore), benchmark::Counter::kAvgIterations);
    state.counters["repainted_px"] = caret.width() * caret.height();
}
BENCHMARK(BM_CaretBlinkFrame)->Unit(benchmark::kMicrosecond);

void BM_BaselineFullRepaintFrame(benchmark::State& state)
{
    BlinkScreen& screen = SharedBlinkScreen();
    TextView& view = *screen.editor.TextView();
    const std::uint64_t layoutsBefore = view.VisualLinesBuilt();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        view.Redraw();
        view.render(&screen.target);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["layouts_per_frame"] =
        benchmark::Counter(static_cast<double>(view.VisualLinesBuilt() - layoutsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BaselineFullRepaintFrame)->Unit(benchmark::kMicrosecond);


} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
