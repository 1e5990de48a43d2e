// The view's extension points (layers, background renderers, colourising transformers),
// the line-number margin and the editor's scroll viewer.
#include "textedit/Margins.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWheelEvent>
#include <QPainter>
#include <QStringList>

#include <memory>

namespace Velkaris::TextEdit {
namespace {

// Joins without a final line break, so the document has exactly count lines and no empty last one.
QString Lines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines.join(u'\n');
}

// Records the order in which it is drawn.
class RecordingLayerStack final : public Layer
{
public:
    RecordingLayerStack(TextView& view, QString name, QStringList& log) : Layer(view), m_name(std::move(name)), m_log(log) {}
    void Render(QPainter& painter) override
    {
        // Asks for the selection renderers wherever the layer itself stands, and does so before
        // logging its own name, so their entries come first.
        View().DrawBackgroundRenderers(painter, KnownLayer::Selection);
        m_log << m_name;
    }

private:
    QString m_name;
    // Shared with the other recorders of the test, which is what makes their order comparable; the
    // list has to outlive any painting.
    QStringList& m_log;
};

// Logs its name when drawn and reports the layer given to it, which decides who draws it.
class RecordingRenderer final : public IBackgroundRenderer
{
public:
    RecordingRenderer(KnownLayer layer, QString name, QStringList& log) : m_layer(layer), m_name(std::move(name)), m_log(log) {}
    KnownLayer Layer() const override { return m_layer; }
    void Draw(TextView&, QPainter&) override { m_log << m_name; }

private:
    KnownLayer m_layer;
    QString m_name;
    QStringList& m_log;
};

// Draws the view off screen at its current size, so the caller must have resized it. The image is
// thrown away; only the log entries made during painting matter.
void Paint(TextView& view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&image);
}

TEST(TextViewLayersTest, InsertLayerReplacesOrStacksAtKnownLayers)
{
    TextView view;
    view.resize(200, 100);
    QStringList log;
    auto selection = std::make_shared<RecordingLayerStack>(view, QStringLiteral("selection"), log);
    auto below = std::make_shared<RecordingLayerStack>(view, QStringLiteral("below-text"), log);
    auto above = std::make_shared<RecordingLayerStack>(view, QStringLiteral("above-caret"), log);
    view.InsertLayer(selection, KnownLayer::Selection, LayerInsertionPosition::Replace);
    view.InsertLayer(below, KnownLayer::Text, LayerInsertionPosition::Below);
    view.InsertLayer(above, KnownLayer::Caret, LayerInsertionPosition::Above);
    // Replacing keeps the count and the two other insertions add one each, so six layers mean the
    // view began with four.
    ASSERT_EQ(view.Layers().size(), 6u);
    EXPECT_EQ(view.Layers()[1], selection);
    EXPECT_EQ(selection->Known(), KnownLayer::Selection);
    EXPECT_EQ(view.Layers()[2], below);
    // Only a replacing layer takes over the known place; one put above or below it has none.
    EXPECT_FALSE(below->Known());
    EXPECT_EQ(view.Layers()[5], above);
    // All three inserted layers have this type, and the search gives the lowest in drawing order.
    EXPECT_EQ(view.FindLayer<RecordingLayerStack>(), selection);

    // Replacing the replacement again keeps one layer at that place.
    auto second = std::make_shared<RecordingLayerStack>(view, QStringLiteral("selection-2"), log);
    // Works because the first replacement took over the Selection place and can itself be found
    // there.
    view.InsertLayer(second, KnownLayer::Selection, LayerInsertionPosition::Replace);
    EXPECT_EQ(view.Layers().size(), 6u);
    EXPECT_EQ(view.Layers()[1], second);

    // The replacing layer draws the renderers of its layer; the others stay with theirs.
    view.BackgroundRenderers().Add(std::make_shared<RecordingRenderer>(KnownLayer::Selection, QStringLiteral("marks"), log));
    // Added after "marks" but logged before it: the order of the layers counts here, not the order
    // of adding.
    view.BackgroundRenderers().Add(std::make_shared<RecordingRenderer>(KnownLayer::Background, QStringLiteral("current-line"), log));
    Paint(view);
    // "below-text" and "above-caret" draw the selection renderers too (they ask for them).
    EXPECT_EQ(log, (QStringList{QStringLiteral("current-line"), QStringLiteral("marks"), QStringLiteral("selection-2"),
                        QStringLiteral("marks"), QStringLiteral("below-text"), QStringLiteral("marks"), QStringLiteral("above-caret")}));

    TextView other;
    // The layer was built for another view, so inserting it here must be refused.
    EXPECT_THROW(other.InsertLayer(std::make_shared<RecordingLayerStack>(view, QString(), log), KnownLayer::Text,
                     LayerInsertionPosition::Above),
        std::invalid_argument);
}

class KeywordColorizer final : public DocumentColorizingTransformer
{
public:
    // A plain field that tells no view about a change; after setting it on a colorizer in use, the
    // view needs a Redraw.
    QColor Colour = Qt::red;

protected:
    void ColorizeLine(const DocumentLine& line) override
    {
        const QString text = CurrentView()->Document()->GetText(line.Offset(), line.Length());
        // The index counts from the start of the line. Searching on from at + 1 finds later
        // matches too, at 2 and 8 in "a red b red".
        for (qsizetype at = text.indexOf(u"red"); at >= 0; at = text.indexOf(u"red", at + 1)) {
            // ChangeLinePart takes document offsets. In "alpha red\nbeta\ngamma red gamma" the
            // third line starts at 15, so its match at 6 becomes the range 21 to 24.
            const int start = line.Offset() + static_cast<int>(at);
            // A local copy lets the callback hold the colour by value instead of reaching back
            // into the transformer.
            const QColor colour = Colour;
            ChangeLinePart(start, start + 3, [colour](VisualLineElement& e) { e.TextRunProperties.SetForegroundBrush(colour); });
        }
    }
};

TEST(TextViewLayersTest, ColorizingTransformerSplitsElementsAndColoursTheirText)
{
    TextDocument document(QStringLiteral("a red b red\nplain"));
    TextView view;
    view.resize(300, 100);
    view.SetDocument(&document);
    auto colorizer = std::make_shared<KeywordColorizer>();
    view.LineTransformers().Add(colorizer);
    EXPECT_EQ(view.LineTransformers().FindByType<KeywordColorizer>(), colorizer);
    view.EnsureVisualLines();
    const auto line = view.GetVisualLine(1);
    ASSERT_TRUE(line);
    // Elements tile the line in order; exactly the two "red" elements are coloured.
    int next = 0;
    QStringList coloured;
    for (const auto& element : line->Elements()) {
        // Each element must start where the one before ended, so a gap or an overlap left by
        // splitting fails here. The sum of the lengths must then reach 11, the length of "a red b
        // red".
        EXPECT_EQ(element.RelativeTextOffset, next);
        next += element.DocumentLength;
        // Elements the transformer left alone have no brush of their own and fall back on the
        // view's foreground.
        if (element.TextRunProperties.ForegroundBrush) {
            EXPECT_EQ(element.TextRunProperties.ForegroundBrush->color(), QColor(Qt::red));
            coloured << document.GetText(line->StartOffset() + element.RelativeTextOffset, element.DocumentLength);
        }
    }
    EXPECT_EQ(next, 11);
    EXPECT_EQ(coloured, (QStringList{QStringLiteral("red"), QStringLiteral("red")}));

    // The painted text holds red pixels only because of the transformer.
    view.SetBackground(Qt::white);
    view.SetForeground(Qt::black);
    QImage image(view.size(), QImage::Format_RGB32);
    view.render(&image);
    auto hasRed = [&] {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Thresholds instead of pure red, since smoothed glyph edges blend with the white
                // background.
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(hasRed());
    // No Redraw follows, so removing the transformer must itself make the view rebuild its lines.
    // The second render goes into the same image and has to paint over the old red pixels.
    view.LineTransformers().Remove(colorizer.get());
    view.render(&image);
    EXPECT_FALSE(hasRed());
}

// A view keeps the layouts of the lines it drops and gives them back to lines built again
// with the same text, colours and font. Whatever it kept, a view that went through a change
// draws exactly what a new view of the result draws.
TEST(TextViewLayersTest, AViewThatReusedItsLayoutsDrawsWhatANewViewDraws)
{
    const QString before = QStringLiteral("alpha red\nbeta\ngamma red gamma\n\tdelta\nepsilon");
    struct Case
    {
        const char* Name;
        QString After;
        QColor Colour;
        int PointSize;
    };
    // Each case changes one thing at most. "bexa" has the length of "beta", so a layout matched by
    // length alone would show the wrong letter. A PointSize of 0 leaves the font as it is.
    const Case cases[] = {
        {"the same text", before, Qt::red, 0},
        {"one line changed, same length", QStringLiteral("alpha red\nbexa\ngamma red gamma\n\tdelta\nepsilon"), Qt::red, 0},
        {"a line's colour changed", before, Qt::blue, 0},
        {"the font changed", before, Qt::red, 17},
    };
    auto render = [](TextView& view) {
        QImage image(view.size(), QImage::Format_RGB32);
        view.render(&image);
        return image;
    };
    auto prepare = [](TextView& view, const std::shared_ptr<KeywordColorizer>& colorizer) {
        view.resize(300, 120);
        view.SetBackground(Qt::white);
        view.SetForeground(Qt::black);
        view.LineTransformers().Add(colorizer);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both documents are declared before the view, so they are destroyed after it.
        TextDocument first(before);
        TextDocument second(c.After);
        TextView view;
        auto colorizer = std::make_shared<KeywordColorizer>();
        prepare(view, colorizer);
        view.SetDocument(&first);
        // This first painting lays out the old text, which gives the view layouts to keep; without
        // it there would be nothing to reuse below.
        render(view);
        view.SetDocument(&second);
        colorizer->Colour = c.Colour;
        // Setting the colour alone goes unnoticed, and this call makes the view run the colorizer
        // again.
        view.Redraw();
        if (c.PointSize > 0) {
            QFont font = view.font();
            font.setPointSize(c.PointSize);
            view.SetTextFont(font);
        }
        const QImage reused = render(view);

        // The fresh view gets its own document and colorizer, so no state of the first view can
        // reach it.
        TextDocument same(c.After);
        TextView fresh;
        auto freshColorizer = std::make_shared<KeywordColorizer>();
        freshColorizer->Colour = c.Colour;
        prepare(fresh, freshColorizer);
        if (c.PointSize > 0)
            fresh.SetTextFont(view.TextFont());
        // Set last, when colour, font and size are final, so this view never lays out a line with
        // other settings.
        fresh.SetDocument(&same);
        EXPECT_TRUE(reused == render(fresh));
    }
}

TEST(TextViewLayersTest, LineNumberMarginWidensWithTheDigitsOfTheLastLine)
{
    TextDocument small(Lines(9));
    TextDocument large(Lines(123456));
    TextView view;
    LineNumberMargin margin;
    // Attached before the view has a document, so the margin must follow both later document
    // changes through the view.
    margin.SetTextView(&view);
    view.SetDocument(&small);
    const int twoDigits = margin.sizeHint().width(); // MinWidthInDigits is 2
    view.SetDocument(&large);
    const int sixDigits = margin.sizeHint().width();
    EXPECT_GT(sixDigits, twoDigits);
    EXPECT_EQ(margin.Document(), &large);
    margin.SetMinWidthInDigits(8);
    EXPECT_GT(margin.sizeHint().width(), sixDigits);
    margin.SetMinWidth(500);
    // The minimum width covers the digits only; the left and right margins come on top of it.
    EXPECT_EQ(margin.sizeHint().width(), 500 + margin.Margin().left() + margin.Margin().right());
}

TEST(TextViewLayersTest, ScrollViewerClampsOffsetsAndReportsDeltas)
{
    TextDocument document(Lines(1000));
    TextEditor editor;
    editor.resize(400, 300);
    editor.SetShowLineNumbers(true);
    editor.SetDocument(&document);
    editor.show();
    // Lays the editor out at once, so that extent and viewport below have real sizes.
    editor.UpdateLayout();
    ScrollViewer& viewer = *editor.ScrollViewer();
    TextView& view = *editor.TextView();
    EXPECT_EQ(ScrollViewer::FindAncestor(&view), &viewer);
    EXPECT_DOUBLE_EQ(viewer.Extent().height(), 1000 * view.DefaultLineHeight());
    EXPECT_DOUBLE_EQ(viewer.Viewport().height(), view.height());
    // The largest offset is the one at which the last line still ends at the bottom of the
    // viewport.
    EXPECT_DOUBLE_EQ(viewer.ScrollBarMaximum().y(), viewer.Extent().height() - viewer.Viewport().height());

    std::vector<ScrollChangedEventArgs> changes;
    const auto connection1 = viewer.ScrollChanged().Add([&](const ScrollChangedEventArgs& args) { changes.push_back(args); });
    viewer.SetOffset({0, 500});
    // One call must raise one event. Its delta is 500 because the view stood at 0 before.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_DOUBLE_EQ(changes[0].OffsetDelta.y(), 500);
    EXPECT_DOUBLE_EQ(view.VerticalOffset(), 500);
    editor.UpdateLayout();
    // Offset 500 may fall inside a line, so the expected first line comes from the view's own
    // lookup instead of a fixed number.
    EXPECT_EQ(view.VisualLines().front()->FirstDocumentLine().LineNumber(), view.GetDocumentLineByVisualTop(500));
    // A wheel turn raised on the content presenter scrolls the text (what a wheel over
    // the text does once it bubbles up from the view; synthetic events do not bubble).
    const double beforeWheel = view.VerticalOffset();
    // An angle delta of -120 is one notch towards the user, which scrolls down.
    QWheelEvent wheel(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer.ContentPresenter(), &wheel);
    EXPECT_GT(view.VerticalOffset(), beforeWheel);
    // Each axis is clamped by itself: -50 becomes 0 and 1e9 becomes the scroll bar's maximum.
    viewer.SetOffset({-50, 1e9}); // unclamped callers
    EXPECT_DOUBLE_EQ(view.VerticalOffset(), viewer.ScrollBarMaximum().y());
    EXPECT_DOUBLE_EQ(view.HorizontalOffset(), 0);

    // Removing the text below the viewport pulls the offset back into range.
    const int tenthEnd = document.GetLineByNumber(10).EndOffset();
    document.Remove(tenthEnd, document.TextLength() - tenthEnd);
    editor.UpdateLayout();
    // Holds whether or not the ten lines fit the viewport, since the offset is compared with the
    // newly computed maximum.
    EXPECT_DOUBLE_EQ(view.VerticalOffset(), viewer.ScrollBarMaximum().y());
    ASSERT_FALSE(view.VisualLines().empty());
    EXPECT_EQ(view.VisualLines().back()->FirstDocumentLine().LineNumber(), 10);

    // Wrapping turns the horizontal bar off; the read-only switch swaps the provider.
    editor.SetWordWrap(true);
    EXPECT_EQ(editor.HorizontalScrollBarVisibility(), ScrollBarVisibility::Disabled);
    int readOnlyChanges = 0;
    const auto connection2 = editor.IsReadOnlyChanged().Add([&] { ++readOnlyChanges; });
    editor.SetIsReadOnly(true);
    EXPECT_FALSE(editor.TextArea()->ReadOnlySectionProvider()->CanInsert(0));
    EXPECT_EQ(readOnlyChanges, 1);
    // The read-only switch binds the editor, not the document, so code can still insert. The
    // refused Undo must leave this entry in place for the one after the switch is turned off.
    document.Insert(0, QStringLiteral("x"));
    EXPECT_FALSE(editor.Undo()); // read-only
    editor.SetIsReadOnly(false);
    EXPECT_TRUE(editor.Undo()); // the insertion
    // With the "x" still there, the first six characters would be "xline ".
    EXPECT_EQ(document.GetText(0, 6), QStringLiteral("line 1"));
}

} // namespace
} // namespace Velkaris::TextEdit
