// JSON in the editor and the document minimap, each beside a baseline of the same run: a
// screen of 4,096-character JSON lines built coloured and uncoloured; the fold regions of
// 64 MiB of JSON beside a memchr scan of the same bytes for brackets; a minimap repaint of a
// 10,000,000-line document beside filling its bitmap; 2,048 search markers drawn from the
// record beside positioning them anew.
#include "BenchSupport.h"

#include "editor/DocumentMinimap.h"
#include "editor/JsonColorizer.h"
#include "editor/engine/JsonSyntax.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <QApplication>
#include <QPainter>

#include <cstring>
#include <memory>

namespace {

using namespace Velkaris::TextEdit;
namespace Editor = Velkaris::Demo::Editor;

// A JSON line of exactly `length` characters (keys, strings, numbers and literals) with
// fewer tokens than the colouring's cap, so the whole line is coloured.
QString JsonLine(int length)
{
    QString line = QStringLiteral("{");
    int i = 0;
    // One member is at most 246 characters: 21 fixed, 219 of text and two numbers of three digits.
    // Stopping within 300 of the end therefore always leaves room for the padding and the brace.
    // For 4,096 the loop adds 17 members and stops at 3,942 characters.
    while (line.size() < length - 300) {
        // The first arg fills both places marked %1, the second fills %2. The text length varies
        // from 200 to 219 with i, so neighbouring members differ in width.
        line += QStringLiteral("\"key%1\": [\"%2\", %1, true], ").arg(i % 1000).arg(QString(200 + i % 20, u'v'));
        ++i;
    }
    // Spaces bring the line to length - 1, and the brace completes it: for 4,096 that is 153
    // spaces. The length must be at least 2.
    line += QString(length - 1 - line.size(), u' ');
    line += u'}';
    return line;
}

// The editor, document and colorizer that both colouring variants share, so that they differ only
// in the mode that is set.
struct ColourSetup
{
    ColourSetup() : document(Lines())
    {
        editor.resize(1200, 800);
        // The program's editors take the theme's text colour.
        editor.SetForeground(Velkaris::Demo::FocusTheme::State().Text.Color());
        editor.SetDocument(&document);
        editor.show();
        // Held here as well as in the view's transformers, so that the benchmark can switch the
        // mode of the colorizer already in use.
        colorizer = std::make_shared<Editor::JsonColorizer>();
        editor.TextView()->LineTransformers().Add(colorizer);
        editor.UpdateLayout();
        QApplication::processEvents();
    }
    static QString Lines()
    {
        QString text;
        for (int i = 0; i < 60; ++i)
            text += JsonLine(4096) + u'\n';
        return text;
    }
    // The screen's lines built again and painted.
    void Frame()
    {
        editor.TextView()->Redraw();
        // repaint paints before it returns, whereas update would only queue the work and let it
        // fall outside the timed iteration.
        editor.TextView()->repaint();
    }
    // Declared before the editor, which keeps pointing to it, so that it is constructed first and
    // destroyed last.
    TextDocument document;
    TextEditor editor;
    std::shared_ptr<Editor::JsonColorizer> colorizer;
};

// Set up once and never torn down: widgets must not outlive the application object.
ColourSetup& Colour()
{
    static ColourSetup* setup = new ColourSetup;
    return *setup;
}

void BM_ScreenOfLongJsonLines(benchmark::State& state, bool coloured)
{
    ColourSetup& setup = Colour();
    // The mode is set on every run, because the shared setup still has the mode of whichever
    // variant ran before. The untimed frame that follows absorbs the cost of the switch.
    setup.colorizer->SetMode(*setup.editor.TextView(), coloured, coloured);
    setup.Frame();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        setup.Frame();
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK_CAPTURE(BM_ScreenOfLongJsonLines, uncoloured_baseline, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenOfLongJsonLines, coloured, true)->Unit(benchmark::kMillisecond);

const QString& BigJson()
{
    static const QString text = [] {
        QString result;
        // Counted in UTF-16 units: 33,554,432 units of two bytes each. A record is under 80 units
        // and the closing lines are 7, so stopping 200 short keeps the text below the target and
        // within the reserved space.
        const qsizetype target = 32 * 1024 * 1024; // 64 MiB of UTF-16
        result.reserve(target + 4096);
        result += QStringLiteral("[\n");
        int i = 0;
        while (result.size() < target - 200)
            result += QStringLiteral("  {\n    \"id\": %1,\n    \"tags\": [\"a\", \"b\"], // note\n    \"ok\": true\n  },\n").arg(i++);
        // The empty object gives the comma of the last record a value to precede, so the array
        // doesn't end in a trailing comma.
        result += QStringLiteral("  {}\n]\n");
        return result;
    }();
    return text;
}

void BM_JsonFoldRanges64MiB(benchmark::State& state)
{
    const QString& text = BigJson();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    std::size_t folds = 0;
    for (auto _ : state) {
        const auto ranges = Editor::JsonFoldRanges::Create(text);
        folds = ranges.size();
        benchmark::DoNotOptimize(folds);
    }
    // The factor 2 turns UTF-16 units into bytes, the same measure as in the memchr baseline.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size() * 2);
    state.counters["folds"] = double(folds);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_JsonFoldRanges64MiB)->Unit(benchmark::kMillisecond);

void BM_MemchrBrackets64MiB_baseline(benchmark::State& state)
{
    const QString& text = BigJson();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.utf16());
    const std::size_t size = std::size_t(text.size()) * 2;
    for (auto _ : state) {
        std::size_t found = 0;
        // One pass over the text for each kind of bracket. The text is ASCII, so every high byte
        // is zero and a match is always a real bracket, not half of another character.
        for (const unsigned char bracket : {'{', '['}) {
            const unsigned char* at = bytes;
            const unsigned char* end = bytes + size;
            while ((at = static_cast<const unsigned char*>(std::memchr(at, bracket, std::size_t(end - at)))) != nullptr) {
                ++found;
                // Steps past the match, or memchr would return the same byte for ever. After a
                // match on the last byte the remaining length is 0 and memchr returns null, which
                // ends the pass.
                ++at;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}
BENCHMARK(BM_MemchrBrackets64MiB_baseline)->Unit(benchmark::kMillisecond);

// An editor with its minimap and an image to draw into. The member order matters: the minimap
// refers to the editor and the editor to the document, so each is declared after what it depends
// on and destroyed before it.
struct MinimapSetup
{
    explicit MinimapSetup(int lines, const QString& line = QStringLiteral("  \"value\": 12345,"))
    {
        QString text;
        // The exact size, one unit per line for the break included. The default line has 17
        // characters, so 10,000,000 lines take 180,000,000 units, about 360 MB.
        text.reserve(qsizetype(lines) * (line.size() + 1));
        for (int i = 0; i < lines; ++i)
            text += line + u'\n';
        document = std::make_unique<TextDocument>(text);
        editor.resize(1200, 800);
        editor.SetDocument(document.get());
        editor.show();
        minimap = std::make_unique<Editor::DocumentMinimap>(editor);
        minimap->resize(Editor::DocumentMinimap::StripWidth, 1100);
        minimap->show();
        editor.UpdateLayout();
        QApplication::processEvents();
        // Made after the resize above, because the image takes its size from the minimap.
        image = QImage(minimap->size(), QImage::Format_ARGB32_Premultiplied);
    }
    void Frame()
    {
        // The painter is local so that it ends with the frame; an image accepts only one active
        // painter at a time.
        QPainter painter(&image);
        minimap->Render(painter);
    }
    std::unique_ptr<TextDocument> document;
    TextEditor editor;
    std::unique_ptr<Editor::DocumentMinimap> minimap;
    QImage image;
};

MinimapSetup& TenMillionLines()
{
    // Built once for both benchmarks that use it, and left allocated so that no widget is
    // destroyed after the application object.
    static MinimapSetup* setup = new MinimapSetup(10'000'000);
    return *setup;
}

void BM_MinimapRepaint10MLines(benchmark::State& state)
{
    MinimapSetup& setup = TenMillionLines();
    setup.Frame();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // Invalidated before each frame, so that every iteration pays for the preview and not just
        // for drawing a finished one.
        setup.minimap->InvalidatePreview();
        setup.Frame();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_MinimapRepaint10MLines)->Unit(benchmark::kMillisecond);

void BM_MinimapBitmapFill_baseline(benchmark::State& state)
{
    MinimapSetup& setup = TenMillionLines();
    setup.Frame();
    // The frame before this makes sure there is a preview to take the size from. The deep copy
    // keeps the fills away from the minimap's own bitmap.
    QImage bitmap = setup.minimap->Preview().copy();
    QPainter painter(&setup.image);
    for (auto _ : state) {
        bitmap.fill(Qt::transparent);
        // The target rectangle has the bitmap's own width and height, so the drawing includes no
        // scaling.
        painter.drawImage(QRectF(3, 3, bitmap.width(), bitmap.height()), bitmap);
    }
}
BENCHMARK(BM_MinimapBitmapFill_baseline)->Unit(benchmark::kMillisecond);

void BM_Markers2048(benchmark::State& state, bool fromRecord)
{
    static MinimapSetup& setup = *new MinimapSetup(120, QString(200, u'a'));
    setup.editor.SetWordWrap(true);
    setup.editor.UpdateLayout();
    std::vector<int> offsets;
    // The last offset is 2047 * 11 = 22,517, inside the 120 * 201 = 24,120 characters of the
    // document, so every marker refers to existing text.
    for (int i = 0; i < 2048; ++i)
        offsets.push_back(i * 11);
    setup.minimap->SetSearchOffsets(offsets);
    setup.minimap->ShowSearch(true, false, std::nullopt);
    setup.Frame();
    setup.Frame();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // The only difference between the variants: the baseline hands over the same offsets again
        // before each frame, the other draws with those set before the loop.
        if (!fromRecord)
            setup.minimap->SetSearchOffsets(offsets);
        setup.Frame();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK_CAPTURE(BM_Markers2048, computed_anew_baseline, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Markers2048, from_record, true)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which chooses its platform plugin when it is constructed.
    // The application in turn must exist before the benchmarks create their widgets.
    Velkaris::Bench::DefaultToOffscreen();
    QApplication application(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
