// The selection layer: outlines on device pixels, shapes split where rows do not overlap,
// one shape per caret, viewport-bounded rectangles of very long wrapped lines, one layer
// per text area, and the layer's renderers under the selection.
#include "editor/MultiCaretEditing.h"
#include "editor/SelectionLayer.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace Velkaris::Demo::Editor {
namespace {

int FigureCount(const QPainterPath& path)
{
    int figures = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        figures += path.elementAt(i).isMoveTo();
    return figures;
}

bool OnGrid(double value, double scaling)
{
    const double device = value * scaling;
    return std::abs(device - std::round(device)) < 1e-6;
}

class SelectionLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(480, 240);
        editor.SetFontFamily(QStringLiteral("DejaVu Sans Mono"));
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        handler = MultiCaretEditing::Create(Area(), {}, {});
        EditorSelection::Attach(Area());
        layer = View().FindLayer<EditorSelection>();
        const QPen pen(Qt::black, 1);
        Area().SetSelectionBorder(pen);
        Area().SetInactiveSelectionBorder(pen);
        Area().SetSelectionBrush(Qt::NoBrush);
        Area().SetInactiveSelectionBrush(Qt::NoBrush);
        Area().Focus();
    }

    void TearDown() override { handler->Dispose(); }

    void SetText(const QString& text)
    {
        document.SetText(text);
        editor.UpdateLayout();
    }

    void Select(int start, int end)
    {
        Area().SetSelection(TextEdit::Selection::Create(Area(), start, end));
        editor.UpdateLayout();
    }

    QImage Render(double scaling)
    {
        editor.UpdateLayout();
        View().EnsureVisualLines();
        QImage image((QSizeF(View().size()) * scaling).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scaling);
        image.fill(Qt::white);
        QPainter painter(&image);
        layer->Render(painter);
        return image;
    }

    TextEdit::TextArea& Area() { return *editor.TextArea(); }
    TextEdit::TextView& View() { return *editor.TextView(); }

    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    std::shared_ptr<MultiCaretEditing> handler;
    std::shared_ptr<EditorSelection> layer;
};

TEST_F(SelectionLayerTest, ThreeFullLinesGiveOneOutlineOnDevicePixels)
{
    SetText(QStringLiteral("zero\n  first line\n  the second line\n  third\nafter\n"));
    Select(7, 44); // "first line" through the fourth line's break
    for (const double scaling : {1.0, 1.25, 1.5}) {
        const QPainterPath path = layer->CreateGeometry(scaling);
        EXPECT_EQ(FigureCount(path), 1) << scaling;
        const QRectF box = path.boundingRect();
        // The one-unit pen's outer edges fall on device pixel boundaries.
        EXPECT_TRUE(OnGrid(box.left() - 0.5, scaling)) << scaling << ' ' << box.left();
        EXPECT_TRUE(OnGrid(box.top() - 0.5, scaling)) << scaling << ' ' << box.top();
        EXPECT_TRUE(OnGrid(box.right() + 0.5, scaling)) << scaling << ' ' << box.right();
        EXPECT_TRUE(OnGrid(box.bottom() + 0.5, scaling)) << scaling << ' ' << box.bottom();

        // Drawn: the outermost row of the top edge is solid pen colour, not a blend.
        const QImage image = Render(scaling);
        const int column = int((box.left() + box.width() / 3) * scaling);
        int first = -1;
        for (int y = 0; y < image.height() && first < 0; ++y)
            if (qGray(image.pixel(column, y)) < 250)
                first = y;
        ASSERT_GE(first, 0) << scaling;
        EXPECT_LT(qGray(image.pixel(column, first)), 40) << "crisp top edge at " << scaling;
    }
}

TEST_F(SelectionLayerTest, RowsThatDoNotOverlapGiveSeparateShapes)
{
    struct Case
    {
        int Start, End, Figures;
    };
    SetText(QStringLiteral("abcdefghij\nabcdefghij\nabcdefghij\n"));
    const Case cases[] = {
        {6, 14, 2},  // the second line's part lies left of the first's
        {2, 14, 1},  // they overlap
        {6, 25, 1},  // a full middle line joins them
        {3, 7, 1},   // one row
    };
    for (const Case& c : cases) {
        Select(c.Start, c.End);
        EXPECT_EQ(FigureCount(layer->CreateGeometry(1.0)), c.Figures) << c.Start << ".." << c.End;
    }
}

TEST(SelectionMergeTouching, JoinsPiecesOfOneRowWithinAHundredth)
{
    struct Case
    {
        std::vector<QRectF> In;
        std::size_t Out;
    };
    const Case cases[] = {
        {{{0, 0, 10, 16}, {10.005, 0, 5, 16}}, 1},   // touching within 0.01
        {{{0, 0, 10, 16}, {10.02, 0, 5, 16}}, 2},    // a gap
        {{{0, 0, 10, 16}, {4, 0, 10, 16}}, 1},       // overlapping
        {{{0, 0, 10, 16}, {10, 16, 5, 16}}, 2},      // another row
        {{{0, 0, 10, 0}, {10, 0, 5, 16}}, 1},        // a row without height is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorSelection::MergeTouching(c.In).size(), c.Out) << c.In.size();
    const auto joined = EditorSelection::MergeTouching({{0, 0, 10, 16}, {10.005, 0, 5, 16}});
    EXPECT_NEAR(joined.front().right(), 15.005, 1e-9);
}

TEST_F(SelectionLayerTest, SeveralCaretsGiveOneShapeEach)
{
    SetText(QStringLiteral("name\nname\nname\nvalue\n"));
    // Two selections on adjacent lines, full under each other, and a caret without one.
    ASSERT_TRUE(handler->SetCarets(std::vector<CaretRange>{{0, 4}, {5, 9}, {17, 17}}, 0, std::nullopt));
    editor.UpdateLayout();
    EXPECT_EQ(FigureCount(layer->CreateGeometry(1.0)), 2);
    ASSERT_TRUE(handler->SetCarets(std::vector<CaretRange>{{0, 4}, {5, 9}, {10, 14}}, 0, std::nullopt));
    editor.UpdateLayout();
    EXPECT_EQ(FigureCount(layer->CreateGeometry(1.0)), 3);
}

TEST_F(SelectionLayerTest, AHugeWrappedLineGivesRectanglesNearTheViewportOnly)
{
    editor.SetWordWrap(true);
    SetText(QString(600'000, QChar(u'x')));
    Select(0, document.TextLength());
    const auto& line = *View().VisualLines().front();
    ASSERT_GT(line.TextLineCount(), 5000);
    const double lineHeight = View().DefaultLineHeight();
    for (const double fraction : {0.0, 0.5}) {
        View().SetScrollOffset(QPointF(0, line.Height() * fraction));
        editor.UpdateLayout();
        // The outline spans the rows from two line heights above the view to two below it,
        // and rows the selection continues past reach the full width.
        const QPainterPath outline = layer->CreateGeometry(1.0);
        ASSERT_FALSE(outline.isEmpty()) << fraction;
        const QRectF bounds = outline.boundingRect();
        const double fullWidth = std::max(View().CurrentScrollInfo().Extent.width(), double(View().width()));
        EXPECT_GE(bounds.top(), -2 * lineHeight - 1) << fraction;
        EXPECT_LE(bounds.bottom(), View().height() + 2 * lineHeight + 1) << fraction;
        EXPECT_NEAR(bounds.right(), fullWidth, 1) << fraction;
    }
}

TEST_F(SelectionLayerTest, AttachingAgainKeepsOneLayer)
{
    EditorSelection::Attach(Area());
    AttachSelectionStyle(Area());
    AttachSelectionStyle(Area());
    int selections = 0;
    for (const auto& each : View().Layers())
        selections += each->Known() == TextEdit::KnownLayer::Selection;
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(View().FindLayer<EditorSelection>(), layer);
}

// Fills the whole view in one colour from the selection layer.
class Flood final : public TextEdit::IBackgroundRenderer
{
public:
    TextEdit::KnownLayer Layer() const override { return TextEdit::KnownLayer::Selection; }
    void Draw(TextEdit::TextView& view, QPainter& painter) override { painter.fillRect(view.rect(), Qt::red); }
};

TEST_F(SelectionLayerTest, RenderersOfTheLayerLieUnderTheSelection)
{
    SetText(QStringLiteral("some text to select\n"));
    Area().SetSelectionBrush(QBrush(Qt::blue));
    Area().SetInactiveSelectionBrush(QBrush(Qt::blue));
    auto flood = std::make_shared<Flood>();
    View().BackgroundRenderers().Add(flood);
    Select(0, 9);
    const QRectF box = layer->CreateGeometry(1.0).boundingRect();
    const QImage image = Render(1.0);
    EXPECT_EQ(QColor(image.pixel(box.center().toPoint())), QColor(Qt::blue));
    EXPECT_EQ(QColor(image.pixel(int(box.right()) + 20, int(box.center().y()))), QColor(Qt::red));
    View().BackgroundRenderers().Remove(flood.get());
}

} // namespace
} // namespace Velkaris::Demo::Editor
