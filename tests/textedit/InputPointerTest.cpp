// Pointer selection (click, drag, double and triple click, Shift and Alt), synthetic
// pointer moves while the area follows the pointer, and the order of the input hooks.
#include "EditingFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace Velkaris::TextEdit::Testing {
namespace {

// Sends left-button input straight to the view, so a test can spell out a gesture as Press, Move
// and Release. Points come from PointOf, and State gives the result back with [ and ] around the
// selection and | at the caret.
class PointerFixture : public EditingFixture
{
protected:
    void Press(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mousePress(&View(), Qt::LeftButton, modifiers, point);
    }
    // The modifiers are fixed to none, so the Alt drags below build their own move event.
    void Move(QPoint point)
    {
        // QTest::mouseMove does not carry the pressed button on every platform: send it.
        QMouseEvent event(QEvent::MouseMove, point, View().mapToGlobal(point), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&View(), &event);
    }
    void Release(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseRelease(&View(), Qt::LeftButton, modifiers, point);
    }
};

TEST_F(PointerFixture, ClickPlacesTheCaretAndDragSelects)
{
    // The first line holds offsets 0 to 10, its break is 11 and the second line starts at 12, so
    // offset 15 is three characters into "second line".
    Set(QStringLiteral("|hello world\nsecond line"));
    Press(PointOf(2));
    Release(PointOf(2));
    EXPECT_EQ(State(), QStringLiteral("he|llo world\nsecond line"));
    Press(PointOf(2));
    Move(PointOf(15));
    EXPECT_TRUE(Area().IsPointerCaptured());
    Release(PointOf(15));
    EXPECT_FALSE(Area().IsPointerCaptured());
    EXPECT_EQ(State(), QStringLiteral("he[llo world\nsec|]ond line"));
    // Shift+click extends from the selection's start.
    QTest::mouseClick(&View(), Qt::LeftButton, Qt::ShiftModifier, PointOf(5));
    EXPECT_EQ(State(), QStringLiteral("he[llo|] world\nsecond line"));
    // Below the last line: the end of the document.
    QTest::mouseClick(&View(), Qt::LeftButton, Qt::NoModifier, QPoint(View().width() - 5, View().height() - 3), 1000);
    EXPECT_EQ(Area().Caret().Offset(), document.TextLength());
}

TEST_F(PointerFixture, DoubleClickSelectsTheWordTripleClickTheLine)
{
    struct Case
    {
        QString text;
        int at;
        QString expected;
    };
    // An underscore belongs to the word, punctuation stands apart from letters, and a run of
    // blanks is selected as a whole.
    const Case cases[] = {
        {"foo_bar baz", 2, "[foo_bar|] baz"},
        {"a.bc+d", 3, "a.[bc|]+d"},
        {"a.bc+d", 1, "a[.|]bc+d"},
        {"ab   cd", 3, "ab[   |]cd"},
    };
    for (const Case& c : cases) {
        Set(c.text);
        // The two extra pixels put the pointer inside the character after the offset instead of on
        // the boundary: at offset 1 of "a.bc+d" it hits the dot, not the edge shared with "a".
        QTest::mouseDClick(&View(), Qt::LeftButton, Qt::NoModifier, PointOf(c.at) + QPoint(2, 0));
        EXPECT_EQ(State(), c.expected) << c.text.toStdString();
    }
    Set(QStringLiteral("one\ntwo\nthree"));
    const QPoint point = PointOf(5);
    QTest::mouseDClick(&View(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mousePress(&View(), Qt::LeftButton, Qt::NoModifier, point, 10);
    QTest::mouseRelease(&View(), Qt::LeftButton, Qt::NoModifier, point, 10);
    // Offsets 4 to 6 hold "two"; the break at 7 is selected too, so the caret lands at 8, the
    // start of the third line.
    EXPECT_EQ(State(), QStringLiteral("one\n[two\n|]three"));
}

TEST_F(PointerFixture, AltDragSelectsARectangleOverThreeLines)
{
    Set(QStringLiteral("abcdef\nab\nabcdef\nxyz"));
    Press(PointOfColumn(1, 1), Qt::AltModifier);
    {
        QMouseEvent event(QEvent::MouseMove, PointOfColumn(3, 4), View().mapToGlobal(PointOfColumn(3, 4)), Qt::NoButton,
            Qt::LeftButton, Qt::AltModifier);
        QCoreApplication::sendEvent(&View(), &event);
    }
    Release(PointOfColumn(3, 4), Qt::AltModifier);
    auto* block = dynamic_cast<RectangleSelection*>(Area().Selection().get());
    ASSERT_NE(block, nullptr);
    const std::vector<SelectionSegment> segments = block->Segments();
    ASSERT_EQ(segments.size(), 3u);
    // A segment holds the start and end offsets, then the start and end columns. These columns
    // count from 0: 1 to 4 on the first line is "bcd". The third line starts at offset 10, which
    // gives 11 to 14.
    EXPECT_EQ(segments[0], (SelectionSegment{1, 4, 1, 4}));
    EXPECT_EQ(segments[1], (SelectionSegment{8, 9, 1, 4})); // "ab": virtual space after column 2
    EXPECT_EQ(segments[2], (SelectionSegment{11, 14, 1, 4}));
    // The short line gives only the "b" it has; the virtual columns add no blanks to the text.
    EXPECT_EQ(Area().Selection()->GetText(), QStringLiteral("bcd\nb\nbcd"));

    // Typing replaces the block on every line and leaves a block of width 0 behind.
    QTest::keyClicks(&View(), QStringLiteral("X"));
    EXPECT_EQ(document.Text(), QStringLiteral("aXef\naX\naXef\nxyz"));
    ASSERT_TRUE(dynamic_cast<RectangleSelection*>(Area().Selection().get()));
    QTest::keyClicks(&View(), QStringLiteral("Y"));
    EXPECT_EQ(document.Text(), QStringLiteral("aXYef\naXY\naXYef\nxyz"));
    // At width 0, Backspace takes the character left of the block on each of its lines, here the
    // Y.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(document.Text(), QStringLiteral("aXef\naX\naXef\nxyz"));
    // The whole block edit is one undo step per key.
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(document.Text(), QStringLiteral("abcdef\nab\nabcdef\nxyz"));
}

TEST_F(PointerFixture, RectangleInVirtualSpaceFillsBlanks)
{
    Set(QStringLiteral("abcdef\na\nabcdef"));
    // Press and release share column 3, so the block has width 0 and spans three lines.
    Press(PointOfColumn(1, 3), Qt::AltModifier);
    {
        QMouseEvent event(QEvent::MouseMove, PointOfColumn(3, 3), View().mapToGlobal(PointOfColumn(3, 3)), Qt::NoButton,
            Qt::LeftButton, Qt::AltModifier);
        QCoreApplication::sendEvent(&View(), &event);
    }
    Release(PointOfColumn(3, 3), Qt::AltModifier);
    QTest::keyClicks(&View(), QStringLiteral("|"));
    EXPECT_EQ(document.Text(), QStringLiteral("abc|def\na  |\nabc|def"));
    // Copy marks the text as a block; pasting it elsewhere goes line by line.
    Set(QStringLiteral("12\n34\n56"));
    Area().SetSelection(std::make_shared<RectangleSelection>(Area(), TextViewPosition{1, 1}, TextViewPosition{2, 2}));
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(RectangleSelection::RectangularMimeType()));
    Area().ClearSelection();
    Area().Caret().SetOffset(8);
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_End);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(document.Text(), QStringLiteral("121\n343\n56"));
    // Into lines shorter than the caret's column: blanks fill up to the column.
    Set(QStringLiteral("long line|\nx\n"));
    // The clipboard still holds the block copied above. The caret is at column 9, so the "x" line
    // needs eight blanks before its "3".
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(document.Text(), QStringLiteral("long line1\nx        3\n"));
}

TEST_F(PointerFixture, SyntheticMovesExtendLikeRealOnes)
{
    QStringList lines;
    for (int i = 0; i < 8; ++i)
        lines << QStringLiteral("line number %1").arg(i);
    const QString text = lines.join(u'\n');
    // Each line has 13 characters and a break, so offset 2 is in the first line and 40 in the
    // third; the pairs drag forward, backward and nowhere.
    const std::pair<int, int> drags[] = {{2, 40}, {40, 2}, {20, 20}};
    for (const auto& [from, to] : drags) {
        // A real drag: the move carries the pressed button.
        Set(text);
        Press(PointOf(from));
        Move(PointOf(to));
        Release(PointOf(to));
        const QString real = State();
        // The same with a move an add-on makes up (no buttons, not from the system).
        Set(text);
        Press(PointOf(from));
        QMouseEvent synthetic(QEvent::MouseMove, PointOf(to), View().mapToGlobal(PointOf(to)), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&View(), &synthetic);
        Release(PointOf(to));
        EXPECT_EQ(State(), real);
    }
    // Without a press nothing follows the pointer.
    Set(QStringLiteral("ab|c"));
    QMouseEvent stray(QEvent::MouseMove, PointOf(0), View().mapToGlobal(PointOf(0)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&View(), &stray);
    EXPECT_EQ(State(), QStringLiteral("ab|c"));
}

TEST_F(PointerFixture, HooksRunBeforeAndAfterTheAreasOwnHandling)
{
    Set(QStringLiteral("ab|c"));
    QStringList log;
    bool stopKeys = false;
    const auto connection1 = Area().PreviewKeyDown().Add([&](KeyEventArgs& e) {
        // Logged before the assignment, so the entry shows Handled as it arrived.
        log << QStringLiteral("preview:%1").arg(e.Handled);
        e.Handled = stopKeys;
    });
    const auto connection2 = Area().KeyDown().Add([&](KeyEventArgs& e) { log << QStringLiteral("key:%1").arg(e.Handled); });
    Key(Qt::Key_Left);
    // The area moves the caret between the two hooks, so KeyDown sees the key as already handled.
    EXPECT_EQ(log, (QStringList{"preview:0", "key:1"}));
    EXPECT_EQ(State(), QStringLiteral("a|bc"));
    log.clear();
    stopKeys = true;
    Key(Qt::Key_Left);
    EXPECT_EQ(State(), QStringLiteral("a|bc")); // the preview handler took it
    // KeyDown is still raised for a key the preview took; the 1 now comes from the preview
    // handler.
    EXPECT_EQ(log, (QStringList{"preview:0", "key:1"}));

    log.clear();
    const auto connection3 = Area().PreviewPointerPressed().Add([&](PointerEventArgs& e) { log << QStringLiteral("preview-press:%1").arg(e.ClickCount); });
    const auto connection4 = Area().PointerPressed().Add([&](PointerEventArgs& e) { log << QStringLiteral("press:%1").arg(e.Handled); });
    const auto connection5 = Area().PointerReleased().Add([&](PointerEventArgs& e) { log << QStringLiteral("release:%1").arg(e.Handled); });
    const auto connection6 = Area().PointerCaptureLost().Add([&] { log << QStringLiteral("capture-lost"); });
    Press(PointOf(0));
    Release(PointOf(0));
    // The capture ends before the release hook runs, and both press and release reach their hooks
    // already handled.
    EXPECT_EQ(log, (QStringList{"preview-press:1", "press:1", "capture-lost", "release:1"}));
}

TEST_F(PointerFixture, PressHandledBeforehandLeavesTheSelection)
{
    Set(QStringLiteral("a[bc|]d"));
    const auto connection7 = Area().PreviewPointerPressed().Add([](PointerEventArgs& e) { e.Handled = true; });
    int released = 0;
    const auto connection8 = Area().PointerReleased().Add([&](PointerEventArgs&) { ++released; });
    Press(PointOf(0));
    Release(PointOf(0));
    EXPECT_EQ(State(), QStringLiteral("a[bc|]d"));
    // Taking the press in the preview does not hold back the release hook.
    EXPECT_EQ(released, 1);
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
