// Caret reveal onto long lines, undo and redo position, focus, long wrapped lines and Tab
// over lines, on an offscreen editor.

#include "EditingFixture.h"

#include "textedit/document/DocumentChange.h"

#include <QScrollBar>

#include <functional>

namespace Velkaris::TextEdit::Testing {
namespace {

// The caret's rectangle lies inside the text view, and the view is not covered by a scroll
// bar (Qt lays bars out late: the events are run first).
void ExpectCaretShown(TextEditor& editor, const char* name)
{
    // The order matters: running the events lets the scroll bars take their place, and the layout
    // after it uses the size that is left for the view.
    QCoreApplication::processEvents();
    editor.UpdateLayout();
    TextView& view = *editor.TextView();
    const QRectF caret = editor.TextArea()->Caret().CalculateCaretRectangle().translated(-view.ScrollOffset());
    const QRectF shown(QPointF(0, 0), QSizeF(view.size()));
    EXPECT_TRUE(shown.contains(caret)) << name << ": caret " << caret.x() << "," << caret.y() << " view " << shown.width() << "x"
                                       << shown.height();
    // View and bars are both mapped into the scroll viewer, as rectangles of different widgets can
    // be compared only in common coordinates.
    const QRect viewInViewer(view.mapTo(editor.ScrollViewer(), QPoint(0, 0)), view.size());
    for (QScrollBar* bar : {editor.ScrollViewer()->horizontalScrollBar(), editor.ScrollViewer()->verticalScrollBar()}) {
        // A bar that is not shown keeps its old geometry, so it is left out.
        if (bar->isVisibleTo(editor.ScrollViewer())) {
            EXPECT_FALSE(viewInViewer.intersects(QRect(bar->mapTo(editor.ScrollViewer(), QPoint(0, 0)), bar->size()))) << name;
        }
    }
}

QString LinesThenLong(int lines, int longLength)
{
    QString text;
    for (int i = 1; i <= lines; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    return text + QString(longLength, QChar(u'w'));
}

// Each action must put the caret at the end of the document and scroll there from the top, onto a
// line of 5,000 characters that lies 300 lines further down.
TEST_F(EditingFixture, CaretRevealedOntoLongLinesNeverLaidOut)
{
    struct Case
    {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"Ctrl+End", [this] { Key(Qt::Key_End, Qt::ControlModifier); }},
        {"go to line, then End",
            [this] {
                Area().Caret().SetOffset(document.GetLineByNumber(301).Offset());
                Area().Caret().BringCaretToView();
                Key(Qt::Key_End);
            }},
        {"select the line's tail", [this] { editor.Select(document.TextLength() - 10, 10); }},
    };
    for (const Case& c : cases) {
        // Setting the text and scroll position again for each case keeps the last case from having
        // already brought the target into view.
        Set(LinesThenLong(300, 5000));
        editor.ScrollViewer()->SetOffset(QPointF(0, 0));
        editor.UpdateLayout();
        c.act();
        EXPECT_EQ(Area().Caret().Offset(), document.TextLength()) << c.name;
        ExpectCaretShown(editor, c.name);
    }
}

TEST_F(EditingFixture, UndoAndRedoShowTheChangeFarAway)
{
    QString text;
    for (int i = 1; i <= 3000; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    Set(text);
    const int lineStart = document.GetLineByNumber(2100).Offset();
    Area().Caret().SetOffset(lineStart);
    Area().PerformTextInput(QStringLiteral("abc"));
    Key(Qt::Key_Home, Qt::ControlModifier);
    // Makes sure the view has really left the change, or the steps below would prove nothing.
    ASSERT_LT(View().ScrollOffset().y(), View().GetVisualTopByDocumentLine(100));

    struct Step
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int caret; // where the caret goes: the end of the undone or redone change
    };
    // Undo takes "abc" out and leaves the caret where it began; redo puts the three characters
    // back and leaves it behind them.
    const std::vector<Step> steps = {
        {"undo", Qt::Key_Z, Qt::ControlModifier, lineStart},
        {"redo", Qt::Key_Y, Qt::ControlModifier, lineStart + 3},
    };
    for (const Step& step : steps) {
        // Back to the top before each step, otherwise redo would find the change still in view
        // from the undo.
        Key(Qt::Key_Home, Qt::ControlModifier);
        Key(step.key, step.modifiers);
        EXPECT_EQ(Area().Caret().Offset(), step.caret) << step.name;
        ExpectCaretShown(editor, step.name);
    }
    // The editor's own commands take the same path.
    Key(Qt::Key_Home, Qt::ControlModifier);
    // The redo put the step back on the undo stack, so this takes out the same "abc" once more.
    EXPECT_TRUE(editor.Undo());
    EXPECT_EQ(Area().Caret().Offset(), lineStart);
    ExpectCaretShown(editor, "TextEditor::Undo");
}

TEST_F(EditingFixture, FocusingTheEditorTheQtWayLetsTyping)
{
    struct Case
    {
        const char* name;
        std::function<QWidget*(TextEditor&)> target;
    };
    const std::vector<Case> cases = {
        {"editor", [](TextEditor& e) -> QWidget* { return &e; }},
        {"scroll viewer", [](TextEditor& e) -> QWidget* { return e.ScrollViewer(); }},
        {"text area", [](TextEditor& e) -> QWidget* { return e.TextArea(); }},
    };
    // Takes the focus away between cases. It is a child of the editor but also a local: destroyed
    // at the end of the test, before the editor, it removes itself from its parent and is not
    // deleted twice.
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    for (const Case& c : cases) {
        Set(QStringLiteral("|"));
        other.setParent(&editor);
        // Giving a widget a new parent hides it, and a hidden widget does not get the focus.
        other.show();
        other.setFocus();
        // Without this a focus left over from the case before would make the check below pass.
        ASSERT_FALSE(Area().IsKeyboardFocusWithin()) << c.name;
        c.target(editor)->setFocus();
        // Whichever widget is asked, the focus has to end at the text view, the widget that the
        // fixture sends its keys to as well.
        EXPECT_EQ(QApplication::focusWidget(), &View()) << c.name;
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
        EXPECT_EQ(document.Text(), QStringLiteral("hi")) << c.name;
    }
}

// Every character of the long wrapped line ends inside the view's width: the rows are
// laid out with the view's own tab stops and double-width characters.
TEST_F(EditingFixture, LongWrappedLinesFitTheViewWidth)
{
    struct Case
    {
        const char* name;
        QString unit;
    };
    const std::vector<Case> cases = {
        {"tabs", QStringLiteral("ab\tcd\t\tef ")},
        {"double width", QStringLiteral("日本語のテキスト、")},
        {"mixed", QStringLiteral("x\t漢字\tyz 全角ＡＢ")},
    };
    editor.SetWordWrap(true);
    for (const Case& c : cases) {
        QString line;
        // Whole units are added until the length is reached, so the line can be a little longer
        // than 20,000.
        while (line.size() < 20000)
            line += c.unit;
        Set(line);
        // Confirms that the line is long enough to be laid out in chunks, which is the layout this
        // test is about.
        const auto first = View().GetOrConstructVisualLine(1);
        ASSERT_TRUE(first->IsChunked()) << c.name;
        const double width = View().width();
        int checked = 0;
        int outside = 0;
        // Moves down by one view height at a time, since a chunked line holds elements only for
        // the part near the scroll position.
        for (double y = 0; y < View().DocumentHeight(); y += View().height()) {
            editor.ScrollViewer()->SetOffset(QPointF(0, y));
            View().EnsureVisualLines();
            const auto visual = View().GetVisualLine(1);
            ASSERT_TRUE(visual) << c.name;
            // Every column laid out near this scroll position (a chunked line's elements).
            ASSERT_FALSE(visual->Elements().empty()) << c.name;
            const VisualLineElement& last = visual->Elements().back();
            // Ends at the last element's start plus its length, the first column behind what is
            // laid out here.
            for (int column = visual->Elements().front().VisualColumn; column < last.VisualColumn + last.VisualLength; ++column) {
                const TextLine row = visual->GetTextLine(column);
                // A character's right edge is the position of the next column. Naming the row
                // keeps the measure on that row for its last character too, whose next column
                // begins the row below.
                const double right = visual->GetTextLineVisualXPosition(row, column + 1);
                // The comparison adds 0 or 1; half a pixel is allowed for rounding.
                outside += right > width + 0.5;
                ++checked;
            }
        }
        // Shows that the scrolling covered the line; a column laid out at two scroll positions
        // counts twice, hence a lower bound.
        EXPECT_GE(checked, 20000) << c.name;
        EXPECT_EQ(outside, 0) << c.name;
    }
}

// A selection that takes indentation and the caret placement after undo over.
class TakingOverSelection final : public Selection
{
public:
    TakingOverSelection(TextArea& area, int start, int end, std::vector<QString>& log)
        : Selection(area), m_start(start), m_end(end), m_log(log)
    {
    }
    TextViewPosition StartPosition() const override { return Position(m_start); }
    TextViewPosition EndPosition() const override { return Position(m_end); }
    std::vector<SelectionSegment> Segments() const override { return {SelectionSegment{m_start, m_end}}; }
    std::optional<SelectionSegment> SurroundingSegment() const override { return SelectionSegment{m_start, m_end}; }
    int Length() const override { return m_end - m_start; }
    // Writes to the log and leaves the document alone, so a test can tell that the call arrived
    // here.
    void ReplaceSelectionWithText(const QString& text) override { m_log.push_back(QStringLiteral("replace:") + text); }
    std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs& change) override
    {
        // A changed document gets a new selection with both ends moved along; it is handed the
        // same log, so calls after the edit are still recorded.
        return std::make_shared<TakingOverSelection>(Area(), change.GetNewOffset(m_start), change.GetNewOffset(m_end), m_log);
    }
    // Ignores the new endpoint. shared_from_this needs an object held by a shared_ptr, so these
    // selections are made with make_shared.
    std::shared_ptr<Selection> SetEndpoint(const TextViewPosition&) override { return shared_from_this(); }
    std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition&, const TextViewPosition&) override
    {
        return shared_from_this();
    }
    // Equal only to itself, even when another covers the same range; the hash by start offset
    // agrees with that, as one object gives one value.
    bool Equals(const Selection& other) const override { return &other == this; }
    std::size_t Hash() const override { return static_cast<std::size_t>(m_start); }
    void IndentLines(bool outdent) override { m_log.push_back(outdent ? QStringLiteral("outdent") : QStringLiteral("indent")); }
    // Records the caret offset and the number of changes, and does not move the caret.
    void PlaceCaretAfterHistoryStep(int caretOffset, const std::vector<TextSegment>& changes) override
    {
        m_log.push_back(QStringLiteral("place:%1:%2").arg(caretOffset).arg(changes.size()));
    }

private:
    TextViewPosition Position(int offset) const
    {
        const DocumentLine line = Area().Document()->GetLineByOffset(offset);
        return {line.LineNumber(), offset - line.Offset() + 1, -1, false};
    }

    int m_start;
    int m_end;
    // Belongs to the test. It must outlive this selection and the ones made from it on document
    // changes.
    std::vector<QString>& m_log;
};

// Shows that the commands leave the decision to the selection: this one only logs, so the text
// must stay as it was after Tab and Shift+Tab.
TEST_F(EditingFixture, TabOverLinesAndUndoPlacementGoThroughTheSelection)
{
    struct Case
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString logged;
    };
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with Shift still among the modifiers.
    const std::vector<Case> cases = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("indent")},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, QStringLiteral("outdent")},
    };
    for (const Case& c : cases) {
        Set(QStringLiteral("one\ntwo\nthree\nfour"));
        std::vector<QString> log;
        // Offset 1 lies in "one" and offset 10 in "three", so the selection spans three lines.
        Area().SetSelection(std::make_shared<TakingOverSelection>(Area(), 1, 10, log));
        Key(c.key, c.modifiers);
        EXPECT_EQ(log, std::vector<QString>{c.logged}) << c.name;
        EXPECT_EQ(document.Text(), QStringLiteral("one\ntwo\nthree\nfour")) << c.name << ": the selection decided";
        Area().ClearSelection(); // it writes to this case's log
    }

    Set(QStringLiteral("one|"));
    Area().PerformTextInput(QStringLiteral("!"));
    std::vector<QString> log;
    // Set after the typing, so that the log holds nothing but the undo.
    Area().SetSelection(std::make_shared<TakingOverSelection>(Area(), 0, 1, log));
    EXPECT_TRUE(Area().Execute(EditingCommand::Undo));
    // "one!" loses its last character: the caret belongs at offset 3 and the step has one change,
    // hence 3 and 1.
    EXPECT_EQ(log, std::vector<QString>{QStringLiteral("place:3:1")});
    // The editor outlives the local log, so the selection that refers to it has to go first.
    Area().ClearSelection();
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
