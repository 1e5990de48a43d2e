/*
 * Checks that the format kept beside a document, with one line ending per break when endings are
 * mixed, stays in step with edits, undo and redo, and that the saved state follows both text and
 * format. A history is obtained through DocumentFormatHistory::For before the edits; the tests
 * then mostly change the document or its undo stack and read the outcome from the history. In the
 * saved-state tests MarkSaved sets what later states are compared with, and the reported flips are
 * collected in order.
 */
#include "editor/engine/DocumentFormatHistory.h"

#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"

#include <gtest/gtest.h>

#include <functional>

namespace Velkaris::Demo::Editor {
namespace {

using Endings = LineEndingMap;
constexpr auto CrLfEnding = LineEndingKind::CrLf;
constexpr auto LfEnding = LineEndingKind::Lf;
constexpr auto CrEnding = LineEndingKind::Cr;

EditorFileFormat MixedEnding(Endings endings)
{
    return EditorFileFormat::From(TextEncodingKind::Utf8, LineEndingKind::Mixed, std::move(endings));
}

Endings EndingsOf(const DocumentFormatHistory& history)
{
    // A format without a per-line list yields an empty one, so a comparison fails normally instead
    // of dereferencing nothing.
    return history.Format().MixedEndings ? history.Format().MixedEndings->ToMap() : Endings{};
}

// One edit of a mixed-ending document and the per-line list it must leave.
struct HistoryCase
{
    const char* Name;
    QString Text;
    // One entry per line break in Text, in order: "a\nb\nc\nd" needs three.
    Endings Before;
    // Must amount to a single undo step, because the test calls Undo once and expects the original
    // text back.
    std::function<void(TextEdit::TextDocument&)> Edit;
    QString ResultText;
    Endings After;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HistoryCase. Without it a failing case is printed as raw bytes.
void PrintTo(const HistoryCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FormatCaseTest : public ::testing::TestWithParam<HistoryCase>
{
};

TEST_P(FormatCaseTest, EndingsFollowTheEditAndUndoRestoresThem)
{
    const HistoryCase& c = GetParam();
    TextEdit::TextDocument document(c.Text);
    // Created before the edit, so that the history can carry the list along with the change.
    const auto history = DocumentFormatHistory::For(document, MixedEnding(c.Before));
    c.Edit(document);
    EXPECT_EQ(document.Text(), c.ResultText);
    EXPECT_EQ(EndingsOf(*history), c.After);
    ASSERT_TRUE(document.UndoStack().Undo());
    EXPECT_EQ(document.Text(), c.Text);
    EXPECT_EQ(EndingsOf(*history), c.Before);
    ASSERT_TRUE(document.UndoStack().Redo());
    EXPECT_EQ(EndingsOf(*history), c.After);
}

// A removed break takes its own entry with it, and a new break gets LF whatever its neighbours
// use. Pasting "x\ny\n" after the first letter puts two LF entries ahead of the old three.
// Replacing the whole of "a\nb\nc" by "z\na\nb\nc" adds just one LF in front: the text that stays
// the same keeps its CRLF and LF, even though the edit covered it.
INSTANTIATE_TEST_SUITE_P(
    MixedEndings, FormatCaseTest,
    ::testing::Values(
        HistoryCase{"DeleteFirstBreak", "a\nb\nc\nd", {CrLfEnding, LfEnding, CrEnding}, [](auto& d) { d.Remove(1, 1); }, "ab\nc\nd", {LfEnding, CrEnding}},
        HistoryCase{"DeleteFirstTwoLines", "a\nb\nc\nd", {CrLfEnding, LfEnding, CrEnding}, [](auto& d) { d.Remove(0, 4); }, "c\nd", {CrEnding}},
        HistoryCase{"PasteTwoBreaksAfterA", "a\nb\nc\nd", {CrLfEnding, LfEnding, CrEnding}, [](auto& d) { d.Insert(1, "x\ny\n"); },
                   "ax\ny\n\nb\nc\nd", {LfEnding, LfEnding, CrLfEnding, LfEnding, CrEnding}},
        HistoryCase{"ReplaceWholeTextWithNewFirstLine", "a\nb\nc", {CrLfEnding, LfEnding},
                   [](auto& d) { d.Replace(0, 5, QStringLiteral("z\na\nb\nc")); }, "z\na\nb\nc", {LfEnding, CrLfEnding, LfEnding}},
        HistoryCase{"BreakTypedAtTheEnd", "a\nb", {CrEnding}, [](auto& d) { d.Insert(3, "\n"); }, "a\nb\n", {CrEnding, LfEnding}},
        HistoryCase{"JoinLastTwoLines", "a\nb\nc", {CrLfEnding, CrEnding}, [](auto& d) { d.Remove(3, 1); }, "a\nbc", {CrLfEnding}}));

TEST(DocumentFormatHistoryTest, LongEditSessionsUndoAndRedoToTheExactEndings)
{
    // Breaks typed, pasted and deleted all over, with undos in between, then everything undone
    // and redone: the list must come back entry for entry both ways.
    QString text;
    Endings before;
    for (int line = 0; line < 40; ++line) {
        text += QStringLiteral("line %1\n").arg(line);
        // Cycles through three kinds, so neighbouring entries differ and a list shifted by one
        // place does not compare equal.
        before.push_back(static_cast<LineEndingKind>(line % 3));
    }
    TextEdit::TextDocument document(text);
    const auto history = DocumentFormatHistory::For(document, MixedEnding(before));
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t bound) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The
        // lowest eight bits are dropped because they vary least in such a generator. The bound
        // must not be zero; the result lies below it.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    const QString pieces[] = {QStringLiteral("\n"), QStringLiteral("a\nb\nc"), QStringLiteral("x"), QStringLiteral("\n\n\n")};
    for (int step = 0; step < 300; ++step) {
        const int length = document.TextLength();
        // The end of the text is a possible position too, so text can be appended. A removal drawn
        // there is cut to length zero.
        const int at = int(next(std::uint32_t(length + 1)));
        if (next(3) == 0 && length > 0)
            document.Remove(at, std::min(length - at, int(next(40))));
        else
            document.Insert(at, pieces[next(4)]);
        // Takes back up to three steps at step 0, 37, 74 and so on, so that the following edits
        // start from an undone state.
        if (step % 37 == 0)
            for (int undo = 0; undo < 3 && document.UndoStack().CanUndo(); ++undo)
                document.UndoStack().Undo();
        // Checked at each step, so a list that gets out of line with the text is caught at the
        // edit that caused it and not only at the end.
        ASSERT_EQ(EndingsOf(*history).size(), std::size_t(document.LineCount() - 1));
    }
    const QString after = document.Text();
    // Both copies are taken before the undo loop, which changes the text and the format they
    // record.
    const Endings afterEndings = EndingsOf(*history);
    while (document.UndoStack().CanUndo())
        document.UndoStack().Undo();
    EXPECT_EQ(document.Text(), text);
    EXPECT_EQ(EndingsOf(*history), before);
    while (document.UndoStack().CanRedo())
        document.UndoStack().Redo();
    EXPECT_EQ(document.Text(), after);
    EXPECT_EQ(EndingsOf(*history), afterEndings);
}

TEST(DocumentFormatHistoryTest, ReplaceIsOneUndoStepAndRaisesTheOldFormat)
{
    TextEdit::TextDocument document(QStringLiteral("a\nb"));
    const EditorFileFormat before = MixedEnding({CrLfEnding});
    const auto history = DocumentFormatHistory::For(document, before);
    std::vector<EditorFileFormat> raised;
    const TextEdit::EventConnection connection =
        history->Changed().Add([&](const EditorFileFormat& format) { raised.push_back(format); });

    const EditorFileFormat after = EditorFileFormat::From(TextEncodingKind::Utf16LittleEndian, LineEndingKind::CrLf);
    history->Replace(0, 3, QStringLiteral("x\ny\nz"), after);
    EXPECT_EQ(history->Format(), after);
    // Text and format change together as one step, so the single Undo below must bring both back.
    EXPECT_EQ(document.UndoStack().UndoCount(), 1);

    ASSERT_TRUE(document.UndoStack().Undo());
    EXPECT_EQ(document.Text(), QStringLiteral("a\nb"));
    EXPECT_EQ(history->Format(), before);
    // Guards back(), which is undefined on an empty vector. Only the last format raised is
    // compared, so intermediate notifications are allowed.
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.back(), before);
    EXPECT_FALSE(document.UndoStack().CanUndo());
}

TEST(DocumentFormatHistoryTest, ForKeepsTheFirstFormatAndFitsItsList)
{
    TextEdit::TextDocument document(QStringLiteral("a\nb\nc\nd"));
    const auto first = DocumentFormatHistory::For(document, MixedEnding({CrLfEnding}));
    // The document already has a history, so the same object comes back and the format passed here
    // is ignored.
    const auto second = DocumentFormatHistory::For(document, EditorFileFormat{});
    EXPECT_EQ(first, second);
    // Three breaks but one entry given: the list is filled up with LF.
    EXPECT_EQ(EndingsOf(*second), (Endings{CrLfEnding, LfEnding, LfEnding}));

    TextEdit::TextDocument shorter(QStringLiteral("a\nb"));
    // The opposite case: one break and three entries, of which only the first is kept.
    EXPECT_EQ(EndingsOf(*DocumentFormatHistory::For(shorter, MixedEnding({CrEnding, CrLfEnding, LfEnding}))), (Endings{CrEnding}));
}

// The saved state as the tabs see it: every flip of it is recorded.
class SavedStateTest : public ::testing::Test
{
protected:
    void Start(const QString& text, EditorFileFormat format = {})
    {
        m_document = std::make_unique<TextEdit::TextDocument>(text);
        m_history = DocumentFormatHistory::For(*m_document, format);
        // Connected after For, so only later flips are recorded. The handler dereferences IsSaved,
        // which therefore has to hold a value whenever the signal is raised.
        m_connection = m_history->SavedStateChanged().Add([this] { m_flips.push_back(*m_history->IsSaved()); });
    }

    // Members are destroyed in reverse order: the connection goes before the vector its handler
    // writes to, and this fixture's hold on the history before the document.
    std::unique_ptr<TextEdit::TextDocument> m_document;
    std::shared_ptr<DocumentFormatHistory> m_history;
    std::vector<bool> m_flips;
    TextEdit::EventConnection m_connection;
};

TEST_F(SavedStateTest, EditsAndUndoFlipTheStateWithoutASave)
{
    Start(QStringLiteral("hello world"));
    m_history->MarkSaved(m_history->Format());
    m_document->Insert(5, QStringLiteral("!"));
    m_document->Remove(5, 1);
    // The first entry comes from MarkSaved itself. Removing the "!" again makes the text equal to
    // the saved one, which counts as saved although it took a new edit and not an undo.
    EXPECT_EQ(m_flips, (std::vector<bool>{true, false, true}));

    m_flips.clear();
    m_document->Replace(0, 5, QStringLiteral("HELLO"));
    ASSERT_TRUE(m_document->UndoStack().Undo());
    ASSERT_TRUE(m_document->UndoStack().Redo());
    EXPECT_EQ(m_flips, (std::vector<bool>{false, true, false}));
}

TEST_F(SavedStateTest, AWordReplacedByItselfInALargeDocumentStaysSaved)
{
    // 26,214,400 characters of two bytes each, 50 MiB of text.
    QString text(50 * 1024 * 1024 / 2, QChar(u'x'));
    const int middle = text.size() / 2;
    // Four characters for four, so the length and all later offsets stay as they are.
    text.replace(middle, 4, QStringLiteral("word"));
    Start(text);
    m_history->MarkSaved(m_history->Format());
    m_document->Replace(middle, 4, QStringLiteral("word"));
    EXPECT_EQ(m_history->IsSaved(), true);
    // The same 4000 characters except the last, where "y" takes the place of "x": a difference at
    // the far edge of a large replacement must still be noticed.
    m_document->Replace(middle - 2000, 4000, text.mid(middle - 2000, 3999) + u'y');
    EXPECT_EQ(m_history->IsSaved(), false);
    m_document->Replace(middle - 2000, 4000, text.mid(middle - 2000, 4000));
    EXPECT_EQ(m_history->IsSaved(), true);
    // The word replaced by itself leaves no entry; the two large replacements account for the last
    // two.
    EXPECT_EQ(m_flips, (std::vector<bool>{true, false, true}));
}

TEST_F(SavedStateTest, ASavePointThatDoesNotMatchNowReportsUnsavedUntilEqual)
{
    Start(QStringLiteral("abc"));
    // The saved text is passed in separately and differs from the document in its third character.
    m_history->MarkSaved(TextEdit::TextRope(QStringLiteral("abd")), m_history->Format(), false);
    EXPECT_EQ(m_history->IsSaved(), false);
    m_document->Replace(2, 1, QStringLiteral("d"));
    // Reached by editing alone: the document now reads "abd", with no second MarkSaved.
    EXPECT_EQ(m_history->IsSaved(), true);
}

TEST_F(SavedStateTest, FormatDecidesTooAndAnEqualNewListCountsAsSaved)
{
    Start(QStringLiteral("a\nb\nc"), MixedEnding({CrLfEnding, LfEnding}));
    m_history->MarkSaved(m_history->Format());
    m_history->SetUndoable(MixedEnding({CrLfEnding, LfEnding})); // a new list with the same entries
    EXPECT_EQ(m_history->IsSaved(), true);
    m_history->SetUndoable(MixedEnding({LfEnding, LfEnding}));
    EXPECT_EQ(m_history->IsSaved(), false);
    // The entries equal the saved ones again, so only the encoding keeps this state unsaved.
    m_history->SetUndoable(EditorFileFormat::From(TextEncodingKind::Utf16LittleEndian, LineEndingKind::Mixed, Endings{CrLfEnding, LfEnding}));
    EXPECT_EQ(m_history->IsSaved(), false);
    // The first undo returns to the list with two LF entries, the second to the one equal to the
    // saved list.
    ASSERT_TRUE(m_document->UndoStack().Undo());
    ASSERT_TRUE(m_document->UndoStack().Undo());
    EXPECT_EQ(m_history->IsSaved(), true);
}

} // namespace
} // namespace Velkaris::Demo::Editor
