// Keyboard editing of the text area as case tables: "|" marks the caret, "[" "]" the
// selection, before and after the keys.
#include "EditingFixture.h"

#include <QClipboard>
#include <QGuiApplication>

#include <vector>

namespace Velkaris::TextEdit::Testing {
namespace {

struct KeyStroke
{
    Qt::Key key;
    // The default lets a table row name the key alone, as in {Qt::Key_Right}.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The caret mark stands at one end inside the brackets and so gives the direction: "[bc|]" has the
// caret at the end of the selection, "[|bc]" at its start. The strings are UTF-16 so that
// combining marks and surrogate pairs can be written in them.
struct KeyCase
{
    const char* name;
    const char16_t* before;
    std::vector<KeyStroke> keys;
    const char16_t* after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name as the parameter in
// its messages.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTable : public EditingFixture, public ::testing::WithParamInterface<KeyCase> {};

// Text, caret and selection are compared as one string, so a key that gets the text right but
// misplaces the caret still fails.
TEST_P(KeyTable, KeysGiveTheExpectedState)
{
    const KeyCase& c = GetParam();
    Set(QString::fromUtf16(c.before));
    for (const KeyStroke& stroke : c.keys)
        Key(stroke.key, stroke.modifiers);
    EXPECT_EQ(State(), QString::fromUtf16(c.after));
}

constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;

// Collapsing a selection uses up the key: Right on "a[|bc]d" stops at the selection's end, not one
// further. Ctrl+Right passes the blanks at a line end but not the break. Down aims for the column
// it started from: from column 3, two presses pass through the end of "x" and come back to column
// 3 in "abcd". At either end of the text Right and Up leave the caret alone.
INSTANTIATE_TEST_SUITE_P(Movement, KeyTable,
    ::testing::Values(
        KeyCase{"Right", u"ab|c d", {{Qt::Key_Right}}, u"abc| d"},
        KeyCase{"RightAtEnd", u"abc|", {{Qt::Key_Right}}, u"abc|"},
        KeyCase{"LeftOverCombiningMark", u"xe\u0301|y", {{Qt::Key_Left}}, u"x|e\u0301y"},
        KeyCase{"LeftOverSurrogatePair", u"a\U0001F600|", {{Qt::Key_Left}}, u"a|\U0001F600"},
        KeyCase{"LeftOverCrLf", u"ab\r\n|cd", {{Qt::Key_Left}}, u"ab|\r\ncd"},
        KeyCase{"CtrlRightToWordStart", u"a|bc def", {{Qt::Key_Right, Ctrl}}, u"abc |def"},
        KeyCase{"CtrlRightStopsAtLineEnd", u"abc|  \ndef", {{Qt::Key_Right, Ctrl}}, u"abc  |\ndef"},
        KeyCase{"CtrlLeftSkipsSymbols", u"foo.bar|", {{Qt::Key_Left, Ctrl}}, u"foo.|bar"},
        KeyCase{"CtrlLeftTwice", u"foo.bar|", {{Qt::Key_Left, Ctrl}, {Qt::Key_Left, Ctrl}}, u"|foo.bar"},
        KeyCase{"LeftCollapsesSelection", u"a[bc|]d", {{Qt::Key_Left}}, u"a|bcd"},
        KeyCase{"RightCollapsesSelection", u"a[|bc]d", {{Qt::Key_Right}}, u"abc|d"},
        KeyCase{"HomeToIndentation", u"  ab|c", {{Qt::Key_Home}}, u"  |abc"},
        KeyCase{"HomeTwiceToLineStart", u"  ab|c", {{Qt::Key_Home}, {Qt::Key_Home}}, u"|  abc"},
        KeyCase{"End", u"a|bc\nd", {{Qt::Key_End}}, u"abc|\nd"},
        KeyCase{"CtrlEnd", u"a|bc\nd", {{Qt::Key_End, Ctrl}}, u"abc\nd|"},
        KeyCase{"CtrlHome", u"abc\nd|", {{Qt::Key_Home, Ctrl}}, u"|abc\nd"},
        KeyCase{"Down", u"a|bc\ndef", {{Qt::Key_Down}}, u"abc\nd|ef"},
        KeyCase{"DownToShortLine", u"abc|d\nx\nabcd", {{Qt::Key_Down}}, u"abcd\nx|\nabcd"},
        KeyCase{"DownKeepsColumnPastShortLine", u"abc|d\nx\nabcd", {{Qt::Key_Down}, {Qt::Key_Down}}, u"abcd\nx\nabc|d"},
        KeyCase{"UpOnFirstLineStays", u"ab|c\nd", {{Qt::Key_Up}}, u"ab|c\nd"},
        KeyCase{"CtrlDownScrollsOnly", u"ab|c\nd", {{Qt::Key_Down, Ctrl}}, u"ab|c\nd"}));

// The selection runs from where the first Shift key was pressed to the caret, so going right and
// back left meets the start again and must leave no selection, not an empty pair of brackets.
INSTANTIATE_TEST_SUITE_P(Extension, KeyTable,
    ::testing::Values(
        KeyCase{"ShiftLeft", u"ab|c", {{Qt::Key_Left, Shift}}, u"a[|b]c"},
        KeyCase{"ShiftRightTwice", u"|abc", {{Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}}, u"[ab|]c"},
        KeyCase{"ShiftBackToNothing", u"a|bc", {{Qt::Key_Right, Shift}, {Qt::Key_Left, Shift}}, u"a|bc"},
        KeyCase{"ShiftHome", u"ab|c", {{Qt::Key_Home, Shift}}, u"[|ab]c"},
        KeyCase{"ShiftEnd", u"a|bc\nd", {{Qt::Key_End, Shift}}, u"a[bc|]\nd"},
        KeyCase{"CtrlShiftRight", u"|foo bar", {{Qt::Key_Right, Ctrl | Shift}}, u"[foo |]bar"},
        KeyCase{"ShiftDown", u"a|b\ncd", {{Qt::Key_Down, Shift}}, u"a[b\nc|]d"},
        KeyCase{"CtrlShiftEnd", u"a|b\ncd", {{Qt::Key_End, Ctrl | Shift}}, u"a[b\ncd|]"},
        KeyCase{"SelectAll", u"a|b\ncd", {{Qt::Key_A, Ctrl}}, u"[ab\ncd|]"}));

// Backspace takes a letter with its combining mark, or a CR LF pair, in one press. Ctrl+Backspace
// inside "bar" removes only "ba", the part before the caret, while Ctrl+Delete also takes the
// blank after the word. Enter copies the indentation and the kind of line break in use. Shift+Tab
// without a selection changes only the caret's line, so "  cd" keeps its blanks. UndoRedo holds
// whether the two letters are undone together or one by one; UndoTyping checks a single letter.
INSTANTIATE_TEST_SUITE_P(Editing, KeyTable,
    ::testing::Values(
        KeyCase{"Backspace", u"ab|c", {{Qt::Key_Backspace}}, u"a|c"},
        KeyCase{"BackspaceAtStart", u"|abc", {{Qt::Key_Backspace}}, u"|abc"},
        KeyCase{"BackspaceCluster", u"ae\u0301|", {{Qt::Key_Backspace}}, u"a|"},
        KeyCase{"BackspaceCrLf", u"a\r\n|b", {{Qt::Key_Backspace}}, u"a|b"},
        KeyCase{"BackspaceSelection", u"a[bc|]d", {{Qt::Key_Backspace}}, u"a|d"},
        KeyCase{"Delete", u"ab|c", {{Qt::Key_Delete}}, u"ab|"},
        KeyCase{"DeleteAtEnd", u"abc|", {{Qt::Key_Delete}}, u"abc|"},
        KeyCase{"DeleteBackwardSelection", u"a[|bc]d", {{Qt::Key_Delete}}, u"a|d"},
        KeyCase{"CtrlBackspaceToWordStart", u"foo bar|", {{Qt::Key_Backspace, Ctrl}}, u"foo |"},
        KeyCase{"CtrlBackspaceInsideWord", u"foo ba|r", {{Qt::Key_Backspace, Ctrl}}, u"foo |r"},
        KeyCase{"CtrlBackspaceOverBlanks", u"foo   |", {{Qt::Key_Backspace, Ctrl}}, u"|"},
        KeyCase{"CtrlDeleteToNextWord", u"|foo bar", {{Qt::Key_Delete, Ctrl}}, u"|bar"},
        KeyCase{"CtrlDeleteSymbols", u"a|.+b", {{Qt::Key_Delete, Ctrl}}, u"a|b"},
        KeyCase{"Enter", u"ab|c", {{Qt::Key_Return}}, u"ab\n|c"},
        KeyCase{"EnterKeepsIndentation", u"  ab|c", {{Qt::Key_Return}}, u"  ab\n  |c"},
        KeyCase{"EnterKeepsCrLf", u"a|b\r\nc", {{Qt::Key_Return}}, u"a\r\n|b\r\nc"},
        KeyCase{"EnterReplacesSelection", u"a[bc|]d", {{Qt::Key_Return}}, u"a\n|d"},
        KeyCase{"Tab", u"a|b", {{Qt::Key_Tab}}, u"a\t|b"},
        KeyCase{"TabIndentsLines", u"[ab\ncd|]", {{Qt::Key_Tab}}, u"[\tab\n\tcd|]"},
        KeyCase{"ShiftTabOutdents", u"\ta|b\n  cd", {{Qt::Key_Tab, Shift}}, u"a|b\n  cd"},
        KeyCase{"UndoRedo", u"ab|", {{Qt::Key_X}, {Qt::Key_Y}, {Qt::Key_Z, Ctrl}, {Qt::Key_Y, Ctrl}}, u"abxy|"},
        KeyCase{"UndoTyping", u"ab|", {{Qt::Key_X}, {Qt::Key_Z, Ctrl}}, u"ab|"}));

TEST_F(EditingFixture, TypedTextReplacesTheSelection)
{
    Set(QStringLiteral("[ab|]c"));
    // Only "x" finds a selection to replace; "y" then goes in at the caret, which gives "xy|c".
    QTest::keyClicks(&View(), QStringLiteral("xy"));
    EXPECT_EQ(State(), QStringLiteral("xy|c"));
}

TEST_F(EditingFixture, TabsToSpacesReachTheNextStop)
{
    Area().Options().SetConvertTabsToSpaces(true);
    Area().Options().SetIndentationSize(4);
    // Tab fills up to the next multiple of 4: after "ab" it adds 2 spaces, after "abc" 1, and
    // after "abcd", already on a stop, a full 4.
    for (const auto& [before, after] : std::vector<std::pair<QString, QString>>{
             {"|x", "    |x"}, {"a|x", "a   |x"}, {"ab|x", "ab  |x"}, {"abc|x", "abc |x"}, {"abcd|x", "abcd    |x"}}) {
        Set(before);
        Key(Qt::Key_Tab);
        EXPECT_EQ(State(), after);
    }
}

TEST_F(EditingFixture, InsertTogglesOverstrike)
{
    Set(QStringLiteral("a|bc\nd"));
    int changes = 0;
    const auto connection1 = Area().OverstrikeModeChanged().Add([&] { ++changes; });
    Key(Qt::Key_Insert);
    ASSERT_TRUE(Area().OverstrikeMode());
    // "x" and "y" replace "b" and "c". "z" meets the line break and is inserted before it, so the
    // line grows by one character.
    QTest::keyClicks(&View(), QStringLiteral("xyz"));
    // The line break is never overwritten.
    EXPECT_EQ(State(), QStringLiteral("axyz|\nd"));
    // The caret is a block the width of a character.
    Area().Caret().SetOffset(1);
    EXPECT_GT(Area().Caret().CalculateCaretRectangle().width(), 2.0);
    Key(Qt::Key_Insert);
    EXPECT_FALSE(Area().OverstrikeMode());
    // One event for each press of Insert; the typing in between must raise none.
    EXPECT_EQ(changes, 2);
    // The caret is still at offset 1, so in insert mode "q" goes before "x" and replaces nothing.
    QTest::keyClicks(&View(), QStringLiteral("q"));
    EXPECT_EQ(State(), QStringLiteral("aq|xyz\nd"));
}

TEST_F(EditingFixture, PageDownMovesAndScrollsByAScreen)
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    Set(QStringLiteral("|") + lines.join(u'\n'));
    Key(Qt::Key_PageDown);
    const int visibleLines = static_cast<int>(View().height() / View().DefaultLineHeight());
    // The division drops a partly visible line, so the caret may be one line off the count.
    EXPECT_NEAR(Area().Caret().Line(), 1 + visibleLines, 1);
    EXPECT_GT(View().VerticalOffset(), 0.0);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Area().Caret().Line(), 1);
    Key(Qt::Key_PageDown, Shift);
    // The caret was back on the first line before Shift was held, so the selection has to start at
    // offset 0.
    EXPECT_EQ(Area().Selection()->SurroundingSegment()->StartOffset, 0);
    Key(Qt::Key_End, Ctrl);
    EXPECT_EQ(Area().Caret().Line(), 200);
    EXPECT_GT(View().VerticalOffset() + View().height(), View().GetVisualTopByDocumentLine(200));
}

TEST_F(EditingFixture, RightAtTheLineEndGoesToTheNextLine)
{
    Set(QStringLiteral("ab|\nabcdef"));
    // One press has to cross the break; stepping into virtual space beyond "ab" would leave the
    // caret on the first line.
    Key(Qt::Key_Right);
    EXPECT_FALSE(Area().Caret().IsInVirtualSpace());
    EXPECT_EQ(State(), QStringLiteral("ab\n|abcdef"));
}

TEST_F(EditingFixture, ReadOnlyRefusesEveryChangeButMoves)
{
    Set(QStringLiteral("ab|c\nd"));
    editor.SetIsReadOnly(true);
    // Gives Ctrl+V something to insert. With an empty clipboard the paste would change nothing
    // even in an editable document.
    QGuiApplication::clipboard()->setText(QStringLiteral("PASTE"));
    QTest::keyClicks(&View(), QStringLiteral("xy"));
    for (const KeyStroke stroke : std::vector<KeyStroke>{{Qt::Key_Backspace}, {Qt::Key_Delete}, {Qt::Key_Return},
             {Qt::Key_Tab}, {Qt::Key_Backspace, Ctrl}, {Qt::Key_V, Ctrl}, {Qt::Key_X, Ctrl}, {Qt::Key_Delete, Shift}})
        Key(stroke.key, stroke.modifiers);
    EXPECT_EQ(document.Text(), QStringLiteral("abc\nd"));
    // Equal text could also come from a change that was made and taken back, so the undo stack
    // must be empty too.
    EXPECT_FALSE(document.UndoStack().CanUndo());
    Key(Qt::Key_Left, Shift);
    EXPECT_EQ(State(), QStringLiteral("a[|b]c\nd"));
    // A refused edit leaves the selection as it was.
    QTest::keyClicks(&View(), QStringLiteral("z"));
    Key(Qt::Key_Backspace);
    EXPECT_EQ(State(), QStringLiteral("a[|b]c\nd"));
    // Copying still works.
    Key(Qt::Key_C, Ctrl);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("b"));
    // The clipboard holds "b" at this point, so the refusal comes from the read-only state and not
    // from a lack of text.
    EXPECT_FALSE(Area().CanExecute(EditingCommand::Paste));
}

// Text before offset 3 may not change.
class ProtectedPrefix final : public IReadOnlySectionProvider
{
public:
    // Offset 3 itself is allowed: text inserted there lands behind the prefix and leaves its three
    // characters in place.
    bool CanInsert(int offset) const override { return offset >= 3; }
    // Cuts the segment down to its part from offset 3 on: 1-5 gives 3-5.
    std::vector<TextSegment> GetDeletableSegments(const TextSegment& segment) const override
    {
        const int start = std::max(segment.StartOffset(), 3);
        // Covers a segment wholly inside the prefix, such as 2-3, and an empty one; neither may
        // yield a segment of zero or negative length.
        if (start >= segment.EndOffset())
            return {};
        return {TextSegment(start, segment.EndOffset() - start)};
    }
};

TEST_F(EditingFixture, ReadOnlySectionsKeepTheirText)
{
    Area().SetReadOnlySectionProvider(std::make_shared<ProtectedPrefix>());
    Set(QStringLiteral("abc|def"));
    // Backspace at offset 3 would delete 2-3, which lies in the prefix, so nothing is removed.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(document.Text(), QStringLiteral("abcdef"));
    QTest::keyClicks(&View(), QStringLiteral("X"));
    EXPECT_EQ(State(), QStringLiteral("abcX|def"));
    // A selection across the boundary loses only its writable part.
    Set(QStringLiteral("a[bcde|]f"));
    // The selection covers 1-5, "bcde". Only 3-5, "de", may go, which leaves "abcf".
    Key(Qt::Key_Delete);
    EXPECT_EQ(document.Text(), QStringLiteral("abcf"));
    Set(QStringLiteral("a|bcdef"));
    QTest::keyClicks(&View(), QStringLiteral("X"));
    EXPECT_EQ(document.Text(), QStringLiteral("abcdef"));
}

TEST_F(EditingFixture, ClipboardCommandsThroughKeys)
{
    Set(QStringLiteral("a[bc|]d\nsecond"));
    Key(Qt::Key_C, Ctrl);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bc"));
    Key(Qt::Key_X, Ctrl);
    EXPECT_EQ(State(), QStringLiteral("a|d\nsecond"));
    // Cutting left the caret between "a" and "d"; End moves it behind "d", so the paste gives
    // "adbc".
    Key(Qt::Key_End);
    Key(Qt::Key_V, Ctrl);
    EXPECT_EQ(State(), QStringLiteral("adbc|\nsecond"));
    // Pasted line breaks become the document's.
    QGuiApplication::clipboard()->setText(QStringLiteral("x\r\ny"));
    Key(Qt::Key_Insert, Shift);
    EXPECT_EQ(State(), QStringLiteral("adbcx\ny|\nsecond"));
    // Without a selection, cut takes the caret's whole line.
    Set(QStringLiteral("one\ntw|o\nthree"));
    // The line goes together with its break, so no empty line stays behind and the caret lands at
    // the start of "three".
    Key(Qt::Key_X, Ctrl);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("two\n"));
    EXPECT_EQ(State(), QStringLiteral("one\n|three"));
}

} // namespace
} // namespace Velkaris::TextEdit::Testing

namespace Velkaris::TextEdit::Testing {
namespace {

TEST_F(EditingFixture, InputMethodsCommitText)
{
    Set(QStringLiteral("ab|"));
    QObject* source = nullptr;
    const auto connection2 = Area().TextEntered().Add([&](TextInputEventArgs& e) { source = e.Source; });
    // Composing shows nothing in the document yet.
    QInputMethodEvent composing(QStringLiteral("к"), {});
    // Sent straight to the view, so the test does not depend on an input method being installed.
    QCoreApplication::sendEvent(&View(), &composing);
    EXPECT_EQ(document.Text(), QStringLiteral("ab"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("кот"));
    QCoreApplication::sendEvent(&View(), &commit);
    EXPECT_EQ(State(), QStringLiteral("abкот|"));
    // Committed text must raise TextEntered as well, with the view as its source.
    EXPECT_EQ(source, &View());
    // A commit that replaces text before the caret (a correction).
    QInputMethodEvent correction;
    // The start is relative to the caret: from offset 5, -3 with length 3 covers 2-5, the word
    // committed before. The new word is as long, so the caret ends at 5 again.
    correction.setCommitString(QStringLiteral("кит"), -3, 3);
    QCoreApplication::sendEvent(&View(), &correction);
    EXPECT_EQ(State(), QStringLiteral("abкит|"));
    // What the input method asks the view.
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImSurroundingText | Qt::ImCursorPosition);
    QCoreApplication::sendEvent(&View(), &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    EXPECT_EQ(query.value(Qt::ImSurroundingText).toString(), QStringLiteral("abкит"));
    // The position counts within the surrounding text. Here that is the single line starting at
    // offset 0, so it equals the caret offset.
    EXPECT_EQ(query.value(Qt::ImCursorPosition).toInt(), 5);
    EXPECT_GT(query.value(Qt::ImCursorRectangle).toRect().height(), 0);
    EXPECT_FALSE(Area().accessibleName().isEmpty());
    EXPECT_FALSE(View().accessibleName().isEmpty());
}

TEST(EditingWithoutDocument, DestroyedDocumentLeavesAnInertArea)
{
    TextEditor editor;
    // Held by a pointer so that the document can be destroyed while the editor is still alive.
    auto document = std::make_unique<TextDocument>(QStringLiteral("abc"));
    editor.SetDocument(document.get());
    editor.resize(300, 200);
    editor.show();
    editor.TextArea()->Caret().SetOffset(2);
    // A caret and a selection away from the start make the reset to offset 0 and to an empty
    // selection visible below.
    editor.TextArea()->SetSelection(Selection::Create(*editor.TextArea(), 0, 2));
    document.reset();
    EXPECT_EQ(editor.Document(), nullptr);
    EXPECT_TRUE(editor.TextArea()->Selection()->IsEmpty());
    EXPECT_EQ(editor.TextArea()->Caret().Offset(), 0);
    // Typing, deleting and direct text input without a document only have to return; there is no
    // text left to compare.
    QTest::keyClicks(editor.TextView(), QStringLiteral("x"));
    QTest::keyClick(editor.TextView(), Qt::Key_Backspace);
    editor.TextArea()->PerformTextInput(QStringLiteral("y"));
    EXPECT_FALSE(editor.Paste());
}

} // namespace
} // namespace Velkaris::TextEdit::Testing

namespace Velkaris::TextEdit::Testing {
namespace {

// Qt sends ShortcutOverride before it looks for a matching shortcut. A widget that accepts it gets
// the key as an ordinary press. Having text is not enough to decide: Backspace, Escape and Ctrl+S
// all carry a control character here, yet only Backspace is to be claimed.
TEST_F(EditingFixture, TypingKeysWinOverWindowShortcutsOthersDoNot)
{
    Set(QStringLiteral("ab|"));
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool overridden;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true},
        {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), true},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), true},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), false},
        {Qt::Key_S, Qt::ControlModifier, QStringLiteral("\x13"), false},
        {Qt::Key_F3, Qt::NoModifier, QString(), false},
    };
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::ShortcutOverride, c.key, c.modifiers, c.text);
        // Events start out accepted, so the flag is cleared first; after sending, it is set only
        // if the view claimed the key.
        event.ignore();
        QCoreApplication::sendEvent(&View(), &event);
        EXPECT_EQ(event.isAccepted(), c.overridden) << c.key;
    }
}

} // namespace
} // namespace Velkaris::TextEdit::Testing

namespace Velkaris::TextEdit::Testing {
namespace {

TEST_F(EditingFixture, UpAndDownFollowWrappedRows)
{
    editor.SetWordWrap(true);
    // The wrapped line starts at offset 0, so its columns and the document offsets are the same
    // numbers and can be compared directly.
    Set(QStringLiteral("|") + QString(300, u'a') + QStringLiteral("\nend"));
    const auto line = View().GetOrConstructVisualLine(1);
    // With at least three rows, the end of the second row is not also the end of the line, which
    // the End checks below rely on.
    ASSERT_GT(line->TextLineCount(), 2);
    Key(Qt::Key_Down);
    EXPECT_EQ(Area().Caret().Line(), 1);
    EXPECT_EQ(Area().Caret().Offset(), line->TextLineAt(1).StartColumn);
    Key(Qt::Key_Up);
    EXPECT_EQ(Area().Caret().Offset(), 0);
    // End and Home work on the row first, then on the whole line.
    const TextLine second = line->TextLineAt(1);
    Key(Qt::Key_Down);
    Key(Qt::Key_End);
    EXPECT_EQ(Area().Caret().Offset(), second.EndColumn());
    // In wrapped text the end of a row and the start of the next share an offset. This flag tells
    // them apart, and the caret rectangle must then be drawn on the second row.
    EXPECT_TRUE(Area().Caret().Position().IsAtEndOfLine);
    EXPECT_EQ(Area().Caret().CalculateCaretRectangle().top(), line->VisualTop() + second.Top);
    Key(Qt::Key_Home);
    EXPECT_EQ(Area().Caret().Offset(), second.StartColumn);
    Key(Qt::Key_Home);
    // The caret already stands at the row's start, so the second Home goes to the start of the
    // whole line.
    EXPECT_EQ(Area().Caret().Offset(), 0);
    Key(Qt::Key_Down);
    Key(Qt::Key_End);
    Key(Qt::Key_End);
    // The first End stops at the end of the second row, the second goes on to the end of the line,
    // behind all 300 letters.
    EXPECT_EQ(Area().Caret().Offset(), 300);
    // Puts the caret back at offset 0, so that Shift+Down and Shift+Up start and end at the same
    // place.
    Key(Qt::Key_Home, Qt::ControlModifier);
    // Selecting down over the rows and back leaves nothing selected.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_TRUE(Area().Selection()->IsEmpty());
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
