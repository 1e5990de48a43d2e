/*
 * Tests the editor's paste and cut-line operations against a clipboard held in memory, so the
 * order of asynchronous steps can be controlled. The fixture installs that clipboard, shows an
 * editor on a document and, where a test asks for it, binds the paste command. Operations run as
 * coroutines wrapped by Finish, which collects error messages and counts endings; tests pump
 * events until the count is reached, and only then check text, caret, undo steps and clipboard. To
 * act in the middle of a paste, a test closes the read gate first, starts the paste, changes
 * something and then releases the gate.
 */
#include "editor/EditorClipboard.h"

#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTest>

#include <coroutine>
#include <deque>

namespace Velkaris::Demo::Editor {
namespace {

// Processes events until `done` holds (or a generous deadline passes).
template <typename Predicate>
bool RunUntil(Predicate done)
{
    // Ten seconds bounds a hang: a condition that never holds ends in a failed assertion instead
    // of a stuck run.
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition met by the last batch of events still counts even if the
    // deadline has passed.
    return done();
}

// A clipboard the test controls: reads and writes can be held until the test lets them
// go, and a hook runs while a write is pending (as another edit would).
class TestClipboard final : public ClipboardAccess
{
public:
    // Held reads wait here until the test lets them go.
    struct Gate
    {
        bool Open = true;
        std::deque<std::coroutine_handle<>> Waiting;

        // The awaiter refers to the gate (the compiler may copy awaiters).
        struct Awaiter
        {
            Gate* Owner;
            bool await_ready() const noexcept { return Owner->Open; }
            void await_suspend(std::coroutine_handle<> handle) { Owner->Waiting.push_back(handle); }
            void await_resume() const noexcept {}
        };
        Awaiter Wait() { return Awaiter{this}; }
        // Resumes the held reads in the order they arrived, each running inside this call until it
        // next suspends or ends.
        void Release()
        {
            // Opened before anything resumes, so a coroutine that reaches the gate again during
            // the loop passes straight through instead of queueing.
            Open = true;
            while (!Waiting.empty()) {
                auto handle = Waiting.front();
                // Removed before resuming, because the resumed code may itself change the queue,
                // and a handle must not be resumed twice.
                Waiting.pop_front();
                handle.resume();
            }
        }
    };

    bool Available() const override { return true; }
    QCoro::Task<std::optional<QString>> ReadTextAsync() override
    {
        // Counted before the wait, so a read held at the gate already shows as begun.
        ++Reads;
        Gate::Awaiter wait = ReadGate.Wait();
        co_await wait;
        std::optional<QString> text = Text; // co_return may move from what it is given
        co_return text;
    }
    QCoro::Task<> WriteTextAsync(QString text) override
    {
        // Stored before the hook runs: whatever the hook changes, the clipboard already holds the
        // new text.
        Text = text;
        if (DuringWrite)
            DuringWrite();
        co_return;
    }

    std::optional<QString> Text;
    int Reads = 0;
    Gate ReadGate;
    std::function<void()> DuringWrite;
};

class EditorClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EditorClipboard::SetAccess(clipboard);
        editor.resize(480, 320);
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        // Qt gives keyboard focus only within the active window, so activation is awaited before
        // the text area takes the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        editor.TextArea()->Focus();
    }
    void TearDown() override
    {
        // Tests that never call Bind leave this empty, and calling an empty std::function throws.
        if (unbind)
            unbind();
        EditorClipboard::SetAccess(nullptr);
    }

    TextEdit::TextArea& Area() { return *editor.TextArea(); }

    void SetText(const QString& text)
    {
        document.SetText(text);
        // Drops the undo step of the setup itself, so a later UndoCount counts only what the
        // tested operation added.
        document.UndoStack().ClearAll();
    }

    // Connects paste to the fixture: `editable` answers whether editing is allowed, `pasted`
    // records each text that gets as far as insertion, and each operation is started at once with
    // its task kept in `tasks`.
    void Bind()
    {
        unbind = EditorClipboard::BindPaste(
            editor, [this] { return editable; },
            [this](const QString& text) {
                pasted.push_back(text);
                EditorClipboard::PasteText(editor, text);
            },
            [this](EditorClipboard::Operation operation) { tasks.push_back(Finish(operation())); });
    }

    // Runs a task to its end and keeps its error message, if any.
    QCoro::Task<> Finish(QCoro::Task<> task)
    {
        try {
            co_await task;
        } catch (const Platform::Error& error) {
            errors.push_back(error.Message());
        }
        // Reached after success and after a Platform::Error alike, so waiting on this count also
        // works for operations that fail.
        ++finished;
    }

    void SendKey(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode = 0)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(editor.TextView(), &press);
    }

    std::shared_ptr<TestClipboard> clipboard = std::make_shared<TestClipboard>();
    // Declared before the editor, which holds a pointer to it, so it is destroyed after the
    // editor.
    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    std::function<void()> unbind;
    bool editable = true;
    std::vector<QString> pasted;
    std::vector<QCoro::Task<>> tasks;
    std::vector<QString> errors;
    int finished = 0;
};

struct PasteCase
{
    const char* Name;
    QString Selected;
    QString Pasted;
    // Whether the document is expected to change, which also means exactly one undo step instead
    // of none.
    bool Replaces;
};

void PrintTo(const PasteCase& c, std::ostream* os)
{
    *os << c.Name;
}

class PasteTextTest : public EditorClipboardTest, public ::testing::WithParamInterface<PasteCase>
{
};

TEST_P(PasteTextTest, SameTextOverTheSelectionOnlyMovesTheCaret)
{
    const PasteCase& c = GetParam();
    // The brackets show that nothing outside the selection is touched: "abc" becomes "<abc>", is
    // selected from offset 1, and the caret must end at 1 + 3 = 4.
    SetText(u'<' + c.Selected + u'>');
    editor.Select(1, static_cast<int>(c.Selected.size()));
    EditorClipboard::PasteText(editor, c.Pasted);
    EXPECT_EQ(document.Text(), u'<' + (c.Replaces ? c.Pasted : c.Selected) + u'>');
    EXPECT_EQ(document.UndoStack().UndoCount(), c.Replaces ? 1 : 0);
    EXPECT_TRUE(Area().Selection()->IsEmpty());
    EXPECT_EQ(Area().Caret().Offset(), 1 + c.Pasted.size());
}

// 299 cycling letters plus the given one, so two clips can differ at index 299 alone and a
// comparison that stops early would be caught.
QString LongClip(QChar last)
{
    QString text;
    for (int i = 0; i < 299; ++i)
        text += QChar(u'a' + i % 26);
    return text + last;
}

INSTANTIATE_TEST_SUITE_P(Clipboard, PasteTextTest,
                         ::testing::Values(PasteCase{"Short", "abc", "abc", false}, PasteCase{"ShortDiffers", "abc", "abd", true},
                                           PasteCase{"Long", LongClip(u'z'), LongClip(u'z'), false},
                                           PasteCase{"LongDiffersAtTheEnd", LongClip(u'z'), LongClip(u'y'), true}));

TEST(EditorClipboardMatchTest, ComparesAcrossChunksWithoutReadingPastTheRange)
{
    QString text(5000, QChar(u'q'));
    text[3000] = u'!';
    TextEdit::TextDocument document(QStringLiteral("xx") + text + QStringLiteral("yy"));
    EXPECT_TRUE(EditorClipboard::MatchesSelection(document, 2, 5002, text));
    QString other = text;
    other[4999] = u'?';
    EXPECT_FALSE(EditorClipboard::MatchesSelection(document, 2, 5002, other));
    // One character short: the range holds 4999 characters against 5000.
    EXPECT_FALSE(EditorClipboard::MatchesSelection(document, 2, 5001, text));
    // The length fits but everything is shifted by one, so the '!' falls at index 2999 of the
    // range instead of 3000.
    EXPECT_FALSE(EditorClipboard::MatchesSelection(document, 3, 5003, text));
}

TEST_F(EditorClipboardTest, TwoQuickPastesGoInTurn)
{
    SetText(QString());
    Bind();
    clipboard->Text = QStringLiteral("ab");
    clipboard->ReadGate.Open = false;
    SendKey(Qt::Key_V, Qt::ControlModifier);
    SendKey(Qt::Key_V, Qt::ControlModifier);
    // The second waits at the gate: only one read has begun.
    EXPECT_EQ(clipboard->Reads, 1);
    clipboard->ReadGate.Release();
    // Closed again before any events are processed, so the second read is held too and the text
    // can be checked between the two pastes.
    clipboard->ReadGate.Open = false;
    ASSERT_TRUE(RunUntil([&] { return clipboard->Reads == 2; }));
    EXPECT_EQ(document.Text(), QStringLiteral("ab"));
    clipboard->ReadGate.Release();
    ASSERT_TRUE(RunUntil([&] { return finished == 2; }));
    EXPECT_EQ(document.Text(), QStringLiteral("abab"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(EditorClipboardTest, OnlyControlVIsTakenOverWhateverTheLayout)
{
    SetText(QString());
    Bind();
    clipboard->Text = QStringLiteral("x");
    SendKey(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    SendKey(Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
    // Can be checked without pumping events, since a paste that is accepted begins its read while
    // the key event is being delivered.
    EXPECT_EQ(clipboard->Reads, 0);
    // A Cyrillic layout types another letter on the V key (X11 key code 55).
    SendKey(0x0418, Qt::ControlModifier, 55);
    ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
    EXPECT_EQ(document.Text(), QStringLiteral("x"));
}

TEST_F(EditorClipboardTest, APasteIsDroppedWhenTheDocumentChangesOrEditingStops)
{
    SetText(QStringLiteral("keep"));
    Bind();
    clipboard->Text = QStringLiteral("new");
    clipboard->ReadGate.Open = false;
    ASSERT_TRUE(Area().Execute(TextEdit::EditingCommand::Paste));
    TextEdit::TextDocument other(QStringLiteral("other"));
    editor.SetDocument(&other);
    // Goes back to the first document for a moment and then away again, all while the read is
    // held.
    editor.SetDocument(&document);
    editor.SetDocument(&other);
    clipboard->ReadGate.Release();
    ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
    EXPECT_TRUE(pasted.empty());
    EXPECT_EQ(other.Text(), QStringLiteral("other"));

    clipboard->ReadGate.Open = false;
    ASSERT_TRUE(Area().Execute(TextEdit::EditingCommand::Paste));
    // The document stays the same this time, so the withdrawn permission alone must stop the
    // paste, although it was given when the command began.
    editable = false;
    clipboard->ReadGate.Release();
    ASSERT_TRUE(RunUntil([&] { return finished == 2; }));
    EXPECT_TRUE(pasted.empty());
    // The command itself is refused while the editor may not be edited.
    EXPECT_FALSE(Area().CanExecute(TextEdit::EditingCommand::Paste));
    // `other` is local to this test, while the editor lives on into TearDown, so it must let go of
    // it here.
    editor.SetDocument(nullptr);
}

struct CutCase
{
    const char* Name;
    QString Text;
    int Caret;
    std::optional<QString> Clip; // none: nothing reaches the clipboard
    QString ResultText;
    int ResultCaret;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CutLineTest : public EditorClipboardTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(CutLineTest, CutsTheCaretsLineWithLineFeedsOnTheClipboard)
{
    const CutCase& c = GetParam();
    SetText(c.Text);
    Area().Caret().SetOffset(c.Caret);
    tasks.push_back(Finish(EditorClipboard::CutLineAsync(&editor, [] { return true; })));
    ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(clipboard->Text, c.Clip);
    EXPECT_EQ(document.Text(), c.ResultText);
    EXPECT_EQ(Area().Caret().Offset(), c.ResultCaret);
    // Cutting the empty last line changes nothing and must not leave an empty undo step behind.
    EXPECT_EQ(document.UndoStack().UndoCount(), c.Text == c.ResultText ? 0 : 1);
}

// The last line has no break of its own, so the one before it goes too: "a\nb\nc" leaves "a\nb"
// with the caret at its end, 3. A lone carriage return does not end a line here: "x\ry" is cut as
// one line, and reaches the clipboard with a line feed in its place.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, CutLineTest,
    ::testing::Values(CutCase{"MiddleLine", "a\nb\nc", 2, QStringLiteral("b\n"), "a\nc", 2},
                      CutCase{"LastLine", "a\nb\nc", 5, QStringLiteral("c"), "a\nb", 3},
                      CutCase{"OnlyLine", "abc", 1, QStringLiteral("abc"), "", 0},
                      CutCase{"EmptyLastLine", "a\n", 2, std::nullopt, "a\n", 2},
                      CutCase{"LoneCarriageReturn", "x\ry\nz", 0, QStringLiteral("x\ny\n"), "z", 0}));

TEST_F(EditorClipboardTest, ALineWrittenWhileTheTextChangedStaysAndSaysSo)
{
    SetText(QStringLiteral("a\nb\nc"));
    Area().Caret().SetOffset(2);
    // An edit after the caret: the caret stays, only the text tells.
    clipboard->DuringWrite = [this] { document.Insert(document.TextLength(), QStringLiteral("!")); };
    tasks.push_back(Finish(EditorClipboard::CutLineAsync(&editor, [] { return true; })));
    ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
    // The message says that the line was copied to the clipboard but not cut; it arrives as a
    // Platform::Error, which Finish records.
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Строка скопирована в буфер обмена, но не вырезана.")});
    EXPECT_EQ(clipboard->Text, QStringLiteral("b\n"));
    EXPECT_EQ(document.Text(), QStringLiteral("a\nb\nc!"));
}

} // namespace
} // namespace Velkaris::Demo::Editor
