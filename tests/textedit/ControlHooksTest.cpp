// The hooks add-ons build on: per-layer repaints and the caret layer's blink, the
// composition as text-area state, the wheel hook, and the pointer's identity.

#include "EditingFixture.h"

#include "textedit/TextAreaLayers.h"

#include <QInputMethodEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QWheelEvent>

#include <functional>

namespace Velkaris::TextEdit::Testing {
namespace {

// Records the region each paint asks it to draw.
class RecordingLayer final : public Layer
{
public:
    explicit RecordingLayer(TextView& view) : Layer(view) {}
    // Paints nothing itself; the bounding box of the painter's clip tells how much of the view is
    // being redrawn.
    void Render(QPainter& painter) override { Clips.push_back(painter.clipBoundingRect()); }
    std::vector<QRectF> Clips;
};

// Counts on two measures: the clip a neighbouring layer sees during the repaint, and the number of
// visual lines built before and after it.
TEST_F(EditingFixture, ACaretBlinkRepaintsOnlyTheCaretWithoutLayout)
{
    Set(QStringLiteral("first line\nsecond| line\nthird line"));
    auto recorder = std::make_shared<RecordingLayer>(View());
    View().InsertLayer(recorder, KnownLayer::Text, LayerInsertionPosition::Above);
    // Runs the paint caused by inserting the layer now, so that it cannot mix with the one under
    // test.
    QCoreApplication::processEvents();
    auto caretLayer = View().FindLayer<TextAreaCaretLayer>();
    ASSERT_TRUE(caretLayer);
    ASSERT_TRUE(caretLayer->IsBlinking());
    // Drops the paints of the setup; whatever is recorded from here on follows the blink.
    recorder->Clips.clear();
    const std::uint64_t layouts = View().VisualLinesBuilt();

    caretLayer->ToggleBlink();
    QCoreApplication::processEvents();
    ASSERT_FALSE(recorder->Clips.empty());
    // The caret's rectangle is in document coordinates and the clips are in the view's, so the
    // scroll offset is taken off.
    const QRectF caret = Area().Caret().CalculateCaretRectangle().translated(-View().ScrollOffset());
    for (const QRectF& clip : recorder->Clips) {
        EXPECT_TRUE(clip.contains(caret));
        // The bound is the area of a strip 100 pixels wide and one caret high. With a caret of 17
        // pixels that is 1,700, against 153,600 for the whole 480 by 320 editor, so a full repaint
        // fails clearly.
        EXPECT_LT(clip.width() * clip.height(), 100 * caret.height()) << "only the caret's rectangle";
    }
    EXPECT_EQ(View().VisualLinesBuilt(), layouts) << "no text laid out";
}

// The blink has to end however the caret goes away: its layer replaced, its layer removed, or the
// caret itself hidden while the layer stays.
TEST_F(EditingFixture, TheBuiltInBlinkStopsWhenItsLayerGoes)
{
    struct Case
    {
        const char* name;
        std::function<void(TextAreaCaretLayer&)> act;
    };
    const std::vector<Case> cases = {
        {"replaced",
            [this](TextAreaCaretLayer&) {
                View().InsertLayer(std::make_shared<RecordingLayer>(View()), KnownLayer::Caret, LayerInsertionPosition::Replace);
            }},
        {"removed", [this](TextAreaCaretLayer& layer) { View().RemoveLayer(&layer); }},
        {"caret hidden", [this](TextAreaCaretLayer&) { Area().Caret().Hide(); }},
    };
    for (const Case& c : cases) {
        // Each case starts from the area's own caret layer, shown and blinking.
        Area().Caret().Show();
        // This pointer keeps the layer alive after the view has let go of it, so that it can still
        // be asked whether it blinks.
        auto layer = std::make_shared<TextAreaCaretLayer>(View(), Area());
        View().InsertLayer(layer, KnownLayer::Caret, LayerInsertionPosition::Replace);
        // Without this check a layer that had not started to blink would pass the one below.
        ASSERT_TRUE(layer->IsBlinking()) << c.name;
        c.act(*layer);
        EXPECT_FALSE(layer->IsBlinking()) << c.name;
    }
}

// A caret layer of an add-on that draws the composition the way every caret layer must.
class AddOnCaretLayer final : public Layer
{
public:
    AddOnCaretLayer(TextView& view, TextArea& area) : Layer(view), m_area(area) {}
    // Keeps no composition of its own: the area holds the text and its formats, so a replaced
    // caret layer loses nothing.
    void Render(QPainter& painter) override { m_area.DrawComposition(painter); }

private:
    // Not owned; the area must still exist whenever the layer is painted.
    TextArea& m_area;
};

// Follows one composition from preedit to commit: the state is read from the area, the drawing
// from a rendered image, and the document may change only at the commit.
TEST_F(EditingFixture, CompositionIsAreaStateDrawnByTheInstalledCaretLayer)
{
    Set(QStringLiteral("ab|"));
    View().InsertLayer(std::make_shared<AddOnCaretLayer>(View(), Area()), KnownLayer::Caret, LayerInsertionPosition::Replace);
    QTextCharFormat format;
    format.setBackground(QColor(Qt::green));
    // The format covers characters 0 to 3, all of "kana"; its green background is what the image
    // is searched for later.
    QInputMethodEvent composing(QStringLiteral("kana"), {{QInputMethodEvent::TextFormat, 0, 4, format}});
    // sendEvent delivers before it returns, so the composition can be read at once.
    QCoreApplication::sendEvent(&View(), &composing);

    const InputComposition& composition = Area().Composition();
    EXPECT_EQ(composition.Text, QStringLiteral("kana"));
    ASSERT_EQ(composition.Formats.size(), 1u);
    EXPECT_EQ(composition.Formats.front().Format.background().color(), QColor(Qt::green));
    EXPECT_EQ(composition.Rectangle.left(), Area().Caret().CalculateCaretRectangle().left());
    EXPECT_EQ(document.Text(), QStringLiteral("ab")) << "nothing committed yet";

    QImage image(View().size(), QImage::Format_ARGB32_Premultiplied);
    View().render(&image);
    // The composition's rectangle is in document coordinates as well; without the shift a scrolled
    // view would be probed at the wrong pixel.
    const QPointF inside = composition.Rectangle.translated(-View().ScrollOffset()).center();
    EXPECT_EQ(image.pixelColor(inside.toPoint()), QColor(Qt::green)) << "the add-on's layer drew it";

    // An event with an empty preedit text and a commit string ends the composition and inserts the
    // string at the caret, here after "ab".
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("かな"));
    QCoreApplication::sendEvent(&View(), &commit);
    EXPECT_FALSE(Area().Composition().IsActive());
    EXPECT_EQ(document.Text(), QStringLiteral("abかな"));
}

// The same wheel turn is sent twice, and only Handled differs: set, the view must stay where it
// is; not set, it must scroll although Ctrl is held.
TEST_F(EditingFixture, TheWheelHookRunsBeforeScrollingAndMayConsume)
{
    QString text;
    // Far more lines than fit in the view, so that there is room to scroll when the hook passes
    // the event on.
    for (int i = 0; i < 500; ++i)
        text += QStringLiteral("line\n");
    struct Case
    {
        const char* name;
        bool consume;
        bool scrolls;
    };
    for (const Case& c : std::vector<Case>{{"consumed", true, false}, {"passed on", false, true}}) {
        Set(text);
        editor.ScrollViewer()->SetOffset(QPointF(0, 0));
        int seen = 0;
        Qt::KeyboardModifiers modifiers;
        const auto hook = Area().PreviewPointerWheelChanged().Add([&](WheelEventArgs& e) {
            ++seen;
            modifiers = e.Modifiers;
            EXPECT_NE(e.Pointer.Device, nullptr);
            // Written in both cases, so the hook's answer alone decides whether the scroll viewer
            // goes on.
            e.Handled = c.consume;
        });
        const QPoint at(50, 50);
        // An angle delta of -120 is one notch of a common wheel, turned towards the user, which
        // scrolls down. The global point is mapped from the same widget that gets the event, so
        // both positions agree.
        QWheelEvent wheel(at, editor.ScrollViewer()->ContentPresenter()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(editor.ScrollViewer()->ContentPresenter(), &wheel);
        EXPECT_EQ(seen, 1) << c.name;
        EXPECT_EQ(modifiers, Qt::ControlModifier) << c.name;
        EXPECT_EQ(View().ScrollOffset().y() > 0, c.scrolls) << c.name;
    }
}

// Shift moves the view sideways only when there is something to the side; over narrow text the
// same turn still scrolls down.
TEST_F(EditingFixture, ShiftTurnsTheWheelSidewaysOverWideText)
{
    QString wide;
    for (int i = 0; i < 200; ++i)
        wide += QStringLiteral("line %1 %2\n").arg(i).arg(QString(300, u'w'));
    QString narrow;
    for (int i = 0; i < 200; ++i)
        narrow += QStringLiteral("line\n");
    struct Case
    {
        const char* name;
        const QString* text;
        Qt::KeyboardModifiers modifiers;
        bool sideways;
        bool down;
    };
    // The wheel delta stays vertical in all four cases, so text width and modifiers alone decide
    // the direction.
    for (const Case& c : std::vector<Case>{{"Shift, nothing to the side", &narrow, Qt::ShiftModifier, false, true},
                                           {"plain", &wide, Qt::NoModifier, false, true},
                                           {"Shift", &wide, Qt::ShiftModifier, true, false},
                                           {"Ctrl+Shift", &wide, Qt::ControlModifier | Qt::ShiftModifier, true, false}}) {
        // Wrapped lines would fit the width and leave nothing to scroll to sideways.
        editor.SetWordWrap(false);
        Set(*c.text);
        // Takes back the scrolling of the case before, since both checks compare with zero.
        editor.ScrollViewer()->SetOffset(QPointF(0, 0));
        const QPoint at(50, 50);
        QWheelEvent wheel(at, editor.ScrollViewer()->ContentPresenter()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            c.modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(editor.ScrollViewer()->ContentPresenter(), &wheel);
        EXPECT_EQ(View().ScrollOffset().x() > 0, c.sideways) << c.name;
        EXPECT_EQ(View().ScrollOffset().y() > 0, c.down) << c.name;
        if (c.sideways) {
            EXPECT_LT(View().ScrollOffset().x(), View().width() / 2.0) << c.name << ": a few columns, not a page";
        }
    }
}

TEST_F(EditingFixture, PointerEventsCarryThePointersIdentity)
{
    Set(QStringLiteral("some text|"));
    std::vector<PointerIdentity> seen;
    const auto pressed = Area().PointerPressed().Add([&](PointerEventArgs& e) { seen.push_back(e.Pointer); });
    const auto released = Area().PointerReleased().Add([&](PointerEventArgs& e) { seen.push_back(e.Pointer); });
    QTest::mouseClick(&View(), Qt::LeftButton, {}, PointOf(2));
    // Stops here if an event is missing, as the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].Device, nullptr);
    EXPECT_EQ(seen[0].DeviceId, seen[0].Device->systemId());
    EXPECT_EQ(seen[0], seen[1]) << "press and release come from the same pointer";
}

TEST(TextEditorFont, AnEditorMadeWithItsFontIsTheEditorThatIsGivenItAfterwards)
{
    // A program that knows its editor's font makes the editor with it, so that no other font
    // is loaded first; the result must not differ from setting family and size afterwards.
    struct Case
    {
        const char* family;
        double size;
    };
    // Beside two ordinary requests stand a family name that should match no font, which leaves the
    // choice to font fallback, and a size below one; both ways of making the editor must agree
    // there too.
    const std::vector<Case> cases = {{"DejaVu Sans Mono", 12}, {"monospace", 15.5}, {"No Such Family", 9}, {"DejaVu Sans", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        TextEditor later;
        later.SetFontFamily(QLatin1String(c.family));
        later.SetFontSize(c.size);
        TextEditor made(nullptr, TextEditor::FontFor(QLatin1String(c.family), c.size));
        EXPECT_EQ(made.TextView()->TextFont(), later.TextView()->TextFont());
        EXPECT_EQ(made.FontFamily(), later.FontFamily());
        EXPECT_DOUBLE_EQ(made.FontSize(), later.FontSize());
        // Equal fonts alone would not show metrics left over from an earlier font, so the measured
        // values are compared as well.
        EXPECT_DOUBLE_EQ(made.TextView()->DefaultLineHeight(), later.TextView()->DefaultLineHeight());
        EXPECT_DOUBLE_EQ(made.TextView()->WideSpaceWidth(), later.TextView()->WideSpaceWidth());
    }
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
