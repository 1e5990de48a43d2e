// The log view's parts on their own, without a view: the typed model over the open file, the
// proof that tells a grown file from a replaced one, the trim's cut and outcome, the shown page
// and the way back, where jumps lead and when scrolling goes on, the page's line numbers, the minimap's feed, the search
// between its steps and its list of hits, the page edit's state and the level filter's pages, and the level filter's
// and the page edit's modes over a page text.
#include "LogViewTestSupport.h"

#include "common/TestSupport.h"
#include "logs/LogFileProof.h"
#include "logs/LogFilterPaging.h"
#include "logs/LogIndexing.h"
#include "logs/LogLevelFilterMode.h"
#include "logs/LogLevelFilterPanel.h"
#include "logs/LogMinimapFeed.h"
#include "logs/LogModel.h"
#include "logs/LogNavigation.h"
#include "logs/LogPageLines.h"
#include "logs/LogPageEditMode.h"
#include "logs/LogPageEdits.h"
#include "logs/LogPageStateReport.h"
#include "logs/LogPaging.h"
#include "logs/LogSearchList.h"
#include "logs/LogSearchSession.h"
#include "logs/LogStatusLine.h"
#include "logs/LogTailing.h"
#include "logs/LogTrimmer.h"
#include "logs/LogViewButtons.h"
#include "logs/LogViewControls.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <cstdio>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::ByteCount;
using Demo::Logs::FileOffset;
using Demo::Logs::LineCount;
using Demo::Logs::LineNumber;
using Demo::Logs::FilterCursor;
using Demo::Logs::FilterPage;
using Demo::Logs::FilterRow;
using Demo::Logs::LogFileProof;
using Demo::Logs::LogFilterPaging;
using Demo::Logs::LogIndexing;
using Demo::Logs::LogLevel;
using Demo::Logs::LogLevelFilterMode;
using Demo::Logs::LogMinimapFeed;
using Demo::Logs::LogModel;
using Demo::Logs::LogNavigation;
using Demo::Logs::LogPage;
using Demo::Logs::LogPageEditMode;
using Demo::Logs::LogPageLines;
using Demo::Logs::LogPageEdits;
using Demo::Logs::LogPageStateReport;
using Demo::Logs::LogPaging;
using Demo::Logs::LogSearchHit;
using Demo::Logs::LogSearchList;
using Demo::Logs::LogSearchPage;
using Demo::Logs::LogSearchSession;
using Demo::Logs::LogStatusLine;
using Demo::Logs::PageEdit;
using Demo::Logs::PagePosition;
using Demo::Logs::PendingPageEdit;
using Demo::Logs::LogRow;
using Demo::Logs::LogTabState;
using Demo::Logs::LogTailing;
using Demo::Logs::LogTrimmer;
using Demo::Logs::LogControlState;
using Demo::Logs::LogViewButtons;
using Demo::Logs::LogViewControls;

// Appends to the file in place, so a model that already holds it open sees the same file longer.
// The QFile closes when the helper returns, which flushes the bytes before the caller looks at the
// path. A failed ASSERT here leaves only this helper; the calling test runs on and reports the
// failure together with its own checks.
void AppendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Writes the bytes into the existing file (same inode), cutting it first.
void RewriteSameFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncating keeps the file's identity on disk, so what tells this change from an append is
    // the length, the time or the bytes. The cases that use it pick new contents so that one
    // particular sign of those is put to the test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Puts a new file with the bytes in the path's place (another inode).
void ReplaceByRename(const QString& path, const QByteArray& bytes)
{
    // The staged file lies next to the target, so the rename stays within one file system.
    // Renaming over an existing path swaps the name in one step, and a model that opened the old
    // file keeps reading the old bytes through its handle.
    const QString staged = path + QStringLiteral(".new");
    WriteFileBytes(staged, bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

// One model goes through its life in order: look up lines, fail to reopen, reopen on another file,
// close. Each stage relies on the one before, for the generation counts only the reopens that
// succeeded.
TEST(LogModel, FindsLinesFromOneAndReopensOnlyWhenThePathOpens)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("model.log"));
    WriteFileBytes(path, "first\nsecond\nthird\n");
    LogModel model(path, std::nullopt);
    EXPECT_EQ(model.Length(), ByteCount(19));

    struct Case
    {
        std::int64_t offset;
        std::optional<LineNumber> line;
    };
    for (const Case& c : std::vector<Case>{{0, LineNumber(1)}, {5, LineNumber(1)}, {6, LineNumber(2)},
                                           {13, LineNumber(3)}, {19, LineNumber(4)}, {20, std::nullopt}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(model.FindLine(FileOffset(c.offset), {}), c.line);
    }

    // A path that no longer opens leaves the old file, its generation and its count in use.
    model.SetTotalLines(LineCount(3));
    // Removing the path takes away only the name: the model's open handle still reaches the 19
    // bytes, which is why the length below is unchanged after the failed reopen.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW(model.Reopen(), Demo::Platform::Error);
    EXPECT_EQ(model.Generation(), 0);
    EXPECT_EQ(model.TotalLines(), LineCount(3));
    EXPECT_EQ(model.Length(), ByteCount(19));

    // Another file in its place: a new generation, the count forgotten.
    WriteFileBytes(path, "other\n");
    // The generation goes from 0 to 1 and not to 2, since the attempt that threw was not counted.
    // The total of 3 belonged to the old file's lines and must not outlive it, so it is unknown
    // again until someone counts the new file.
    model.Reopen();
    EXPECT_EQ(model.Generation(), 1);
    EXPECT_EQ(model.TotalLines(), std::nullopt);
    EXPECT_EQ(model.Length(), ByteCount(6));

    model.Close();
    EXPECT_FALSE(model.IsOpen());
    EXPECT_EQ(model.FindLine(FileOffset(0), {}), std::nullopt);
}

// A snapshot is taken, one thing is changed, and the snapshot is asked whether it still holds.
// Growth over the same bytes is the one change of the file that keeps it; other levels, another
// hidden start, other bytes or a reopen each end it on their own.
TEST(LogModel, ASearchSnapshotHoldsWhileTheFileOnlyGrowsAndIsShownFromTheSameStart)
{
    const QByteArray original = NumberedLogLines(40);
    constexpr int everyLevel = Demo::Logs::LogSnapshots::AllLevels;
    struct Case
    {
        const char* name;
        std::function<void(LogModel&, const QString&)> change;
        int levels;
        bool current;
    };
    // The rewritten file has 50 lines of 7 bytes, 350 in all against the original 280, so by
    // length alone it would pass for an append. Only its changed bytes give it away. The reopened
    // case changes no byte at all: the new generation is enough to end the snapshot.
    const std::vector<Case> cases = {
        {"untouched", [](LogModel&, const QString&) {}, everyLevel, true},
        {"appended", [](LogModel&, const QString& path) { AppendTo(path, "L00041\n"); }, everyLevel, true},
        {"other levels", [](LogModel&, const QString&) {}, 3, false},
        {"the hidden start moved", [](LogModel& model, const QString&) { model.SetHiddenStart(FileOffset(14)); },
         everyLevel, false},
        {"rewritten in place, longer",
         [](LogModel&, const QString& path) { RewriteSameFile(path, NumberedLogLines(50).replace('L', 'X')); },
         everyLevel, false},
        {"reopened", [](LogModel& model, const QString&) { model.Reopen(); }, everyLevel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("snapshot.log"));
        WriteFileBytes(path, original);
        LogModel model(path, std::nullopt);
        // Offset 7 is the start of the second line. A hidden start other than zero shows that the
        // snapshot records the place where the shown part began, and the case that moves it to 14
        // then differs by exactly one line.
        model.SetHiddenStart(FileOffset(7));
        LogFileProof proof;
        // The proof has to be read before the snapshot is captured, because the snapshot is built
        // on the proof's stamp. Reading it after the change would make the changed file the one
        // compared against.
        proof.Refresh(model);
        const Demo::Logs::LogSearchSnapshot snapshot = model.CaptureSnapshot(proof.Stamp(), everyLevel);
        EXPECT_EQ(snapshot.HiddenOffset, FileOffset(7));
        EXPECT_EQ(snapshot.Length, ByteCount(original.size()));
        c.change(model, path);
        EXPECT_EQ(model.IsSnapshotCurrent(snapshot, c.levels), c.current);
    }
}

// The proof is taken of 350 bytes, then the file is changed behind the model and compared again.
// To count as appended, a file must be the same one on disk, be longer, and still hold the old
// bytes.
TEST(LogFileProof, OnlyAFileThatGrewOverTheSameBytesCountsAsAppended)
{
    const QByteArray original = NumberedLogLines(50);
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> change;
        LogFileProof::Change expected;
    };
    // Two cases are longer and still count as replaced. The rewrite has 420 bytes in the same
    // file, but other ones. The renamed file has 357 bytes that begin with exactly the old 350,
    // but it is another file. Neither length nor contents alone would tell these two from a real
    // append.
    const std::vector<Case> cases = {
        {"untouched", [](const QString&) {}, LogFileProof::Change::None},
        {"appended", [](const QString& path) { AppendTo(path, "L00051\n"); }, LogFileProof::Change::Appended},
        {"rewritten in place, longer than before",
         [](const QString& path) { RewriteSameFile(path, NumberedLogLines(60).replace('L', 'X')); },
         LogFileProof::Change::Replaced},
        {"shortened", [original](const QString& path) { RewriteSameFile(path, original.left(70)); },
         LogFileProof::Change::Replaced},
        {"the same bytes and more in a new file",
         [original](const QString& path) { ReplaceByRename(path, original + "L00051\n"); },
         LogFileProof::Change::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("proof.log"));
        WriteFileBytes(path, original);
        const LogModel model(path, std::nullopt);
        LogFileProof proof;
        // The refresh fixes what the file was before the change. The comparison afterwards takes a
        // new stamp, so the case's change has to fall between the two calls.
        proof.Refresh(model);
        EXPECT_EQ(proof.Length(), ByteCount(original.size()));
        c.change(path);
        EXPECT_EQ(proof.Compare(model, model.ReadStamp()), c.expected);
    }
}

// A tab state is saved from one model, the file is changed, and another model opened afterwards
// decides whether the saved offset may be used. Growth is allowed, because the bytes up to the
// saved place are still what they were.
TEST(LogFileProof, ASavedPositionComesBackOnlyForTheSameUnchangedFile)
{
    const QByteArray original = NumberedLogLines(50);
    struct Case
    {
        const char* name;
        std::function<void(const QString&, const LogTabState&)> change;
        bool restored;
    };
    // The shortened file keeps 140 bytes, so the saved offset 70 still lies inside it. It is
    // refused because the file lost bytes it had when the state was saved, not because the place
    // is gone. The copy has the same bytes and length but is a different file on disk.
    const std::vector<Case> cases = {
        {"untouched", [](const QString&, const LogTabState&) {}, true},
        {"grown", [](const QString& path, const LogTabState&) { AppendTo(path, "L00051\n"); }, true},
        {"shortened", [original](const QString& path, const LogTabState&) { RewriteSameFile(path, original.left(140)); },
         false},
        // Same length and time: only the bytes tell.
        {"its first line changed, its time kept",
         [original](const QString& path, const LogTabState& saved) {
             // One byte is exchanged and the rest kept, so the length is the same. The saved
             // modification time is then put back to the nanosecond, as the write has just moved
             // it. After that, length and time match the saved fingerprint and cannot reveal the
             // change.
             RewriteSameFile(path, "X" + original.mid(1));
             SetLastWrite(path, saved.Fingerprint->Modified.SecsSinceEpoch, long(saved.Fingerprint->Modified.NanosSinceEpoch));
         },
         false},
        {"a copy of itself", [original](const QString& path, const LogTabState&) { ReplaceByRename(path, original); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("saved.log"));
        WriteFileBytes(path, original);
        LogTabState saved;
        {
            // The inner block ends the first model before the file is changed, so the check below
            // works with the saved values alone, the way a later start of the program has only the
            // stored state and a newly opened file.
            const LogModel before(path, std::nullopt);
            LogFileProof proof;
            proof.Refresh(before);
            saved.Offset = 70;
            saved.Identity = proof.Identity();
            saved.Size = proof.Stamp().Length;
            saved.Fingerprint = proof.Fingerprint();
        }
        c.change(path, saved);
        const LogModel after(path, std::nullopt);
        EXPECT_EQ(LogFileProof::CanRestore(after, saved), c.restored);
        // The start needs no proof.
        LogTabState atStart = saved;
        // Only the offset is changed in this copy; the identity, size and fingerprint stay those
        // of the old file. It must pass in every case, also for the replaced and the shortened
        // file, because each file has a beginning.
        atStart.Offset = 0;
        EXPECT_TRUE(LogFileProof::CanRestore(after, atStart));
    }
}

// Whether counting starts paused follows from three inputs: the saved pause, the user's consent
// and the length. The limit itself already counts as large: one byte less is counted at once, the
// exact size is not.
TEST(LogIndexing, AFileOfTheLargeSizeIsCountedOnlyOnceTheUserOptsIn)
{
    const ByteCount large = LogIndexing::LargeFileBytes;
    struct Case
    {
        const char* name;
        bool savedPaused;
        bool optedIn;
        ByteCount length;
        bool paused;
    };
    const std::vector<Case> cases = {
        {"small", false, false, large - ByteCount(1), false},
        {"large", false, false, large, true},
        {"large, opted in", false, true, large, false},
        {"small, paused by the user", true, false, ByteCount(10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogIndexing indexing(c.savedPaused, c.optedIn, c.length);
        EXPECT_EQ(indexing.Paused(), c.paused);
    }

    // A file that grows past the size pauses counting; the user's toggle opts in for good.
    LogIndexing growing(false, false, ByteCount(10));
    EXPECT_FALSE(growing.PauseForLargeFile(ByteCount(10)));
    EXPECT_TRUE(growing.PauseForLargeFile(large));
    EXPECT_TRUE(growing.Paused());
    EXPECT_TRUE(growing.Toggle());
    EXPECT_TRUE(growing.OptedIn());
    EXPECT_FALSE(growing.PauseForLargeFile(large + large));
    EXPECT_FALSE(growing.Paused());
}

// A pass is claimed with BeginPass and then run with RunPassAsync. The claim is refused while
// another pass runs and when every byte is counted already, so a caller has to look at its answer
// before it starts the work.
TEST(LogIndexing, APassCountsTheModelsFileAndIsDroppedWhenTheFileWasReopenedMeanwhile)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("index.log"));
    const QByteArray bytes = NumberedLogLines(30);
    WriteFileBytes(path, bytes);
    // The model is shared because the pass takes its own share of it: the counting goes on across
    // the event loop and needs the model for as long as it runs.
    const auto model = std::make_shared<LogModel>(path, std::nullopt);
    LogIndexing indexing(false, false, model->Length());

    ASSERT_TRUE(indexing.BeginPass(*model, model->Length()));
    EXPECT_TRUE(indexing.Running());
    EXPECT_FALSE(indexing.BeginPass(*model, model->Length()));
    // Before this call the pass is only claimed, and that alone is enough to make the second
    // BeginPass fail. Running turns false once the result has been applied, and the total is then
    // the 30 lines written above.
    const LogIndexing::PassResult counted = RunLogTask(indexing.RunPassAsync(model, model->Length(), {}));
    EXPECT_EQ(counted.End, LogIndexing::PassEnd::Applied);
    EXPECT_FALSE(indexing.Running());
    EXPECT_EQ(model->TotalLines(), LineCount(30));
    // Nothing left to count.
    EXPECT_FALSE(indexing.BeginPass(*model, model->Length()));

    // The file is replaced while a pass counts it: the pass ends before the event loop can
    // apply it, and the new file's count stays unknown.
    WriteFileBytes(path, bytes + bytes);
    // The first reopen makes the model forget its 30 lines, so there is something to count again
    // and BeginPass accepts. Without it the claim below would be refused just like the one above.
    model->Reopen();
    ASSERT_TRUE(indexing.BeginPass(*model, model->Length()));
    QCoro::Task<LogIndexing::PassResult> pass = indexing.RunPassAsync(model, model->Length(), {});
    // The pass has started, but its result can only be applied from this thread's event loop,
    // which has not run yet. The reopen therefore always comes first, whatever the speed of the
    // counting. The bytes are the same before and after; the pass is stale because the model has
    // opened the file anew.
    ASSERT_NO_THROW(model->Reopen());
    const LogIndexing::PassResult stale = RunLogTask(std::move(pass));
    EXPECT_EQ(stale.End, LogIndexing::PassEnd::Stale);
    EXPECT_EQ(model->TotalLines(), std::nullopt);
    // The index must stand at the file's beginning as well. If a stale pass had left its progress
    // there, the next pass would start in the middle and come to a total that is too small.
    EXPECT_EQ(model->Index()->IndexedEnd(), FileOffset());
}

// A row of ten bytes for the trim's cut. The two flags are set together here, so a row either
// begins a line of its own or is a later piece of one that an earlier row began.
LogRow TrimRow(std::int64_t start, bool withinLine)
{
    LogRow row;
    row.StartOffset = FileOffset(start);
    row.EndOffset = FileOffset(start + 10);
    row.StartsWithinLine = withinLine;
    row.ContinuesLine = withinLine;
    return row;
}

// A trim may not leave half a line at the top of the file, so the cut moves down to the first row
// that begins one. With rows at 100, 110 and 120 of which the first two go on with an earlier
// line, the cut is 120. A page without such a row offers no cut.
TEST(LogTrimmer, ACutFallsOnThePagesFirstRowThatBeginsALine)
{
    struct Case
    {
        const char* name;
        std::vector<LogRow> rows;
        std::optional<FileOffset> cut;
    };
    const std::vector<Case> cases = {
        {"first row", {TrimRow(100, false), TrimRow(110, false)}, FileOffset(100)},
        {"after the rest of a long line", {TrimRow(100, true), TrimRow(110, true), TrimRow(120, false)}, FileOffset(120)},
        {"a long line only", {TrimRow(100, true), TrimRow(110, true)}, std::nullopt},
        {"no rows", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPage page;
        page.Rows = Demo::Platform::Shared<std::vector<LogRow>>(c.rows);
        EXPECT_EQ(LogTrimmer::FirstLineStart(page), c.cut);
    }
}

// Each case runs one trim at offset 21, which is three lines of 7 bytes, and then reads the file
// back from disk. What happened is told by the status: none means the file was cut, a text means
// it was left as it was.
TEST(LogTrimmer, ATrimTellsWhatCameOfItAndLeavesTheFileAloneWhenItDidNotRun)
{
    const QByteArray original = NumberedLogLines(10);
    struct Case
    {
        const char* name;
        bool stopped;
        bool appendFirst;
        std::optional<QString> status;
    };
    const std::vector<Case> cases = {
        {"done", false, false, std::nullopt},
        {"cancelled", true, false, QStringLiteral("Обрезка отменена. Исходный файл не изменён.")},
        {"changed since the stamp", false, true,
         QStringLiteral("Не удалось обрезать файл. Файл изменился до обрезки.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("trim.log"));
        WriteFileBytes(path, original);
        const LogModel model(path, std::nullopt);
        // The stamp is taken before the extra line is appended. The trim is handed this old stamp,
        // so it can find that the file has changed since and refuse, instead of cutting a file the
        // user has not seen in this state.
        const Demo::Logs::LogFileStamp stamp = model.ReadStamp();
        if (c.appendFirst)
            AppendTo(path, "L00011\n");
        // Read after the append, so in the changed case the added line is part of what must
        // survive. The refusal has to keep the file's present bytes, not the ones it had at the
        // stamp.
        const QByteArray before = ReadFileBytes(path);

        LogTrimmer trimmer;
        const LogTrimmer::Outcome outcome =
            RunLogTask(trimmer.RunAsync(path, FileOffset(21), model.DataStart(), stamp, c.stopped));
        EXPECT_TRUE(outcome.Latest);
        EXPECT_FALSE(outcome.Unexpected);
        EXPECT_FALSE(trimmer.Running());
        EXPECT_EQ(outcome.Status, c.status);
        // A refused or cancelled trim must leave no backup behind, since nothing was removed. A
        // finished one has to account for every byte: seven lines remain in the file and all ten
        // are in the backup.
        if (c.status) {
            EXPECT_FALSE(outcome.Backup);
            EXPECT_EQ(ReadFileBytes(path), before);
        } else {
            ASSERT_TRUE(outcome.Backup);
            EXPECT_EQ(ReadFileBytes(path), original.mid(21));
            EXPECT_EQ(ReadFileBytes(*outcome.Backup), original);
        }
    }
}

// Two trims of the same file run in one trimmer at the same time. Both come to an end and report,
// but only the one started last may call itself the latest, which is how a caller knows whose
// outcome to act on.
TEST(LogTrimmer, ANewerTrimSupersedesTheOneStillRunning)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("twice.log"));
    WriteFileBytes(path, NumberedLogLines(10));
    const LogModel model(path, std::nullopt);
    const Demo::Logs::LogFileStamp stamp = model.ReadStamp();

    LogTrimmer trimmer;
    std::optional<LogTrimmer::Outcome> older;
    std::optional<LogTrimmer::Outcome> newer;
    // This lambda is a coroutine that captures by reference, so the closure and the locals it
    // names must live until both tasks are done. They do, because the test waits for both outcomes
    // before it returns.
    auto run = [&](std::optional<LogTrimmer::Outcome>& into) -> QCoro::Task<> {
        QCoro::Task<LogTrimmer::Outcome> trim = trimmer.RunAsync(path, FileOffset(14), model.DataStart(), stamp, false);
        into = co_await std::move(trim);
    };
    // Both start before the event loop can deliver the older one's end.
    QCoro::Task<> first = run(older);
    // The older trim is running as soon as its coroutine has been called, before any event is
    // processed. That makes the overlap certain: the second run starts while the first has not
    // been able to deliver its end.
    EXPECT_TRUE(trimmer.Running());
    QCoro::Task<> second = run(newer);
    ASSERT_TRUE(ProcessLogEventsUntil([&] { return older && newer; }));
    EXPECT_FALSE(older->Latest);
    EXPECT_TRUE(newer->Latest);
    EXPECT_FALSE(trimmer.Running());
}

// The end of a console is told in two steps. ConsoleEnded only stores the message and leaves the
// timer going. The next call to FinishEndedConsole hands the message out and stops the following,
// so output that arrives late can still be read in between.
TEST(LogTailing, AnEndedConsoleEndsFollowingAfterItsLastTickAndForGood)
{
    QObject owner;
    LogTailing tailing(&owner, true, [] {});
    EXPECT_TRUE(tailing.Timer()->isActive());
    // Nothing ended: a quiet tick changes nothing.
    EXPECT_EQ(tailing.FinishEndedConsole(), std::nullopt);
    EXPECT_TRUE(tailing.Following());

    const QString ended = QStringLiteral("Процесс завершился.");
    tailing.ConsoleEnded(ended);
    // Output may still be on its way: following goes on until a tick finds none.
    EXPECT_TRUE(tailing.Following());
    EXPECT_TRUE(tailing.Timer()->isActive());
    EXPECT_EQ(tailing.FinishEndedConsole(), ended);
    EXPECT_FALSE(tailing.Following());
    EXPECT_FALSE(tailing.Timer()->isActive());

    // Asking to follow again is refused and the answer says so. The timer must stay off too, as an
    // ended console brings no more output to wait for.
    EXPECT_FALSE(tailing.SetFollowing(true));
    EXPECT_FALSE(tailing.Following());
    EXPECT_FALSE(tailing.Timer()->isActive());
}


// A page of `rows` one-byte rows from `start`, reaching to `next`.
LogPage PageOf(std::int64_t start, std::int64_t next, int rows = 1)
{
    // The rows lie next to each other from the start, while the page's end is given separately.
    // That way 120 rows can stand for a page of 200000 bytes without any text being built, and
    // zero rows make an empty page.
    std::vector<LogRow> list;
    for (int i = 0; i < rows; ++i) {
        LogRow row;
        row.StartOffset = FileOffset(start + i);
        row.EndOffset = FileOffset(start + i + 1);
        list.push_back(row);
    }
    LogPage page;
    page.Rows = Demo::Platform::Shared<std::vector<LogRow>>(std::move(list));
    page.StartOffset = FileOffset(start);
    page.NextOffset = FileOffset(next);
    return page;
}

// Turns the kept offsets into plain numbers, so that a test can compare a whole history with a
// literal list and see its order at once.
std::vector<std::int64_t> StartsOf(const std::deque<FileOffset>& history)
{
    std::vector<std::int64_t> starts;
    for (const FileOffset start : history)
        starts.push_back(start.Value);
    return starts;
}

// Two sources lead back. The starts kept on the way forward come first and are used up one by one;
// when none is left, the step leads to the page that ends where the shown one begins, as long as
// something lies before it.
TEST(LogPaging, GoingBackLeadsThroughTheKeptStartsAndThenToThePageBefore)
{
    LogPaging paging;
    EXPECT_FALSE(paging.Back(FileOffset(0), false).has_value());
    paging.Show(PageOf(0, 100), true, false);
    EXPECT_TRUE(paging.History().empty());
    // The first page starts at the hidden start: there is nothing before it.
    EXPECT_FALSE(paging.Back(FileOffset(0), false).has_value());

    // What is kept is the start of the page being left. Showing 100 keeps 0; showing 100 once more
    // would keep 100 itself and make the next step back go nowhere, so it is skipped. Showing 200
    // without remembering keeps nothing, which leaves just 0 in the list.
    paging.Show(PageOf(100, 200), true, false);
    paging.Show(PageOf(100, 200), true, false); // the same start again is not kept twice
    paging.Show(PageOf(200, 300), false, false); // a move that is not remembered
    EXPECT_EQ(StartsOf(paging.History()), std::vector<std::int64_t>{0});

    // The first step uses up the kept 0. Nothing new is shown in between, so the second step still
    // starts from the page at 200 and, with the history empty, offers that place as the end of the
    // page before. With the hidden start at 200 there is nothing before it.
    const std::optional<LogPaging::BackStep> kept = paging.Back(FileOffset(0), false);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->Offset, FileOffset(0));
    EXPECT_TRUE(kept->FromHistory);
    const std::optional<LogPaging::BackStep> before = paging.Back(FileOffset(0), true);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->Offset, FileOffset(200));
    EXPECT_FALSE(before->FromHistory);
    EXPECT_FALSE(paging.Back(FileOffset(200), true).has_value());

    paging.Show(PageOf(0, 100), false, true);
    EXPECT_TRUE(paging.History().empty());
    ASSERT_TRUE(paging.CurrentPage().has_value());
    EXPECT_EQ(paging.CurrentPage()->StartOffset, FileOffset(0));

    // Only the latest starts are kept.
    for (int i = 1; i <= LogPaging::HistoryLimit + 5; ++i)
        paging.Show(PageOf(i * 100, i * 100 + 100), true, false);
    // The page at 0 is shown first, so the loop leaves the starts 0, 100, 200 and so on, five more
    // than the limit. The five oldest, 0 to 400, fall out at the front, which makes 500 the first
    // one kept. The last page shown is not in the list, because it has not been left yet.
    ASSERT_EQ(paging.History().size(), std::size_t(LogPaging::HistoryLimit));
    EXPECT_EQ(paging.History().front(), FileOffset(500));
    EXPECT_EQ(paging.History().back(), FileOffset((LogPaging::HistoryLimit + 4) * 100));
}

// How much to read depends on what the shown page already holds. A refresh in place that read less
// than before would cut rows away under the reader's eyes, so the defaults are a lower bound there
// and the fixed maxima an upper one.
TEST(LogPaging, ARefreshOfTheShownPageReadsAtLeastWhatItShows)
{
    struct Case
    {
        const char* name;
        std::optional<LogPage> shown;
        PagePosition position;
        int budget;
        int rows;
        int readBudget;
    };
    // The grown page has 120 rows over 200000 bytes and is read again at exactly that size. The
    // huge one, with 3000 rows over 5242880 bytes, is held to both maxima. For a move to another
    // page the shown size does not count. A budget of 100 bytes is raised to the limit of one row,
    // so that a read can always bring at least one.
    const std::vector<Case> cases = {
        {"nothing shown", std::nullopt, PagePosition::KeepScroll, LogPaging::PageByteBudget, LogPaging::PageRows,
         LogPaging::PageByteBudget},
        {"a grown page", PageOf(0, 200000, 120), PagePosition::KeepScroll, LogPaging::PageByteBudget, 120, 200000},
        {"a huge page", PageOf(0, 5 * 1048576, 3000), PagePosition::KeepScroll, LogPaging::PageByteBudget,
         LogPaging::MaxRows, LogPaging::MaxBudget},
        {"another page", PageOf(0, 200000, 120), PagePosition::Top, LogPaging::PageByteBudget, LogPaging::PageRows,
         LogPaging::PageByteBudget},
        {"less than a row", std::nullopt, PagePosition::Bottom, 100, LogPaging::PageRows, LogPaging::RowByteLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPaging paging;
        if (c.shown)
            paging.Show(*c.shown, false, false);
        const LogPaging::ReadSize size = paging.SizeOfRead(c.position, c.budget);
        EXPECT_EQ(size.Rows, c.rows);
        EXPECT_EQ(size.Budget, c.readBudget);
    }
}

// A hit without a line number stands for one found where the lines have not been counted. Tests
// that only care about order and place leave the number out.
LogSearchHit HitAt(std::int64_t offset, std::optional<std::int64_t> line = std::nullopt)
{
    LogSearchHit hit;
    hit.Offset = FileOffset(offset);
    if (line)
        hit.LineNumber = LineNumber(*line);
    return hit;
}

LogSearchPage PageOfHits(std::vector<LogSearchHit> hits)
{
    LogSearchPage page;
    page.Hits = std::move(hits);
    return page;
}

// A log of ten numbered lines, open in a model whose file's identity has been read.
struct ProvenLog
{
    // Static, because it runs while the path member is being initialised, before the rest of the
    // struct exists. It needs nothing but the folder, which is handed in.
    static QString Written(const TempFolder& folder)
    {
        const QString path = folder.File(QStringLiteral("numbers.log"));
        WriteFileBytes(path, NumberedLogLines(10));
        return path;
    }
    ProvenLog() { proof.Refresh(model); }

    // The order of these members matters. They are built from top to bottom, so the folder exists
    // before the file is written and the file before the model opens it. They go in reverse, so
    // the model lets go of the file before the folder is removed.
    TempFolder folder;
    const QString path = Written(folder);
    LogModel model{path, std::nullopt};
    LogFileProof proof;
};

// 300 lines of ten bytes each: "line 0000\n" … "line 0299\n".
QByteArray TenByteLines(int count)
{
    // The number is padded to four digits, which with the word, the space and the break gives ten
    // bytes. Line i therefore starts at byte 10 * i, and the expected offsets can be read off
    // directly. This holds up to 10000 lines.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += QStringLiteral("line %1\n").arg(i, 4, 10, QLatin1Char('0')).toLatin1();
    return bytes;
}

// Both kinds of jump turn a share into an offset and then move on to a line start. A percentage is
// a share of the whole file and is then held to the hidden start; a minimap ratio is a share of
// the part after the hidden start.
TEST(LogNavigation, AJumpOpensTheNextLineStartInTheShownPartAndTheEndOpensTheLastPage)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("jumps.log"));
    WriteFileBytes(path, TenByteLines(300));
    LogModel model(path, std::nullopt);
    // The reader belongs to the file the model has open. The reference is good only while the
    // model neither reopens nor closes, which this test does not do.
    const Demo::Logs::LogDataReader& reader = model.File()->Reader;
    const FileOffset end(3000);
    // The last page holds the last PageRows lines.
    const FileOffset lastPage(3000 - LogPaging::PageRows * 10);

    struct Case
    {
        const char* name;
        std::int64_t hidden;
        double percent;
        std::optional<std::int64_t> offset;
        bool atBottom;
    };
    // At 33.4 percent the offset is 1002, inside the line at 1000, so the jump goes to 1010. At 10
    // percent it is 300, which lies before the hidden start 1200 and becomes 1200. At 100 percent
    // the answer is where the last full page begins, shown at its bottom. A hidden start of 3500
    // lies past the 3000 bytes and leaves no place to go.
    const std::vector<Case> cases{
        {"the start", 0, 0, 0, false},
        {"a share on a line start", 0, 50, 1500, false},
        {"a share inside a line goes to the next one", 0, 33.4, 1010, false},
        {"a share above the hidden start opens the hidden start", 1200, 10, 1200, false},
        {"the end", 0, 100, lastPage.Value, true},
        {"the end under a hidden start", 1200, 100, lastPage.Value, true},
        {"a file that shrank under the hidden start", 3500, 50, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<LogNavigation::Place> place =
            LogNavigation::FindPercentPlace(reader, FileOffset(c.hidden), end, c.percent, {});
        ASSERT_EQ(place.has_value(), c.offset.has_value());
        if (!place)
            continue;
        EXPECT_EQ(place->Offset, FileOffset(*c.offset));
        EXPECT_EQ(place->AtBottom, c.atBottom);
    }

    // A minimap place is a share of the part after the hidden start.
    struct MinimapCase
    {
        std::int64_t hidden;
        double ratio;
        std::int64_t offset;
    };
    // With 1000 bytes hidden, 2000 remain. Half of them is 1000, which gives offset 2000. The
    // ratio 0.2525 gives 505, so offset 1505, inside a line, and the place moves to the next start
    // at 1510. The ratio 1 leads to the last page, not to the end of the file where nothing would
    // be shown.
    for (const MinimapCase& c : std::vector<MinimapCase>{
             {0, 0.0, 0}, {0, 0.5, 1500}, {1000, 0.5, 2000}, {1000, 0.2525, 1510}, {0, 1.0, lastPage.Value}}) {
        SCOPED_TRACE(testing::Message() << c.hidden << " " << c.ratio);
        EXPECT_EQ(LogNavigation::FindMinimapPlace(reader, FileOffset(c.hidden), c.ratio, {}), FileOffset(c.offset));
    }
}

// Three pages stand for the file's beginning, middle and end. The first two say that more follows;
// the last leaves that at its default and so ends the way down.
TEST(LogNavigation, ScrollingGoesOnAtTheBlocksEdgesAndAfterADragOnlyWhenItEndedOnThePageItStartedOn)
{
    using Action = LogNavigation::BarAction;
    LogPage first = PageOf(0, 100);
    first.HasMore = true;
    LogPage middle = PageOf(100, 200);
    middle.HasMore = true;
    const LogPage last = PageOf(200, 300);

    struct EdgeCase
    {
        const char* name;
        const LogPage* page;
        bool forward;
        double y;
        bool atEdge;
    };
    // The text can be scrolled by 500 at most. Being half a pixel short still counts as the
    // bottom, since scroll positions may be fractions; 20 pixels do not. Going down also needs
    // more text after the page, and going up needs the page to start after the hidden start.
    for (const EdgeCase& c : std::vector<EdgeCase>{
             {"down at the bottom with more after", &middle, true, 500, true},
             {"down a pixel short of the bottom", &middle, true, 499.5, true},
             {"down above the bottom", &middle, true, 480, false},
             {"down at the bottom of the last page", &last, true, 500, false},
             {"up at the top with more before", &middle, false, 0, true},
             {"up below the top", &middle, false, 20, false},
             {"up at the top of the first shown page", &first, false, 0, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogNavigation::AtScrollEdge(*c.page, FileOffset(0), c.forward, c.y, 500), c.atEdge);
    }
    // The hidden start is where the file begins for going up.
    EXPECT_FALSE(LogNavigation::AtScrollEdge(middle, FileOffset(100), false, 0, 500));

    // A case is a series of scroll bar actions, each with the page shown at that moment. The
    // answer to the last one says which directions may go on loading, or is missing when none
    // should be tried.
    struct BarCase
    {
        const char* name;
        std::vector<std::pair<Action, const LogPage*>> actions;
        std::optional<std::pair<bool, bool>> tries; // forward, backward after the last action
    };
    // While the thumb is held nothing is loaded; the page is only remembered. Letting go allows
    // both directions if the same page is still shown, as the thumb may have been pulled either
    // way. If another page has come meanwhile, or a step has come between, the remembered drag no
    // longer counts.
    const std::vector<BarCase> cases{
        {"a step down", {{Action::SmallDown, &middle}}, std::pair(true, false)},
        {"a page up", {{Action::LargeUp, &middle}}, std::pair(false, true)},
        {"a drag that goes on", {{Action::ThumbDrag, &middle}}, std::nullopt},
        {"a drag's end on its page", {{Action::ThumbDrag, &middle}, {Action::DragEnd, &middle}}, std::pair(true, true)},
        {"a drag's end on another page", {{Action::ThumbDrag, &middle}, {Action::DragEnd, &last}}, std::nullopt},
        {"an end without a drag", {{Action::DragEnd, &middle}}, std::nullopt},
        {"a step between a drag and its end", {{Action::ThumbDrag, &middle}, {Action::SmallDown, &middle}, {Action::DragEnd, &middle}},
         std::nullopt},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh object, because a drag is remembered from one call to the next
        // and one left open would change the next case's answer.
        LogNavigation navigation;
        std::optional<LogNavigation::ScrollTries> tries;
        for (const auto& [action, page] : c.actions)
            tries = navigation.OnScrollBar(action, *page);
        ASSERT_EQ(tries.has_value(), c.tries.has_value());
        if (tries) {
            EXPECT_EQ(tries->Forward, c.tries->first);
            EXPECT_EQ(tries->Backward, c.tries->second);
        }
    }

    // Minimap places asked for while a load runs: the last one goes, once.
    LogNavigation navigation;
    navigation.DeferMinimapPlace(0.25);
    navigation.DeferMinimapPlace(0.75);
    EXPECT_EQ(navigation.TakeDeferredMinimapPlace(), 0.75);
    // Taking the place also empties it. A second load that ends later finds nothing waiting and
    // does not jump to the same spot again.
    EXPECT_EQ(navigation.TakeDeferredMinimapPlace(), std::nullopt);
}

// One known number is enough to number a whole page, since its lines follow one another. The
// number comes from the index for the first line, or from a search hit on any line start of the
// page by counting back and forth from there.
TEST(LogPageLines, AHitNumbersThePageFromItsOwnLineAndARowThatContinuesALineIsNoLineOfItsOwn)
{
    // "aaaa" goes on in "bb" (one line), then "ccc" and "d": the page text is
    // "aaaabb\r\nccc\r\nd", whose lines start at 0, 8 and 13.
    auto row = [](std::int64_t start, const char* text, bool within) {
        LogRow made;
        made.StartOffset = FileOffset(start);
        made.EndOffset = FileOffset(start + 10);
        made.Text = QString::fromLatin1(text);
        made.StartsWithinLine = within;
        made.ContinuesLine = within;
        return made;
    };
    LogPage page;
    page.Rows = Demo::Platform::Shared<std::vector<LogRow>>(
        std::vector<LogRow>{row(0, "aaaa", false), row(10, "bb", true), row(20, "ccc", false), row(30, "d", false)});
    struct Case
    {
        const char* name;
        std::optional<LineNumber> first;
        // The line starting at this offset has this number, as a loaded hit tells.
        std::optional<std::pair<std::int64_t, LineNumber>> hit;
        std::vector<std::optional<LineNumber>> numbers;
    };
    // The hit at offset 20 is on the row "ccc", the second line. With 100 there, the first line is
    // 99 and the third 101. The hit at offset 10 is on the row "bb", which continues the first
    // line and starts none, so its number says nothing about the page.
    const std::vector<Case> cases = {
        {"from the index", LineNumber(41), std::nullopt, {LineNumber(41), LineNumber(42), LineNumber(43)}},
        {"from a hit on the second line", std::nullopt, std::pair{std::int64_t(20), LineNumber(100)},
         {LineNumber(99), LineNumber(100), LineNumber(101)}},
        {"a hit inside a line's continuation", std::nullopt, std::pair{std::int64_t(10), LineNumber(7)},
         {std::nullopt, std::nullopt, std::nullopt}},
        {"nothing known", std::nullopt, std::nullopt, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPageLines lines;
        // The second source is a function asked with the offset of a line start. It answers only
        // when the case's hit lies exactly there, the same way the loaded hits of a search do.
        lines.Number(page, c.first, [&](FileOffset start) -> std::optional<LineNumber> {
            if (c.hit && FileOffset(c.hit->first) == start)
                return c.hit->second;
            return std::nullopt;
        });
        EXPECT_EQ(lines.Numbers(), c.numbers);
        EXPECT_EQ(lines.First(), c.numbers.front());
        EXPECT_EQ(lines.Last(), c.numbers.back());
        // A caret in the continuation belongs to the first line; the line break to the one it ends.
        for (const auto& [caret, place] : std::vector<std::pair<int, std::size_t>>{{0, 0}, {5, 0}, {8, 1}, {12, 1}, {13, 2}}) {
            SCOPED_TRACE(caret);
            // The result has two parts: the line's place on the page and its number. The place is
            // known even when the number is not. Caret 12 stands between the "\r" and the "\n"
            // after "ccc", at 8 + 3 + 1, and still belongs to the second line; 13 begins the
            // third.
            EXPECT_EQ(lines.At(caret), std::pair(place, c.numbers[place]));
        }
    }
}

// The page's figures and the file's counts are built separately. In both, a missing number has to
// lead to the right words: empty while nothing is known yet, a note while counting goes on, and
// another note when counting is paused.
TEST(LogStatusLine, APagesLinesShowByNumberOnceKnownAndTheIndexsProgressOnlyWhileTheCountIsNot)
{
    // Three lines: the second goes on in a continuation row, which is no line of its own.
    auto row = [](std::int64_t start, bool continues) {
        LogRow made;
        made.StartOffset = FileOffset(start);
        made.EndOffset = FileOffset(start + 10);
        made.Text = QStringLiteral("x");
        made.StartsWithinLine = continues;
        made.ContinuesLine = continues;
        return made;
    };
    LogPage page;
    page.Rows = Demo::Platform::Shared<std::vector<LogRow>>(
        std::vector<LogRow>{row(0, false), row(10, false), row(20, true), row(30, false)});
    const auto noHit = [](FileOffset) -> std::optional<LineNumber> { return std::nullopt; };
    struct FigureCase
    {
        const char* name;
        bool numbered;
        std::optional<LineNumber> first;
        bool indexPaused;
        QString lines;
    };
    // The page has four rows but three lines, so starting at 1999 it ends at 2001, written with a
    // dot between the thousands. The empty text of the first case differs from the note "being
    // counted": there the page's lines have not been numbered at all.
    const std::vector<FigureCase> figureCases{
        {"not numbered yet", false, std::nullopt, false, QString()},
        {"numbered", true, LineNumber(1999), false, QStringLiteral("Строки 1.999–2.001")},
        {"being counted", true, std::nullopt, false, QStringLiteral("Позиция · считаются строки")},
        {"the index paused", true, std::nullopt, true, QStringLiteral("Позиция · нет индекса строк")},
    };
    for (const FigureCase& c : figureCases) {
        SCOPED_TRACE(c.name);
        LogPageLines lines;
        if (c.numbered)
            lines.Number(page, c.first, noHit);
        const auto [rows, shownLines] = LogStatusLine::PageFigures(page, lines, c.indexPaused);
        EXPECT_EQ(rows, QStringLiteral("Строк на странице · 3"));
        EXPECT_EQ(shownLines, c.lines);
    }

    struct CountCase
    {
        const char* name;
        std::optional<LineCount> shown;
        bool known;
        std::int64_t counted;
        QString total;
        QString progress;
    };
    // The known flag decides which of the two texts appears. A hint of 500 lines counts as known
    // and is shown although only 40 lines have been counted so far; the progress is then left out,
    // as two different numbers side by side would confuse. A progress of zero is not shown either.
    const std::vector<CountCase> countCases{
        {"nothing counted", std::nullopt, false, 0, QString(), QString()},
        {"counting", std::nullopt, false, 12345, QString(), QStringLiteral("Посчитано · 12.345")},
        {"counted", LineCount(12345), true, 12345, QStringLiteral("Всего строк · 12.345"), QString()},
        {"a hint, still counting", LineCount(500), true, 40, QStringLiteral("Всего строк · 500"), QString()},
    };
    for (const CountCase& c : countCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogStatusLine::Counts(c.shown, c.known, LineCount(c.counted)), std::pair(c.total, c.progress));
    }
}

// One base state is copied for every case and changed in a few fields, then the controls are
// refreshed from it. The same set of controls serves all cases, so a refresh has to set back
// whatever the case before it had hidden or disabled.
TEST(LogViewButtons, TheBeginningsCommandsBelongToTheFilesOwnViewAndTheHeaderSaysWhatTailingDoes)
{
    QWidget owner;
    LogViewControls ui;
    LogViewButtons::MakeActionsMenu(ui, &owner);
    // The menu's entries are made by the call above; the plain buttons and the label are made here
    // by hand. All of them have the owner as their parent, which deletes them at the end of the
    // test.
    for (QPushButton** button : {&ui.FollowEndToggle, &ui.LevelsButton, &ui.AutoRefreshButton, &ui.StopIndexButton,
                                 &ui.BackButton, &ui.NextButton, &ui.StartButton, &ui.PercentButton, &ui.SearchButton,
                                 &ui.TimeButton, &ui.CancelTrimButton})
        *button = new QPushButton(&owner);
    ui.RefreshIndicator = new QLabel(&owner);

    // A free view of a file whose beginning is hidden, following it, the index counting.
    LogControlState base;
    base.Free = true;
    base.Following = true;
    base.PageShown = true;
    base.PageHasRows = true;
    base.FileHasBytes = true;
    base.BeginningHidden = true;
    struct Case
    {
        const char* name;
        std::function<void(LogControlState&)> change;
        // Shown: "Скрыть начало", "Показать весь файл", "Удалить начало…"; then enabled:
        // the last two (a hidden entry is never enabled).
        bool hideShown, wholeShown, trimShown, wholeEnabled, trimEnabled;
        bool autoRefreshShown;
        QString indicator;
        QString indexText;
        QString followTip;
    };
    const QString tailTip = QStringLiteral("Конец — следить за новыми строками");
    // Hiding and disabling are kept apart. A page edit or a running load only disables the
    // entries, for that passes. A console's output has no trim at all, and a draft copy has none
    // of the three and no refresh either. While pages are edited, the button for the end no longer
    // promises to follow new lines, so its tip changes.
    const std::vector<Case> cases{
        {"the file's own view", [](LogControlState&) {}, true, true, true, true, true, true,
         QStringLiteral("● Обновляется"), QStringLiteral("Индексирование"), tailTip},
        {"a console's output", [](LogControlState& s) { s.ConsoleSource = true; }, true, true, false, true, false, true,
         QStringLiteral("● Обновляется"), QStringLiteral("Индексирование"), tailTip},
        {"an ended console", [](LogControlState& s) { s.ConsoleSource = s.ConsoleEnded = true; s.Following = false; },
         true, true, false, true, false, true, QStringLiteral("● Источник отключён"), QStringLiteral("Индексирование"), tailTip},
        {"a draft copy", [](LogControlState& s) { s.DraftCopy = true; }, false, false, false, false, false, false, QString(),
         QStringLiteral("Индексирование"), tailTip},
        {"edited pages", [](LogControlState& s) { s.EditPages = true; }, false, false, false, false, false, true,
         QStringLiteral("● Обновляется"), QStringLiteral("Индексирование"), QStringLiteral("В конец файла")},
        {"a page edit open", [](LogControlState& s) { s.PageEditOpen = true; }, true, true, true, false, false, true,
         QStringLiteral("● Обновляется"), QStringLiteral("Индексирование"), QStringLiteral("В конец файла")},
        {"a load running", [](LogControlState& s) { s.Free = false; s.Loading = true; }, true, true, true, false, false, true,
         QStringLiteral("● Обновляется"), QStringLiteral("Индексирование"), tailTip},
        {"paused, a large file not indexed", [](LogControlState& s) { s.Following = false; s.IndexPaused = s.IndexWaitsForOptIn = true; },
         true, true, true, true, true, true, QStringLiteral("● На паузе"), QStringLiteral("Индексировать весь файл"), tailTip},
        {"the index paused", [](LogControlState& s) { s.IndexPaused = true; }, true, true, true, true, true, true,
         QStringLiteral("● Обновляется"), QStringLiteral("Продолжить индекс"), tailTip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogControlState state = base;
        c.change(state);
        LogViewButtons::Refresh(ui, state);
        EXPECT_EQ(ui.HideBeginningButton->isVisible(), c.hideShown);
        EXPECT_EQ(ui.ShowWholeFileButton->isVisible(), c.wholeShown);
        EXPECT_EQ(ui.TrimButton->isVisible(), c.trimShown);
        EXPECT_EQ(ui.ShowWholeFileButton->isEnabled(), c.wholeEnabled);
        EXPECT_EQ(ui.TrimButton->isEnabled(), c.trimEnabled);
        // The owner is never shown on screen, so isVisible() would be false for each button in it.
        // Whether a button was hidden on purpose is told by isHidden(). The menu's entries are
        // actions and answer isVisible() by their own setting.
        EXPECT_EQ(!ui.AutoRefreshButton->isHidden(), c.autoRefreshShown);
        EXPECT_EQ(ui.AutoRefreshButton->isEnabled(), !state.ConsoleEnded);
        EXPECT_EQ(ui.RefreshIndicator->text(), c.indicator);
        EXPECT_EQ(ui.IndexButton->text(), c.indexText);
        EXPECT_EQ(ui.FollowEndToggle->toolTip(), c.followTip);
    }
}

// The report compares each state with the one before and calls its listeners only when they
// differ, so a view may report after every refresh without the window doing needless work.
TEST(LogPageStateReport, TheWindowHearsOfAChangeOnceAndNotOfARefreshThatChangedNothing)
{
    LogPageStateReport report;
    int heard = 0;
    auto connection = report.Changed().Add([&] { ++heard; });
    using State = LogPageStateReport::State;
    const State grown{false, false, true, ByteCount(200)};
    // The numbers are the calls heard in total so far, not per step. The first report is always
    // heard because there is none before it. From 100 to 200 bytes only the length differs, and
    // that alone counts as a change.
    const std::vector<std::pair<State, int>> steps{
        {State{false, false, true, ByteCount(100)}, 1}, // the first report
        {State{false, false, true, ByteCount(100)}, 1}, // the same again
        {grown, 2},
        {grown, 2},
        {State{true, true, false, ByteCount(200)}, 3}, // a page edit with unsaved text
    };
    for (const auto& [state, expected] : steps) {
        report.Report(state);
        EXPECT_EQ(heard, expected);
    }
}

// The first half works out where the viewport lies within the shown part, the second half follows
// the reads through BeginRead and EndRead. The two share no state.
TEST(LogMinimapFeed, TheBandIsTheViewportsShareOfTheShownPartAndARequestDuringAReadReadsOnceMore)
{
    struct Case
    {
        const char* name;
        std::int64_t hidden;
        std::int64_t end;
        double y;
        double viewport;
        double extent;
        double start;
        double finish;
    };
    // The page holds bytes 1000 to 2000.
    const LogPage page = PageOf(1000, 2000);
    // The page covers 0.25 to 0.5 of 4000 bytes. A viewport of 250 in a text 1000 high shows a
    // quarter of the page, 250 bytes, so the band at the top runs from 1000/4000 to 1250/4000,
    // which is 0.3125. With 1000 bytes hidden and the end at 3000, the same band is 0 to 250/2000.
    // A text without height gives the whole page.
    const std::vector<Case> cases{
        {"the page's top", 0, 4000, 0, 250, 1000, 0.25, 0.3125},
        {"the page's bottom", 0, 4000, 750, 250, 1000, 0.4375, 0.5},
        {"scrolled past the text", 0, 4000, 1000, 250, 1000, 0.5, 0.5},
        {"from the hidden start", 1000, 3000, 0, 250, 1000, 0.0, 0.125},
        {"text not laid out yet", 0, 4000, 0, 250, 0, 0.25, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [start, finish] =
            LogMinimapFeed::ViewportBand(page, FileOffset(c.hidden), FileOffset(c.end), c.y, c.viewport, c.extent);
        EXPECT_DOUBLE_EQ(start, c.start);
        EXPECT_DOUBLE_EQ(finish, c.finish);
    }
    // An empty shown part gives a band at its start, not a division by nothing.
    const auto [start, finish] = LogMinimapFeed::ViewportBand(PageOf(0, 0, 0), FileOffset(0), FileOffset(0), 0, 250, 1000);
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(finish, 0.0);

    // Only one read runs at a time. A refused BeginRead leaves a note that something was asked
    // for, and EndRead answers whether to read again. Two refused requests lead to one more read,
    // not two, and the next read starts without the old note.
    LogMinimapFeed feed;
    ASSERT_TRUE(feed.BeginRead());
    EXPECT_FALSE(feed.BeginRead()); // a read runs: this one waits for its end
    EXPECT_FALSE(feed.BeginRead());
    EXPECT_TRUE(feed.Reading());
    EXPECT_TRUE(feed.EndRead(true)); // asked for meanwhile: read once more
    EXPECT_FALSE(feed.Reading());
    ASSERT_TRUE(feed.BeginRead());
    EXPECT_FALSE(feed.EndRead(true)); // nothing asked for, the file as shown: done
    ASSERT_TRUE(feed.BeginRead());
    EXPECT_TRUE(feed.EndRead(false)); // the file or the hidden start changed while it read
}

// Entries are added, one is taken out of the middle, and what is left is clicked. This shows that
// an entry carries its own action with it rather than finding it by its place in the list.
TEST(LogSearchList, EntriesKeepTheHitsOrderAndARemovedOneTakesOnlyItsOwnEntry)
{
    LogSearchList list;
    ASSERT_NE(list.Widget(), nullptr);
    EXPECT_TRUE(list.Widget()->isHidden());
    std::vector<QString> opened;
    auto hit = [](std::optional<LineNumber> line, const QString& preview) {
        LogSearchHit made;
        made.LineNumber = line;
        made.Preview = Demo::Logs::SearchPreview(preview);
        return made;
    };
    list.Add(hit(LineNumber(41), QStringLiteral("alpha")), [&] { opened.push_back(QStringLiteral("alpha")); });
    list.Add(hit(std::nullopt, QStringLiteral("beta")), [&] { opened.push_back(QStringLiteral("beta")); });
    list.Add(hit(LineNumber(1200), QStringLiteral("gamma")), [&] { opened.push_back(QStringLiteral("gamma")); });
    EXPECT_FALSE(list.Widget()->isHidden());
    auto names = [&] {
        std::vector<QString> found;
        // The entries are looked up among the widget's children by their object name, and their
        // accessible names are read. This is what a screen reader would be given, so the text of
        // an entry is checked without knowing how it is laid out.
        for (QPushButton* entry : list.Widget()->findChildren<QPushButton*>(QStringLiteral("LogSearchResult")))
            found.push_back(entry->accessibleName());
        return found;
    };
    const std::vector<QString> all = names();
    // A known line number goes before the preview, with a dot between the thousands. The second
    // hit has none, so its entry is the preview alone, without a leading separator.
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0], QStringLiteral("41 · alpha"));
    EXPECT_EQ(all[1], QStringLiteral("beta"));
    EXPECT_EQ(all[2], QStringLiteral("1.200 · gamma"));

    // The stale middle hit goes; the others keep their entries and what a click on them opens.
    list.Remove(1);
    // An index past the end is ignored. No event loop runs between the removal and the look at the
    // names, so a removed entry must have left the list's children at once, not only at some later
    // moment.
    list.Remove(7);
    EXPECT_EQ(list.Count(), 2U);
    const std::vector<QString> left = names();
    ASSERT_EQ(left.size(), 2U);
    EXPECT_EQ(left[0], QStringLiteral("41 · alpha"));
    EXPECT_EQ(left[1], all[2]);
    // The last entry stood third and now stands second. The click must still open "gamma"; an
    // action tied to the place would open "beta", whose entry is gone.
    list.Widget()->findChildren<QPushButton*>(QStringLiteral("LogSearchResult")).back()->click();
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("gamma")});

    list.Clear();
    EXPECT_EQ(list.Count(), 0U);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(list.Widget()->isHidden());
}

// A loaded hit can lend its line number to the page, but only where the hit lies exactly at the
// asked line start and only while the model holds the file the hits were found in.
TEST(LogSearchSession, LoadedHitsNumberTheirOwnLinesOnlyInTheFileHeldNow)
{
    ProvenLog log;
    LogModel& model = log.model;
    LogFileProof& proof = log.proof;
    LogSearchSession search;
    EXPECT_EQ(search.HitLine(FileOffset(0), model), std::nullopt);
    // The step has to come before the page of hits, since it records the snapshot the hits belong
    // to. That snapshot is what later tells whether they still fit the model.
    search.BeginStep(false, model.CaptureSnapshot(proof.Stamp(), Demo::Logs::LogSnapshots::AllLevels));
    search.AddPage(PageOfHits({HitAt(0, 0), HitAt(14, 2), HitAt(21)}));

    struct Case
    {
        std::int64_t lineStart;
        std::optional<LineNumber> line;
    };
    // At 7 and 28 there is no hit, and at 21 there is one without a number; all three give
    // nothing. The number 0 of the first hit is handed back as it is and not taken for a missing
    // one.
    for (const Case& c : std::vector<Case>{{0, LineNumber(0)}, {7, std::nullopt}, {14, LineNumber(2)},
                                           {21, std::nullopt}, {28, std::nullopt}}) {
        SCOPED_TRACE(c.lineStart);
        EXPECT_EQ(search.HitLine(FileOffset(c.lineStart), model), c.line);
    }
    // Reopened, the path may name another file: the old hits number nothing.
    ASSERT_NO_THROW(model.Reopen());
    EXPECT_EQ(search.HitLine(FileOffset(0), model), std::nullopt);
}

// The hits of one search have to come from one state of the file, or the pages could overlap or
// leave gaps. So a step for more keeps the old snapshot and goes on at its cursor, while a new
// search takes the snapshot it is given.
TEST(LogSearchSession, MoreResumesTheLoadedSnapshotAtItsCursorAndANewSearchTakesTheFileAsItIs)
{
    ProvenLog log;
    const QString& path = log.path;
    LogModel& model = log.model;
    LogFileProof& proof = log.proof;
    constexpr int everyLevel = Demo::Logs::LogSnapshots::AllLevels;
    const Demo::Logs::LogSearchSnapshot before = model.CaptureSnapshot(proof.Stamp(), everyLevel);

    LogSearchSession search;
    // "More" with nothing loaded starts at the beginning.
    const LogSearchSession::Step first = search.BeginStep(true, before);
    EXPECT_EQ(first.Snapshot, before);
    EXPECT_FALSE(first.Cursor.has_value());
    LogSearchPage page = PageOfHits({HitAt(0)});
    // The cursor says where the next page of hits begins, at offset 14 in this case. AddPage has
    // to store it together with the hits, for the next step for more is built from it.
    page.NextCursor = Demo::Logs::LogSearchCursor::Fresh(FileOffset(14));
    page.HasMore = true;
    search.AddPage(page);
    EXPECT_TRUE(search.HasMore());

    AppendTo(path, "L00011\n");
    proof.Refresh(model);
    const Demo::Logs::LogSearchSnapshot after = model.CaptureSnapshot(proof.Stamp(), everyLevel);
    // If the appended line did not make the two snapshots differ, the checks below could not show
    // which of them a step has chosen. Hence this stops the test instead of merely noting a
    // failure.
    ASSERT_FALSE(after == before);
    const LogSearchSession::Step more = search.BeginStep(true, after);
    EXPECT_EQ(more.Snapshot, before);
    EXPECT_EQ(more.Cursor, Demo::Logs::LogSearchCursor::Fresh(FileOffset(14)));
    EXPECT_TRUE(search.Holds(before));

    // The new search lets go of the old cursor as well as the old snapshot. A cursor kept from
    // before would make it skip the matches up to offset 14.
    const LogSearchSession::Step fresh = search.BeginStep(false, after);
    EXPECT_EQ(fresh.Snapshot, after);
    EXPECT_FALSE(fresh.Cursor.has_value());
    EXPECT_TRUE(search.Holds(after));
}

// Opening a hit sets two things: the selection, which is an index into the list, and the mark,
// which is the hit itself. Removing an entry has to shift the index but must leave the mark alone
// unless it is that very hit.
TEST(LogSearchSession, ARemovedHitTakesTheSelectionAndTheMarkWithItOnlyWhenItHeldThem)
{
    const LogSearchHit a = HitAt(0), b = HitAt(7), c = HitAt(14);
    LogSearchSession search;
    search.AddPage(PageOfHits({a, b, c}));
    search.Opened(c);
    EXPECT_EQ(search.SelectedHit(), 2);
    EXPECT_EQ(search.MarkedHit(), c);

    // The list a, b, c becomes b, c. The selection moves from 2 to 1 so that it still points at c.
    // The returned 0 is the place the hit had, by which the visible list can drop its own entry.
    EXPECT_EQ(search.RemoveHit(a), std::optional<std::size_t>(0));
    EXPECT_EQ(search.SelectedHit(), 1);
    EXPECT_EQ(search.Hits()[std::size_t(search.SelectedHit())], c);
    EXPECT_EQ(search.RemoveHit(HitAt(99)), std::nullopt);
    EXPECT_EQ(search.SelectedHit(), 1);
    EXPECT_EQ(search.MarkedHit(), c);

    // With c gone only b is left. The selection would point past the end, so it falls back to 0.
    // The mark is cleared and not moved to b, since b was never opened.
    EXPECT_EQ(search.RemoveHit(c), std::optional<std::size_t>(1));
    EXPECT_EQ(search.SelectedHit(), 0);
    EXPECT_EQ(search.MarkedHit(), std::nullopt);
}

TEST(LogSearchSession, MovingBetweenHitsWrapsAtBothEnds)
{
    struct Case
    {
        const char* name;
        std::optional<std::int64_t> selected;
        bool backward;
        std::optional<std::size_t> next;
    };
    const std::vector<Case> cases = {
        {"none selected, forward", std::nullopt, false, 0},
        {"none selected, backward", std::nullopt, true, 2},
        {"the last, forward", 14, false, 0},
        {"the first, backward", 0, true, 2},
        {"the middle, backward", 7, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogSearchSession search;
        // Without hits there is nowhere to go in either direction, and the answer is empty instead
        // of a wrapped index into an empty list.
        EXPECT_EQ(search.NextHit(c.backward), std::nullopt);
        search.AddPage(PageOfHits({HitAt(0), HitAt(7), HitAt(14)}));
        if (c.selected)
            search.Opened(HitAt(*c.selected));
        EXPECT_EQ(search.NextHit(c.backward), c.next);
    }
}

// A run is known by the stop source it was given at its start. When it ends it hands that source
// back, and only the newest one may clear the running state. Otherwise an old run that ends late
// would make a search that still runs look finished.
TEST(LogSearchSession, ANewerRunStopsTheOlderWhoseEndThenChangesNothing)
{
    LogSearchSession search;
    const std::shared_ptr<std::stop_source> older = search.BeginSearch();
    const std::shared_ptr<std::stop_source> newer = search.BeginSearch();
    EXPECT_TRUE(older->stop_requested());
    EXPECT_FALSE(newer->stop_requested());
    EXPECT_FALSE(search.EndSearch(older));
    EXPECT_TRUE(search.Running());
    EXPECT_TRUE(search.EndSearch(newer));
    EXPECT_FALSE(search.Running());

    // An opening the list did not ask for stops the one before it but is not stopped by the next.
    const std::shared_ptr<std::stop_source> listed = search.BeginOpening(true);
    const std::shared_ptr<std::stop_source> passing = search.BeginOpening(false);
    EXPECT_TRUE(listed->stop_requested());
    const std::shared_ptr<std::stop_source> next = search.BeginOpening(true);
    EXPECT_FALSE(passing->stop_requested());
    search.Stop();
    EXPECT_TRUE(next->stop_requested());
}

// A match set from outside the list is marked although no hits are loaded. Since it was found
// under the old levels, a real change of them has to drop it. The call answers whether anything
// changed.
TEST(LogSearchSession, OtherLevelsDropTheWindowsMatch)
{
    LogSearchSession search;
    search.SetWorkspaceMatch(HitAt(7));
    // Bits past the levels change nothing.
    EXPECT_FALSE(search.SetLevels(Demo::Logs::LogSnapshots::AllLevels | 0x100));
    EXPECT_EQ(search.MarkedHit(), HitAt(7));
    EXPECT_TRUE(search.SetLevels(8));
    EXPECT_EQ(search.Levels(), 8);
    EXPECT_EQ(search.MarkedHit(), std::nullopt);
}

PageEdit EditOf(std::int64_t from, std::int64_t to, const QString& original)
{
    PageEdit edit;
    // From and To give the page's bytes in the file, independently of the text's length. Tests can
    // thus move an edit or widen it by one byte while the text stays the same.
    edit.From = FileOffset(from);
    edit.To = FileOffset(to);
    edit.Original = original;
    // The page does not reach the end of the file: an unfinished last line is no row.
    edit.Stamp.Length = to + 100;
    return edit;
}

// Two sources can fill what a session stores. Until an edit is opened, the text kept from an
// earlier run is passed on unchanged. With an open edit, its own text counts, and only if it
// differs from the page.
TEST(LogPageEdits, ASessionKeepsTheTypedTextOnlyWhileItDiffersFromThePage)
{
    LogPageEdits edits;
    PendingPageEdit earlier;
    earlier.From = 500;
    earlier.Text = QStringLiteral("earlier");
    edits.SetSaved(earlier);
    std::optional<PendingPageEdit> kept = edits.CapturePending(QString(), 0);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->From, 500);
    EXPECT_EQ(kept->Text, QStringLiteral("earlier"));

    const QString original = QStringLiteral("a\r\nb\r\n");
    edits.Open(EditOf(100, 130, original));
    // Opening alone does not yet say what the editor holds. TextSet records the text as it was put
    // there, which is the one later texts are compared with.
    edits.TextSet(original);
    EXPECT_EQ(edits.CapturePending(original, 3), std::nullopt);
    kept = edits.CapturePending(QStringLiteral("a\r\nc\r\n"), 4);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->From, 100);
    EXPECT_EQ(kept->To, 130);
    EXPECT_EQ(kept->Text, QStringLiteral("a\r\nc\r\n"));
    // The caret and a digest of the original go along with the text. The digest has 64 characters,
    // a SHA-256 in hexadecimal, and lets a later run check the page without storing its whole text
    // a second time.
    EXPECT_EQ(kept->Caret, 4);
    EXPECT_EQ(kept->OriginalSha256, LogPageEdits::Digest(original));
    EXPECT_EQ(kept->OriginalSha256.size(), 64);
}

// The saved edit is matched by its start, its end and the digest of the page's text. One
// difference is enough: an end of 131 instead of 130 already makes it another page, even with the
// same text.
TEST(LogPageEdits, AnEarlierRunsEditGoesBackOnlyOverTheSamePageText)
{
    const QString original = QStringLiteral("x\n");
    struct Case
    {
        const char* name;
        PageEdit open;
        bool samePage;
    };
    const std::vector<Case> cases = {
        {"the same page", EditOf(100, 130, original), true},
        {"moved", EditOf(110, 140, original), false},
        {"other bytes after it", EditOf(100, 131, original), false},
        {"other text", EditOf(100, 130, QStringLiteral("y\n")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingPageEdit earlier;
        earlier.From = 100;
        earlier.To = 130;
        earlier.OriginalSha256 = LogPageEdits::Digest(original);
        earlier.Text = QStringLiteral("typed\n");
        LogPageEdits edits;
        edits.SetSaved(earlier);
        // Without an open edit it waits.
        EXPECT_EQ(edits.TakeSavedForOpenEdit(), std::nullopt);
        ASSERT_TRUE(edits.Saved().has_value());
        edits.Open(c.open);
        // The saved edit is handed out once, whether it fits or not, and is then gone from the
        // object. The flag leaves the decision to the caller, who still gets the typed text when
        // the page has changed and can keep it from being lost.
        const std::optional<LogPageEdits::SavedReturn> taken = edits.TakeSavedForOpenEdit();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->SamePage, c.samePage);
        EXPECT_EQ(taken->Edit.Text, QStringLiteral("typed\n"));
        EXPECT_FALSE(edits.Saved().has_value());
    }
}

// The line count shown while editing is the known count plus the rows of the typed text minus the
// rows of the original. It needs no count of the file, so it can follow every key press.
TEST(LogPageEdits, TheLineCountMovesByTheRowsTheTextGainedOrLost)
{
    const QString original = QStringLiteral("a\nb\n");
    struct Case
    {
        const char* name;
        std::optional<std::int64_t> known;
        QString text;
        std::optional<std::int64_t> shown;
    };
    // The original has 2 rows. With 100 known, three rows give 101 and an empty text gives 98.
    // With 1 known, the empty text would give -1 and is held at 0. An unknown count stays unknown,
    // whatever is typed.
    const std::vector<Case> cases = {
        {"unknown", std::nullopt, QStringLiteral("a\n"), std::nullopt},
        {"a line more", 100, QStringLiteral("a\nb\nc\n"), 101},
        {"every line gone", 100, QString(), 98},
        {"never below nothing", 1, QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogPageEdits edits;
        const std::optional<LineCount> known = c.known ? std::optional<LineCount>(LineCount(*c.known)) : std::nullopt;
        // Before an edit is opened there is no original to compare with, so the known count is
        // returned as it is, even though the given text has other rows.
        EXPECT_EQ(edits.DisplayLineCount(known, c.text), known);
        edits.Open(EditOf(0, 4, original));
        edits.TextSet(original);
        const std::optional<LineCount> shown = edits.DisplayLineCount(known, c.text);
        EXPECT_EQ(shown ? std::optional<std::int64_t>(shown->Value) : std::nullopt, c.shown);
    }

    // Dirty while the text differs from the page's; a change is reported once.
    LogPageEdits edits;
    edits.Open(EditOf(0, 4, original));
    edits.TextSet(original);
    EXPECT_FALSE(edits.Pending());
    // The answer tells whether the state has turned, not whether the text has. The first change
    // turns it to changed, the second one leaves it so, and going back to the original turns it
    // again. A listener is thus called at the turns and not at each key.
    EXPECT_TRUE(edits.TextChanged(QStringLiteral("a\nc\n")));
    EXPECT_FALSE(edits.TextChanged(QStringLiteral("a\nd\n")));
    EXPECT_TRUE(edits.Pending());
    EXPECT_TRUE(edits.TextChanged(original));
    EXPECT_FALSE(edits.Dirty());
}

FilterCursor FilterAt(std::int64_t offset)
{
    return FilterCursor{FileOffset(offset)};
}

// A filtered page of one-byte rows at the offsets, and where the next page begins.
FilterPage FilteredRows(const std::vector<std::int64_t>& starts, std::optional<std::int64_t> next = std::nullopt)
{
    FilterPage page;
    for (const std::int64_t start : starts) {
        FilterRow row;
        row.StartOffset = FileOffset(start);
        row.EndOffset = FileOffset(start + 1);
        page.Rows.push_back(row);
    }
    // Without a next place the page is the last one: Forward then has nowhere to go.
    if (next)
        page.Next = FilterAt(*next);
    return page;
}

// Each read gets a stop source and a generation. The source ends the work early, and the
// generation lets its result be recognised as outdated, for a read may have finished just before
// the stop reached it.
TEST(LogFilterPaging, ANewerReadStopsTheOlderWhoseResultAndEndThenCountForNothing)
{
    LogFilterPaging paging;
    paging.Open();
    const LogFilterPaging::Read older = paging.BeginRead(FilterAt(0), true, FileOffset(0));
    const LogFilterPaging::Read newer = paging.BeginRead(FilterAt(0), true, FileOffset(0));
    EXPECT_TRUE(older.Cancel->stop_requested());
    EXPECT_FALSE(paging.IsLatest(older.Generation));
    EXPECT_TRUE(paging.IsLatest(newer.Generation));
    EXPECT_FALSE(paging.EndRead(older.Cancel, false));
    EXPECT_TRUE(paging.Reading());

    // Other levels: the running read stops and what it brings is dropped.
    paging.LevelsChanged();
    EXPECT_TRUE(newer.Cancel->stop_requested());
    EXPECT_FALSE(paging.IsLatest(newer.Generation));
    EXPECT_FALSE(paging.Reading());
    EXPECT_FALSE(paging.EndRead(newer.Cancel, false));
}

// The way back is a list of the places where earlier pages were read from. Forward puts the
// current one on it and Back takes it off again, while at the last page Forward must not add
// anything.
TEST(LogFilterPaging, ForwardKeepsTheWayBackAndTheEndKeepsNothing)
{
    LogFilterPaging paging;
    paging.Open();
    paging.BeginRead(FilterAt(0), true, FileOffset(0));
    paging.ShowRead(FilteredRows({10, 20}, 30), FilterAt(0), true, false, FileOffset(0), ByteCount(100));
    EXPECT_EQ(paging.Forward(), FilterAt(30));
    EXPECT_EQ(paging.HistoryDepth(), 1u);
    paging.BeginRead(FilterAt(30), true, FileOffset(0));
    // Starting a read clears the next place, because the 30 belonged to the page before. Until the
    // new page is shown nobody can go forward from a place that is already being read.
    EXPECT_FALSE(paging.Next().has_value());
    paging.ShowRead(FilteredRows({30, 40}), FilterAt(30), true, false, FileOffset(0), ByteCount(100));
    EXPECT_EQ(paging.Forward(), std::nullopt);
    EXPECT_EQ(paging.HistoryDepth(), 1u);

    // A scroll whose page still begins with the shown page's first row keeps the way back.
    paging.ShowScrolled(FilteredRows({30, 40, 50}), *paging.Page());
    EXPECT_EQ(paging.HistoryDepth(), 1u);
    EXPECT_EQ(paging.Back(), FilterAt(0));
    EXPECT_EQ(paging.Back(), std::nullopt);

    paging.Forward();
    paging.ShowRead(FilteredRows({10, 20}, 30), FilterAt(0), true, false, FileOffset(0), ByteCount(100));
    ASSERT_TRUE(paging.Forward().has_value());
    // Here the shown page begins at 10 and the scrolled one at 35. A kept start would no longer
    // lead to the page just before it, so the list is emptied and the page's own start becomes 35.
    paging.ShowScrolled(FilteredRows({35, 40}), *paging.Page());
    EXPECT_EQ(paging.HistoryDepth(), 0u);
    EXPECT_EQ(paging.Start().Offset, FileOffset(35));
}

// Reading backward over text without matches can take long, so what a read has found out is
// remembered: a first match is known when a read from the hidden start has met it or a backward
// read has come back empty.
TEST(LogFilterPaging, EarlierMatchesAreLookedForOnlyWhereTheyMayLie)
{
    const FileOffset hidden(0);
    LogFilterPaging paging;
    paging.Open();
    // A page read from the middle: matches may lie before it.
    paging.BeginRead(FilterAt(50), true, hidden);
    paging.ShowRead(FilteredRows({60}), FilterAt(50), true, false, hidden, ByteCount(100));
    EXPECT_TRUE(paging.CanReadEarlier(hidden));
    // The same page read from 50 allows nothing earlier when the hidden start is 50 as well, since
    // no shown byte lies before it.
    EXPECT_FALSE(paging.CanReadEarlier(FileOffset(50)));

    // The page before it begins at its first row.
    paging.BeginRead(FilterAt(50), false, hidden);
    paging.ShowRead(FilteredRows({20}), FilterAt(50), false, true, hidden, ByteCount(100));
    EXPECT_EQ(paging.Start().Offset, FileOffset(20));
    EXPECT_TRUE(paging.CanReadEarlier(hidden));
    // Before that nothing matches: it is not looked for again.
    paging.BeginRead(FilterAt(20), false, hidden);
    // The empty result leaves the start at 20 instead of moving it. What it brings is the
    // knowledge that nothing matches between the hidden start and 20, and that answers both
    // questions below without another read.
    paging.ShowRead(FilteredRows({}), FilterAt(20), false, true, hidden, ByteCount(100));
    EXPECT_EQ(paging.Start().Offset, FileOffset(20));
    EXPECT_FALSE(paging.CanReadEarlier(hidden));
    EXPECT_FALSE(paging.MayMatchBefore(hidden, FileOffset(20)));

    // A read from the hidden start learns where the first match lies.
    paging.BeginRead(FilterAt(0), true, hidden);
    // A new read from the beginning makes that knowledge void for now, so the same question as
    // before is answered with "maybe" until the read is shown.
    EXPECT_TRUE(paging.MayMatchBefore(hidden, FileOffset(20)));
    paging.ShowRead(FilteredRows({40}), FilterAt(0), true, false, hidden, ByteCount(100));
    EXPECT_FALSE(paging.CanReadEarlier(hidden));
    EXPECT_FALSE(paging.MayMatchBefore(hidden, FileOffset(40)));
    // The first match lies at 40. Before 40 there is none, but before 41 there is the match at 40
    // itself, so the border is the match's own offset.
    EXPECT_TRUE(paging.MayMatchBefore(hidden, FileOffset(41)));
}

// Odd lines are errors, even lines infos: "… ERROR e1", "… INFO i2", …
QByteArray ErrorAndInfoLines(int count)
{
    // Counting starts at 1, so the number in a line's text is also its line number. Of six lines,
    // those numbered 1, 3 and 5 are errors.
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray(i % 2 == 1 ? "2026-01-01 10:00:00 ERROR e" : "2026-01-01 10:00:00 INFO i") + QByteArray::number(i)
            + '\n';
    return bytes;
}

// A level filter over a page text in a frame of its own, told by a host that records what it
// hears; the model and proof are of the file as first written.
struct FilterFrame
{
    // The path and the model are initialised from the folder, so they have to be declared after
    // it. The proof is read in the body, when the model is open, and tests that change the file do
    // so only afterwards.
    explicit FilterFrame(const QByteArray& bytes) : path(Written(folder, bytes)), model(std::make_shared<LogModel>(path, std::nullopt))
    {
        proof.Refresh(*model);
        auto* root = new QVBoxLayout(&frame);
        root->addWidget(new QWidget());
        auto* grid = new QGridLayout();
        root->addLayout(grid);
        pageText = new TextEdit::TextEditor();
        pageText->SetDocument(&pageDocument);
        grid->addWidget(pageText, 0, 1);
        pageDocument.SetText(QStringLiteral("the page text as shown"));
        LogLevelFilterMode::Host host;
        host.Model = model;
        host.Proof = &proof;
        host.Search = &search;
        // The inner lambda captures nothing and gets the task and the counter as arguments.
        // Arguments are kept in the coroutine's frame, while captures would be lost as soon as
        // this temporary closure is gone. Whatever a task throws is counted, so that a test can
        // check that nothing escaped.
        host.Launch = [this](QCoro::Task<> task) {
            [](QCoro::Task<> running, int& count) -> QCoro::Task<> {
                try {
                    co_await std::move(running);
                } catch (...) {
                    ++count;
                }
            }(std::move(task), escaped);
        };
        host.Covered = [this](bool covered) { coverings.push_back(covered); };
        host.Changed = [] {};
        host.ViewportMoved = [] {};
        host.FiguresChanged = [] {};
        host.ReadEnded = [this] { ++readsEnded; };
        filter = std::make_unique<LogLevelFilterMode>(std::move(host), *pageText, grid, root);
    }
    ~FilterFrame()
    {
        // The filter goes first, while the page text and the layouts it was given still exist. The
        // document is declared after the frame and is therefore destroyed before it, so the
        // editor, a child of the frame, has to let go of the document here.
        filter.reset();
        pageText->SetDocument(nullptr);
    }
    static QString Written(const TempFolder& folder, const QByteArray& bytes)
    {
        const QString written = folder.File(QStringLiteral("levels.log"));
        WriteFileBytes(written, bytes);
        return written;
    }
    // Ticks only `levels` and waits for the read that starts.
    void ShowOnly(LogLevel levels)
    {
        // The count is taken before the levels are set, or a read that ends quickly could be
        // missed and the wait would run out. The second condition covers a read that was replaced
        // by a newer one: its end is counted too while the newer one is still going.
        const int before = readsEnded;
        filter->Panel()->SetLevels(levels);
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return readsEnded > before && !filter->Reading(); }));
    }

    TempFolder folder;
    QString path;
    std::shared_ptr<LogModel> model;
    LogFileProof proof;
    LogSearchSession search;
    QWidget frame;
    TextEdit::TextDocument pageDocument;
    TextEdit::TextEditor* pageText = nullptr;
    std::unique_ptr<LogLevelFilterMode> filter;
    std::vector<bool> coverings;
    int readsEnded = 0;
    int escaped = 0;
};

// Opening the filter is not yet covering the page. The recorded coverings show when the page text
// really disappears and comes back, and the selection set at the start shows that the way there
// and back leaves no trace.
TEST(LogLevelFilterMode, CoversThePageTextOnlyWhileALevelIsUntickedAndGivesItsSelectionBack)
{
    FilterFrame f(ErrorAndInfoLines(6));
    TextEdit::TextArea* area = f.pageText->TextArea();
    area->SetSelection(TextEdit::Selection::Create(*area, 4, 8));
    // The caret stands at the end of the selection from 4 to 8. It is stored apart from the
    // selection, so both are checked again after the filter is closed.
    area->Caret().SetOffset(8);

    f.filter->Open(12, false);
    EXPECT_TRUE(f.filter->IsOpen());
    EXPECT_FALSE(f.filter->Shown()) << "every level ticked shows the page text";
    EXPECT_TRUE(f.coverings.empty());

    f.ShowOnly(LogLevel::Error);
    EXPECT_EQ(f.coverings, std::vector<bool>{true});
    ASSERT_NE(f.filter->Page(), nullptr);
    EXPECT_EQ(f.filter->Page()->Rows.size(), 3u);
    // The gutter shows the numbers the rows have in the whole file, not their places in the
    // filtered page. The range in the figures goes from the first to the last of them, 1 to 5,
    // although only three rows are shown.
    const std::vector<std::optional<LineNumber>> lines{LineNumber(1), LineNumber(3), LineNumber(5)};
    EXPECT_EQ(f.filter->GutterLines(), lines);
    EXPECT_EQ(f.filter->Figures(), std::make_pair(QStringLiteral("Строк на странице · 3"), QStringLiteral("Строки 1–5")));
    EXPECT_EQ(f.filter->StatusText(), QStringLiteral("От строки 1"));

    // The user moves the page text's caret while it is covered; closing gives back what it had.
    area->ClearSelection();
    area->Caret().SetOffset(0);
    f.filter->Close();
    EXPECT_EQ(f.coverings, (std::vector<bool>{true, false}));
    // Closing uncovers the page text but does not touch its selection; that is given back by this
    // separate call. It has to work after the filter is closed, so what was saved must outlast the
    // closing.
    f.filter->RestorePageSelection();
    EXPECT_EQ(area->Caret().Offset(), 8);
    ASSERT_TRUE(area->Selection()->SurroundingSegment().has_value());
    EXPECT_EQ(area->Selection()->SurroundingSegment()->StartOffset, 4);
    EXPECT_EQ(area->Selection()->SurroundingSegment()->EndOffset, 8);
    EXPECT_EQ(f.filter->Page(), nullptr);
    EXPECT_EQ(f.filter->Panel()->Levels(), LogLevel::All);
    EXPECT_EQ(f.escaped, 0);
}

// The file is changed after the proof was taken and before the filter's first read, which
// therefore has to compare the two itself. It accepts growth and reads the new lines too; anything
// else ends in a message and no rows.
TEST(LogLevelFilterMode, AReadTakesTheFileGrownOverTheSameBytesAndRefusesAnotherInItsPlace)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> change;
        std::size_t rows;
        QString status;
    };
    // The two appended lines bring one more error, so 3 + 1 rows are found. The rewritten file is
    // longer than before as well, but begins with another line, so the old bytes are no longer
    // where they were.
    const std::vector<Case> cases = {
        {"appended", [](const QString& path) { AppendTo(path, ErrorAndInfoLines(2)); }, 4, QStringLiteral("От строки 1")},
        {"replaced", [](const QString& path) { ReplaceByRename(path, ErrorAndInfoLines(8)); }, 0,
         QStringLiteral("Не удалось прочитать лог. Файл изменился. Закройте фильтр и повторите попытку.")},
        {"rewritten in place", [](const QString& path) { RewriteSameFile(path, "2026-01-01 10:00:00 ERROR x\n" + ErrorAndInfoLines(6)); },
         0, QStringLiteral("Не удалось прочитать лог. Файл изменился. Закройте фильтр и повторите попытку.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterFrame f(ErrorAndInfoLines(6));
        // The proof is of the file as first written; the change comes before the read.
        c.change(f.path);
        f.filter->Open(12, false);
        f.ShowOnly(LogLevel::Error);
        // A refused read may leave no page at all. That is counted as zero rows here, so one
        // expected number serves all three cases.
        EXPECT_EQ(f.filter->Page() ? f.filter->Page()->Rows.size() : 0u, c.rows);
        EXPECT_EQ(f.filter->StatusText(), c.status);
        EXPECT_EQ(f.escaped, 0);
    }
}


// A page edit over the first page of ten numbered lines in a frame of its own, told by a host
// that records what it hears; a save's replacement reopens the model as the view does.
struct EditFrame
{
    EditFrame() : path(Written(folder)), model(std::make_shared<LogModel>(path, std::nullopt))
    {
        proof.Refresh(*model);
        // The edit opens the page that the paging holds, so a page has to be shown before the mode
        // is used. It is read from the model's own file, starting at offset 0.
        paging.Show(model->File()->Reader.ReadPage(FileOffset(), 80, 65536, 1048576, std::stop_token()), false, false);
        auto* root = new QVBoxLayout(&frame);
        auto* header = new QHBoxLayout();
        root->addLayout(header);
        auto* grid = new QGridLayout();
        root->addLayout(grid);
        pageText = new TextEdit::TextEditor();
        pageText->SetDocument(&pageDocument);
        grid->addWidget(pageText, 0, 1);
        LogPageEditMode::Host host;
        host.Model = model;
        host.Proof = &proof;
        host.Paging = &paging;
        host.View = &frame;
        // A view that is being closed is played by stopping this source. The mode gets only the
        // token and can see the stop but not cause it.
        host.Lifetime = lifetime.get_token();
        host.PageText = pageText;
        host.Launch = [this](QCoro::Task<> task) {
            [](QCoro::Task<> running, int& count) -> QCoro::Task<> {
                try {
                    co_await std::move(running);
                } catch (...) {
                    ++count;
                }
            }(std::move(task), escaped);
        };
        host.Status = [this](const QString& text) { statuses.push_back(text); };
        host.Changed = [] {};
        host.TextChanged = [] {};
        host.CaretMoved = [] {};
        host.KeyDown = [](int, Qt::KeyboardModifiers, bool&) {};
        host.Beginning = [] {};
        host.FilterShown = [] { return false; };
        host.CloseFilter = [] {};
        host.ShowPageText = [this](bool shown) { pageTextShown.push_back(shown); };
        host.FirstLine = [] { return std::optional<LineNumber>(LineNumber(1)); };
        // The offset is taken by value and recorded before the coroutine ends. It never suspends,
        // so the page counts as shown as soon as it is asked for and no event loop is needed for
        // it.
        host.ShowPageAt = [this](FileOffset from) -> QCoro::Task<> {
            shownAt.push_back(from.Value);
            co_return;
        };
        host.FileReplaced = [this] {
            // The model must be reopened before the proof is refreshed, as the proof is read
            // through the model. The other way round it would describe the file from before the
            // save, and the next comparison would find a change nobody made.
            model->Reopen();
            proof.Refresh(*model);
            ++replaced;
        };
        host.Saved = [this] { ++saved; };
        host.FocusText = [] {};
        // The host is moved into the mode, so each of its callbacks has to be set above this line.
        // The controls, the grid and the keeper for typed text are given afterwards through calls
        // of their own.
        edit = std::make_unique<LogPageEditMode>(std::move(host));
        edit->PlaceControls(header);
        edit->SetPageGrid(grid);
        edit->SetDraftKeeper([this](const QString& text) { kept.push_back(text); });
    }
    ~EditFrame()
    {
        // The mode holds pointers to the proof, the paging and the page text, so it is destroyed
        // before any of them. The document is then taken from the editor, because it is destroyed
        // ahead of the frame that owns the editor.
        edit.reset();
        pageText->SetDocument(nullptr);
    }
    static QString Written(const TempFolder& folder)
    {
        const QString written = folder.File(QStringLiteral("edited.log"));
        WriteFileBytes(written, NumberedLogLines(10));
        return written;
    }
    void Open()
    {
        RunLogTask(edit->OpenLoadedPageAsync());
        // When opening fails, the last status is added to the message, since that is where the
        // mode gives its reason. The ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(edit->IsOpen()) << (statuses.empty() ? QString() : statuses.back()).toStdString();
    }
    // Replaces nothing at offset 0, which puts the text before the page's first character. The
    // change goes through the editor's document, the way typed text would.
    void Type(const QString& text) { edit->Editor()->Document()->Replace(0, 0, text); }

    TempFolder folder;
    QString path;
    std::shared_ptr<LogModel> model;
    LogFileProof proof;
    LogPaging paging;
    std::stop_source lifetime;
    QWidget frame;
    TextEdit::TextDocument pageDocument;
    TextEdit::TextEditor* pageText = nullptr;
    std::unique_ptr<LogPageEditMode> edit;
    std::vector<QString> statuses;
    std::vector<bool> pageTextShown;
    std::vector<std::int64_t> shownAt;
    std::vector<QString> kept;
    int replaced = 0;
    int saved = 0;
    int escaped = 0;
};

// The edit is toggled twice: once with typed text, when it has to stay open, and once after the
// text was discarded, when it has to close. What the host recorded shows that the refused attempt
// neither loaded a page nor showed the page text again.
TEST(LogPageEditMode, TheEditorCoversThePageAndLeavesItOnlyOnceNoTypedTextIsLeft)
{
    EditFrame f;
    f.Open();
    EXPECT_EQ(f.edit->Editor()->Document()->Text(), f.edit->Current()->Original);
    EXPECT_TRUE(f.edit->Current()->Original.startsWith(QStringLiteral("L00001")));
    EXPECT_EQ(f.pageTextShown, std::vector<bool>{false});
    EXPECT_EQ(f.statuses.back(), LogPageEditMode::EditHintStatus);
    EXPECT_FALSE(f.paging.Busy());

    f.Type(QStringLiteral("typed "));
    EXPECT_TRUE(f.edit->Pending());
    RunLogTask(f.edit->ToggleAsync());
    EXPECT_TRUE(f.edit->IsOpen()) << "typed text is saved or cancelled first";
    EXPECT_EQ(f.statuses.back(), LogPageEditMode::SaveOrDiscardStatus);
    EXPECT_TRUE(f.shownAt.empty());

    // Discarding puts the page's text back but leaves the editor open. Closing is a step of its
    // own, and only then is the page at offset 0 asked for again.
    f.edit->Discard();
    EXPECT_FALSE(f.edit->Pending());
    RunLogTask(f.edit->ToggleAsync());
    EXPECT_FALSE(f.edit->IsOpen());
    EXPECT_EQ(f.shownAt, std::vector<std::int64_t>{0});
    EXPECT_EQ(f.pageTextShown, (std::vector<bool>{false, true}));
    EXPECT_EQ(f.escaped, 0);
}

// When the file changes on disk the edit cannot go on, because its place in the file may no longer
// be right. It closes without asking, and typed text goes to the keeper that was set up in the
// frame.
TEST(LogPageEditMode, AChangeOnDiskClosesTheEditAndKeepsOnlyTypedText)
{
    struct Case
    {
        const char* name;
        QString typed;
        bool handedOver;
    };
    const std::vector<Case> cases = {
        {"nothing typed", QString(), false},
        {"typed", QStringLiteral("typed "), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFrame f;
        f.Open();
        if (!c.typed.isEmpty())
            f.Type(c.typed);
        // Taken before the exit, because the editor's text cannot be relied on after it. With
        // something typed, the keeper must receive the whole text of the page, not only the added
        // words.
        const QString text = f.edit->Editor()->Document()->Text();
        EXPECT_EQ(f.edit->ExitForExternalRefresh(), c.handedOver);
        EXPECT_FALSE(f.edit->IsOpen());
        EXPECT_EQ(f.kept, c.handedOver ? std::vector<QString>{text} : std::vector<QString>{});
        EXPECT_EQ(f.pageTextShown, (std::vector<bool>{false, true}));
        // Nothing is pending after the exit, even in the typed case. The text has one owner, the
        // keeper; if the mode held on to it as well, it would be offered twice.
        EXPECT_EQ(f.edit->CapturePending(), std::nullopt);
    }
}

// A save is a whole round: write the file, tell the host that it was replaced, report the status,
// close the edit and show the page again. A view that has ended must stop it before the first of
// these, so both counters stay at 0.
TEST(LogPageEditMode, ASaveWritesTheTypedTextInPlaceOfThePageAndAStoppedViewWritesNothing)
{
    struct Case
    {
        const char* name;
        bool viewEnded;
        QString status;
        int replaced;
    };
    const std::vector<Case> cases = {
        {"saved", false, QStringLiteral("Страница сохранена."), 1},
        {"view ending", true, QStringLiteral("Сохранение страницы отменено."), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFrame f;
        f.Open();
        f.Type(QStringLiteral("EDITED "));
        // The stop is requested before the save starts, so the outcome does not depend on how far
        // the writing has come.
        if (c.viewEnded)
            f.lifetime.request_stop();
        RunLogTask(f.edit->SaveAsync());
        EXPECT_FALSE(f.edit->Saving());
        EXPECT_EQ(f.statuses.back(), c.status);
        EXPECT_EQ(f.replaced, c.replaced);
        EXPECT_EQ(f.saved, c.replaced);
        const QByteArray bytes = ReadFileBytes(f.path);
        if (c.viewEnded) {
            EXPECT_EQ(bytes, NumberedLogLines(10));
            EXPECT_TRUE(f.edit->IsOpen()) << "the typed text stays in the editor";
        } else {
            // The typed text was put at the very beginning, so the saved file is the old one with
            // 7 more bytes in front of its first line. That the other lines follow unchanged shows
            // that the page was exchanged within the file and the rest kept.
            EXPECT_EQ(bytes, "EDITED " + NumberedLogLines(10));
            EXPECT_FALSE(f.edit->IsOpen());
            EXPECT_EQ(f.shownAt, std::vector<std::int64_t>{0});
        }
        EXPECT_EQ(f.escaped, 0);
    }
}

} // namespace
} // namespace Velkaris::Testing
