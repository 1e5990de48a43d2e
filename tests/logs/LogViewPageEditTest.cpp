// The log view's page editing and its hiding and trimming of the beginning, driven through
// the view's commands and buttons against real files.
#include "LogViewTestSupport.h"
#include "ReadInterception.h"

#include "common/TestSupport.h"
#include "editor/EditorClipboard.h"
#include "logs/LogFileCopy.h"
#include "logs/LogView.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QKeyEvent>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::LogTabState;
using Demo::Logs::LogView;

// Shown after a save that wrote the file. The unchanged case checks that this text is absent,
// since nothing was written then.
const QString SavedStatus = QStringLiteral("Страница сохранена.");

// Holds one log file in a temporary folder and the view over it. A test writes the file through
// Open, drives the view's commands, calls Settle so that background work has ended, and then
// compares the file's bytes, the folder's entries and the status text. The tail timer is stopped,
// so a refresh happens when a test runs the tick itself.
class LogViewPageEditTest : public ::testing::Test
{
protected:
    // Writes the bytes to the same path on each call and puts a new view over them, so a loop can
    // call it once per case. The old view is destroyed before the new one is built, so two views
    // don't stand over one file. The returned reference is good until the next Open or a reset of
    // m_view.
    LogView& Open(const QByteArray& bytes, std::optional<LogTabState> state = std::nullopt,
                  std::optional<QString> draftTitle = std::nullopt, QObject* console = nullptr)
    {
        m_path = m_folder.File(QStringLiteral("app.log"));
        WriteFileBytes(m_path, bytes);
        m_view.reset();
        m_view = std::make_unique<LogView>(m_path, std::nullopt, state, draftTitle, std::nullopt, console);
        m_view->FirstFrameShown = [] {};
        m_view->TailTimer()->stop();
        Settle();
        return *m_view;
    }

    // Runs the event loop until the first load, page loading, saving, tick and index have all come
    // to rest. The assertion returns from this helper alone: after a timeout the calling test goes
    // on with its next line, with the failure recorded.
    void Settle()
    {
        ASSERT_TRUE(ProcessLogEventsUntil([this] {
            return m_view->FirstLoadFinished() && !m_view->IsBusy() && !m_view->PageSaveRunning()
                && !m_view->TickRunning() && !m_view->IndexRunning();
        }));
        // The flags can clear while events posted by the finished work are still queued. The first
        // round delivers those, the second what they posted in turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Goes through the toggle command, so it is meant for a view with no page edit open. Tests of
    // the paged editor wait for its edit instead of calling this.
    void Edit()
    {
        RunLogTask(m_view->TogglePageEditAsync());
        Settle();
        ASSERT_TRUE(m_view->HasPageEdit());
    }

    // Looked up through m_view on each call, so after another Open it gives the new view's
    // document. It needs an open page editor.
    TextEdit::TextDocument* Editor() const { return m_view->PageEditor()->Document(); }
    // Finds a button by its object name. findChild gives null for an unknown name, and the callers
    // use the result unchecked, so a renamed button ends in a crash rather than a failed
    // expectation.
    QPushButton* Button(const char* name) const { return m_view->findChild<QPushButton*>(QLatin1String(name)); }
    QStringList Entries() const
    {
        // Hidden files are listed too, because the working copies made beside a log have names
        // that begin with a dot. Sorting by name puts app.log ahead of app.log.backup-…, which the
        // trimming test relies on.
        return QDir(m_folder.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Declared before m_view, so it is destroyed after it: the view has let go of the file by the
    // time the folder goes.
    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
};

// Runs the same steps with and without a change. A changed page must reach the file and show the
// saved status; an unchanged one must close the editor without touching the file.
TEST_F(LogViewPageEditTest, SavingWritesTheEditedPageOrLeavesAnUnchangedOneAlone)
{
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        LogView& view = Open(NumberedLogLines(300));
        // A numbered line takes 7 bytes, as "L00001\n" does, so offset 560 = 80 × 7 is the start
        // of L00081.
        RunLogTask(view.NavigateToPageAsync(Demo::Logs::FileOffset(560), true, false));
        Settle();
        Edit();
        EXPECT_FALSE(view.LogText()->isVisibleTo(&view));
        EXPECT_EQ(view.CurrentPageEdit()->From.Value, 560);
        EXPECT_EQ(Button("LogEditPage")->text(), QStringLiteral("Только чтение"));
        // The inode is taken before the save. Putting a new file in the log's place gives the path
        // another inode, while leaving the file alone keeps it, so the comparison below tells the
        // two apart.
        const struct stat before = [&] { struct stat st {}; ::stat(QFile::encodeName(m_path).constData(), &st); return st; }();
        // The caret's line is the file's.
        view.PageEditor()->TextArea()->Caret().SetOffset(int(Editor()->Text().indexOf(QStringLiteral("L00100"))));
        // The page starts at L00081, so L00100 is the 20th line of the editor's text. The position
        // must add the 80 lines before the page and report 100.
        ASSERT_TRUE(view.TextPosition().has_value());
        EXPECT_EQ(view.TextPosition()->Line, Demo::Logs::LineNumber(100));
        if (changed)
            Editor()->Replace(Editor()->Text().indexOf(QStringLiteral("L00100")), 6, QStringLiteral("L00100 fixed"));
        EXPECT_EQ(view.HasPendingEdit(), changed);
        EXPECT_EQ(Button("LogSavePage")->isEnabled(), changed);

        RunLogTask(view.SavePageEditAsync());
        Settle();
        EXPECT_FALSE(view.HasPageEdit());
        EXPECT_TRUE(view.LogText()->isVisibleTo(&view));
        EXPECT_EQ(view.CurrentOffset(), Demo::Logs::FileOffset(560));
        // The expected bytes are the whole file, not the page alone, so the 560 bytes before the
        // page and everything after the edited line are checked as well.
        QByteArray expected = NumberedLogLines(300);
        if (changed)
            expected.replace(QByteArray("L00100\n"), QByteArray("L00100 fixed\n"));
        EXPECT_EQ(ReadFileBytes(m_path), expected);
        struct stat after {};
        ::stat(QFile::encodeName(m_path).constData(), &after);
        EXPECT_EQ(after.st_ino != before.st_ino, changed) << "the file was replaced";
        EXPECT_EQ(view.StatusText() == SavedStatus, changed);
        EXPECT_TRUE(view.LogText()->Document()->Text().contains(changed ? QStringLiteral("L00100 fixed") : QStringLiteral("L00100")));
        // The log is the sole entry, so no working copy of the save has stayed beside it.
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("app.log")});
    }
}

// Parks a save in the middle of its reading, appends a line and runs a tick, then stops the save.
// The file must hold just the appended line as news, and the typed text must survive until a later
// tick takes the new length in.
TEST_F(LogViewPageEditTest, StoppingASaveLeavesTheFileAndKeepsTheEditWhileTheTailWaits)
{
    LogView& view = Open(NumberedLogLines(100));
    Edit();
    Editor()->Insert(0, QStringLiteral("mine "));
    {
        // Holds back reads made on other threads, which stops the save at a known point. The
        // test's own thread can still read and write the file.
        HoldOtherThreadsReads hold;
        view.SetAutoRefresh(true);
        // Stopped again after auto refresh is switched on, so that the ticks are those run by hand
        // below.
        view.TailTimer()->stop();
        // The task is started and dropped, since waiting for it would block on the held read; the
        // coroutine runs on without it. The view comes in as a parameter because captures would
        // die with the temporary lambda, while parameters live in the coroutine's frame.
        [](LogView& v) -> QCoro::Task<> { co_await v.SavePageEditAsync(); }(view);
        // Once a read is waiting, the save is surely under way, and what follows is checked during
        // it.
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        EXPECT_TRUE(view.PageSaveRunning());
        EXPECT_TRUE(view.PageEditor()->IsReadOnly());
        EXPECT_FALSE(Button("LogSavePage")->isVisible() && Button("LogSavePage")->isVisibleTo(&view));
        EXPECT_EQ(Button("LogCancelEdit")->text(), QStringLiteral("Остановить сохранение"));
        // The tail tick leaves the file to the save: a line appended meanwhile is not taken in.
        const std::int64_t length = view.Stamp().Length;
        {
            QFile file(m_path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("L00101\n");
        }
        std::vector<QString> kept;
        // With a keeper set, an edit pushed out by the tick would show up in the list. It stays
        // empty, so the edit was left in place.
        view.SetPageDraftKeeper([&kept](const QString& text) { kept.push_back(text); });
        RunLogTask(view.OnRefreshTimerTick());
        EXPECT_EQ(view.Stamp().Length, length);
        EXPECT_TRUE(view.HasPageEdit());
        EXPECT_TRUE(kept.empty());
        // The stop has to be asked for before the reads are released; the other way round the save
        // could finish first.
        Button("LogCancelEdit")->click();
        hold.Release();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return !view.PageSaveRunning(); }));
    }
    Settle();
    EXPECT_EQ(view.StatusText(), QStringLiteral("Сохранение страницы отменено."));
    // 101 lines: the 100 from the start and the one appended here, without "mine ".
    EXPECT_EQ(ReadFileBytes(m_path), NumberedLogLines(101));
    EXPECT_TRUE(view.HasPageEdit());
    EXPECT_TRUE(Editor()->Text().startsWith(QStringLiteral("mine L00001")));
    EXPECT_FALSE(view.PageEditor()->IsReadOnly());
    EXPECT_EQ(Button("LogCancelEdit")->text(), QStringLiteral("Отменить"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("app.log")});

    // The next tick takes the appended line in; the unsaved page text goes to the keeper.
    std::vector<QString> kept;
    // The earlier list has gone out of scope, and the earlier keeper refers to it. A new keeper
    // must be set before the next tick hands text over.
    view.SetPageDraftKeeper([&kept](const QString& text) { kept.push_back(text); });
    RunLogTask(view.OnRefreshTimerTick());
    Settle();
    EXPECT_EQ(view.Stamp().Length, NumberedLogLines(101).size());
    EXPECT_FALSE(view.HasPageEdit());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].startsWith(QStringLiteral("mine L00001")));
    EXPECT_EQ(view.StatusText(),
              QStringLiteral("Файл обновлён с диска. Локальные правки перенесены в отдельную вкладку-черновик."));
}

TEST_F(LogViewPageEditTest, AFailedSaveShowsWhyAndKeepsTheText)
{
    // One way for a save to fail. The file is opened in the given encoding, the text is inserted
    // at the start of the page, and meanwhile runs between that edit and the save.
    struct Case
    {
        const char* name;
        QByteArray file;
        std::optional<Demo::TextEncodingKind> kind;
        QString insert;
        std::function<void(const QString&)> meanwhile;
        // Compared as a beginning. The encoding case gives just the common prefix, and a separate
        // length check makes sure that some reason follows it.
        QString status;
    };
    const Case cases[] = {
        {"a line appended meanwhile", NumberedLogLines(20), std::nullopt, QStringLiteral("x"),
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("L00021\n");
         },
         QStringLiteral("Не удалось сохранить страницу. Файл изменился на диске. Обновите страницу перед сохранением.")},
        {"a character code page 1251 cannot carry", QByteArray("abc\n"), Demo::TextEncodingKind::Windows1251,
         QStringLiteral("日"), [](const QString&) {}, QStringLiteral("Не удалось сохранить страницу. ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTabState state;
        state.Encoding = c.kind;
        LogView& view = Open(c.file, state);
        Edit();
        Editor()->Insert(0, c.insert);
        c.meanwhile(m_path);
        // Read after meanwhile has run, so in the first case it already includes L00021. The
        // failed save must leave exactly these bytes.
        const QByteArray before = ReadFileBytes(m_path);
        RunLogTask(view.SavePageEditAsync());
        Settle();
        EXPECT_TRUE(view.StatusText().startsWith(c.status)) << view.StatusText().toStdString();
        EXPECT_GT(view.StatusText().size(), QStringLiteral("Не удалось сохранить страницу. ").size());
        EXPECT_EQ(ReadFileBytes(m_path), before);
        EXPECT_TRUE(view.HasPendingEdit());
        EXPECT_TRUE(Editor()->Text().startsWith(c.insert));
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("app.log")});
    }
}

// What a session checkpoint keeps of an unsaved page edit, and a new view over that state:
// the edit reopens over the same page, pending, with the text typed and the caret where it
// was; over a page whose text changed meanwhile the text goes to the page draft keeper.
TEST_F(LogViewPageEditTest, AnUnsavedPageEditComesBackFromTheSavedState)
{
    const struct
    {
        const char* name;
        bool pagedEditor;
        bool pageChanged;
    } cases[] = {
        {"log view", false, false},
        {"paged editor", true, false},
        {"page changed on disk", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogTabState opened;
        opened.EditPages = c.pagedEditor;
        LogView& view = Open(NumberedLogLines(300), opened);
        RunLogTask(view.NavigateToPageAsync(Demo::Logs::FileOffset(560), true, false));
        Settle();
        // The paged editor opens its edit by itself, so the test waits for one that starts at 560
        // instead of using the toggle. An edit over another page would not end the wait.
        if (c.pagedEditor)
            ASSERT_TRUE(ProcessLogEventsUntil([&] { return view.HasPageEdit() && view.CurrentPageEdit()->From.Value == 560; }));
        else
            Edit();
        Settle();
        EXPECT_FALSE(view.CapturePendingPageEdit()) << "nothing typed, nothing kept";
        const int at = int(Editor()->Text().indexOf(QStringLiteral("L00100")));
        Editor()->Replace(at, 6, QStringLiteral("L00100 fixed"));
        // Three characters into the edited line. L00100 is 19 lines into the page, at 19 × 7 =
        // 133, so the caret stands at 136 and must be found there after restoring.
        view.PageEditor()->TextArea()->Caret().SetOffset(at + 3);
        const QString typed = Editor()->Text();
        LogTabState state = view.CaptureState();
        // The state and the pending edit are captured by separate calls, and the edit has to be
        // put into the state by hand for the next view to find it.
        state.PageEdit = view.CapturePendingPageEdit();
        ASSERT_TRUE(state.PageEdit);
        EXPECT_EQ(state.PageEdit->From, 560);
        EXPECT_EQ(state.PageEdit->Text, typed);
        m_view.reset(); // the process ends without saving

        QByteArray bytes = NumberedLogLines(300);
        // L00110 lies on the edited page but is not the edited line. A change there is enough for
        // the edit not to be reopened over the page.
        if (c.pageChanged)
            bytes.replace(QByteArray("L00110\n"), QByteArray("L00110 changed\n"));
        WriteFileBytes(m_path, bytes);
        std::vector<QString> kept;
        m_view = std::make_unique<LogView>(m_path, std::nullopt, state, std::nullopt, std::nullopt, nullptr);
        // Set before the event loop runs again, so the keeper is in place when the restore reaches
        // its decision.
        m_view->SetPageDraftKeeper([&kept](const QString& text) { kept.push_back(text); });
        m_view->FirstFrameShown = [] {};
        m_view->TailTimer()->stop();
        // Ends on either outcome, the edit reopened or the text handed over; the checks after it
        // decide whether it was the right one.
        ASSERT_TRUE(ProcessLogEventsUntil([&] {
            return (m_view->HasPageEdit() && m_view->HasPendingEdit()) || !kept.empty();
        }));
        Settle();
        EXPECT_EQ(ReadFileBytes(m_path), bytes) << "restoring writes nothing";
        if (c.pageChanged) {
            EXPECT_EQ(kept, std::vector<QString>{typed});
            EXPECT_FALSE(m_view->HasPendingEdit());
            // Once the keeper has the text, the view must stop reporting it, or the next
            // checkpoint would save it a second time.
            EXPECT_FALSE(m_view->CapturePendingPageEdit()) << "handed over once";
            continue;
        }
        EXPECT_TRUE(kept.empty());
        ASSERT_TRUE(m_view->HasPageEdit());
        EXPECT_EQ(m_view->CurrentPageEdit()->From.Value, 560);
        EXPECT_EQ(m_view->PageEditor()->Document()->Text(), typed);
        EXPECT_EQ(m_view->PageEditor()->TextArea()->Caret().Offset(), at + 3);
        EXPECT_TRUE(m_view->HasPendingEdit());
        EXPECT_TRUE(m_view->CapturePendingPageEdit() == state.PageEdit) << "kept by the next checkpoint as well";
        // It is the open edit: saving writes it into the file.
        RunLogTask(m_view->SavePageEditAsync());
        Settle();
        EXPECT_EQ(ReadFileBytes(m_path), QByteArray(bytes).replace(QByteArray("L00100\n"), QByteArray("L00100 fixed\n")));
    }
}

// With EditPages set, the edit opens by itself and the cancel button has no read-only view to
// return to: it puts the original text back and leaves the editor open. The button is enabled
// while there is a change to undo.
TEST_F(LogViewPageEditTest, CancelInThePagedEditorRestoresTheTextAndKeepsItOpen)
{
    LogTabState state;
    state.EditPages = true;
    LogView& view = Open(NumberedLogLines(50), state);
    ASSERT_TRUE(ProcessLogEventsUntil([&] { return view.HasPageEdit(); }));
    Settle();
    EXPECT_FALSE(Button("LogEditPage")->isVisibleTo(&view));
    EXPECT_FALSE(Button("LogCancelEdit")->isEnabled());
    const QString original = Editor()->Text();
    Editor()->Insert(0, QStringLiteral("changed "));
    EXPECT_TRUE(Button("LogCancelEdit")->isEnabled());
    Button("LogCancelEdit")->click();
    Settle();
    EXPECT_TRUE(view.HasPageEdit());
    EXPECT_EQ(Editor()->Text(), original);
    EXPECT_FALSE(view.HasPendingEdit());
    EXPECT_EQ(view.StatusText(), LogView::EditHintStatus);
}

// The displayed count is the file's known lines adjusted by what the edit adds or removes. With 10
// lines, "a\nb\nc\n" in front gives 13, "tail" after the last break gives an unfinished 11th line,
// and an emptied page gives 0.
TEST_F(LogViewPageEditTest, TheDisplayedLineCountFollowsTheLinesOfTheEdit)
{
    LogView& view = Open(NumberedLogLines(10));
    ASSERT_EQ(view.KnownLineCount(), Demo::Logs::LineCount(10));
    Edit();
    struct Case
    {
        const char* name;
        const char* before; // put in front of the page's text
        const char* after;  // put after it
        bool emptied;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"unchanged", "", "", false, 10},
        {"one line more", "new\n", "", false, 11},
        {"three lines more", "a\nb\nc\n", "", false, 13},
        {"a line without its break at the end of the file", "", "tail", false, 11},
        {"everything removed", "", "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the page's original text back, so the cases don't build on one another.
        view.DiscardPageEdits();
        const QString original = view.CurrentPageEdit()->Original;
        Editor()->SetText(c.emptied ? QString() : QString::fromLatin1(c.before) + original + QString::fromLatin1(c.after));
        EXPECT_EQ(view.DisplayLineCount(), Demo::Logs::LineCount(c.expected));
    }
}

// A clipboard the test fills, or whose reading fails.
class PageClipboard final : public Demo::Editor::ClipboardAccess
{
public:
    std::optional<QString> Text;
    // Takes precedence over Text: when set, the read throws it.
    std::optional<Demo::Platform::Error> Failure;
    int Reads = 0;
    bool Available() const override { return true; }
    QCoro::Task<std::optional<QString>> ReadTextAsync() override
    {
        // Counted before the failure is thrown, so a failed attempt counts as a read too.
        ++Reads;
        if (Failure)
            throw *Failure;
        std::optional<QString> text = Text;
        co_return text;
    }
    QCoro::Task<> WriteTextAsync(QString text) override
    {
        Text = text;
        co_return;
    }
};

// Ctrl+V in the page editor reads the clipboard the program's way and types the text in at
// the caret; a clipboard that cannot be read says why; while a save runs nothing is read.
TEST_F(LogViewPageEditTest, PastingTypesTheClipboardTextInOrSaysWhyItCannot)
{
    // Shared, so the test can change the text or the failure for each case while the editor's
    // clipboard holds the same object.
    auto clipboard = std::make_shared<PageClipboard>();
    Demo::Editor::EditorClipboard::SetAccess(clipboard);
    // The access is set for the whole program. Doing the reset in a destructor covers a failed
    // assertion as well, which leaves the test early, and keeps this clipboard out of later tests.
    struct Restore
    {
        ~Restore() { Demo::Editor::EditorClipboard::SetAccess(nullptr); }
    } restore;
    struct Case
    {
        const char* name;
        std::optional<QString> text;
        std::optional<Demo::Platform::ErrorKind> failure;
        bool saving;
        QString expectedStart;
        QString status;
    };
    const Case cases[] = {
        {"text", QStringLiteral("pasted "), std::nullopt, false, QStringLiteral("pasted L00001"), LogView::EditHintStatus},
        {"an unreadable clipboard", std::nullopt, Demo::Platform::ErrorKind::InputOutput, false, QStringLiteral("L00001"),
         QStringLiteral("Буфер обмена недоступен. Нет доступа.")},
        {"access denied", std::nullopt, Demo::Platform::ErrorKind::AccessDenied, false, QStringLiteral("L00001"),
         QStringLiteral("Буфер обмена недоступен. Нет доступа.")},
        {"a save running", QStringLiteral("pasted "), std::nullopt, true, QStringLiteral("mine L00001"),
         QStringLiteral("Сохранение страницы…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->Text = c.text;
        clipboard->Failure.reset();
        if (c.failure)
            clipboard->Failure.emplace(*c.failure, QStringLiteral("Нет доступа."));
        clipboard->Reads = 0;
        LogView& view = Open(NumberedLogLines(30));
        Edit();
        view.PageEditor()->TextArea()->Caret().SetOffset(0);
        // Declared outside the if, so that the save is still held while the key is pressed and the
        // results are checked. It stays empty in the cases without a save.
        std::optional<HoldOtherThreadsReads> hold;
        if (c.saving) {
            Editor()->Insert(0, QStringLiteral("mine "));
            hold.emplace();
            [](LogView& v) -> QCoro::Task<> { co_await v.SavePageEditAsync(); }(view);
            ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold->Waiting() > 0; }));
        }
        // Sent straight to the text view, so no window has to be shown or focused. The handler
        // runs inside sendEvent, but the read is a coroutine, and the event rounds after it let
        // the text arrive.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        QCoreApplication::sendEvent(view.PageEditor()->TextArea()->TextView(), &press);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(Editor()->Text().startsWith(c.expectedStart)) << Editor()->Text().left(20).toStdString();
        EXPECT_EQ(view.StatusText(), c.status);
        // Zero during a save shows that the clipboard was not even asked, rather than read and its
        // text then dropped.
        EXPECT_EQ(clipboard->Reads, c.saving ? 0 : 1);
        if (hold) {
            // Stopped first, then released and waited for, so that the view is not destroyed with
            // its save still under way.
            Button("LogCancelEdit")->click();
            hold->Release();
            ASSERT_TRUE(ProcessLogEventsUntil([&] { return !view.PageSaveRunning(); }));
            Settle();
        }
    }
}

// A 30,000-byte line between short ones: rows of 16,384 bytes continue it.
QByteArray LongLineFile(int longBytes)
{
    // The long line starts at 7, after "before\n", and "after" starts at 7 + longBytes + 1, the 1
    // being the line break. For 30,000 bytes that is 30008.
    return QByteArray("before\n") + QByteArray(longBytes, 'x') + QByteArray("\nafter\n") + NumberedLogLines(20);
}

// Hiding may not cut a line in two, so it begins at the first row on the page that starts a line.
// When the page has no such row, hiding is refused and both the offset and the hidden part stay as
// they were.
TEST_F(LogViewPageEditTest, HidingStartsAtTheFirstRowThatBeginsALine)
{
    struct Case
    {
        const char* name;
        int longBytes;
        // 20007 is 7 + 20000, a point within the long line. With 30,000 bytes, 10,000 of them
        // remain and "after" follows on the same page; with 400,000 the rest of the line fills the
        // page.
        std::int64_t pageAt;
        std::optional<std::int64_t> hidden; // none: refused
    };
    const Case cases[] = {
        {"a page inside a long line", 400000, 20007, std::nullopt},
        {"a page starting with a continuation row", 30000, 20007, 7 + 30000 + 1},
        {"a page starting with a line", 30000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogView& view = Open(LongLineFile(c.longBytes));
        RunLogTask(view.LoadPageAsync(Demo::Logs::FileOffset(c.pageAt), false, LogView::PagePosition::Top, LogView::PageByteBudget));
        Settle();
        // Makes sure the page really begins in the middle of the line and was not moved to a line
        // start, or the cases would test nothing.
        ASSERT_EQ(view.CurrentOffset(), Demo::Logs::FileOffset(c.pageAt));
        RunLogTask(view.HideBeginningAsync());
        Settle();
        if (!c.hidden) {
            EXPECT_EQ(view.StatusText(),
                      QStringLiteral("Нельзя скрыть начало посреди длинной строки. Перейдите к следующей строке."));
            EXPECT_EQ(view.HiddenOffset().Value, 0);
            EXPECT_EQ(view.CurrentOffset(), Demo::Logs::FileOffset(c.pageAt));
            continue;
        }
        EXPECT_EQ(view.HiddenOffset().Value, *c.hidden);
        // The view moves forward to the hidden offset when the page began before it: from 20007 to
        // 30008. A page that starts with a line stays where it is.
        EXPECT_EQ(view.CurrentOffset(), Demo::Logs::FileOffset(std::max(*c.hidden, c.pageAt)));
        EXPECT_EQ(view.StatusText(), QStringLiteral("Просмотр и поиск начинаются с выбранной строки."));
        // Pages visited earlier may lie in the part now hidden, so going back to them must not be
        // on offer.
        EXPECT_TRUE(view.Paging().History().empty());
    }
}

// Trimming needs a hidden part, a view that is not a console's, a yes to the question and a file
// that has not changed since. Missing any of the four, the original bytes stay and no backup
// appears.
TEST_F(LogViewPageEditTest, TrimmingCutsTheHiddenPartAfterTheConfirmation)
{
    struct Case
    {
        const char* name;
        bool hide;
        bool console;
        bool confirm;
        bool appendBeforeConfirming;
        bool asked;
        // A "-" means that the status set just before the command is still there: the refusal says
        // nothing.
        QString status; // empty: trimmed
    };
    const Case cases[] = {
        {"trimmed", true, false, true, false, true, QString()},
        {"nothing hidden", false, false, true, false, false, QStringLiteral("-")},
        {"a console view", true, true, true, false, false, QStringLiteral("-")},
        {"declined", true, false, false, false, true, QStringLiteral("-")},
        {"a line appended before the answer", true, false, true, true, true,
         QStringLiteral("Не удалось обрезать файл. Файл изменился до обрезки.")},
    };
    // The UTF-8 byte order mark. Its 3 bytes shift the file offsets, so L00081 is at 563, and it
    // must stay at the front of the trimmed file.
    const QByteArray mark = QByteArray::fromHex("EFBBBF");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject console;
        const QByteArray original = mark + NumberedLogLines(300);
        LogView& view = Open(original, std::nullopt, std::nullopt, c.console ? &console : nullptr);
        if (c.hide) {
            RunLogTask(view.NavigateToPageAsync(Demo::Logs::FileOffset(3 + 560), true, false));
            Settle();
            RunLogTask(view.HideBeginningAsync());
            Settle();
            ASSERT_EQ(view.HiddenOffset().Value, 3 + 560);
        }
        bool asked = false;
        // Stands in for the dialog. The append happens inside the question, after the command has
        // started, which is the moment when another program could change the file. The case is
        // captured by value, the asked flag by reference so that the test sees it.
        view.SetTrimConfirmation([&, c](QString question) -> QCoro::Task<bool> {
            asked = true;
            EXPECT_EQ(question, Demo::Logs::LogTrimmer::Question);
            if (c.appendBeforeConfirming) {
                QFile file(m_path);
                file.open(QIODevice::Append);
                file.write("L00301\n");
            }
            co_return c.confirm;
        });
        view.SetStatus(QStringLiteral("-"));
        RunLogTask(view.TrimBeginningAsync());
        Settle();
        EXPECT_EQ(asked, c.asked);
        if (!c.status.isEmpty()) {
            EXPECT_EQ(view.StatusText(), c.status);
            // One case appended a line, so the file may be 7 bytes longer than the original; just
            // the original's length is compared.
            EXPECT_EQ(ReadFileBytes(m_path).left(original.size()), original);
            EXPECT_EQ(Entries(), QStringList{QStringLiteral("app.log")});
            continue;
        }
        // The mark and the lines from L00081 on: 3 + 2100 − 560 = 1543 bytes. The backup checked
        // below holds the full 2103.
        EXPECT_EQ(ReadFileBytes(m_path), mark + NumberedLogLines(300).mid(560));
        const QStringList entries = Entries();
        ASSERT_EQ(entries.size(), 2);
        const QString backup = m_folder.File(entries[1]);
        EXPECT_TRUE(entries[1].startsWith(QStringLiteral("app.log.backup-")));
        EXPECT_EQ(ReadFileBytes(backup), original);
        EXPECT_EQ(view.StatusText(), QStringLiteral("Начало удалено. Резервная копия: ") + backup);
        EXPECT_EQ(view.HiddenOffset().Value, 0);
        EXPECT_EQ(view.CurrentOffset(), Demo::Logs::FileOffset(0));
        EXPECT_TRUE(view.LogText()->Document()->Text().startsWith(QStringLiteral("L00081")));
        // The folder is shared by the cases, and the next ones expect the log to be its sole
        // entry.
        QFile::remove(backup);
    }
}

// No confirmation is set here, so the view asks with its own dialog. Closing the dialog without a
// button must count as a refusal, just as its cancel button does.
TEST_F(LogViewPageEditTest, TheConfirmationDialogTrimsOnlyAfterItsRemoveButton)
{
    for (const char* answer : {"TrimConfirm", "TrimCancel", "close"}) {
        SCOPED_TRACE(answer);
        QWidget window;
        m_path = m_folder.File(QStringLiteral("app.log"));
        WriteFileBytes(m_path, NumberedLogLines(200));
        // Owned by the window through its parent, so it is deleted with the window at the end of
        // the round. Open is not used because the dialog needs a shown window.
        auto* view = new LogView(m_path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, &window);
        view->FirstFrameShown = [] {};
        view->TailTimer()->stop();
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return view->FirstLoadFinished() && !view->IsBusy(); }));
        RunLogTask(view->NavigateToPageAsync(Demo::Logs::FileOffset(560), true, false));
        RunLogTask(view->HideBeginningAsync());
        ASSERT_EQ(view->HiddenOffset().Value, 560);

        bool ended = false;
        // The command does not finish until the dialog is answered, so it is started without
        // waiting, and the flag tells when it is over.
        [](LogView* v, bool& done) -> QCoro::Task<> {
            co_await v->TrimBeginningAsync();
            done = true;
        }(view, ended);
        QDialog* dialog = nullptr;
        ASSERT_TRUE(ProcessLogEventsUntil([&] {
            dialog = window.findChild<QDialog*>(QStringLiteral("TrimConfirmation"));
            return dialog != nullptr && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Подтверждение обрезки"));
        EXPECT_EQ(dialog->width(), 460);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("TrimConfirmationText"))->text(), Demo::Logs::LogTrimmer::Question);
        if (QByteArray(answer) == "close")
            dialog->close();
        else
            dialog->findChild<QPushButton*>(QLatin1String(answer))->click();
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return ended; }));
        const bool trimmed = QByteArray(answer) == "TrimConfirm";
        EXPECT_EQ(ReadFileBytes(m_path), trimmed ? NumberedLogLines(200).mid(560) : NumberedLogLines(200));
        EXPECT_EQ(Entries().size(), trimmed ? 2 : 1);
        // Removes the backup of a confirmed trim. Otherwise the next answer, which expects a
        // single entry, would count it.
        for (const QString& name : Entries())
            if (name != QStringLiteral("app.log"))
                QFile::remove(m_folder.File(name));
    }
}

// Opening a log clears what a page save or trim of it that a crash ended left beside it, but
// keeps a copy that a live save is still writing.
TEST_F(LogViewPageEditTest, OpeningALogRemovesTheCopiesACrashedSaveLeftButNotALiveOnes)
{
    // One character is dropped and the letter a or b takes its place in the names below, so they
    // keep the length of a generated id and still differ from one another.
    const QString id = Demo::Platform::NewId32().mid(1);
    const QString dead = m_folder.File(QStringLiteral(".velkaris-page-a") + id + QStringLiteral(".pending"));
    const QString deadTrim = m_folder.File(QStringLiteral(".app.log.a") + id + QStringLiteral(".trim"));
    const QString live = m_folder.File(QStringLiteral(".velkaris-page-b") + id + QStringLiteral(".pending"));
    WriteFileBytes(dead, QByteArray(4096, 'x'));
    WriteFileBytes(deadTrim, QByteArray(4096, 'x'));
    // The held file stands for a save in progress. It has to stay in scope to the end of the test,
    // because its open hold is what sets it apart from the dead copy with the same kind of name.
    Demo::Logs::LogFileCopy::HeldFile held = Demo::Logs::LogFileCopy::CreateHeldSibling(live, 0644);
    ASSERT_TRUE(held.Hold.IsOpen());

    Open("L1\nL2\n");
    ASSERT_TRUE(ProcessLogEventsUntil([&] { return !QFileInfo::exists(dead) && !QFileInfo::exists(deadTrim); }));
    // The pass that removed them also judged the live copy: it is over once the pool is idle.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60'000));
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_EQ(ReadFileBytes(m_path), QByteArray("L1\nL2\n"));
}

} // namespace
} // namespace Velkaris::Testing
