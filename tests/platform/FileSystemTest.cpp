/*
 * Exercises the file primitives on real files in temporary folders and checks both what is left on
 * disk and the errno or kind of the Error thrown. Failures that a healthy disk will not produce
 * come from Faults, a state shared by the primitives that numbers their calls and fails chosen
 * ones; a test arms it, makes its calls and clears it again. Time stamps are checked first as
 * plain arithmetic and then on a file. Blocking calls run on a second thread, and the mount case
 * is skipped where no private mount can be made.
 */
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velkaris::Demo::Platform;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

// The refusal has to leave the source usable as well as the target intact, so the same source is
// moved to a free name afterwards.
TEST(MoveNoReplace, RefusesExistingTargetAndLeavesBothFiles)
{
    TempFolder temp;
    const QString from = temp.File(QStringLiteral("staged"));
    const QString to = temp.File(QStringLiteral("target"));
    WriteFileBytes(from, "new");
    WriteFileBytes(to, "old");
    try {
        MoveNoReplace(from, to);
        // FAIL returns from the test without throwing, so the content checks after the try block
        // run only once the expected Error was caught.
        FAIL() << "moved over an existing file";
    } catch (const Error& error) {
        EXPECT_EQ(error.Errno(), EEXIST);
        EXPECT_TRUE(error.IsInputOutput());
    }
    EXPECT_EQ(ReadFileBytes(to), QByteArray("old"));
    EXPECT_EQ(ReadFileBytes(from), QByteArray("new"));

    const QString fresh = temp.File(QStringLiteral("fresh"));
    MoveNoReplace(from, fresh);
    EXPECT_EQ(ReadFileBytes(fresh), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(from));
}

// The source name must be gone afterwards; a copy that left the staged file behind would fail
// here.
TEST(MoveReplace, ReplacesTarget)
{
    TempFolder temp;
    const QString from = temp.File(QStringLiteral("staged"));
    const QString to = temp.File(QStringLiteral("target"));
    WriteFileBytes(from, "new");
    WriteFileBytes(to, "old");
    MoveReplace(from, to);
    EXPECT_EQ(ReadFileBytes(to), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(from));
}

// A new file written through: each of its steps (create, write, flush to disk) is made and
// checked, and a failure at any of them is reported and leaves no file behind.
TEST(WriteNewFileThrough, AFailureAtEachStepIsReportedAndLeavesNoFile)
{
    // The step is the number of the primitive call to fail, and the name is what Faults must then
    // report. Step 4 lies past the three calls of a successful write, so the empty name also shows
    // that there is no fourth counted call.
    const struct {
        int step;
        const char* primitive; // "": nothing fails
    } rows[] = {{1, "CreateNew"}, {2, "WriteAll"}, {3, "FlushToDisk"}, {4, ""}};
    const QByteArray bytes("content");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        // A new folder for each row keeps the path free, as CreateNew refuses a file left by
        // another row.
        TempFolder temp;
        const QString path = temp.File(QStringLiteral("f"));
        Faults::FailNth(row.step, ENOSPC);
        // Stays empty when nothing is thrown, which tells success apart from any errno.
        std::optional<int> failedWith;
        try {
            WriteNewFileThrough(path, std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))));
        } catch (const Error& error) {
            failedWith = error.Errno();
        }
        // Copied into a string before the faults are cleared. In the last row the fault is still
        // waiting for a fourth call when the write returns, and Clear keeps it from hitting a
        // later one.
        const std::string failed = Faults::LastFailed();
        Faults::Clear();
        EXPECT_EQ(failed, row.primitive);
        if (*row.primitive) {
            EXPECT_EQ(failedWith, ENOSPC);
            EXPECT_FALSE(QFile::exists(path));
        } else {
            EXPECT_FALSE(failedWith);
            EXPECT_EQ(ReadFileBytes(path), bytes);
            // The mask drops the file type bits and leaves the permissions: read and write for the
            // owner, nothing for others.
            EXPECT_EQ(StatPath(path).mode & 0777, mode_t(0600));
        }
    }
}

// The content is read again after the refusal, because an open that truncated the file before
// failing would also report an error.
TEST(CreateNew, RefusesAnExistingFile)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("f"));
    WriteFileBytes(path, "content");
    try {
        CreateNew(path);
        FAIL() << "created over an existing file";
    } catch (const Error& error) {
        EXPECT_EQ(error.Errno(), EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(path), QByteArray("content"));
}

// Reading to the end: from the descriptor's position, across the reads' step, past a length
// that grew after the read began, and up to a limit (one byte more than the limit tells the
// caller the file is longer).
TEST(ReadToEnd, ReadsFromThePositionToTheEndOrJustPastTheLimit)
{
    TempFolder temp;
    // 3,145,733 bytes is an odd length, so reading in steps of any even size ends with a partial
    // step. The array starts uninitialized and must be filled before use.
    QByteArray large(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    // The pattern repeats every 23 bytes, which divides no power of two, so a lost or doubled
    // block shifts the letters: 65536 bytes, for example, leave a remainder of 9.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 23);
    // With a limit of n at most n + 1 bytes come back. A limit of 1000 on the large content gives
    // 1001 bytes, so the caller knows it is longer; a limit of 5 on "hello" gives 5, so it fits.
    const struct {
        const char* name;
        QByteArray content;
        off_t position;
        std::optional<std::int64_t> limit;
        qsizetype expectedLength;
    } cases[] = {
        {"empty", QByteArray(), 0, std::nullopt, 0},
        {"small", QByteArray("hello"), 0, std::nullopt, 5},
        {"from the position", QByteArray("skip:rest"), 5, std::nullopt, 4},
        {"several reads", large, 0, std::nullopt, large.size()},
        {"shorter than the limit", QByteArray("hello"), 0, 5, 5},
        {"longer than the limit", large, 0, 1000, 1001},
        {"limit zero", QByteArray("hello"), 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name is also the file's name, and the file "small" is read again after the
        // loop, so that row cannot be renamed alone.
        const QString path = temp.File(QString::fromLatin1(c.name));
        WriteFileBytes(path, c.content);
        UniqueFd fd = OpenForRead(path);
        // ReadToEnd starts wherever the descriptor stands, so the position is set and confirmed
        // first.
        ASSERT_EQ(::lseek(fd.Get(), c.position, SEEK_SET), c.position);
        const QByteArray read = ReadToEnd(fd.Get(), {}, c.limit);
        EXPECT_EQ(read.size(), c.expectedLength);
        // The expected bytes are the slice from the position: "skip:rest" from 5 gives "rest".
        // Comparing inside EXPECT_TRUE keeps megabytes of content out of a failure message.
        EXPECT_TRUE(read == c.content.mid(c.position, c.expectedLength));
    }
    EXPECT_EQ(ReadWholeFile(temp.File(QStringLiteral("small")), {}), QByteArray("hello"));

    // A pipe says it holds nothing, then keeps delivering: what arrives is read to its end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd readEnd(fds[0]);
    // The content is larger than a pipe's usual buffer, so writing blocks until the other side
    // reads, and both must run at once. The write end belongs to the lambda: the reader sees the
    // end only when no write end is open any more.
    auto writer = std::async(std::launch::async, [&] {
        UniqueFd writeEnd(fds[1]);
        WriteAll(writeEnd.Get(), large);
    });
    const QByteArray piped = ReadToEnd(readEnd.Get(), {});
    // Rethrows an error from the writing thread, so a failed write is not mistaken for a short
    // read.
    writer.get();
    EXPECT_TRUE(piped == large);

    // The stop is requested before the read begins, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    try {
        ReadWholeFile(temp.File(QStringLiteral("small")), stop.get_token());
        ADD_FAILURE() << "read although cancelled";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    }
}

// A plain open of a FIFO for reading waits until somebody opens it for writing. The attempt
// therefore runs on its own thread with a time limit, and a blocking open shows as a failure
// instead of a hang.
TEST(OpenForRead, RefusesFifoWithoutBlocking)
{
    TempFolder temp;
    const QString fifo = temp.File(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(PathBytes(fifo).constData(), 0600), 0);
    auto attempt = std::async(std::launch::async, [&] {
        try {
            OpenForRead(fifo, QStringLiteral("не обычный файл"));
            // An empty text means that the open succeeded, which the final comparison rejects.
            return QString();
        } catch (const Error& error) {
            return error.Message();
        }
    });
    if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the reader so the test can end, then fail.
        const int writer = ::open(PathBytes(fifo).constData(), O_WRONLY | O_NONBLOCK);
        attempt.wait();
        if (writer >= 0)
            ::close(writer);
        FAIL() << "opening a FIFO blocked";
    }
    // The message must be exactly the text given to OpenForRead as its second argument.
    EXPECT_EQ(attempt.get(), QStringLiteral("не обычный файл"));
}

// The system itself lets a folder be opened for reading, so its refusal has to come from
// OpenForRead, and with a kind of its own rather than FileNotFound.
TEST(OpenForRead, MissingFileAndFolderFailWithTheirKinds)
{
    TempFolder temp;
    const struct { QString path; ErrorKind kind; } cases[] = {
        {temp.File(QStringLiteral("missing")), ErrorKind::FileNotFound},
        {temp.Path(), ErrorKind::AccessDenied},
    };
    for (const auto& c : cases) {
        try {
            OpenForRead(c.path);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), c.kind) << c.path.toStdString();
        }
    }
}

// A tick is 100 nanoseconds, and 1970 begins at tick 621,355,968,000,000,000. For 1,700,000,000 s
// and 123,456,789 ns, add 17,000,000,000,000,000 and 1,234,567 to get 638,355,968,001,234,567.
TEST(Ticks, KnownInstants)
{
    // Nanoseconds count forward even when the seconds are negative: -1 s and 999,999,900 ns is
    // -10,000,000 + 9,999,999 ticks, one tick before 1970.
    const struct { time_t seconds; long nanoseconds; std::int64_t ticks; } cases[] = {
        {0, 0, 621'355'968'000'000'000LL},           // 1970-01-01
        {0, 100, 621'355'968'000'000'001LL},
        {0, 99, 621'355'968'000'000'000LL},          // below one tick
        {946'684'800, 0, 630'822'816'000'000'000LL}, // 2000-01-01
        {1'700'000'000, 123'456'789, 638'355'968'001'234'567LL},
        {-1, 999'999'900, 621'355'967'999'999'999LL}, // just before 1970
    };
    for (const auto& c : cases) {
        struct timespec time {};
        time.tv_sec = c.seconds;
        time.tv_nsec = c.nanoseconds;
        EXPECT_EQ(TicksFromTimespec(time), c.ticks) << c.seconds << "." << c.nanoseconds;
    }
}

TEST(Ticks, LastWriteTimeOfAFile)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("f"));
    WriteFileBytes(path, "x");
    // The first entry is the access time, left as it is, and the second the modification time, the
    // same instant as in the table above. The file system has to store times at least as fine as
    // 100 ns for the exact comparison to hold.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, PathBytes(path).constData(), times, 0), 0);
    EXPECT_EQ(LastWriteTicks(path), 638'355'968'001'234'567LL);
    EXPECT_EQ(StatPath(path).lastWriteTicks, 638'355'968'001'234'567LL);
    // A missing file is an error here, whereas StatPath reports it as FileKind::Missing.
    EXPECT_THROW(LastWriteTicks(temp.File(QStringLiteral("missing"))), Error);
}

TEST(StatPath, KindsAndSymlinks)
{
    TempFolder temp;
    const QString file = temp.File(QStringLiteral("f"));
    const QString link = temp.File(QStringLiteral("l"));
    WriteFileBytes(file, "abc");
    ASSERT_EQ(::symlink(PathBytes(file).constData(), PathBytes(link).constData()), 0);
    EXPECT_EQ(StatPath(file).kind, FileKind::Regular);
    EXPECT_EQ(StatPath(file).length, 3);
    EXPECT_EQ(StatPath(temp.Path()).kind, FileKind::Directory);
    EXPECT_EQ(StatPath(temp.File(QStringLiteral("missing"))).kind, FileKind::Missing);
    // Links are followed unless the second argument is false; only then is the link itself
    // described.
    EXPECT_EQ(StatPath(link).kind, FileKind::Regular);
    EXPECT_EQ(StatPath(link, false).kind, FileKind::Symlink);
    EXPECT_TRUE(IsSymlink(link));
    EXPECT_TRUE(IsReparsePoint(link));
    EXPECT_FALSE(IsReparsePoint(file));
    EXPECT_FALSE(IsReparsePoint(temp.Path()));
}

// A file system without hard links or without exchanging names, as the saves' tests model it:
// every call of the primitive fails (an exchange answers "not possible"), the calls still
// count, and a numbered fault can fail a run of calls on top.
TEST(Faults, MissingPrimitivesFailEveryCallAndNumberedFaultsCanSpanSeveralCalls)
{
    TempFolder temp;
    const QString a = temp.File(QStringLiteral("a"));
    const QString b = temp.File(QStringLiteral("b"));
    WriteFileBytes(a, "a");
    WriteFileBytes(b, "b");

    // The fault state outlives a test, and the exact call count checked below needs a fresh start.
    Faults::Clear();
    Faults::FailEvery("HardLink", EPERM);
    Faults::FailEvery("TryExchange", EINVAL);
    for (int i = 0; i < 2; ++i) {
        try {
            HardLink(a, temp.File(QStringLiteral("link")));
            ADD_FAILURE() << "linked";
        } catch (const Error& error) {
            EXPECT_EQ(error.Errno(), EPERM);
        }
        // The exchange turns the EINVAL into a false answer, while HardLink throws its errno.
        EXPECT_FALSE(TryExchange(a, b));
    }
    // Two rounds of one HardLink and one TryExchange; calls that fail are counted too.
    EXPECT_EQ(Faults::CallCount(), 4);
    EXPECT_EQ(ReadFileBytes(a), QByteArray("a"));
    EXPECT_FALSE(QFile::exists(temp.File(QStringLiteral("link"))));

    // Calls 2 and 3 fail; the missing primitives stay missing across FailNth.
    Faults::FailNth(2, ENOSPC, 2);
    // True only for the numbered fault's ENOSPC; a move that fails for another reason gives false
    // and so fails the expectations of true.
    const auto moveFails = [&](const QString& from, const QString& to) {
        try {
            MoveNoReplace(from, to);
            return false;
        } catch (const Error& error) {
            return error.Errno() == ENOSPC;
        }
    };
    // Call 1 moves a to c. Calls 2 and 3 try to move it back to a name that is free, so only the
    // fault can stop them. Call 4 is past that run and fails because TryExchange is still marked
    // as missing.
    EXPECT_FALSE(moveFails(a, temp.File(QStringLiteral("c"))));
    EXPECT_TRUE(moveFails(temp.File(QStringLiteral("c")), a));
    EXPECT_TRUE(moveFails(temp.File(QStringLiteral("c")), a));
    EXPECT_FALSE(TryExchange(b, temp.File(QStringLiteral("c"))));
    EXPECT_STREQ(Faults::LastFailed(), "TryExchange");
    Faults::Clear();
    // The content "a" has been under the name c since the first move, so a working exchange brings
    // it to b.
    EXPECT_TRUE(TryExchange(b, temp.File(QStringLiteral("c"))));
    EXPECT_EQ(ReadFileBytes(b), QByteArray("a"));
}

TEST(HardLink, RefusesExistingNameAndSharesContent)
{
    TempFolder temp;
    const QString file = temp.File(QStringLiteral("doc.txt"));
    const QString backup = temp.File(QStringLiteral("doc.txt.bak"));
    WriteFileBytes(file, "one");
    HardLink(file, backup);
    // One inode behind both names proves a link; a copy would have an inode of its own.
    EXPECT_EQ(StatPath(backup).inode, StatPath(file).inode);
    // Different content makes a replaced backup visible: it would then read "two".
    WriteFileBytes(temp.File(QStringLiteral("other")), "two");
    try {
        HardLink(temp.File(QStringLiteral("other")), backup);
        FAIL() << "linked over an existing name";
    } catch (const Error& error) {
        EXPECT_EQ(error.Errno(), EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(backup), QByteArray("one"));
}

// The mode is checked on a folder in the middle of the path, so the parents made along the way
// must be private too, not just the last one.
TEST(CreateFolders, NestedPrivateFoldersAndRemoval)
{
    TempFolder temp;
    const QString nested = temp.File(QStringLiteral("a/b/c"));
    CreateFolders(nested);
    CreateFolders(nested); // already there
    EXPECT_EQ(StatPath(nested).kind, FileKind::Directory);
    EXPECT_EQ(StatPath(temp.File(QStringLiteral("a/b"))).mode & 0777, mode_t(0700));
    WriteFileBytes(temp.File(QStringLiteral("a/file")), "x");
    EXPECT_THROW(CreateFolders(temp.File(QStringLiteral("a/file/d"))), Error) << "a file in the way";

    RemoveFile(temp.File(QStringLiteral("a/file")));
    // Removing a missing file is an error for RemoveFile, while TryRemoveFile answers false for
    // the same path.
    try {
        RemoveFile(temp.File(QStringLiteral("a/file")));
        FAIL() << "removed a missing file";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::FileNotFound);
    }
    EXPECT_FALSE(TryRemoveFile(temp.File(QStringLiteral("a/file"))));
}

// Only a symbolic link is a link: a folder that is a mount point (a disk, tmpfs or bind mount
// of its own) is a plain folder, or a profile on its own mount could not start.
TEST(IsReparsePoint, OnlyASymbolicLinkCountsNotAFolderOnAnotherDevice)
{
    TempFolder temp;
    const QString file = temp.File(QStringLiteral("file"));
    const QString folder = temp.File(QStringLiteral("folder"));
    const QString linkToFolder = temp.File(QStringLiteral("link-to-folder"));
    const QString dangling = temp.File(QStringLiteral("dangling"));
    WriteFileBytes(file, "x");
    CreateFolders(folder);
    ASSERT_EQ(::symlink(PathBytes(folder).constData(), PathBytes(linkToFolder).constData()), 0);
    // A relative target is resolved from the link's own folder, where nothing is called "missing",
    // so a check that followed the link would find no file at all.
    ASSERT_EQ(::symlink("missing", PathBytes(dangling).constData()), 0);
    // /proc is a kernel mount of its own on every Linux system: another device than "/".
    ASSERT_NE(StatPath(QStringLiteral("/proc"), false).device, StatPath(QStringLiteral("/"), false).device);

    struct Case
    {
        const char* Name;
        QString Path;
        bool Link;
    };
    const Case cases[] = {
        {"a link to a folder", linkToFolder, true},
        {"a dangling link", dangling, true},
        {"a plain folder", folder, false},
        {"a plain file", file, false},
        {"the root", QStringLiteral("/"), false},
        {"a folder on another device (/proc)", QStringLiteral("/proc"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsReparsePoint(c.Path), c.Link) << c.Name;

    // A tmpfs mounted on a folder of our own, in a private mount namespace.
    const QString mounted = temp.File(QStringLiteral("mounted"));
    CreateFolders(mounted);
    // The answer comes back as a number, with 0 as the expected one, or as NoPrivateMount with the
    // reason. The table above has been checked by then, so a skip gives up this one case only.
    const auto outcome = Velkaris::Testing::RunOnPrivateMount(mounted, [&] {
        if (StatPath(mounted, false).device == StatPath(temp.Path(), false).device)
            return 2; // not a mount point after all: the case would prove nothing
        return IsReparsePoint(mounted) ? 1 : 0;
    });
    if (const auto* none = std::get_if<Velkaris::Testing::NoPrivateMount>(&outcome))
        GTEST_SKIP() << "the tmpfs case needs a private mount: " << none->Reason.toStdString();
    EXPECT_EQ(std::get<int>(outcome), 0) << "1: the mount point counted as a link; 2: no mount point was made";
}

// Paths are compared as cleaned text, so one file reached through two names counts as two paths.
TEST(PathIdentity, FullPathsAreAbsoluteCleanedAndNeverResolvedThroughLinks)
{
    TempFolder temp;
    const QString cwd = QDir::currentPath();
    const QString link = temp.File(QStringLiteral("link"));
    // The link points at the temporary folder that contains it, so a name below the link and the
    // same name below the folder lead to one place.
    ASSERT_EQ(::symlink(QFile::encodeName(temp.Path()).constData(), QFile::encodeName(link).constData()), 0);
    struct Case
    {
        const char* name;
        QString path;
        QString full;
    };
    // In the first row "." and the doubled separator vanish and "c/.." cancels out, leaving
    // /a/b/d.txt. A ".." at the root stays at the root.
    const Case cases[] = {
        {"absolute with dots and doubled separators", QStringLiteral("/a/./b//c/../d.txt"), QStringLiteral("/a/b/d.txt")},
        {"trailing separator", QStringLiteral("/a/b/"), QStringLiteral("/a/b")},
        {"the root", QStringLiteral("/"), QStringLiteral("/")},
        {"above the root", QStringLiteral("/../a.txt"), QStringLiteral("/a.txt")},
        {"relative to the current folder", QStringLiteral("a/b.txt"), cwd + QStringLiteral("/a/b.txt")},
        {"relative with dots", QStringLiteral("./a/../b.txt"), cwd + QStringLiteral("/b.txt")},
        {"a link keeps its name", link + QStringLiteral("/./x.txt"), link + QStringLiteral("/x.txt")},
        {"letter case is kept", QStringLiteral("/A/Notes.TXT"), QStringLiteral("/A/Notes.TXT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FullPath(c.path), c.full);
        EXPECT_TRUE(SamePath(FullPath(c.path), c.full));
    }
    // Two spellings of one path are the same path; names that differ only in letter case, or
    // a link and its target, are not.
    EXPECT_TRUE(SamePath(FullPath(QStringLiteral("/a/b/../c.txt")), FullPath(QStringLiteral("/a//c.txt"))));
    EXPECT_FALSE(SamePath(FullPath(QStringLiteral("/a/Notes.txt")), FullPath(QStringLiteral("/a/notes.txt"))));
    // Both sides would reach the same file through the link, but no x.txt exists here and the
    // texts differ, so they are not the same path.
    EXPECT_FALSE(SamePath(FullPath(link + QStringLiteral("/x.txt")), FullPath(temp.File(QStringLiteral("x.txt")))));
}
