/*
 * Drives a LogView over a real file in a temporary folder and checks how it follows changes made
 * on disk. A test opens a view through the fixture, changes the file, calls Tick and then compares
 * the page, the offset, the file generation, the status and the line count with what the disk now
 * holds. The fixture stops the view's own timer, so a refresh happens only at a Tick or a direct
 * call of the tick handler. Open has to come before Tick, Settle and the accessors, because they
 * all use the view it creates. Some tests also hold reads on other threads or count reads, which
 * makes busy states and idle ticks observable.
 */
#include "LogViewTestSupport.h"
#include "ReadInterception.h"

#include "common/TestSupport.h"
#include "editor/GroupedLineNumberMargin.h"
#include "logs/LogView.h"
#include "logs/engine/LogLineIndex.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::LogTabState;
using Demo::Logs::LogView;

// Both texts are compared in full with what the view reports, so a new wording in the view needs
// the same change here.
const QString ReplacedStatus = QStringLiteral("Файл был заменён, очищен или перезаписан. Позиция и индекс сброшены.");
const QString HandedOverStatus =
    QStringLiteral("Файл обновлён с диска. Локальные правки перенесены в отдельную вкладку-черновик.");

// Keeps the event loop running while it waits, which the view needs to finish its asynchronous
// work. The default minute is a ceiling for slow machines, not a delay: the wait ends once the
// condition holds.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 60'000)
{
    return ProcessLogEventsUntil(done, milliseconds);
}

// "T00001\n" …: seven bytes a line, 80 lines a page.
QByteArray TailLines(int from, int count)
{
    QByteArray bytes;
    for (int i = from; i < from + count; ++i)
        bytes += QByteArray("T") + QByteArray::number(i).rightJustified(5, '0') + '\n';
    return bytes;
}

constexpr std::int64_t TailPageBytes = 80 * 7;

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper; the
// calling test goes on.
void AppendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Writes the bytes into the existing file (same inode), cutting it first.
void RewriteInPlace(const QString& path, const QByteArray& bytes)
{
    // Truncating keeps the inode, so identity cannot reveal the change. The file is briefly empty,
    // but no tick can see that, since the test thread does not return to the event loop before the
    // write is done.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Puts a new file with the bytes in the path's place (another inode).
void RenameOver(const QString& path, const QByteArray& bytes)
{
    // The new file is staged beside the target, so the rename stays within one file system and
    // swaps the name in one step. Old and new exist together until then, which guarantees a
    // different inode number; removing and recreating the file could reuse the old one.
    const QString staged = path + QStringLiteral(".new");
    WriteFileBytes(staged, bytes);
    ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

class LogViewTailingTest : public ::testing::Test
{
public:
    // Builds a fresh view on tail.log and returns once its first load and any indexing have
    // settled. With write set to false the bytes are ignored and the file stays as the test left
    // it, which the reopening and sparse file tests depend on. The timer is stopped before Settle
    // first runs the event loop, so no tick slips in. The returned reference is valid until the
    // next Open or a reset of m_view.
    LogView& Open(const QByteArray& bytes, std::optional<LogTabState> state = std::nullopt, QObject* console = nullptr,
                  bool write = true)
    {
        m_path = m_folder.File(QStringLiteral("tail.log"));
        if (write)
            WriteFileBytes(m_path, bytes);
        // Without this reset the assignment below would build the new view while the old one still
        // existed on the same path.
        m_view.reset();
        m_view = std::make_unique<LogView>(m_path, std::nullopt, state, std::nullopt, std::nullopt, console);
        m_view->FirstFrameShown = [] {};
        // Ticks run when the test says so.
        m_view->TailTimer()->stop();
        // Cleared and subscribed before Settle, so messages from the first load are recorded,
        // while those sent inside the constructor are not.
        m_statuses.clear();
        m_connection = m_view->StatusChanged().Add([this](const QString& text) { m_statuses.push_back(text); });
        Settle();
        return *m_view;
    }

    // Waits until loading, ticking and indexing have all stopped. It must not be called while a
    // test holds reads back, because the held work cannot finish and the wait would run into its
    // limit.
    void Settle()
    {
        ASSERT_TRUE(WaitFor([this] {
            return m_view->FirstLoadFinished() && !m_view->IsBusy() && !m_view->TickRunning() && !m_view->IndexRunning();
        }));
        // Finished work can leave queued calls and layout requests behind; these are given a
        // chance to run before the test looks at the widgets.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Runs one refresh to its end, including the index work it sets off.
    void Tick()
    {
        // The view is passed as a parameter, not captured: a coroutine copies its parameters into
        // its frame, while captures live in the lambda object, which is gone after this statement.
        // The task starts at once and keeps running after the returned object is dropped, so
        // Settle is what waits for it.
        [](LogView& view) -> QCoro::Task<> { co_await view.OnRefreshTimerTick(); }(*m_view);
        Settle();
    }

    // Gives -1 when the view has no current offset, a value no expected page start can equal.
    std::int64_t Shown() const { return m_view->CurrentOffset().value_or(Demo::Logs::FileOffset(-1)).Value; }
    QString PageText() const { return m_view->LogText()->Document()->Text(); }
    QString Label(const char* name) const { return m_view->findChild<QLabel*>(QLatin1String(name))->text(); }
    TextEdit::ScrollViewer* Viewer() const { return m_view->LogText()->ScrollViewer(); }

    // Members are destroyed in reverse order, so the view goes before the folder that holds its
    // file. Keep the folder declared first.
    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
    std::vector<QString> m_statuses;
    TextEdit::EventConnection m_connection;
};

// Starts each case from 400 lines (2800 bytes) with the reader on page two. An append must leave
// that reader where it is; every other change counts as a replacement, sends the reader to offset
// 0 and raises the generation by one.
TEST_F(LogViewTailingTest, EachKindOfChangeIsToldApartByStampIdentityAndPrefixDigest)
{
    const QByteArray original = TailLines(1, 400);
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> change;
        bool replaced;
        std::int64_t shownAfter;
    };
    // The cases remove one clue at a time. Rewriting with 450 lines gives 3150 bytes on the same
    // inode, which looks like growth by length alone. The identical prefix on a new inode leaves
    // only identity to tell the two apart.
    const std::vector<Case> cases = {
        {"append", [](const QString& path) { AppendBytes(path, TailLines(401, 50)); }, false, TailPageBytes},
        {"rename-over", [](const QString& path) { RenameOver(path, TailLines(9001, 10)); }, true, 0},
        // Same inode, longer than before: only the prefix digest tells.
        {"truncate, then write more than before",
         [](const QString& path) { RewriteInPlace(path, TailLines(5001, 450)); }, true, 0},
        {"a longer file with an identical prefix but another inode",
         [original](const QString& path) { RenameOver(path, original + TailLines(401, 50)); }, true, 0},
        {"a rewrite of the same length",
         [](const QString& path) {
             // Length and inode both stay the same here, so the modified time is set explicitly;
             // otherwise the test would depend on the clock having moved between the two writes.
             RewriteInPlace(path, TailLines(7001, 400));
             SetLastWrite(path, 1900000000, 0);
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogView& view = Open(original);
        // A reader on the second page, not following the end.
        [](LogView& v) -> QCoro::Task<> { co_await v.NavigateToPageAsync(Demo::Logs::FileOffset(TailPageBytes), true, false); }(view);
        Settle();
        ASSERT_EQ(Shown(), TailPageBytes);
        ASSERT_EQ(view.KnownLineCount(), Demo::Logs::LineCount(400));
        const QString before = PageText();
        const std::int64_t generation = view.FileGeneration();

        c.change(m_path);
        Tick();
        // Expected values come from the bytes on disk, so the same checks serve the append and the
        // replacements.
        const QByteArray now = ReadFileBytes(m_path);
        EXPECT_EQ(view.Stamp().Length, now.size());
        EXPECT_EQ(Shown(), c.shownAfter);
        EXPECT_EQ(view.FileGeneration(), generation + (c.replaced ? 1 : 0));
        // Searches every message since Open, because a later status may already have taken the
        // place of this one.
        const bool toldReplaced = std::find(m_statuses.begin(), m_statuses.end(), ReplacedStatus) != m_statuses.end();
        EXPECT_EQ(toldReplaced, c.replaced);
        if (c.replaced) {
            EXPECT_TRUE(view.Paging().History().empty());
            // Six characters cover the T and its five digits and stop before the line break.
            EXPECT_EQ(PageText().left(6), QString::fromLatin1(now.left(6)));
        } else {
            // The reader further up is left alone.
            EXPECT_EQ(PageText(), before);
            // The one entry comes from the jump to page two. It must survive an append, while a
            // replacement empties the history because its offsets belong to the old content.
            EXPECT_EQ(view.Paging().History().size(), 1u);
        }
        // The index counts the file as it is now, without a reload.
        EXPECT_EQ(view.KnownLineCount(), Demo::Logs::LineCount(now.count('\n')));
    }
}

// 60 lines, and later 75, stay below the 80 of a page, so the appended text has to appear on the
// page already shown.
TEST_F(LogViewTailingTest, TheLastPageGrowsWithItsScrollKeptAndAnUnchangedFileCostsOneLookAndNoRead)
{
    LogView& view = Open(TailLines(1, 60));
    view.resize(500, 240);
    view.show();
    Settle();
    Viewer()->SetOffset(QPointF(0, 37));
    // Confirms that the small window really leaves room to scroll. Had the offset been clamped,
    // the later comparison with 37 would prove nothing.
    ASSERT_EQ(Viewer()->Offset().y(), 37);

    AppendBytes(m_path, TailLines(61, 15));
    Tick();
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(PageText().endsWith(QStringLiteral("T00075")));
    EXPECT_EQ(Viewer()->Offset().y(), 37);

    // The counters cover the whole process, so they are sampled after the previous tick has
    // settled. An unchanged file may then cost one statx call and no read.
    const std::size_t reads = ProcessReadCount();
    const std::size_t looks = ProcessStatxCount();
    const std::int64_t generation = view.FileGeneration();
    Tick();
    EXPECT_EQ(ProcessReadCount(), reads);
    EXPECT_EQ(ProcessStatxCount(), looks + 1);
    EXPECT_EQ(view.FileGeneration(), generation);
}

// A skipped tick must leave the stamp untouched, so that the next one still sees the difference.
// Five lines add 35 bytes each time: the length goes from 2800 to 2835 and then to 2870.
TEST_F(LogViewTailingTest, ATickSkippedWhileBusyOrDraggingRunsAtTheNextTick)
{
    LogView& view = Open(TailLines(1, 400));
    view.resize(500, 300);
    view.show();
    Settle();
    const std::int64_t length = view.Stamp().Length;

    {
        // Busy: a page load holds the view.
        HoldOtherThreadsReads hold;
        view.findChild<QPushButton*>(QStringLiteral("LogNext"))->click();
        // The click only starts the load. The test has to wait until a read is really being held,
        // or the tick might run before the view is busy.
        ASSERT_TRUE(WaitFor([&] { return hold.Waiting() > 0; }));
        AppendBytes(m_path, TailLines(401, 5));
        // Calls the handler directly instead of using Tick, whose Settle would wait for the page
        // load that is held here.
        [](LogView& v) -> QCoro::Task<> { co_await v.OnRefreshTimerTick(); }(view);
        EXPECT_EQ(view.Stamp().Length, length);
        // The read must be released before Settle, as the page load cannot end otherwise.
        hold.Release();
        Settle();
    }
    Tick();
    EXPECT_EQ(view.Stamp().Length, length + 35);

    // Dragging a selection in the page text.
    TextEdit::TextView* text = view.LogText()->TextView();
    // The last argument is the set of buttons still down after the event, as Qt defines it: left
    // for the press and the move, none for the release.
    auto mouse = [text](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, text->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(text, &event);
    };
    mouse(QEvent::MouseButtonPress, QPointF(30, 5), Qt::LeftButton, Qt::LeftButton);
    // Moves with the button held, so the view is in the middle of a selection when the tick comes.
    mouse(QEvent::MouseMove, QPointF(60, 25), Qt::NoButton, Qt::LeftButton);
    AppendBytes(m_path, TailLines(406, 5));
    Tick();
    EXPECT_EQ(view.Stamp().Length, length + 35);
    mouse(QEvent::MouseButtonRelease, QPointF(60, 25), Qt::LeftButton, Qt::NoButton);
    Tick();
    EXPECT_EQ(view.Stamp().Length, length + 70);
}

// While the path cannot be opened as a log, the view keeps its page and generation and reports a
// reason. The two failures in a row must not count as changes of the file.
TEST_F(LogViewTailingTest, AFileThatCannotBeReopenedKeepsTheOldOneAndSaysWhy)
{
    LogView& view = Open(TailLines(1, 100));
    const QString page = PageText();
    const std::int64_t generation = view.FileGeneration();
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> change;
    };
    // The order matters: mkfifo fails if the path exists, so the case that removes the file has to
    // run first.
    const Case cases[] = {
        {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
        // Opening a FIFO would wait for a writer for good; the tick neither blocks nor takes it.
        {"a FIFO in its place", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(m_path);
        // Clears the message of the previous case, which would otherwise satisfy the check below
        // by itself.
        view.SetStatus(QString());
        Tick();
        EXPECT_TRUE(view.StatusText().startsWith(QStringLiteral("Не удалось проверить лог. "))) << view.StatusText().toStdString();
        EXPECT_EQ(view.FileGeneration(), generation);
        EXPECT_EQ(PageText(), page);
    }
    // Back again: the next tick reads the new file from its start.
    ASSERT_TRUE(QFile::remove(m_path));
    WriteFileBytes(m_path, TailLines(500, 3));
    Tick();
    // Only one step above the value taken at the start, which shows that neither failed tick
    // raised the generation.
    EXPECT_EQ(view.FileGeneration(), generation + 1);
    EXPECT_TRUE(PageText().startsWith(QStringLiteral("T00500")));
}

// When the file changes under an open page edit, the edit closes either way. Text that was changed
// goes to the keeper once and the status says so; an untouched edit closes without a draft and
// without that message.
TEST_F(LogViewTailingTest, AnOpenPageEditWithUnsavedTextGoesToTheDraftKeeper)
{
    for (const bool edited : {true, false}) {
        SCOPED_TRACE(edited ? "edited" : "unchanged");
        LogView& view = Open(TailLines(1, 40));
        std::vector<QString> kept;
        view.SetPageDraftKeeper([&kept](const QString& text) { kept.push_back(text); });
        RunLogTask(view.TogglePageEditAsync());
        Settle();
        ASSERT_TRUE(view.HasPageEdit());
        if (edited)
            view.PageEditor()->Document()->Insert(0, QStringLiteral("mine "));
        // An open editor alone is not a pending edit; its text has to differ from the page.
        EXPECT_EQ(view.HasPendingEdit(), edited);

        // The edit stays open while the file does not change.
        Tick();
        EXPECT_TRUE(view.HasPageEdit());

        // The page grows from 40 to 43 lines and is still the first page, so the new end must be
        // visible once the edit has closed.
        AppendBytes(m_path, TailLines(41, 3));
        Tick();
        EXPECT_FALSE(view.HasPageEdit());
        EXPECT_TRUE(view.LogText()->IsReadOnly());
        EXPECT_FALSE(view.PageEditor()->isVisibleTo(&view));
        EXPECT_TRUE(PageText().endsWith(QStringLiteral("T00043")));
        if (edited) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(kept[0].startsWith(QStringLiteral("mine T00001")));
            EXPECT_EQ(view.StatusText(), HandedOverStatus);
        } else {
            EXPECT_TRUE(kept.empty());
            EXPECT_NE(view.StatusText(), HandedOverStatus);
        }
    }
}

// A paused view has no further tick to wait for, so it shows the message at once. A following view
// holds it back until a tick finds no change, so that the console's last output is not lost.
TEST_F(LogViewTailingTest, AnEndedConsoleShowsItsMessageAtOnceWhenPausedElseAfterTheLastChange)
{
    QObject console;
    const QString ended = QStringLiteral("Консоль завершилась.");
    auto indicator = [this] { return m_view->findChild<QLabel*>(QStringLiteral("LogRefreshIndicator"))->text(); };
    auto pauseButton = [this] { return m_view->findChild<QPushButton*>(QStringLiteral("LogAutoRefresh")); };

    LogView& paused = Open(TailLines(1, 10), std::nullopt, &console);
    paused.SetAutoRefresh(false);
    paused.ReportConsoleDisconnected(ended);
    EXPECT_EQ(paused.StatusText(), ended);
    EXPECT_EQ(indicator(), QStringLiteral("● Источник отключён"));
    EXPECT_FALSE(pauseButton()->isEnabled());

    LogView& following = Open(TailLines(1, 10), std::nullopt, &console);
    // Written before the disconnect is reported, so there is still output to fetch when the
    // message arrives.
    AppendBytes(m_path, TailLines(11, 2));
    following.ReportConsoleDisconnected(ended);
    EXPECT_NE(following.StatusText(), ended);
    Tick(); // the last output arrives
    EXPECT_TRUE(PageText().endsWith(QStringLiteral("T00012")));
    EXPECT_NE(following.StatusText(), ended);
    EXPECT_TRUE(following.AutoRefresh());
    Tick(); // nothing more: tailing ends
    EXPECT_EQ(following.StatusText(), ended);
    EXPECT_FALSE(following.AutoRefresh());
    EXPECT_FALSE(following.TailTimer()->isActive());
    // Following cannot be switched on again once the source has ended.
    following.SetAutoRefresh(true);
    EXPECT_FALSE(following.AutoRefresh());
}

// A saved offset is used again only when identity, size and modified time show the same file,
// either unchanged or grown. Search text and toggles do not depend on the file's content and come
// back in every case.
TEST_F(LogViewTailingTest, ASavedPositionReturnsOnlyForTheSameUnchangedOrGrownFile)
{
    const QByteArray original = TailLines(1, 400);
    struct Case
    {
        const char* name;
        std::function<void(const QString&, const LogTabState&)> change;
        bool restored;
    };
    // The truncated case keeps 1500 bytes, more than the saved offset of 1120. The position would
    // still fit in the file, so it is the shrinking that must rule it out.
    const std::vector<Case> cases = {
        {"unchanged", [](const QString&, const LogTabState&) {}, true},
        {"grown", [](const QString& path, const LogTabState&) { AppendBytes(path, TailLines(401, 20)); }, true},
        {"truncated", [original](const QString& path, const LogTabState&) { RewriteInPlace(path, original.left(1500)); },
         false},
        {"a copy of itself (new inode)", [original](const QString& path, const LogTabState&) { RenameOver(path, original); },
         false},
        {"same size, modified time 100 ns off",
         [](const QString& path, const LogTabState& saved) {
             // Moves the time from 400 to 500 nanoseconds within the same second, so a comparison
             // in seconds, or even in microseconds, would take the file for unchanged.
             SetLastWrite(path, saved.Fingerprint->Modified.SecsSinceEpoch,
                          long(saved.Fingerprint->Modified.NanosSinceEpoch) + 100);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogView& first = Open(original);
        // Changes the modified time after the view has loaded the file, which is why the proof has
        // to be refreshed on the next line before the state is captured.
        SetLastWrite(m_path, 1700000000, 400);
        first.RefreshBookmarkProof(); // the proof of the file as it is now
        [](LogView& v) -> QCoro::Task<> { co_await v.NavigateToPageAsync(Demo::Logs::FileOffset(2 * TailPageBytes), true, false); }(first);
        Settle();
        first.SetWordWrap(true);
        LogTabState saved = first.CaptureState();
        // These two are set on the captured state itself, not through the view, and must pass
        // through the second view unchanged.
        saved.SearchText = QStringLiteral("needle");
        saved.Regex = true;
        ASSERT_TRUE(saved.Identity.has_value());
        ASSERT_TRUE(saved.Fingerprint.has_value());
        EXPECT_EQ(saved.Offset, 2 * TailPageBytes);
        EXPECT_EQ(saved.Size, original.size());
        // Closes the first view before the file changes, so that it plays no part in what the
        // second one finds.
        m_view.reset();

        c.change(m_path, saved);
        // The file must not be written again here, as that would undo the change under test.
        LogView& second = Open({}, saved, nullptr, false);
        EXPECT_EQ(Shown(), c.restored ? 2 * TailPageBytes : 0);
        // Toggles and search text come back either way.
        const LogTabState again = second.CaptureState();
        EXPECT_TRUE(again.WordWrap);
        EXPECT_TRUE(again.Regex);
        EXPECT_EQ(again.SearchText, QStringLiteral("needle"));
    }

    // At the start a saved state needs no proof at all.
    LogTabState elsewhere;
    // An invented identity that does not match the file. It does no harm at offset 0, but with
    // offset 560 the same state has to be refused.
    elsewhere.Identity = Demo::Logs::LogFileIdentity{42, std::vector<std::int32_t>(16, 7)};
    elsewhere.Size = 1;
    elsewhere.MatchCase = true;
    LogView& view = Open(original, elsewhere);
    EXPECT_TRUE(view.CanRestoreBookmark(elsewhere));
    EXPECT_EQ(Shown(), 0);
    EXPECT_TRUE(view.CaptureState().MatchCase);
    elsewhere.Offset = TailPageBytes;
    EXPECT_FALSE(view.CanRestoreBookmark(elsewhere));
}

// A hidden page has no final layout yet, so the scroll to the end has to be made up for once the
// tab is shown.
TEST_F(LogViewTailingTest, AFollowedEndLoadedWhileHiddenShowsTheEndOnceShown)
{
    // A log tab behind the shown one, as the window's tab stack holds it.
    QStackedWidget stack;
    auto* shownTab = new QWidget();
    stack.addWidget(shownTab);
    stack.resize(600, 400);
    stack.show();
    LogTabState state;
    state.FollowEnd = true;
    LogView& view = Open(TailLines(1, 400), state);
    stack.addWidget(&view);
    ASSERT_FALSE(view.isVisible());
    // The last page is loaded while the tab is hidden.
    [](LogView& v) -> QCoro::Task<> { co_await v.GoToEndAsync(); }(view);
    Settle();
    // 2800 - 560 = 2240, the start of the last full page.
    ASSERT_EQ(Shown(), 400 * 7 - TailPageBytes);

    stack.setCurrentWidget(&view);
    Settle();
    m_view->LogText()->UpdateLayout();
    QCoreApplication::processEvents();
    // Makes sure there is something to scroll; with a maximum of 0 the next check would pass
    // without any scrolling.
    EXPECT_GT(Viewer()->ScrollBarMaximum().y(), 0);
    EXPECT_EQ(Viewer()->Offset().y(), Viewer()->ScrollBarMaximum().y());
    // The stack became the view's parent when it was added. It is destroyed at the end of the
    // test, before the fixture, and would delete the view that m_view also owns, so the view is
    // taken out and left without a parent.
    stack.removeWidget(&view);
    view.setParent(nullptr);
}

// ---- Line index and numbers ----

TEST_F(LogViewTailingTest, ALargeFileWaitsForTheOptInThenIndexesInPassesOf16MiB)
{
    // 200 MiB: a thousand lines, then a hole of zeros (no breaks), so the file costs no disk.
    m_path = m_folder.File(QStringLiteral("tail.log"));
    WriteFileBytes(m_path, TailLines(1, 1000));
    // Growing a file with truncate adds a hole that reads as zeros, so only the first 7000 bytes
    // are really written.
    ASSERT_EQ(::truncate(QFile::encodeName(m_path).constData(), 200ll * 1048576), 0);
    LogView& view = Open({}, std::nullopt, nullptr, false);

    auto* index = view.findChild<QAction*>(QStringLiteral("LogIndex"));
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(view.IndexPaused());
    EXPECT_FALSE(view.IndexRunning());
    EXPECT_EQ(index->text(), QStringLiteral("Индексировать весь файл"));
    EXPECT_EQ(Label("LogPageLines"), QStringLiteral("Строки 1–80")); // near the start a scan finds it
    EXPECT_EQ(Label("LogLineCount"), QString());

    int passes = 0;
    // Connected before the trigger, so that the first pass is counted as well.
    QObject::connect(&view, &LogView::IndexPassEnded, [&passes] { ++passes; });
    index->trigger();
    EXPECT_TRUE(view.IndexOptIn());
    EXPECT_EQ(index->text(), QStringLiteral("Индексирование"));
    ASSERT_TRUE(WaitFor([&] { return view.KnownLineCount().has_value(); }, 60000));
    // 200 / 16 = 12.5, so twelve full passes and a last one of 8 MiB.
    EXPECT_EQ(passes, 13);
    EXPECT_EQ(view.KnownLineCount(), Demo::Logs::LineCount(1001)); // the zeros after the last break are one more line
    EXPECT_EQ(Label("LogLineCount"), QStringLiteral("Всего строк · 1.001"));
    EXPECT_EQ(view.CaptureState().IndexOptIn, true);
}

// The index starts paused, so the last page opens without line numbers. They must fill in when
// indexing has reached it, with the page itself left as loaded.
TEST_F(LogViewTailingTest, PageNumbersArriveWithTheIndexWithoutAReload)
{
    LogTabState state;
    state.IndexPaused = true;
    LogView& view = Open(TailLines(1, 60000), state); // 420,000 bytes
    [](LogView& v) -> QCoro::Task<> { co_await v.GoToEndAsync(); }(view);
    Settle();
    const std::int64_t last = 420000 - TailPageBytes;
    ASSERT_EQ(Shown(), last);
    EXPECT_EQ(Label("LogPageLines"), QStringLiteral("Позиция · нет индекса строк"));
    ASSERT_NE(view.LineGutter(), nullptr);
    EXPECT_EQ(view.LineGutter()->SourceNumber(1), 0); // "?"
    ASSERT_TRUE(view.TextPosition());
    EXPECT_TRUE(view.TextPosition()->OnPage);

    // Counts page loads from here on; it must still be zero when the numbers have arrived.
    int loads = 0;
    QObject::connect(&view, &LogView::PageLoadEnded, [&loads] { ++loads; });
    view.ToggleIndexing();
    EXPECT_EQ(Label("LogPageLines"), QStringLiteral("Позиция · считаются строки"));
    ASSERT_TRUE(WaitFor([&] { return !view.PageLineNumbers().empty() && view.PageLineNumbers().front().has_value(); }));
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(Label("LogPageLines"), QStringLiteral("Строки 59.921–60.000"));
    EXPECT_EQ(view.LineGutter()->SourceNumber(1), 59921);
    EXPECT_EQ(view.LineGutter()->SourceNumber(3), 59923);
    EXPECT_EQ(Label("LogLineCount"), QStringLiteral("Всего строк · 60.000"));

    // The caret's line is the file's line now.
    view.LogText()->TextArea()->Caret().SetOffset(8 * 2 + 1); // third line: six characters and CR LF each
    ASSERT_TRUE(view.TextPosition());
    EXPECT_EQ(view.TextPosition()->Line, Demo::Logs::LineNumber(59923));
    EXPECT_FALSE(view.TextPosition()->OnPage);
}

// Stopping ends the running pass but is not the same as pausing: the index may start again without
// the user switching it on.
TEST_F(LogViewTailingTest, StoppingThePassLeavesTheIndexUnpausedAndTheNextTriggerGoesOn)
{
    LogTabState state;
    state.IndexPaused = true;
    LogView& view = Open(TailLines(1, 60000), state);
    auto* stop = view.findChild<QPushButton*>(QStringLiteral("LogStopIndex"));
    {
        HoldOtherThreadsReads hold;
        view.ToggleIndexing();
        // Waits until the pass is inside a read, so that the stop arrives in the middle of it.
        ASSERT_TRUE(WaitFor([&] { return hold.Waiting() > 0; }));
        EXPECT_TRUE(view.IndexRunning());
        EXPECT_FALSE(stop->isHidden());
        // Clicked while the read is still held. After the release the pass could finish first, and
        // there would be nothing left to stop.
        stop->click();
        hold.Release();
        ASSERT_TRUE(WaitFor([&] { return !view.IndexRunning(); }));
    }
    EXPECT_FALSE(view.IndexPaused());
    EXPECT_TRUE(stop->isHidden());
    // The file's 420,000 bytes fit in a single pass, so a stopped one leaves no progress behind
    // and the next start counts from the beginning.
    EXPECT_EQ(view.LineIndex().IndexedEnd().Value, 0);
    EXPECT_EQ(view.StatusText(), QString());
    EXPECT_FALSE(view.KnownLineCount());

    view.StartIndexIfNeeded();
    ASSERT_TRUE(WaitFor([&] { return view.KnownLineCount().has_value(); }));
    EXPECT_EQ(view.KnownLineCount(), Demo::Logs::LineCount(60000));
}

} // namespace
} // namespace Velkaris::Testing
