/*
 * Checks multi-caret editing: how a caret set is normalized, how one Apply changes text, carets
 * and undo stack, and how typing, pasting, undo and drawing behave with several carets. The
 * CaretCase table calls SetCarets and Apply directly, while the fixture tests after it also go
 * through key events and the clipboard. Results are read back through the fixture's Ranges and
 * PrimaryIndex, and refusals through its reports. The growth limit and the snapping of caret bars
 * are tested as plain functions, without an editor.
 */
#include "MultiCaretFixture.h"

#include "editor/EditorCaret.h"
#include "editor/EditorExtensions.h"
#include "editor/engine/CaretEdit.h"

#include <QClipboard>
#include <QImage>
#include <QPainter>

#include <functional>

namespace Velkaris::Demo::Editor::Testing {
namespace {

// Both messages are compared letter by letter with what the handler reports, so a new wording
// there has to be repeated here.
const QString LimitMessage = QStringLiteral("Слишком много курсоров. Допустимо до 10.000.");
const QString RefusalMessage = QStringLiteral("Операция с несколькими курсорами превышает лимит редактора.");

// Carets at 0, step, 2 * step and so on; the one at duplicateAt repeats its predecessor. With a
// step of 2 and duplicateAt 5000, caret 5000 lands on 9998 like caret 4999. The default -1 matches
// no index, and 0 would give a negative offset.
std::vector<CaretRange> CaretsAt(int count, int step, int duplicateAt = -1)
{
    std::vector<CaretRange> ranges;
    for (int i = 0; i < count; ++i) {
        const int offset = (i == duplicateAt ? i - 1 : i) * step;
        ranges.push_back({offset, offset});
    }
    return ranges;
}

// One case: the caret set given to SetCarets, then (when there are edits) one Apply of
// them; what the caret set, the text, the reports and the undo stack are afterwards.
struct CaretCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits. The
    // cases fill this struct by position: a field inserted in the middle shifts the values of the
    // cases below.
    const char* Name;
    QString Text;
    // Called in the test body, so the sets of ten thousand carets are built when their case runs.
    std::function<std::vector<CaretRange>()> Ranges;
    // Index into the ranges as given, before they are sorted and merged; ResultPrimary counts in
    // the resulting set.
    int Primary;
    // The offsets of all edits refer to the text before the Apply, so they are not shifted for the
    // edits in front of them.
    std::vector<CaretEdit> Edits; // none: only SetCarets
    bool ReadOnly = false;
    // Makes canApply answer no, which must leave text and carets alone and report RefusalMessage.
    bool Refuse = false;
    // Expected
    std::vector<CaretRange> Result; // empty: see ResultCount
    int ResultPrimary = 0;
    std::size_t ResultCount = 0;
    QString ResultText; // empty: the text unchanged
    QString Report;
    int UndoSteps = 0;
};

// Found by GoogleTest through the namespace of CaretCase; a failure then shows the case's name and
// not the bytes of the struct.
void PrintTo(const CaretCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Gives a braced list its type, which a lambda's return needs, and its parentheses keep the commas
// from splitting the arguments of EXPECT_EQ.
std::vector<CaretRange> R(std::initializer_list<CaretRange> ranges)
{
    return ranges;
}

class CaretCaseTest : public MultiCaretFixture, public ::testing::WithParamInterface<CaretCase>
{
};

// SetCarets runs in each case, Apply just in those with edits. The expectations after both are
// shared, so a case without edits also proves that placing carets changes no text and leaves no
// undo step.
TEST_P(CaretCaseTest, NormalizeSetCaretsAndApply)
{
    const CaretCase& c = GetParam();
    SetText(c.Text);
    const std::vector<CaretRange> ranges = c.Ranges();
    // False when the set is refused, as with 10,001 different carets; the area then keeps its one
    // caret.
    const bool accepted = handler->SetCarets(ranges, c.Primary, std::nullopt);
    if (c.Edits.empty() && accepted) {
        // The handler's caret set is exactly what the UI-free rules give.
        const NormalizedCarets normalized = Normalize(ranges, c.Primary);
        EXPECT_EQ(Ranges(), normalized.Ranges);
        EXPECT_EQ(PrimaryIndex(), normalized.PrimaryIndex);
    }
    if (!c.Edits.empty()) {
        // Apply needs a multi-selection to work on. A set that merges into one range becomes an
        // ordinary selection, and Multi() would be null.
        ASSERT_TRUE(Multi());
        editor.SetIsReadOnly(c.ReadOnly);
        // Works although the handler already exists, because the callback given to it in SetUp
        // looks up canApply at each call.
        canApply = [&](std::span<const CaretEdit>) { return !c.Refuse; };
        handler->Apply(*Multi(), c.Edits);
    }
    // The sets of ten thousand carets are checked by their count alone.
    if (c.Result.empty()) {
        EXPECT_EQ(Ranges().size(), c.ResultCount);
    } else {
        EXPECT_EQ(Ranges(), c.Result);
        EXPECT_EQ(PrimaryIndex(), c.ResultPrimary);
        // The area's own caret must sit at the moving end of the primary range, not at its anchor.
        EXPECT_EQ(Area().Caret().Offset(), c.Result[static_cast<std::size_t>(c.ResultPrimary)].Caret);
    }
    EXPECT_EQ(document.Text(), c.ResultText.isEmpty() ? c.Text : c.ResultText);
    EXPECT_EQ(reports, c.Report.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.Report});
    // SetText cleared the stack, so the count is that of the Apply: one step for all edits
    // together, none when nothing changed.
    EXPECT_EQ(document.UndoStack().UndoCount(), c.UndoSteps);
}

// Each digit is its own offset, so results can be read off: replacing {1, 3} by "ab" and deleting
// {6, 5} takes out "12" and "5" and leaves "0ab346789".
const QString Ten = QStringLiteral("0123456789");
const QString Long = QString(30, u'x');

// Ranges are {anchor, caret}. Overlapping ranges merge, and so does a caret touching a selection,
// but two selections that just touch stay apart. A merged range takes the primary's direction if
// the primary is in it, else that of the earlier range: {6, 2} and {4, 8} give {2, 8} with the
// second as primary, {8, 2} with neither. Carets move with the insertions before them: 3, 10 and
// 20 become 4, 12 and 23. Overlapping deletions act as one: {4, 5} and {4, 6} remove "ba" once.
INSTANTIATE_TEST_SUITE_P(Cases, CaretCaseTest, ::testing::Values(
    CaretCase{"CoincidingCarets", Ten, [] { return R({{3, 3}, {3, 3}, {7, 7}}); }, 1, {},
        false, false, R({{3, 3}, {7, 7}}), 0},
    CaretCase{"CaretInsideSelection", Ten, [] { return R({{2, 6}, {4, 4}, {8, 8}}); }, 1, {},
        false, false, R({{2, 6}, {8, 8}}), 0},
    CaretCase{"CaretAtSelectionStart", Ten, [] { return R({{2, 2}, {2, 6}, {8, 8}}); }, 2, {},
        false, false, R({{2, 6}, {8, 8}}), 1},
    CaretCase{"CaretAtSelectionEnd", Ten, [] { return R({{2, 6}, {6, 6}, {8, 8}}); }, 0, {},
        false, false, R({{2, 6}, {8, 8}}), 0},
    CaretCase{"TouchingSelectionsStayApart", Ten, [] { return R({{5, 9}, {2, 5}}); }, 0, {},
        false, false, R({{2, 5}, {5, 9}}), 1},
    CaretCase{"CaretTouchingSelectionMerges", Ten, [] { return R({{2, 5}, {5, 5}, {9, 9}}); }, 0, {},
        false, false, R({{2, 5}, {9, 9}}), 0},
    CaretCase{"LaterPrimaryGivesDirection", Ten, [] { return R({{6, 2}, {4, 8}, {9, 9}}); }, 1, {},
        false, false, R({{2, 8}, {9, 9}}), 0},
    CaretCase{"EarlierRangeGivesDirection", Ten, [] { return R({{6, 2}, {4, 8}, {9, 9}}); }, 2, {},
        false, false, R({{8, 2}, {9, 9}}), 1},
    CaretCase{"LaterBackwardPrimary", Ten, [] { return R({{2, 6}, {8, 4}, {0, 0}}); }, 1, {},
        false, false, R({{0, 0}, {8, 2}}), 1},
    CaretCase{"PrimaryIndexAfterMerging", Ten, [] { return R({{9, 9}, {1, 1}, {1, 1}, {4, 4}}); }, 3, {},
        false, false, R({{1, 1}, {4, 4}, {9, 9}}), 1},
    CaretCase{"OneRangeLeftIsOrdinary", Ten, [] { return R({{2, 6}, {3, 3}}); }, 1, {},
        false, false, R({{2, 6}}), 0},
    CaretCase{"TenThousandAndOneWithTwoEqual", Long.repeated(700), [] { return CaretsAt(10'001, 2, 5000); }, 0, {},
        false, false, {}, 0, 10'000},
    CaretCase{"TenThousandAndOneDistinctRefused", Long.repeated(700), [] { return CaretsAt(10'001, 2); }, 0, {},
        false, false, {}, 0, 1, {}, LimitMessage},
    CaretCase{"TypingAtThreeCarets", Long, [] { return R({{3, 3}, {10, 10}, {20, 20}}); }, 2,
        {{{3, 3}, "X"}, {{10, 10}, "X"}, {{20, 20}, "X"}},
        false, false, R({{4, 4}, {12, 12}, {23, 23}}), 2, 0,
        QStringLiteral("xxxXxxxxxxxXxxxxxxxxxxXxxxxxxxxxx"), {}, 1},
    CaretCase{"ReplacingSelections", Ten, [] { return R({{1, 3}, {6, 5}}); }, 0,
        {{{1, 3}, "ab"}, {{6, 5}, ""}},
        false, false, R({{3, 3}, {5, 5}}), 0, 0, QStringLiteral("0ab346789"), {}, 1},
    CaretCase{"ReadOnlyChangesNothing", Ten, [] { return R({{1, 1}, {5, 5}}); }, 1,
        {{{1, 1}, "X"}, {{5, 5}, "X"}}, true, false, R({{1, 1}, {5, 5}}), 1},
    CaretCase{"CanApplyRefusal", Ten, [] { return R({{1, 1}, {5, 5}}); }, 1,
        {{{1, 1}, "X"}, {{5, 5}, "X"}}, false, true, R({{1, 1}, {5, 5}}), 1, 0, {}, RefusalMessage},
    CaretCase{"NoEffectiveEdit", Ten, [] { return R({{1, 1}, {5, 5}}); }, 1,
        {{{1, 1}, ""}, {{5, 5}, ""}}, false, false, R({{1, 1}, {5, 5}}), 1},
    CaretCase{"BackspaceAtNeighbours", QStringLiteral("abc"), [] { return R({{1, 1}, {2, 2}}); }, 1,
        {{{0, 1}, ""}, {{1, 2}, ""}}, false, false, R({{0, 0}}), 0, 0, QStringLiteral("c"), {}, 1},
    CaretCase{"OverlappingDeletionsMerged", QStringLiteral("foo bar baz"), [] { return R({{5, 5}, {6, 6}}); }, 0,
        {{{4, 5}, ""}, {{4, 6}, ""}}, false, false, R({{4, 4}}), 0, 0, QStringLiteral("foo r baz"), {}, 1}),
    [](const ::testing::TestParamInfo<CaretCase>& param) { return std::string(param.param.Name); });

TEST(CaretEditLimit, SumsGrowthInSixtyFourBits)
{
    // Two of these, 8,388,608 units, are exactly the growth still allowed; one more character is
    // too much.
    const QString half(4'194'304, u'a');
    const std::vector<CaretEdit> exactly{{{0, 0}, half}, {{10, 10}, half}};
    EXPECT_TRUE(IsWithinEditorLimit(exactly));
    std::vector<CaretEdit> over = exactly;
    over.push_back({{20, 20}, QStringLiteral("b")});
    EXPECT_FALSE(IsWithinEditorLimit(over));
    over.push_back({{0, 5}, QString()}); // deletions count against the growth
    // The growth is now 8,388,608 + 1 - 5 = 8,388,604, below the limit again.
    EXPECT_TRUE(IsWithinEditorLimit(over));
    // 600 shared copies grow by about 2.5 G units: beyond 32 bits, still refused.
    const std::vector<CaretEdit> huge(600, CaretEdit{{0, 0}, half});
    // The sum is 2,516,582,400. Wrapped into a signed 32-bit number it would be negative and pass
    // for a deletion.
    EXPECT_FALSE(IsWithinEditorLimit(huge));
}

// Sends a real key event to the view, so the way from keyboard to handler is covered too. The
// third caret ends at 23: its offset 20, two insertions before it and its own.
TEST_F(MultiCaretFixture, TypingIsOneUndoStepAndRedoRestoresTheCarets)
{
    SetText(Long);
    Carets({3, 10, 20});
    QTest::keyClicks(&View(), QStringLiteral("X"));
    EXPECT_EQ(document.Text(), QStringLiteral("xxxXxxxxxxxXxxxxxxxxxxXxxxxxxxxxx"));
    EXPECT_EQ(Ranges(), R({{4, 4}, {12, 12}, {23, 23}}));

    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(document.Text(), Long);
    // Undo brings back the text but leaves one ordinary caret; it is redo that restores the whole
    // set with its primary.
    EXPECT_EQ(MultiCaretEditing::Count(Area()), 1);
    // One undo has taken back all three insertions, so they were a single step.
    EXPECT_FALSE(document.UndoStack().CanUndo());

    ASSERT_TRUE(editor.Redo());
    EXPECT_EQ(document.Text(), QStringLiteral("xxxXxxxxxxxXxxxxxxxxxxXxxxxxxxxxx"));
    EXPECT_EQ(Ranges(), R({{4, 4}, {12, 12}, {23, 23}}));
    EXPECT_EQ(PrimaryIndex(), 2);
    EXPECT_EQ(Area().Caret().Offset(), 23);
}

// The undo entries of multi-caret typing also restore carets in the area. When the area shows
// another document by then, those offsets mean nothing there: redo would put a caret at 12, while
// "other text" has 10 characters.
TEST_F(MultiCaretFixture, UndoEntriesLeaveAnAreaShowingAnotherDocumentAlone)
{
    SetText(Long);
    Carets({3, 10});
    QTest::keyClicks(&View(), QStringLiteral("X"));
    TextEdit::TextDocument other(QStringLiteral("other text"));
    editor.SetDocument(&other);
    Area().Caret().SetOffset(2);
    Area().SetSelection(TextEdit::Selection::Create(Area(), 2, 5));
    // Compared as a pointer below, so the very same selection object must still be in place.
    const auto before = Area().Selection();

    // Goes to the first document's own stack, since the editor now shows the other one.
    ASSERT_TRUE(document.UndoStack().Undo());
    EXPECT_EQ(document.Text(), Long);
    ASSERT_TRUE(document.UndoStack().Redo());
    EXPECT_EQ(document.Text().count(u'X'), 2);
    EXPECT_EQ(Area().Selection(), before);
    EXPECT_EQ(Area().Caret().Offset(), 2);
    // The other document is a local and dies with this test body, before the fixture's editor,
    // which must not be left pointing at it.
    editor.SetDocument(&document);
}

// Three lines for three carets are dealt out one each, in order. With two or four carets each one
// gets the whole clip.
TEST_F(MultiCaretFixture, PasteSharesLinesOnlyWhenTheCountsMatch)
{
    struct PasteCase
    {
        std::vector<int> carets;
        QString expected;
    };
    const QString clip = QStringLiteral("a\nb\nc");
    for (const PasteCase& c : {PasteCase{{1, 3, 5}, QStringLiteral("-a--b--c-")},
                               PasteCase{{1, 5}, QStringLiteral("-a\nb\nc----a\nb\nc-")},
                               PasteCase{{0, 2, 4, 6}, QStringLiteral("a\nb\nc--a\nb\nc--a\nb\nc--a\nb\nc")}}) {
        SetText(QStringLiteral("------"));
        Carets(c.carets);
        handler->Paste(clip);
        EXPECT_EQ(document.Text(), c.expected) << c.carets.size() << " carets";
        EXPECT_EQ(document.UndoStack().UndoCount(), 1);
    }
}

TEST_F(MultiCaretFixture, ClipboardPasteReachesEveryCaretThroughTheExtensions)
{
    // The fixture's handler goes first, so that the carets and the paste below come from what
    // AttachEditorExtensions sets up. TearDown copes with the empty pointer.
    handler->Dispose();
    handler.reset();
    const std::function<void()> detach = AttachEditorExtensions(editor, [](const QString&) {});
    SetText(QStringLiteral("....\n....\n...."));
    Area().Caret().SetOffset(1);
    QTest::keyClick(&View(), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(&View(), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(MultiCaretEditing::Count(Area()), 3);
    // Two kinds of break, neither a plain LF: the clip must still count as three lines, one for
    // each caret.
    QGuiApplication::clipboard()->setText(QStringLiteral("A\r\nB\rC"));
    QTest::keyClick(&View(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(document.Text(), QStringLiteral(".A...\n.B...\n.C..."));

    detach();
    EXPECT_EQ(MultiCaretEditing::Count(Area()), 1);
    QTest::keyClick(&View(), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(MultiCaretEditing::Count(Area()), 1); // the gestures are gone with it
}

TEST_F(MultiCaretFixture, CollapseToPrimaryLeavesTheOrdinarySelection)
{
    SetText(Ten);
    // The primary runs backward, from anchor 6 to caret 3, so a lost direction would show in the
    // checks below.
    ASSERT_TRUE(handler->SetCarets(R({{1, 1}, {6, 3}, {8, 8}}), 1, std::nullopt));
    MultiCaretEditing::CollapseToPrimary(Area());
    EXPECT_EQ(MultiCaretEditing::Count(Area()), 1);
    EXPECT_EQ(MultiCaretEditing::Primary(Area()), (CaretRange{6, 3}));
    EXPECT_EQ(Area().Caret().Offset(), 3);
    const auto ordinary = Area().Selection();
    // A second collapse must keep the selection object and not replace it with an equal one.
    MultiCaretEditing::CollapseToPrimary(Area());
    EXPECT_EQ(Area().Selection(), ordinary);
}

TEST_F(MultiCaretFixture, SelectMatchesMakesTheFirstMatchAfterTheCaretPrimary)
{
    SetText(QStringLiteral("ab ab ab ab"));
    // Offset 4 lies inside the match {3, 5}, and that match becomes primary, not {6, 8}, which
    // starts behind the caret.
    Area().Caret().SetOffset(4);
    const std::vector<CaretRange> matches{{0, 2}, {3, 5}, {6, 8}, {9, 11}};
    handler->SelectMatches(matches);
    EXPECT_EQ(Ranges(), matches);
    EXPECT_EQ(PrimaryIndex(), 1);
}

TEST(EditorCaretSnapLine, RoundsToDevicePixels)
{
    struct SnapCase
    {
        QRectF input;
        double scaling;
        QRectF expected;
    };
    // Top and bottom are rounded apart, and the height is what lies between. At 1.25, x is 10.3 *
    // 1.25 = 12.875, so 13 device pixels or 10.4; the top 4.125 becomes 4 and the bottom 22.875
    // becomes 23, which gives 3.2 and a height of 15.2. The width is two units rounded up to whole
    // pixels: 2.5 becomes 3, or 2.4 units.
    for (const SnapCase& c : {
             SnapCase{{10.4, 3.6, 0, 15}, 1.0, {10, 4, 2, 15}},
             SnapCase{{10.5, 2.5, 0, 15}, 1.0, {10, 2, 2, 16}},   // halves go to even
             SnapCase{{11.5, 3.5, 7, 15}, 1.0, {12, 4, 2, 14}},   // the width given is ignored
             SnapCase{{10.3, 3.3, 0, 15}, 1.25, {10.4, 3.2, 2.4, 15.2}},
             SnapCase{{10.3, 3.3, 0, 15}, 1.5, {10, 3.333333, 2, 14.666667}},
             SnapCase{{5, 8, 0, -4}, 1.0, {5, 8, 2, 0}},          // never a negative height
         }) {
        const QRectF snapped = EditorCaret::SnapLine(c.input, c.scaling);
        EXPECT_NEAR(snapped.x(), c.expected.x(), 1e-5);
        EXPECT_NEAR(snapped.y(), c.expected.y(), 1e-5);
        EXPECT_NEAR(snapped.width(), c.expected.width(), 1e-5);
        EXPECT_NEAR(snapped.height(), c.expected.height(), 1e-5);
    }
}

// The secondary carets drawn into an image at a display scaling: each a bar of whole
// device pixels (no blended edge), none for the primary caret.
class SecondaryCaretDrawing : public MultiCaretFixture, public ::testing::WithParamInterface<double>
{
protected:
    // Layout and visual lines are brought up to date first, since the bars are placed by them. The
    // image has the size of the view in device pixels, and its pixel ratio lets the painter work
    // in the view's units. Just the secondary carets are painted, so each pixel that isn't white
    // belongs to a bar.
    QImage Render(double scaling)
    {
        editor.UpdateLayout();
        View().EnsureVisualLines();
        QImage image((QSizeF(View().size()) * scaling).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scaling);
        image.fill(Qt::white);
        QPainter painter(&image);
        handler->DrawSecondaryCarets(View(), painter, scaling);
        return image;
    }
};

TEST_P(SecondaryCaretDrawing, BarsSnapToDevicePixelsAndShowOnlyWithFocus)
{
    const double scaling = GetParam();
    SetText(QStringLiteral("abcdefghij\nabcdefghij\nabcdefghij"));
    Carets({3, 16, 27}); // the last one (line 3) is primary
    const QImage image = Render(scaling);
    // The middle of the line as a row of the image, well away from the rounded ends of a bar.
    const auto rowOf = [&](int line) {
        const double middle = View().GetVisualTopByDocumentLine(line) + View().DefaultLineHeight() / 2;
        return static_cast<int>(middle * scaling);
    };
    // Every drawn pixel of a row has the colour of a bar's inside: no blended edges.
    const auto drawnIn = [](const QImage& picture, int y, int& drawn, int& blended) {
        drawn = blended = 0;
        std::optional<QColor> inside;
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel == QColor(Qt::white))
                continue;
            ++drawn;
            // The first drawn pixel sets the colour. If it is a blended left edge itself, the
            // pixels after it differ and are counted.
            if (!inside)
                inside = pixel;
            else if (pixel != *inside)
                ++blended;
        }
    };
    int drawn = 0, blended = 0;
    for (const int line : {1, 2}) {
        drawnIn(image, rowOf(line), drawn, blended);
        // Two units rounded up: 2, 3 and 3 pixels for the three scalings.
        EXPECT_EQ(drawn, static_cast<int>(std::ceil(2 * scaling))) << "line " << line;
        EXPECT_EQ(blended, 0) << "line " << line;
    }
    drawnIn(image, rowOf(3), drawn, blended);
    EXPECT_EQ(drawn, 0) << "the primary caret is the control's";

    View().clearFocus();
    // Rendered anew, as the first image was taken while the view had the focus.
    drawnIn(Render(scaling), rowOf(1), drawn, blended);
    EXPECT_EQ(drawn, 0) << "no secondary carets without the keyboard focus";
}

// At 1.25 and 1.5 a unit is no whole number of device pixels, so bars drawn without snapping could
// show blended edges.
INSTANTIATE_TEST_SUITE_P(Scalings, SecondaryCaretDrawing, ::testing::Values(1.0, 1.25, 1.5));

} // namespace
} // namespace Velkaris::Demo::Editor::Testing
