// The log view's parts on their own, without a view: the typed model over the open file, the
// proof that tells a grown file from a replaced one, and the trim's cut and outcome.
#include "LogViewTestSupport.h"

#include "common/TestSupport.h"
#include "logs/LogFileProof.h"
#include "logs/LogIndexing.h"
#include "logs/LogModel.h"
#include "logs/LogTailing.h"
#include "logs/LogTrimmer.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

#include <cstdio>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::ByteCount;
using Demo::Logs::FileOffset;
using Demo::Logs::LineCount;
using Demo::Logs::LineNumber;
using Demo::Logs::LogFileProof;
using Demo::Logs::LogIndexing;
using Demo::Logs::LogModel;
using Demo::Logs::LogPage;
using Demo::Logs::LogRow;
using Demo::Logs::LogTabState;
using Demo::Logs::LogTailing;
using Demo::Logs::LogTrimmer;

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
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Puts a new file with the bytes in the path's place (another inode).
void ReplaceByRename(const QString& path, const QByteArray& bytes)
{
    const QString staged = path + QStringLiteral(".new");
    WriteFileBytes(staged, bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

TEST(LogModel, FindsLinesFromZeroAndReopensOnlyWhenThePathOpens)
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
    for (const Case& c : std::vector<Case>{{0, LineNumber(0)}, {5, LineNumber(0)}, {6, LineNumber(1)},
                                           {13, LineNumber(2)}, {19, LineNumber(3)}, {20, std::nullopt}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(model.FindLine(FileOffset(c.offset), {}), c.line);
    }

    // A path that no longer opens leaves the old file, its generation and its count in use.
    model.SetTotalLines(LineCount(3));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW(model.Reopen(), Demo::Platform::Error);
    EXPECT_EQ(model.Generation(), 0);
    EXPECT_EQ(model.TotalLines(), LineCount(3));
    EXPECT_EQ(model.Length(), ByteCount(19));

    // Another file in its place: a new generation, the count forgotten.
    WriteFileBytes(path, "other\n");
    model.Reopen();
    EXPECT_EQ(model.Generation(), 1);
    EXPECT_EQ(model.TotalLines(), std::nullopt);
    EXPECT_EQ(model.Length(), ByteCount(6));

    model.Close();
    EXPECT_FALSE(model.IsOpen());
    EXPECT_EQ(model.FindLine(FileOffset(0), {}), std::nullopt);
}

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
        model.SetHiddenStart(FileOffset(7));
        LogFileProof proof;
        proof.Refresh(model);
        const Demo::Logs::LogSearchSnapshot snapshot = model.CaptureSnapshot(proof.Stamp(), everyLevel);
        EXPECT_EQ(snapshot.HiddenOffset, FileOffset(7));
        EXPECT_EQ(snapshot.Length, ByteCount(original.size()));
        c.change(model, path);
        EXPECT_EQ(model.IsSnapshotCurrent(snapshot, c.levels), c.current);
    }
}

TEST(LogFileProof, OnlyAFileThatGrewOverTheSameBytesCountsAsAppended)
{
    const QByteArray original = NumberedLogLines(50);
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> change;
        LogFileProof::Change expected;
    };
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
        proof.Refresh(model);
        EXPECT_EQ(proof.Length(), ByteCount(original.size()));
        c.change(path);
        EXPECT_EQ(proof.Compare(model, model.ReadStamp()), c.expected);
    }
}

TEST(LogFileProof, ASavedPositionComesBackOnlyForTheSameUnchangedFile)
{
    const QByteArray original = NumberedLogLines(50);
    struct Case
    {
        const char* name;
        std::function<void(const QString&, const LogTabState&)> change;
        bool restored;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const QString&, const LogTabState&) {}, true},
        {"grown", [](const QString& path, const LogTabState&) { AppendTo(path, "L00051\n"); }, true},
        {"shortened", [original](const QString& path, const LogTabState&) { RewriteSameFile(path, original.left(140)); },
         false},
        // Same length and time: only the bytes tell.
        {"its first line changed, its time kept",
         [original](const QString& path, const LogTabState& saved) {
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
        atStart.Offset = 0;
        EXPECT_TRUE(LogFileProof::CanRestore(after, atStart));
    }
}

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

TEST(LogIndexing, APassCountsTheModelsFileAndIsDroppedWhenTheFileWasReopenedMeanwhile)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("index.log"));
    const QByteArray bytes = NumberedLogLines(30);
    WriteFileBytes(path, bytes);
    const auto model = std::make_shared<LogModel>(path, std::nullopt);
    LogIndexing indexing(false, false, model->Length());

    ASSERT_TRUE(indexing.BeginPass(*model, model->Length()));
    EXPECT_TRUE(indexing.Running());
    EXPECT_FALSE(indexing.BeginPass(*model, model->Length()));
    const LogIndexing::PassResult counted = RunLogTask(indexing.RunPassAsync(model, model->Length(), {}));
    EXPECT_EQ(counted.End, LogIndexing::PassEnd::Applied);
    EXPECT_FALSE(indexing.Running());
    EXPECT_EQ(model->TotalLines(), LineCount(30));
    // Nothing left to count.
    EXPECT_FALSE(indexing.BeginPass(*model, model->Length()));

    // The file is replaced while a pass counts it: the pass ends before the event loop can
    // apply it, and the new file's count stays unknown.
    WriteFileBytes(path, bytes + bytes);
    model->Reopen();
    ASSERT_TRUE(indexing.BeginPass(*model, model->Length()));
    QCoro::Task<LogIndexing::PassResult> pass = indexing.RunPassAsync(model, model->Length(), {});
    ASSERT_NO_THROW(model->Reopen());
    const LogIndexing::PassResult stale = RunLogTask(std::move(pass));
    EXPECT_EQ(stale.End, LogIndexing::PassEnd::Stale);
    EXPECT_EQ(model->TotalLines(), std::nullopt);
    EXPECT_EQ(model->Index()->IndexedEnd(), FileOffset());
}

LogRow TrimRow(std::int64_t start, bool withinLine)
{
    LogRow row;
    row.StartOffset = FileOffset(start);
    row.EndOffset = FileOffset(start + 10);
    row.StartsWithinLine = withinLine;
    row.ContinuesLine = withinLine;
    return row;
}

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
        const Demo::Logs::LogFileStamp stamp = model.ReadStamp();
        if (c.appendFirst)
            AppendTo(path, "L00011\n");
        const QByteArray before = ReadFileBytes(path);

        LogTrimmer trimmer;
        const LogTrimmer::Outcome outcome =
            RunLogTask(trimmer.RunAsync(path, FileOffset(21), model.DataStart(), stamp, c.stopped));
        EXPECT_TRUE(outcome.Latest);
        EXPECT_FALSE(outcome.Unexpected);
        EXPECT_FALSE(trimmer.Running());
        EXPECT_EQ(outcome.Status, c.status);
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
    auto run = [&](std::optional<LogTrimmer::Outcome>& into) -> QCoro::Task<> {
        QCoro::Task<LogTrimmer::Outcome> trim = trimmer.RunAsync(path, FileOffset(14), model.DataStart(), stamp, false);
        into = co_await std::move(trim);
    };
    // Both start before the event loop can deliver the older one's end.
    QCoro::Task<> first = run(older);
    EXPECT_TRUE(trimmer.Running());
    QCoro::Task<> second = run(newer);
    ASSERT_TRUE(ProcessLogEventsUntil([&] { return older && newer; }));
    EXPECT_FALSE(older->Latest);
    EXPECT_TRUE(newer->Latest);
    EXPECT_FALSE(trimmer.Running());
}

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

    EXPECT_FALSE(tailing.SetFollowing(true));
    EXPECT_FALSE(tailing.Following());
    EXPECT_FALSE(tailing.Timer()->isActive());
}

} // namespace
} // namespace Velkaris::Testing
