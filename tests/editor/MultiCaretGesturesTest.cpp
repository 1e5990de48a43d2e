/*
 * Sends key presses and mouse events to a text editor control and checks which carets and
 * selections result. Typically a test loads a text, sets the starting ranges with PlaceCaret or
 * SetCarets, sends the gesture and compares Ranges, the primary index and, where an edit could
 * happen, the text and the undo count. In a range the first number is the anchor and the second
 * the caret, so {11, 8} is a backward selection. Ranges come back in text order, so the primary
 * index changes when a range before it comes or goes.
 */
#include "MultiCaretFixture.h"

#include <QPoint>

namespace Velkaris::Demo::Editor::Testing {
namespace {

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Shift = Qt::ShiftModifier;

// The parentheses of this call shield the commas of a braced list from the preprocessor, and the
// return type gives EXPECT_EQ a vector to compare, which a bare braced list cannot.
std::vector<CaretRange> RGesture(std::initializer_list<CaretRange> ranges)
{
    return ranges;
}

// Turns text offsets into mouse positions, so that pointer tests are written in the same offsets
// as the ranges they expect.
class GestureTest : public MultiCaretFixture
{
protected:
    // The view point over the middle of the character cell at `offset`.
    QPoint PointAt(int offset, double dx = 3)
    {
        const TextEdit::DocumentLine line = document.GetLineByOffset(offset);
        // Columns count from 1 and offsets from 0, hence the + 1: offset 13 of a one-line text is
        // column 14. The scroll offset is taken off because mouse events need a point relative to
        // the widget, not to the whole document.
        const QPointF point = View().GetVisualPosition({line.LineNumber(), offset - line.Offset() + 1, -1, false},
                                                       TextEdit::VisualYPosition::LineMiddle)
            - View().ScrollOffset();
        // The shift by dx moves the point right, off the cell's left edge, before it is rounded to
        // whole units.
        return QPointF(point.x() + dx, point.y()).toPoint();
    }

    void Click(int offset, Qt::KeyboardModifiers modifiers)
    {
        QTest::mouseClick(&View(), Qt::LeftButton, modifiers, PointAt(offset));
    }

    // What the system sends for a double click: press, release, press, double click,
    // release.
    void DoubleClick(int offset, Qt::KeyboardModifiers modifiers)
    {
        // Taken once, before the first click, so that all the events land on the same point
        // whatever that click changes in the view.
        const QPoint point = PointAt(offset);
        QTest::mouseClick(&View(), Qt::LeftButton, modifiers, point);
        QTest::mousePress(&View(), Qt::LeftButton, modifiers, point);
        QTest::mouseDClick(&View(), Qt::LeftButton, modifiers, point);
        QTest::mouseRelease(&View(), Qt::LeftButton, modifiers, point);
    }
};

// ---- Keys ----

TEST_F(GestureTest, EscapeCollapsesToThePrimaryCaret)
{
    // Each digit equals its own offset, which makes the ranges below easy to check.
    SetText(QStringLiteral("0123456789"));
    ASSERT_TRUE(handler->SetCarets(RGesture({{1, 1}, {3, 5}, {8, 8}}), 1, std::nullopt));
    Key(Qt::Key_Escape);
    EXPECT_EQ(Ranges(), RGesture({{3, 5}}));
    // The control's own caret has to agree with the primary range: {3, 5} has its caret at 5.
    EXPECT_EQ(Area().Caret().Offset(), 5);
    Key(Qt::Key_Escape); // one range: left to the control, which keeps its selection
    EXPECT_EQ(Ranges(), RGesture({{3, 5}}));
}

TEST_F(GestureTest, CtrlAltDownKeepsTheColumnOfTheFirstPress)
{
    // Column 8 on the first line; the second line is shorter.
    SetText(QStringLiteral("0123456789ab\nshort\n0123456789\n0123456789012"));
    // The lines start at 0, 13, 19 and 30.
    PlaceCaret(8);
    for (int i = 0; i < 3; ++i)
        Key(Qt::Key_Down, Ctrl | Alt);
    // Column 8 gives 19 + 8 = 27 and 30 + 8 = 38. The second line has only 5 characters, so its
    // caret stops at the line end, 13 + 5 = 18. The next press returns to column 8 rather than
    // staying at 5, so the wanted column must outlive the short line.
    EXPECT_EQ(Ranges(), RGesture({{8, 8}, {18, 18}, {27, 27}, {38, 38}}));
    // The caret added last is the primary one, and here it is also last in the text.
    EXPECT_EQ(PrimaryIndex(), 3);
    Key(Qt::Key_Down, Ctrl | Alt | Qt::KeypadModifier); // on the last line: nothing, yet consumed
    EXPECT_EQ(Ranges().size(), 4u);
    // The text still has its 43 characters, so the consumed key edited nothing.
    EXPECT_EQ(document.Text().size(), 43);
    Key(Qt::Key_Escape);
    PlaceCaret(2);
    Key(Qt::Key_Up, Ctrl | Alt); // on the first line
    EXPECT_EQ(Ranges(), RGesture({{2, 2}}));
    // Ten characters into the last line. The line above is exactly ten long, so the new caret
    // lands at its end, 19 + 10 = 29.
    PlaceCaret(40);
    Key(Qt::Key_Up, Ctrl | Alt);
    EXPECT_EQ(Ranges(), RGesture({{29, 29}, {40, 40}}));
    // The new caret is primary again, but it comes first in the text, so its index is 0.
    EXPECT_EQ(PrimaryIndex(), 0);
}

TEST_F(GestureTest, CtrlDSelectsTheWordThenTheNextOccurrences)
{
    // Ctrl+D as pressed in a Russian layout reaches the handler as the Cyrillic letter on
    // the D key ("В"); both must work.
    for (const int dKey : {int(Qt::Key_D), 0x0412}) {
        // Names the key code in a failure, since both passes run the same checks.
        SCOPED_TRACE(dKey);
        const auto ctrlD = [&] { Key(Qt::Key(dKey), Ctrl); };
        SetText(QStringLiteral("foo bar Foo foo baz foo"));
        PlaceCaret(1);
        ctrlD();
        // The first press only selects the word around the caret; later presses add further
        // occurrences.
        EXPECT_EQ(Ranges(), RGesture({{0, 3}}));
        ctrlD();
        EXPECT_EQ(Ranges(), RGesture({{0, 3}, {12, 15}})); // ordinal: "Foo" is not "foo"
        ctrlD();
        EXPECT_EQ(Ranges(), RGesture({{0, 3}, {12, 15}, {20, 23}}));
        // The primary index follows the occurrence added last, which the next search starts from.
        EXPECT_EQ(PrimaryIndex(), 2);
        ctrlD(); // none left
        EXPECT_EQ(Ranges(), RGesture({{0, 3}, {12, 15}, {20, 23}}));

        // From the middle occurrence, wrapping to the start.
        Key(Qt::Key_Escape);
        PlaceCaret(15); // at the end of a word
        ctrlD();
        EXPECT_EQ(Ranges(), RGesture({{12, 15}}));
        // The first of these two presses adds {20, 23}, the second wraps round to {0, 3}.
        ctrlD();
        ctrlD();
        EXPECT_EQ(Ranges(), RGesture({{0, 3}, {12, 15}, {20, 23}}));
        // The range found last sorts to the front, so the primary index drops to 0 after the wrap.
        EXPECT_EQ(PrimaryIndex(), 0);

        // On a selection: its text is the needle.
        Key(Qt::Key_Escape);
        // The caret goes to the end of the coming selection first, so that caret and selection
        // agree.
        PlaceCaret(10);
        Area().SetSelection(TextEdit::Selection::Create(Area(), 8, 10)); // "Fo"
        ctrlD();
        EXPECT_EQ(Ranges(), RGesture({{8, 10}})) << "no other \"Fo\"";
        PlaceCaret(18);
        Area().SetSelection(TextEdit::Selection::Create(Area(), 16, 18)); // "ba"
        ctrlD();
        // The match is {4, 6}, the start of "bar": a selected needle also matches inside longer
        // words. It lies before the selection, so the search wrapped to reach it.
        EXPECT_EQ(Ranges(), RGesture({{4, 6}, {16, 18}}));

        // White space under and before the caret: nothing.
        Key(Qt::Key_Escape);
        SetText(QStringLiteral("a  b"));
        // Offset 2 has a space on both sides, so there is no word to take.
        PlaceCaret(2);
        ctrlD();
        EXPECT_EQ(Ranges(), RGesture({{2, 2}}));
    }
}

TEST_F(GestureTest, CtrlShiftLSelectsEveryOccurrenceWithinTheLimit)
{
    for (const int lKey : {int(Qt::Key_L), 0x0414}) { // "Д" is on the L key
        SCOPED_TRACE(lKey);
        SetText(QStringLiteral("foo bar foo baz foo"));
        ASSERT_TRUE(handler->SetCarets(RGesture({{4, 4}, {11, 8}}), 1, std::nullopt)); // the second "foo", backward
        Key(Qt::Key(lKey), Ctrl | Shift);
        // The primary range keeps its backward direction, while the added occurrences run forward.
        EXPECT_EQ(Ranges(), RGesture({{0, 3}, {11, 8}, {16, 19}})); // the caret at 4 is dropped
        EXPECT_EQ(PrimaryIndex(), 1);
    }
    // The two counts stand on either side of the limit: 10,000 ranges are accepted, one more is
    // refused.
    for (const int count : {10'000, 10'001}) {
        SCOPED_TRACE(count);
        // Reports pile up between passes, so the first pass must not leave any for the second.
        reports.clear();
        SetText(QStringLiteral("ab ").repeated(count));
        PlaceCaret(0);
        Key(Qt::Key_L, Ctrl | Shift);
        if (count == 10'000) {
            EXPECT_EQ(Ranges().size(), 10'000u);
            EXPECT_TRUE(reports.empty());
        } else {
            // A refusal changes nothing at all: the caret at 0 has not even grown to the word
            // under it.
            EXPECT_EQ(Ranges(), RGesture({{0, 0}}));
            EXPECT_EQ(reports, std::vector<QString>{QStringLiteral("Слишком много курсоров. Допустимо до 10.000.")});
        }
    }
}

// One row of the key table: a key sent to the ranges in Before, on the text LinesGesture, must
// give After and Text.
struct KeyCase
{
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores, as GoogleTest demands.
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    std::vector<CaretRange> Before;
    std::vector<CaretRange> After;
    // Because empty means unchanged, a row cannot expect the document to end up empty.
    QString Text; // empty: unchanged
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.Name;
}

class KeyTable : public MultiCaretFixture, public ::testing::WithParamInterface<KeyCase>
{
};

// "  abc def\nxy\n  ghi jkl": line 1 at 0..9, line 2 at 10..12, line 3 at 13..22.
const QString LinesGesture = QStringLiteral("  abc def\nxy\n  ghi jkl");

TEST_P(KeyTable, MovesOrEditsEveryRange)
{
    const KeyCase& c = GetParam();
    SetText(LinesGesture);
    // The last range is the primary one in every row, which matters for keys left to the control.
    ASSERT_TRUE(handler->SetCarets(c.Before, static_cast<int>(c.Before.size()) - 1, std::nullopt));
    Key(c.Key, c.Modifiers);
    EXPECT_EQ(Ranges(), c.After);
    EXPECT_EQ(document.Text(), c.Text.isEmpty() ? LinesGesture : c.Text);
    // An edit at several carets must be undone in one step; plain moves leave the count at 0.
    EXPECT_LE(document.UndoStack().UndoCount(), 1);
}

// Expected offsets after an edit include what was removed or inserted earlier in the text. In
// BackspaceDeletesSelections the first range loses 3 characters and the second 1, so 16 becomes 16
// - 3 - 1 = 12. In TabInsertsTabs the second caret moves past both tabs, from 13 to 15. Ranges
// that meet are merged: in CtrlEndMerges both carets reach 22 and one is left, and in
// CtrlShiftHome {3, 0} and {11, 0} overlap and become {11, 0}.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::Values(
    KeyCase{"Left", Qt::Key_Left, {}, RGesture({{3, 3}, {15, 15}}), RGesture({{2, 2}, {14, 14}})},
    KeyCase{"LeftCollapsesToStart", Qt::Key_Left, {}, RGesture({{3, 5}, {18, 16}}), RGesture({{3, 3}, {16, 16}})},
    KeyCase{"RightCollapsesToEnd", Qt::Key_Right, {}, RGesture({{3, 5}, {18, 16}}), RGesture({{5, 5}, {18, 18}})},
    KeyCase{"ShiftRightExtends", Qt::Key_Right, Shift, RGesture({{3, 5}, {16, 16}}), RGesture({{3, 6}, {16, 17}})},
    KeyCase{"CtrlRightByWord", Qt::Key_Right, Ctrl, RGesture({{2, 2}, {15, 15}}), RGesture({{6, 6}, {19, 19}})},
    KeyCase{"CtrlShiftLeftByWord", Qt::Key_Left, Ctrl | Shift, RGesture({{8, 8}, {21, 21}}), RGesture({{8, 6}, {21, 19}})},
    KeyCase{"HomeIgnoresIndentation", Qt::Key_Home, {}, RGesture({{5, 5}, {18, 18}}), RGesture({{0, 0}, {13, 13}})},
    KeyCase{"ShiftEnd", Qt::Key_End, Shift, RGesture({{3, 3}, {11, 11}}), RGesture({{3, 9}, {11, 12}})},
    KeyCase{"CtrlEndMerges", Qt::Key_End, Ctrl, RGesture({{3, 3}, {11, 11}}), RGesture({{22, 22}})},
    KeyCase{"CtrlShiftHome", Qt::Key_Home, Ctrl | Shift, RGesture({{3, 3}, {11, 11}}), RGesture({{11, 0}})},
    KeyCase{"UpOnFirstLineStays", Qt::Key_Up, {}, RGesture({{4, 4}, {20, 20}}), RGesture({{4, 4}, {12, 12}})},
    KeyCase{"DownKeepsColumnOrLineEnd", Qt::Key_Down, {}, RGesture({{1, 1}, {7, 7}}), RGesture({{11, 11}, {12, 12}})},
    KeyCase{"ShiftDown", Qt::Key_Down, Shift, RGesture({{1, 1}, {16, 16}}), RGesture({{1, 11}, {16, 16}})},
    KeyCase{"Backspace", Qt::Key_Backspace, {}, RGesture({{3, 3}, {16, 16}}), RGesture({{2, 2}, {14, 14}}),
        QStringLiteral("  bc def\nxy\n  hi jkl")},
    KeyCase{"BackspaceDeletesSelections", Qt::Key_Backspace, {}, RGesture({{2, 5}, {16, 16}}), RGesture({{2, 2}, {12, 12}}),
        QStringLiteral("   def\nxy\n  hi jkl")},
    KeyCase{"CtrlBackspaceToWordStart", Qt::Key_Backspace, Ctrl, RGesture({{8, 8}, {21, 21}}), RGesture({{6, 6}, {17, 17}}),
        QStringLiteral("  abc f\nxy\n  ghi l")},
    KeyCase{"Delete", Qt::Key_Delete, {}, RGesture({{2, 2}, {15, 15}}), RGesture({{2, 2}, {14, 14}}),
        QStringLiteral("  bc def\nxy\n  hi jkl")},
    KeyCase{"CtrlDeleteToNextWord", Qt::Key_Delete, Ctrl, RGesture({{2, 2}, {15, 15}}), RGesture({{2, 2}, {11, 11}}),
        QStringLiteral("  def\nxy\n  jkl")},
    KeyCase{"DeleteAtEndOfText", Qt::Key_Delete, {}, RGesture({{0, 0}, {22, 22}}), RGesture({{0, 0}, {21, 21}}),
        QStringLiteral(" abc def\nxy\n  ghi jkl")},
    KeyCase{"TabInsertsTabs", Qt::Key_Tab, {}, RGesture({{0, 0}, {13, 13}}), RGesture({{1, 1}, {15, 15}}),
        QStringLiteral("\t  abc def\nxy\n\t  ghi jkl")},
    KeyCase{"AltLeftIsTheControls", Qt::Key_Left, Alt, RGesture({{3, 3}, {15, 15}}), RGesture({{3, 3}, {15, 15}})},
    KeyCase{"CtrlUpIsTheControls", Qt::Key_Up, Ctrl, RGesture({{3, 3}, {15, 15}}), RGesture({{3, 3}, {15, 15}})},
    KeyCase{"ShiftTabIsTheControls", Qt::Key_Backtab, Shift, RGesture({{2, 2}, {15, 15}}), RGesture({{0, 11}}),
        QStringLiteral("abc def\nxy\nghi jkl")}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.Name); });

TEST_F(GestureTest, ShiftDeleteIsLeftToTheControl)
{
    SetText(LinesGesture);
    ASSERT_TRUE(handler->SetCarets(RGesture({{3, 3}, {15, 15}}), 1, std::nullopt));
    Key(Qt::Key_Delete, Shift); // the control cuts the primary caret's line
    // The primary caret at 15 is on the third line, so that line goes and the break before it
    // stays.
    EXPECT_EQ(document.Text(), QStringLiteral("  abc def\nxy\n"));
    EXPECT_EQ(MultiCaretEditing::Count(Area()), 1);
}

TEST_F(GestureTest, TabWithSpacesFillsToTheNextStop)
{
    SetText(QStringLiteral("a\nab\nabc\nabcd\n"));
    Area().Options().SetConvertTabsToSpaces(true);
    Area().Options().SetIndentationSize(4);
    // Columns 1, 2, 3 and 4 take 4, 3, 2 and 1 spaces.
    ASSERT_TRUE(handler->SetCarets(RGesture({{0, 0}, {3, 3}, {7, 7}, {12, 12}}), 0, std::nullopt));
    Key(Qt::Key_Tab);
    // A tab fills up to the next multiple of 4 and is not a fixed four spaces: before the "b" of
    // "ab" one column is used, so three spaces go in.
    EXPECT_EQ(document.Text(), QStringLiteral("    a\na   b\nab  c\nabc d\n"));
    EXPECT_EQ(document.UndoStack().UndoCount(), 1);
    // Multi-caret editing must respect the read-only state too: neither inserting nor deleting may
    // change the text.
    editor.SetIsReadOnly(true);
    Key(Qt::Key_Tab);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(document.Text(), QStringLiteral("    a\na   b\nab  c\nabc d\n"));
}

// ---- Pointer ----

TEST_F(GestureTest, AltAndCtrlClickAddAndRemoveCarets)
{
    for (const Qt::KeyboardModifier modifier : {Qt::AltModifier, Qt::ControlModifier}) {
        SCOPED_TRACE(modifier);
        SetText(QStringLiteral("alpha beta gamma delta"));
        PlaceCaret(0);
        // Clears any selection left from before, so that both passes start from one plain caret.
        Area().SetSelection(nullptr);
        Click(2, modifier); // a lone caret there: nothing to toggle, a click adds one
        EXPECT_EQ(Ranges(), RGesture({{0, 0}, {2, 2}}));
        EXPECT_EQ(PrimaryIndex(), 1);
        Click(13, modifier);
        EXPECT_EQ(Ranges(), RGesture({{0, 0}, {2, 2}, {13, 13}}));
        Click(2, modifier); // on a caret: removed
        EXPECT_EQ(Ranges(), RGesture({{0, 0}, {13, 13}}));
        Click(0, modifier);
        EXPECT_EQ(Ranges(), RGesture({{13, 13}})); // the last one stays
        Click(13, modifier); // a lone caret is kept
        EXPECT_EQ(Ranges(), RGesture({{13, 13}}));
    }
}

TEST_F(GestureTest, ClickInsideASelectionRangeRemovesIt)
{
    SetText(QStringLiteral("alpha beta gamma delta"));
    ASSERT_TRUE(handler->SetCarets(RGesture({{0, 5}, {6, 10}, {17, 17}}), 2, std::nullopt));
    Click(8, Ctrl);
    EXPECT_EQ(Ranges(), RGesture({{0, 5}, {17, 17}}));
    // The primary range is still {17, 17}; its index falls from 2 to 1 because a range before it
    // was removed.
    EXPECT_EQ(PrimaryIndex(), 1);
}

TEST_F(GestureTest, APressMovedBeyondTwoUnitsIsADrag)
{
    SetText(QStringLiteral("alpha beta gamma delta"));
    PlaceCaret(0);
    const QPoint start = PointAt(13);
    QTest::mousePress(&View(), Qt::LeftButton, Ctrl, start);
    QTest::mouseMove(&View(), start + QPoint(3, 0));
    QTest::mouseRelease(&View(), Qt::LeftButton, Ctrl, start + QPoint(3, 0));
    EXPECT_EQ(MultiCaretEditing::Count(Area()), 1);
    // The drag may have moved the caret, so the second half starts afresh.
    PlaceCaret(0);
    QTest::mousePress(&View(), Qt::LeftButton, Ctrl, start);
    // The diagonal move is about 2.83 units long and still counts as a click, so the limit of 2
    // applies to each axis and not to the distance.
    QTest::mouseMove(&View(), start + QPoint(2, 2));
    QTest::mouseRelease(&View(), Qt::LeftButton, Ctrl, start + QPoint(2, 2));
    EXPECT_EQ(MultiCaretEditing::Count(Area()), 2) << "within 2.0 units it is still a click";
}

TEST_F(GestureTest, CtrlDoubleClickSelectsTheWord)
{
    SetText(QStringLiteral("alpha beta  gamma delta"));
    // One plain caret elsewhere: only the word.
    PlaceCaret(0);
    // The first click of the pair would add a caret at 7. Neither that caret nor the one at 0 may
    // survive beside the word.
    DoubleClick(7, Ctrl);
    EXPECT_EQ(Ranges(), RGesture({{6, 10}}));

    // With a multi-selection: the word joins it.
    ASSERT_TRUE(handler->SetCarets(RGesture({{0, 0}, {20, 20}}), 0, std::nullopt));
    DoubleClick(14, Ctrl);
    // The caret that the first click put at 14 is absorbed by the word; those at 0 and 20 stay.
    EXPECT_EQ(Ranges(), RGesture({{0, 0}, {12, 17}, {20, 20}}));
    EXPECT_EQ(PrimaryIndex(), 1);

    // On white space: the caret the first click added goes again.
    ASSERT_TRUE(handler->SetCarets(RGesture({{0, 0}, {20, 20}}), 0, std::nullopt));
    DoubleClick(11, Ctrl);
    EXPECT_EQ(Ranges(), RGesture({{0, 0}, {20, 20}}));
}

TEST_F(GestureTest, PlainAndShiftClickCollapseFirst)
{
    SetText(QStringLiteral("alpha beta gamma delta"));
    ASSERT_TRUE(handler->SetCarets(RGesture({{0, 0}, {6, 8}, {20, 20}}), 1, std::nullopt));
    Click(13, Qt::NoModifier);
    EXPECT_EQ(Ranges(), RGesture({{13, 13}}));
    ASSERT_TRUE(handler->SetCarets(RGesture({{0, 0}, {6, 8}, {20, 20}}), 1, std::nullopt));
    Click(13, Shift); // extends from the primary range's anchor
    // The anchor is 6, from the primary range {6, 8}; its old caret at 8 gives way to the click at
    // 13.
    EXPECT_EQ(Ranges(), RGesture({{6, 13}}));
}

TEST_F(GestureTest, ClickWithTenThousandCaretsReportsTheLimit)
{
    SetText(QStringLiteral("ab").repeated(10'001));
    std::vector<CaretRange> ranges;
    // Carets stand at the even offsets 2 to 20,000, so a click at 1 hits none of them and would
    // have to add number 10,001.
    for (int i = 1; i <= 10'000; ++i)
        ranges.push_back({i * 2, i * 2});
    ASSERT_TRUE(handler->SetCarets(ranges, 0, std::nullopt));
    Click(1, Alt);
    EXPECT_EQ(Ranges(), ranges);
    EXPECT_EQ(reports, std::vector<QString>{QStringLiteral("Слишком много курсоров. Допустимо до 10.000.")});
}

} // namespace
} // namespace Velkaris::Demo::Editor::Testing
