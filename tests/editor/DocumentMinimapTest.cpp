// The document minimap: its preview, band and search markers, the marker record, and how
// presses, drags and the wheel scroll the editor.
#include "editor/DocumentMinimap.h"
#include "MinimapPixels.h"
#include "textedit/FoldingManager.h"
#include "textedit/FoldingSection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <cstring>
#include <functional>

namespace Velkaris::Demo::Editor {
namespace {

using namespace MinimapPixels;

QString MinimapLines(int count, const QString& line = QStringLiteral("abc"))
{
    QString text;
    text.reserve(qsizetype(count) * (line.size() + 1));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += u'\n';
        text += line;
    }
    return text;
}

class DocumentMinimapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(480, 320);
        editor.SetDocument(&document);
        editor.show();
        minimap = std::make_unique<DocumentMinimap>(editor);
        minimap->resize(DocumentMinimap::StripWidth, 200);
        minimap->show();
    }

    void SetText(const QString& text, int stripHeight = 200)
    {
        document.SetText(text);
        minimap->resize(DocumentMinimap::StripWidth, stripHeight);
        Layout();
    }

    void Layout()
    {
        editor.UpdateLayout();
        editor.TextView()->EnsureVisualLines();
    }

    // One frame, painted off screen.
    void Frame()
    {
        QImage image(minimap->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        minimap->Render(painter);
    }

    // The strip as the user sees it.
    QImage Shown() const { return minimap->grab().toImage(); }

    // The preview pixel (column x of sampled row i).
    QRgb Pixel(int i, int x) const { return minimap->Preview().pixel(x, 2 * i); }

    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    std::unique_ptr<DocumentMinimap> minimap;
};

TEST_F(DocumentMinimapTest, PreviewSizeFollowsRowsAndStripHeight)
{
    struct Case
    {
        int lines;
        int stripHeight;
        double previewHeight;
        int samples;
    };
    const Case cases[] = {
        {10, 200, 20, 10},
        {100'000, 606, 600, 300},
        {100'000, 1200, 1194, 512},
        {100'000, 7, 1, 0},
    };
    for (const Case& c : cases) {
        SetText(MinimapLines(c.lines), c.stripHeight);
        Frame();
        // A press on the preview's last row scrolls to the end; one row lower is not on it.
        TextEdit::ScrollViewer& scroll = *editor.ScrollViewer();
        const double end = scroll.Extent().height() - scroll.Viewport().height();
        if (end > 0) {
            const int last = DocumentMinimap::Inset + int(c.previewHeight);
            for (const int y : {last, last + 1}) {
                scroll.SetOffset(QPointF(0, 123));
                QTest::mousePress(minimap.get(), Qt::LeftButton, {}, QPoint(10, y));
                QTest::mouseRelease(minimap.get(), Qt::LeftButton, {}, QPoint(10, y));
                EXPECT_NEAR(scroll.Offset().y(), y == last ? end : 123, 1) << c.lines << " in " << c.stripHeight << " at " << y;
            }
        }
        if (c.samples == 0) {
            // Only the background: no band either.
            const QImage shown = Shown();
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x)
                    ASSERT_TRUE(ShowsColour(shown, x, y, Background()));
            }
            continue;
        }
        ASSERT_EQ(int(minimap->Samples().size()), c.samples) << c.lines << " in " << c.stripHeight;
        EXPECT_EQ(minimap->Preview().size(), QSize(DocumentMinimap::PreviewColumns, 2 * c.samples));
        // The first and the last row are always sampled.
        EXPECT_EQ(minimap->Samples().front().Offset, 0);
        EXPECT_EQ(minimap->Samples().back().Offset, document.GetLineByNumber(c.lines).Offset());
    }
    // Ten lines: a one-pixel ink row, then a one-pixel gap, drawn at 66 × 20 from (3, 3) under
    // a band as tall; "abc" inks columns 3 to 5 of the strip.
    SetText(MinimapLines(10), 200);
    Frame();
    EXPECT_NE(qAlpha(minimap->Preview().pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(minimap->Preview().pixel(0, 1)), 0);
    const QImage shown = Shown();
    for (const int y : {5, 7, 19, 21}) {
        EXPECT_FALSE(ShowsColour(shown, 4, y, Band())) << "ink at row " << y;
        EXPECT_TRUE(ShowsColour(shown, 36, y, Band()));
    }
    for (const int y : {6, 8, 20})
        EXPECT_TRUE(ShowsColour(shown, 4, y, Band())) << "the gap at row " << y;
    for (const int y : {24, 25, 60, 150})
        EXPECT_TRUE(ShowsColour(shown, 4, y, Background())) << "nothing below the preview at row " << y;
}

TEST_F(DocumentMinimapTest, CharactersBecomeStrongWeakOrEmptyPixels)
{
    FocusTheme::ThemeState& theme = FocusTheme::State();
    const QColor saved = theme.DocumentMinimapInk.Color();
    theme.DocumentMinimapInk.SetColor(QColor(255, 0, 0));
    // Red ink at 65 % and 40 %, premultiplied.
    const QRgb strong = qRgba(165, 0, 0, 165);
    const QRgb weak = qRgba(102, 0, 0, 102);
    const QRgb none = 0;

    struct Case
    {
        QString line;
        int indentation;
        std::vector<QRgb> pixels;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("\tab"), 4, {none, none, none, none, strong, strong, none}},
        {QStringLiteral("\tab"), 0, {none, strong, strong, none}},
        {QStringLiteral("x = 1;"), 4, {strong, none, weak, none, strong, weak, none}},
        {QString(200, u'w'), 4, std::vector<QRgb>(66, strong)},
    };
    for (const Case& c : cases) {
        editor.Options().SetIndentationSize(c.indentation);
        SetText(c.line);
        minimap->SetSearchOffsets({}); // nothing else changes the preview's geometry
        Frame();
        for (std::size_t x = 0; x < c.pixels.size(); ++x)
            EXPECT_EQ(Pixel(0, int(x)), c.pixels[x]) << c.line.left(10).toStdString() << " column " << x;
    }
    // The bytes in memory are B, G, R, A.
    SetText(QStringLiteral("w"));
    Frame();
    const uchar* bytes = minimap->Preview().constScanLine(0);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0, 0, 165, 165}));
    theme.DocumentMinimapInk.SetColor(saved);
    editor.Options().SetIndentationSize(4);
}

TEST_F(DocumentMinimapTest, TheBandShowsTheVisiblePartAndProjectsMarkersWhenEnlarged)
{
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    // The whole document shown: the band covers the whole preview (rows 3 to 12), outlined.
    SetText(MinimapLines(5), 200);
    QImage shown = Shown();
    EXPECT_EQ(BandRows(shown), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    for (const int y : {3, 12})
        EXPECT_TRUE(ShowsColour(shown, 36, y, Over({theme.Editor.Color(), theme.MinimapViewport.Color(), theme.Accent.Color()})));
    for (const int y : {4, 8, 11})
        EXPECT_TRUE(ShowsColour(shown, 36, y, Band()));
    // Not enlarged: a match on the third of five lines is marked in the middle of the preview.
    minimap->SetSearchOffsets({document.GetLineByNumber(3).Offset()});
    minimap->ShowSearch(true, false, std::nullopt);
    EXPECT_EQ(MarkerRows(Shown()), (std::vector<int>{7, 8}));

    // A long document: the band is never thinner than 8 px; matches of the visible part are
    // marked inside it, matches of lines just above or below it outside it, and the first and
    // last line at the ends of the preview.
    SetText(MinimapLines(100'000), 206);
    TextEdit::ScrollViewer& scroll = *editor.ScrollViewer();
    scroll.SetOffset(QPointF(0, (scroll.Extent().height() - scroll.Viewport().height()) / 2));
    Layout();
    minimap->ShowSearch(false, false, std::nullopt);
    const std::vector<int> band = BandRows(Shown());
    ASSERT_EQ(band.size(), 8u);
    ASSERT_EQ(band.back() - band.front(), 7);
    EXPECT_GT(band.front(), 3 + 8);
    EXPECT_LT(band.back(), 203 - 8);
    const TextEdit::TextView& view = *editor.TextView();
    const int first = view.GetDocumentLineByVisualTop(view.VerticalOffset());
    const int last = view.GetDocumentLineByVisualTop(view.VerticalOffset() + view.height() - 1);
    ASSERT_LT(first, last);
    // A bar is 2 rows high, centred where its line lands: the bars of the first and the last
    // visible line straddle the band's edges.
    struct Case
    {
        int line;
        int lowest, highest; // the rows its bar may cover
    };
    const Case cases[] = {
        {first, band.front() - 1, band.back() + 1},
        {last, band.front() - 1, band.back() + 1},
        {first - 2'000, 3, band.front() - 2},
        {last + 2'000, band.back() + 2, 202},
        {1, 3, 4},
        {100'000, 201, 202},
    };
    for (const Case& c : cases) {
        minimap->SetSearchOffsets({document.GetLineByNumber(c.line).Offset()});
        minimap->ShowSearch(true, false, std::nullopt);
        const std::vector<int> rows = MarkerRows(Shown());
        ASSERT_EQ(rows.size(), 2u) << "line " << c.line;
        EXPECT_GE(rows.front(), c.lowest) << "line " << c.line;
        EXPECT_LE(rows.back(), c.highest) << "line " << c.line;
    }
}

TEST_F(DocumentMinimapTest, MarkerBarsHaveTheirSizesAndPlaces)
{
    using MinimapSearchMarkers::Rectangle;
    struct Case
    {
        double width, height, fraction;
        bool current;
        QRectF expected;
    };
    const Case cases[] = {
        {72, 100, 0.5, false, QRectF(29.4, 3 + 49, 39.6, 2)},
        {72, 100, 0.5, true, QRectF(3, 3 + 48, 66, 3)}, // 48.5 rounds to even
        {72, 100, 1, false, QRectF(29.4, 3 + 98, 39.6, 2)},
        {72, 100, 0, true, QRectF(3, 3, 66, 3)},
        {6, 100, 0.5, false, QRectF()},
        {72, 0, 0.5, false, QRectF()},
    };
    for (const Case& c : cases) {
        const QRectF got = Rectangle(c.width, 3, c.height, c.fraction, c.current);
        EXPECT_NEAR(got.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(got.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(got.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(got.height(), c.expected.height(), 1e-9);
    }
}

// Sets of MinRecordedMarkers to MaxRecordedMarkers markers are drawn again from a record;
// what a frame shows is the same either way, and a change of what places them is followed.
TEST_F(DocumentMinimapTest, RecordedMarkersShowWhatPositioningThemAnewShows)
{
    const QString line(100, u'a');
    for (const int count : {63, 64, 2048, 2049}) {
        SetText(MinimapLines(30, line), 200);
        std::vector<int> offsets;
        for (int i = 0; i < count; ++i)
            offsets.push_back(i * 3 % document.TextLength());
        minimap->SetSearchOffsets(offsets);
        minimap->ShowSearch(true, false, std::nullopt);
        const QImage first = Shown();
        EXPECT_FALSE(MarkerRows(first).empty()) << count;
        EXPECT_EQ(Shown(), first) << count;

        // Wrapped lines move every marker; a minimap that never drew them shows where.
        editor.SetWordWrap(true);
        editor.resize(240, 320);
        Layout();
        const QImage wrapped = Shown();
        EXPECT_NE(wrapped, first) << count;
        DocumentMinimap fresh(editor);
        fresh.resize(minimap->size());
        fresh.SetSearchOffsets(offsets);
        fresh.ShowSearch(true, false, std::nullopt);
        fresh.show();
        EXPECT_EQ(wrapped, fresh.grab().toImage()) << count;
        editor.SetWordWrap(false);
        editor.resize(480, 320);
    }
}

TEST_F(DocumentMinimapTest, AMatchInACollapsedFoldIsMarkedAtTheFold)
{
    // The fold starts on the last row of a wrapped line, well below the line's top.
    QString text = MinimapLines(40, QStringLiteral("line"));
    const int tenth = int(9 * QStringLiteral("line\n").size());
    text.insert(tenth, QString(400, u'w'));
    editor.SetWordWrap(true);
    SetText(text, 200);
    auto manager = TextEdit::FoldingManager::Install(*editor.TextArea());
    const int start = tenth + 390;
    auto fold = manager->CreateFolding(start, document.GetLineByNumber(20).EndOffset());
    fold->SetIsFolded(true);
    Layout();
    minimap->SetSearchOffsets({document.GetLineByNumber(15).Offset() + 2});
    minimap->ShowSearch(true, false, std::nullopt);
    const std::vector<int> hidden = MarkerRows(Shown());
    ASSERT_EQ(hidden.size(), 2u);
    minimap->SetSearchOffsets({start});
    EXPECT_EQ(MarkerRows(Shown()), hidden);
    minimap->SetSearchOffsets({tenth});
    EXPECT_LT(MarkerRows(Shown()).back(), hidden.front()) << "the line's top is above the fold";
    TextEdit::FoldingManager::Uninstall(manager);
    editor.SetWordWrap(false);
}

TEST_F(DocumentMinimapTest, AnEditRemovesEveryMarker)
{
    SetText(MinimapLines(20), 200);
    // Matches on lines 1, 10 and 20, the one on line 10 current: two bars of 2 rows and one of 3.
    minimap->SetSearchOffsets({1, 37, 77});
    minimap->ShowSearch(true, false, std::pair{37, 3});
    QImage shown = Shown();
    EXPECT_EQ(MarkerRows(shown).size(), 2u * 2);
    EXPECT_EQ(MarkerRows(shown, true).size(), 3u);
    document.Insert(0, QStringLiteral("x"));
    shown = Shown();
    EXPECT_TRUE(MarkerRows(shown).empty());
    EXPECT_TRUE(MarkerRows(shown, true).empty());
    EXPECT_FALSE(minimap->CurrentMatch());
    // Nothing comes back with the next frame either.
    EXPECT_TRUE(MarkerRows(Shown()).empty());
}

// Minimaps of one version of a text share their preview only while every line of both views
// is one row of the default height and nothing else that draws the preview differs; what
// either shows is what it draws alone.
TEST_F(DocumentMinimapTest, MinimapsOfOneTextShareAPreviewOnlyWhenEachWouldDrawTheSame)
{
    struct Case
    {
        const char* name;
        std::function<void(TextEdit::TextEditor&)> second;
        bool shared;
    };
    const std::vector<Case> cases = {
        {"the same view", [](TextEdit::TextEditor&) {}, true},
        {"a wrapped line", [](TextEdit::TextEditor& view) { view.SetWordWrap(true); }, false},
        {"a collapsed fold",
         [](TextEdit::TextEditor& view) {
             auto manager = TextEdit::FoldingManager::Install(*view.TextArea());
             const TextEdit::TextDocument& text = *view.Document();
             manager->CreateFolding(text.GetLineByNumber(3).Offset(), text.GetLineByNumber(9).EndOffset())->SetIsFolded(true);
         },
         false},
        {"another tab width", [](TextEdit::TextEditor& view) { view.Options().SetIndentationSize(8); }, false},
        {"an edit after the first frame",
         [this](TextEdit::TextEditor&) { document.Insert(document.TextLength(), QStringLiteral("\tx")); },
         false},
    };
    for (const Case& c : cases) {
        SetText(QString(300, u'w') + u'\n' + MinimapLines(300, QStringLiteral("\tline")), 200);
        Frame();
        auto second = std::make_unique<TextEdit::TextEditor>();
        second->resize(120, 320);
        second->SetDocument(&document);
        second->show();
        c.second(*second);
        second->UpdateLayout();
        second->TextView()->EnsureVisualLines();
        auto other = std::make_unique<DocumentMinimap>(*second);
        other->resize(DocumentMinimap::StripWidth, 200);
        other->show();
        const auto paint = [](DocumentMinimap& strip) {
            QImage image(strip.size(), QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            strip.Render(painter);
        };
        paint(*other);
        EXPECT_EQ(other->Preview().constBits() == minimap->Preview().constBits(), c.shared) << c.name;
        const std::vector<DocumentMinimap::Sample> samples = other->Samples();
        const QImage preview = other->Preview().copy();

        // Drawn alone, with no other minimap left to share with.
        minimap.reset();
        other = std::make_unique<DocumentMinimap>(*second);
        other->resize(DocumentMinimap::StripWidth, 200);
        other->show();
        paint(*other);
        EXPECT_EQ(samples, other->Samples()) << c.name;
        EXPECT_EQ(preview, other->Preview()) << c.name;

        other.reset();
        second.reset();
        minimap = std::make_unique<DocumentMinimap>(editor);
        minimap->resize(DocumentMinimap::StripWidth, 200);
        minimap->show();
    }
}

TEST_F(DocumentMinimapTest, PressesDragsAndTheWheelScrollTheEditor)
{
    SetText(MinimapLines(1000), 206);
    Frame();
    const int preview = 200; // the strip less its insets: 1000 lines would take 2000 rows
    TextEdit::ScrollViewer& scroll = *editor.ScrollViewer();
    const double end = scroll.Extent().height() - scroll.Viewport().height();
    ASSERT_GT(end, 0);
    struct Case
    {
        int y;
        double expected; // -1: ignored
    };
    const Case cases[] = {
        {preview + 3, end},
        {preview + 4, -1},
        {3, 0},
        {0, 0},
        {103, end / 2},
    };
    for (const Case& c : cases) {
        scroll.SetOffset(QPointF(0, 123));
        QTest::mousePress(minimap.get(), Qt::LeftButton, {}, QPoint(10, c.y));
        QTest::mouseRelease(minimap.get(), Qt::LeftButton, {}, QPoint(10, c.y));
        EXPECT_NEAR(scroll.Offset().y(), c.expected < 0 ? 123 : c.expected, 1) << c.y;
    }
    // A drag follows the pointer.
    QTest::mousePress(minimap.get(), Qt::LeftButton, {}, QPoint(10, 3));
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 53), QPointF(10, 53), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(minimap.get(), &move);
    EXPECT_NEAR(scroll.Offset().y(), end / 4, 1);
    QTest::mouseRelease(minimap.get(), Qt::LeftButton, {}, QPoint(10, 53));

    // One notch up at font size 14 moves 42 px towards the top.
    editor.SetFontSize(14);
    scroll.SetOffset(QPointF(0, 200));
    QWheelEvent wheel(QPointF(10, 10), minimap->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(minimap.get(), &wheel);
    EXPECT_NEAR(scroll.Offset().y(), 158, 1e-6);
}

} // namespace
} // namespace Velkaris::Demo::Editor
