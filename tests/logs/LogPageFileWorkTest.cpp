// The file work behind page editing and trimming: a page's bytes replaced in place of the
// file, the beginning cut off through a backup, both refused while another process writes
// the log, and both leaving the log whole whatever step a crash interrupts.
#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "documents/DocumentFiles.h"
#include "documents/FileWriters.h"
#include "logs/LogFileCopy.h"
#include "logs/LogPageEditing.h"
#include "logs/LogTrim.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using namespace Demo;
using Demo::Logs::FileOffset;
using Demo::Logs::LogDataReader;
using Demo::Logs::LogFileStamp;
using Demo::Logs::PageEdit;
namespace LogPageEditing = Demo::Logs::LogPageEditing;
namespace LogTrim = Demo::Logs::LogTrim;

// Whole messages are compared, so a refusal for some other reason does not pass for the expected
// one. The third is a prefix: the name and PID of the writing process follow it.
const QString ChangedOnDisk = QStringLiteral("Файл изменился на диске. Обновите страницу перед сохранением.");
const QString ChangedBeforeTrim = QStringLiteral("Файл изменился до обрезки.");
const QString HeldForWriting = QStringLiteral("Файл открыт для записи другим процессом: ");

LogFileStamp FileWorkStamp(const QString& path)
{
    // The descriptor is closed on return; the stamp is a value that tests keep as the last known
    // state of the file.
    const Platform::UniqueFd fd = LogDataReader::Open(path);
    return Demo::Logs::ReadFileStamp(path, fd.Get());
}

// Opens the page at the offset as the view would: a page read, then the edit read.
PageEdit OpenEdit(const QString& path, std::int64_t offset, std::optional<TextEncodingKind> kind = std::nullopt)
{
    // The reader is given only the descriptor's number, so this owner must live until both reads
    // are done. The returned edit is used after the file has been closed here.
    const Platform::UniqueFd fd = LogDataReader::Open(path);
    const LogDataReader reader(fd.Get(), LogDataReader::DetectEncoding(fd.Get(), kind));
    const std::stop_source never;
    // Up to 80 lines are read from the offset, so with seven-byte lines a page spans 560 bytes.
    const Demo::Logs::LogPage page = reader.ReadPage(Demo::Logs::FileOffset(offset), 80, 16384, 131072, never.get_token());
    return LogPageEditing::ReadPageEdit(path, page, reader, Demo::Logs::ReadFileStamp(path, fd.Get()), never.get_token());
}

// The false asks for the log itself to be replaced. With true, as in the draft test further down,
// the new content stays in the staging file and its digest is returned.
void SaveEdit(const QString& path, const PageEdit& edit, const QString& text, const std::stop_token& token = {})
{
    LogPageEditing::StageEditedPage(path, edit, text, LogPageEditing::StagingPath(path), false, token);
}

QString FailureOf(const std::function<void()>& action)
{
    // Only the platform's own error type counts as a refusal; another exception leaves this
    // function and fails the test. The text returned without a failure is one that tests can
    // compare against.
    try {
        action();
    } catch (const Platform::Error& error) {
        return error.Message();
    }
    return QStringLiteral("<no failure>");
}

QStringList FolderEntries(const QString& folder)
{
    // Hidden files must be listed: staging files and trim copies have names that start with a dot,
    // and a leftover would otherwise go unnoticed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray Utf16Be(const QString& text)
{
    // Works on UTF-16 units, high byte first: "o" (U+006F) becomes 00 6F. No byte-order mark is
    // added; callers put one in front where the file needs it.
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += char(c.unicode() >> 8);
        bytes += char(c.unicode() & 0xFF);
    }
    return bytes;
}

// "L00001\n" …: seven bytes a line, 80 lines a page.
QByteArray FileWorkLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray("L") + QByteArray::number(i).rightJustified(5, '0') + '\n';
    return bytes;
}

TEST(LogPageFileWork, ASavedPageReplacesExactlyThePagesBytes)
{
    struct Case
    {
        const char* name;
        QByteArray file;
        std::optional<TextEncodingKind> kind;
        std::int64_t pageOffset;
        std::function<QString(QString)> edit;
        QByteArray expected;
    };
    const QByteArray lines = FileWorkLines(400);
    QByteArray longer = lines;
    longer.replace(QByteArray("L00100\n"), QByteArray("L00100-edit\n"));
    const QByteArray bom = QByteArray::fromHex("FEFF");
    const QByteArray crlf = QByteArray("first\r\nsecond\r\nthird\r\n");
    // Where no kind is given, it is detected from the file. Code page 1251 is named because its
    // bytes carry no mark that would tell it apart.
    const Case cases[] = {
        {"a line made longer in the middle of the file", lines, std::nullopt, 560,
         [](QString t) { return t.replace(QStringLiteral("L00100\n"), QStringLiteral("L00100-edit\n")); }, longer},
        {"a 10-character line made 12 characters long", QByteArray("head\n0123456789\ntail\n"), std::nullopt, 0,
         [](QString t) { return t.replace(QStringLiteral("0123456789"), QStringLiteral("0123456789ab")); },
         QByteArray("head\n0123456789ab\ntail\n")},
        {"UTF-16 big-endian keeps its mark at the start only", bom + Utf16Be(QStringLiteral("one\ntwo\n")),
         TextEncodingKind::Utf16BigEndian, 0, [](QString t) { return t.replace(QStringLiteral("two"), QStringLiteral("zwei")); },
         bom + Utf16Be(QStringLiteral("one\nzwei\n"))},
        {"CR LF breaks stay as the file has them", crlf, std::nullopt, 0,
         [](QString t) { return t.replace(QStringLiteral("second"), QStringLiteral("2nd")); },
         QByteArray("first\r\n2nd\r\nthird\r\n")},
        {"code page 1251 text", QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\n"), TextEncodingKind::Windows1251, 0,
         [](QString t) { return t.replace(QStringLiteral("Привет"), QStringLiteral("Пока")); }, QByteArray("\xcf\xee\xea\xe0\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("app.log"));
        WriteFileBytes(path, c.file);
        // A mode set by hand shows that the saved file takes over the old one's permissions and
        // does not get those of a newly created file.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        const PageEdit edit = OpenEdit(path, c.pageOffset, c.kind);
        SaveEdit(path, edit, c.edit(edit.Original));
        EXPECT_EQ(ReadFileBytes(path), c.expected);
        // The log is alone in its folder again, so the staging file went with the save.
        EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("app.log")});
        // The mask removes the file type bits, which the mode also carries.
        EXPECT_EQ(Platform::StatPath(path).mode & 07777, mode_t(0640));
    }
}

// Whether the files hold the same bytes in [fromA, fromA + length) and [fromB, …).
bool SameRange(int a, std::int64_t fromA, int b, std::int64_t fromB, std::int64_t length)
{
    // Compares in steps of up to 4 MiB, so a gibibyte never has to be in memory at once.
    QByteArray left(4 << 20, Qt::Uninitialized);
    QByteArray right(4 << 20, Qt::Uninitialized);
    while (length > 0) {
        const std::int64_t step = std::min<std::int64_t>(length, left.size());
        const auto l = std::as_writable_bytes(std::span(left.data(), std::size_t(step)));
        const auto r = std::as_writable_bytes(std::span(right.data(), std::size_t(step)));
        // A read shorter than the step, as at an early end of a file, counts as a difference.
        // Reading at given offsets leaves the descriptors' own positions alone, so several ranges
        // can be compared on the same pair.
        if (::pread(a, l.data(), l.size(), fromA) != step || ::pread(b, r.data(), r.size(), fromB) != step)
            return false;
        if (std::memcmp(l.data(), r.data(), l.size()) != 0)
            return false;
        fromA += step;
        fromB += step;
        length -= step;
    }
    return true;
}

TEST(LogPageFileWork, ALineTwoCharactersLongerInAGibibyteFileChangesNothingElse)
{
    // A sparse gibibyte with a few lines in its middle, kept in the temporary folder.
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("big.log"));
    const QString copy = folder.File(QStringLiteral("before.log"));
    constexpr std::int64_t Gibibyte = std::int64_t(1) << 30;
    constexpr std::int64_t Middle = Gibibyte / 2;
    // The leading break is written at Middle − 1, so "first line" starts exactly at Middle.
    // Without it that line would begin back in the zeros of the hole.
    const QByteArray lines("\nfirst line\n0123456789\nlast line\n");
    // Two equal files are made: one is edited, and the other stays as the reference, since the
    // save replaces the first.
    for (const QString& file : {path, copy}) {
        const Platform::UniqueFd fd(::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd.IsOpen());
        ASSERT_EQ(::pwrite(fd.Get(), lines.constData(), std::size_t(lines.size()), Middle - 1), lines.size());
        // Extends the file to its full size without writing the rest; the parts not written read
        // as zeros.
        ASSERT_EQ(::ftruncate(fd.Get(), Gibibyte), 0);
    }
    const PageEdit edit = OpenEdit(path, Middle);
    ASSERT_EQ(edit.From.Value, Middle);
    // Only the beginning is compared, because zeros follow the last line.
    ASSERT_TRUE(edit.Original.startsWith(QStringLiteral("first line\n0123456789\n")));
    // The text is copied first, since replace changes the string it is called on and the edit is
    // const.
    SaveEdit(path, edit, QString(edit.Original).replace(QStringLiteral("0123456789"), QStringLiteral("0123456789ab")));

    const Platform::UniqueFd after = Platform::OpenForRead(path);
    const Platform::UniqueFd before = Platform::OpenForRead(copy);
    EXPECT_EQ(Platform::StatFd(after.Get()).length, Gibibyte + 2);
    // "first line" and its break are 11 bytes, so the changed line starts at Middle + 11. Its ten
    // digits stay the same, the two new letters follow at Middle + 21, and from there on the new
    // file runs two bytes behind the old one.
    const std::int64_t changedAt = Middle + 11; // "first line\n"
    EXPECT_TRUE(SameRange(after.Get(), 0, before.Get(), 0, changedAt + 10)) << "the bytes before the change differ";
    char inserted[2] = {};
    ASSERT_EQ(::pread(after.Get(), inserted, 2, changedAt + 10), 2);
    EXPECT_EQ(QByteArray(inserted, 2), QByteArray("ab"));
    EXPECT_TRUE(SameRange(after.Get(), changedAt + 12, before.Get(), changedAt + 10, Gibibyte - changedAt - 10))
        << "the bytes after the change differ";
}

TEST(LogPageFileWork, ASaveThatCannotBeTrustedLeavesTheFileAsItWas)
{
    struct Case
    {
        const char* name;
        QByteArray file;
        std::optional<TextEncodingKind> kind;
        // Runs between the opening of the page and the save, as another program's change would.
        std::function<void(const QString& path)> meanwhile;
        QString text;
        std::function<bool(const QString&)> message;
    };
    // The inner function holds its own copy of the expected text, so it stays valid inside the
    // table after this call has returned.
    const auto is = [](QString expected) { return [expected](const QString& m) { return m == expected; }; };
    const Case cases[] = {
        {"a line appended after the page was read", FileWorkLines(20), std::nullopt,
         [](const QString& path) {
             // The file object closes when the function returns, so the line is on disk and no
             // writer is left when the save starts. The refusal must come from the changed
             // content, not from an open descriptor.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("L00021\n");
         },
         QStringLiteral("changed\n"), is(ChangedOnDisk)},
        {"the page's bytes rewritten in place", FileWorkLines(20), std::nullopt,
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Writes over the first byte, so "L00001" becomes "X00001" and the length stays the
             // same. The length alone could not show this change.
             file.write("X");
         },
         QStringLiteral("changed\n"), is(ChangedOnDisk)},
        {"a character code page 1251 cannot carry", QByteArray("abc\n"), TextEncodingKind::Windows1251,
         [](const QString&) {}, QStringLiteral("abc 日\n"),
         [](const QString& m) { return !m.isEmpty() && m != ChangedOnDisk && m != QStringLiteral("<no failure>"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("app.log"));
        WriteFileBytes(path, c.file);
        const PageEdit edit = OpenEdit(path, 0, c.kind);
        // A rewrite in place within the same clock tick would keep the stamp: the page's
        // own bytes are compared too.
        c.meanwhile(path);
        // Read after the other change: a refused save must keep what the other writer left, not
        // bring back what the page was opened from.
        const QByteArray before = ReadFileBytes(path);
        const QString message = FailureOf([&] { SaveEdit(path, edit, c.text); });
        EXPECT_TRUE(c.message(message)) << message.toStdString();
        EXPECT_EQ(ReadFileBytes(path), before);
        EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("app.log")});
    }
}

TEST(LogPageFileWork, ACancelledSaveChangesNothing)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("app.log"));
    WriteFileBytes(path, FileWorkLines(100));
    const PageEdit edit = OpenEdit(path, 0);
    std::stop_source cancel;
    // Stopped before the save begins, so the save meets the request at its first check.
    cancel.request_stop();
    // The error's kind is checked here and not its text, so FailureOf would not be enough.
    try {
        SaveEdit(path, edit, QStringLiteral("x\n"), cancel.get_token());
        ADD_FAILURE() << "the save went through";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::Cancelled);
    }
    EXPECT_EQ(ReadFileBytes(path), FileWorkLines(100));
    EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("app.log")});
}

TEST(LogPageFileWork, ADraftCopysPageIsStagedWithItsDigestAndTheFileLeftAlone)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("draft.log"));
    WriteFileBytes(path, QByteArray("a\nb\nc\n"));
    const PageEdit edit = OpenEdit(path, 0);
    // The test chooses the path and passes it in, so it knows where to look for the staged
    // content.
    const QString staging = LogPageEditing::StagingPath(path);
    const std::optional<QString> digest =
        LogPageEditing::StageEditedPage(path, edit, QStringLiteral("a\nB!\nc\n"), staging, true, {});
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(ReadFileBytes(staging), QByteArray("a\nB!\nc\n"));
    // The digest is SHA-256 in upper-case hex, taken over the staged content and not over the file
    // that stays in place.
    EXPECT_EQ(*digest, QString::fromLatin1(Platform::Sha256::Hash(QByteArray("a\nB!\nc\n")).toHex().toUpper()));
    EXPECT_EQ(ReadFileBytes(path), QByteArray("a\nb\nc\n"));
}

TEST(LogPageFileWork, EditedRowCountCountsTheOpenLastLineOnlyAtTheEndOfTheFile)
{
    struct Case
    {
        const char* text;
        bool endsFile;
        std::int32_t rows;
    };
    // A line without a break in the middle of the file goes on in the bytes after the page, so it
    // is not a row of its own: "a\nb\nc" gives 2 there and 3 at the end. CR LF is one break, and a
    // CR alone is one too.
    const Case cases[] = {
        {"", true, 0},         {"a", true, 1},        {"a", false, 0},       {"a\n", true, 1},
        {"a\r\nb", true, 2},   {"a\rb\n", false, 2},  {"a\nb\nc", false, 2}, {"a\nb\nc", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PageEdit edit;
        // The page ends the file when its end equals the stamped length: 10 of 10 does, 10 of 20
        // does not.
        edit.To = Demo::Logs::FileOffset(10);
        edit.Stamp.Length = c.endsFile ? 10 : 20;
        EXPECT_EQ(LogPageEditing::EditedRowCount(QString::fromLatin1(c.text), edit), c.rows);
    }
}

TEST(LogPageFileWork, ATrimKeepsTheMarkAndEverythingFromTheCutWithAFullBackupBeside)
{
    struct Case
    {
        const char* name;
        QByteArray file;
        std::int64_t dataStart;
        std::int64_t cut;
        QByteArray expected;
    };
    const QByteArray mark = QByteArray::fromHex("EFBBBF");
    // The cut is an offset in the whole file, mark included: 3 bytes of mark and 8 of "one\ntwo\n"
    // give 11. What remains is the bytes before the data start, then those from the cut on.
    const Case cases[] = {
        {"plain UTF-8", QByteArray("one\ntwo\nthree\n"), 0, 4, QByteArray("two\nthree\n")},
        {"UTF-8 with a byte-order mark", mark + QByteArray("one\ntwo\nthree\n"), 3, 11, mark + QByteArray("three\n")},
        {"cut at the last line", QByteArray("one\ntwo"), 0, 4, QByteArray("two")},
    };
    // The name is the log's own with groups of eight, six and three digits after it, and it has to
    // match from start to end.
    const QRegularExpression backupName(QStringLiteral("^app\\.log\\.backup-\\d{8}-\\d{6}-\\d{3}$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("app.log"));
        WriteFileBytes(path, c.file);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
        // The stamp is read after the mode was set, so it describes the file exactly as the trim
        // finds it.
        const QString backup = LogTrim::TrimFile(path, FileOffset(c.cut), FileOffset(c.dataStart), FileWorkStamp(path), {});
        EXPECT_EQ(ReadFileBytes(path), c.expected);
        EXPECT_EQ(ReadFileBytes(backup), c.file);
        EXPECT_EQ(QFileInfo(backup).absolutePath(), QFileInfo(path).absolutePath());
        EXPECT_TRUE(backupName.match(QFileInfo(backup).fileName()).hasMatch()) << backup.toStdString();
        // Log and backup are the only entries, so the copy the trim worked on is gone.
        EXPECT_EQ(FolderEntries(folder.Path()), (QStringList{QStringLiteral("app.log"), QFileInfo(backup).fileName()}));
        EXPECT_EQ(Platform::StatPath(path).mode & 07777, mode_t(0604));
        // The backup holds the same content as the log did, so it must not be readable by more
        // users than the log was.
        EXPECT_EQ(Platform::StatPath(backup).mode & 07777, mode_t(0604));
    }
}

TEST(LogPageFileWork, ATrimThatCannotGoOnLeavesNoFileBehindButOnesThatWereThere)
{
    struct Case
    {
        const char* name;
        std::int64_t cut;
        bool appendAfterStamp;
        bool backupNameTaken;
        bool cancelled;
        QString message;
    };
    // Fifty lines are 350 bytes, so a cut at 4000 is past the end, and a cut at 0 would remove
    // nothing. An empty message means that the case must fail but its text is not fixed here.
    const Case cases[] = {
        {"a line appended after hiding", 4, true, false, false, ChangedBeforeTrim},
        {"nothing hidden", 0, false, false, false, ChangedBeforeTrim},
        {"a cut past the end", 4000, false, false, false, ChangedBeforeTrim},
        {"a file of the backup's name exists", 4, false, true, false, QString()},
        {"cancelled", 4, false, false, true, QString()},
    };
    // One fixed time for the trims: the backup's name is made from it, so a test can create a file
    // of that name beforehand. Each case has a folder of its own, so the cases do not collide.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString path = folder.File(QStringLiteral("app.log"));
        const QByteArray original = FileWorkLines(50);
        WriteFileBytes(path, original);
        // Taken before the line is appended below, so in that case it no longer matches the file
        // when the trim starts.
        const LogFileStamp stamp = FileWorkStamp(path);
        QStringList expectedEntries{QStringLiteral("app.log")};
        QByteArray expectedLog = original;
        const QString backupPath = LogTrim::BackupPath(path, now);
        if (c.appendAfterStamp) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("L00051\n");
            // The other writer's line must still be there after the refusal.
            expectedLog += "L00051\n";
        }
        if (c.backupNameTaken) {
            WriteFileBytes(backupPath, QByteArray("someone else's"));
            expectedEntries << QFileInfo(backupPath).fileName();
        }
        std::stop_source cancel;
        if (c.cancelled)
            cancel.request_stop();
        const QString message = FailureOf([&] { LogTrim::TrimFileAt(path, FileOffset(c.cut), FileOffset(0), stamp, now, cancel.get_token()); });
        if (!c.message.isEmpty())
            EXPECT_EQ(message, c.message);
        else
            EXPECT_NE(message, QStringLiteral("<no failure>"));
        EXPECT_EQ(ReadFileBytes(path), expectedLog);
        expectedEntries.sort();
        EXPECT_EQ(FolderEntries(folder.Path()), expectedEntries);
        if (c.backupNameTaken) {
            // The file that had the name first is neither overwritten nor removed.
            EXPECT_EQ(ReadFileBytes(backupPath), QByteArray("someone else's"));
        }
    }
}

// A child that holds the file open for writing until it is killed ("sleep", its PID).
class WritingChild
{
public:
    explicit WritingChild(const QString& path)
    {
        // The path is passed as the script's $0, so its characters need no quoting. The first exec
        // opens descriptor 3 for appending; the second turns the shell into sleep within the same
        // process, so both the descriptor and the PID stay.
        m_process.start(QStringLiteral("/bin/sh"),
                        QStringList{QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; exec sleep 60"), path});
        m_ok = m_process.waitForStarted(5000);
        // Writers are looked up by device and inode, not by path.
        const Platform::FileInfo info = Platform::StatPath(path);
        // The descriptor is there once the shell has exec'd sleep with it.
        for (int i = 0; m_ok && i < 500; ++i) {
            const auto writers = FileWriters::Find(info.device, info.inode);
            // Until the second exec the writer goes by the shell's name, so waiting for "sleep"
            // makes the name in the expected message certain. Returning here leaves m_ok true.
            if (!writers.empty() && writers.front().Name == QStringLiteral("sleep"))
                return;
            QThread::msleep(10);
        }
        // Reached when the process did not start or was not seen as a writer after 500 waits of 10
        // ms, about five seconds.
        m_ok = false;
    }
    // A test that ends early through an ASSERT also leaves no process holding its file.
    ~WritingChild() { Stop(); }
    void Stop()
    {
        // May be called twice: once by the test and again by the destructor. Waiting for the end
        // matters, because the descriptor is closed only when the process is gone.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool Ok() const { return m_ok; }
    // Valid only while the process runs, so a test must read it before Stop.
    qint64 Pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    bool m_ok = false;
};

TEST(LogPageFileWork, AProcessWritingTheLogMakesSaveAndTrimRefuseUntilItCloses)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("app.log"));
    WriteFileBytes(path, FileWorkLines(30));
    // A reader does not count.
    const Platform::UniqueFd reader = Platform::OpenForRead(path);
    WritingChild child(path);
    ASSERT_TRUE(child.Ok());
    const QString named = HeldForWriting + QStringLiteral("sleep (PID ") + QString::number(child.Pid()) + u')';

    // Opening a page for editing still works while another process has the log open; the refusal
    // comes with the save.
    const PageEdit edit = OpenEdit(path, 0);
    EXPECT_EQ(FailureOf([&] { SaveEdit(path, edit, QStringLiteral("x\n") + edit.Original); }), named);
    EXPECT_EQ(FailureOf([&] { LogTrim::TrimFile(path, FileOffset(7), FileOffset(0), FileWorkStamp(path), {}); }), named);
    // Both attempts have been made by now, and neither changed the log or left a file beside it.
    EXPECT_EQ(ReadFileBytes(path), FileWorkLines(30));
    EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("app.log")});

    child.Stop();
    // The edit opened earlier is still good: the child held the file open but wrote nothing, so
    // the content and stamp it was opened from still match.
    SaveEdit(path, edit, QStringLiteral("x\n") + edit.Original);
    EXPECT_EQ(ReadFileBytes(path), QByteArray("x\n") + FileWorkLines(30));
    // The two bytes cut here are the "x\n" that was just saved, so the log is back to its first
    // content.
    const QString backup = LogTrim::TrimFile(path, FileOffset(2), FileOffset(0), FileWorkStamp(path), {});
    EXPECT_EQ(ReadFileBytes(path), FileWorkLines(30));
    EXPECT_EQ(ReadFileBytes(backup), QByteArray("x\n") + FileWorkLines(30));
}

TEST(LogPageFileWork, WritersAreFoundByTheirWriteModeOnly)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("app.log"));
    WriteFileBytes(path, QByteArray("x\n"));
    const Platform::FileInfo info = Platform::StatPath(path);
    const pid_t self = ::getpid();
    // Looks for this process alone, so other programs that have the file open make no difference
    // to the result.
    const auto mine = [&] {
        for (const FileWriters::Writer& writer : FileWriters::Find(info.device, info.inode))
            if (writer.Pid == self)
                return true;
        return false;
    };
    for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_WRONLY | O_APPEND}) {
        SCOPED_TRACE(flags);
        const Platform::UniqueFd fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC));
        ASSERT_TRUE(fd.IsOpen());
        // The access mode is a small number and not a set of bits: O_RDONLY is 0, so it can only
        // be compared after masking. Appending counts as writing.
        EXPECT_EQ(mine(), (flags & O_ACCMODE) != O_RDONLY);
    }
    // The descriptor of each round was closed at its end, so nothing is reported now.
    EXPECT_FALSE(mine());
}

constexpr int FileWorkDied = 0; // Faults::ExitNth ends the process with 0
// These differ from the 0 of a simulated crash, so the parent can tell an interrupted run, a
// finished one and one that threw apart.
constexpr int FileWorkFinished = 3;
constexpr int FileWorkFailed = 4;

// A page save's staging file or a trim's copy of the log.
const QRegularExpression StrayCopy(QStringLiteral(R"(^\.(velkaris-page-[0-9a-f]{32}\.pending|app\.log\.[0-9a-f]{32}\.trim)$)"));

// Runs the work in a forked child that ends itself at the given step, and returns its exit code,
// or −1 if the child could not be made, could not be waited for or was ended by a signal.
int DyingAt(int step, const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Set in the child only, so the parent's own file work does not count as steps. The child
        // leaves through _exit, which skips the exit handlers and buffered output it shares with
        // the test program.
        Platform::Faults::ExitNth(step);
        try {
            work();
        } catch (...) {
            ::_exit(FileWorkFailed);
        }
        ::_exit(FileWorkFinished);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(LogPageFileWork, ACrashAtAnyStepLeavesTheLogWholeAndNoLockInTheWay)
{
    // Larger than one copy chunk, so the copies take several steps.
    const QByteArray original = FileWorkLines(400000);
    QByteArray saved = original;
    saved.replace(0, 7, QByteArray("L00001 edited\n"));
    const QByteArray trimmed = original.mid(7 * 1000);
    struct Operation
    {
        const char* name;
        QByteArray expected;
    };
    for (const Operation& operation : {Operation{"page save", saved}, Operation{"trim", trimmed}}) {
        bool finished = false;
        // Every step gets a fresh folder and log. Once the step number is higher than the steps
        // the work takes, the child finishes and the loop ends; 60 is only an upper limit, and
        // reaching it unfinished fails the test.
        for (int step = 1; step <= 60 && !finished; ++step) {
            SCOPED_TRACE(std::string(operation.name) + ", died at step " + std::to_string(step));
            TempFolder folder;
            const QString path = folder.File(QStringLiteral("app.log"));
            WriteFileBytes(path, original);
            // The edit and the stamp are read in the parent, before the fork, so the counted steps
            // are those of the save or trim alone.
            const PageEdit edit = OpenEdit(path, 0);
            const LogFileStamp stamp = FileWorkStamp(path);
            // The expected content tells which of the two operations this round runs.
            const bool save = operation.expected == saved;
            const int exit = DyingAt(step, [&] {
                if (save)
                    SaveEdit(path, edit, QString(edit.Original).replace(0, 7, QStringLiteral("L00001 edited\n")));
                else
                    LogTrim::TrimFile(path, FileOffset(7 * 1000), FileOffset(0), stamp, {});
            });
            ASSERT_TRUE(exit == FileWorkDied || exit == FileWorkFinished) << "exit code " << exit;
            finished = exit == FileWorkFinished;
            const QByteArray now = ReadFileBytes(path);
            // A crash may come before or after the new content takes the log's place, so the old
            // and the new are both right, but no mixture of them.
            EXPECT_TRUE(now == original || now == operation.expected) << "a damaged log of " << now.size() << " bytes";
            if (finished) {
                EXPECT_TRUE(now == operation.expected);
            }
            // The dead process's lock holds nothing up.
            EXPECT_NO_THROW(DocumentFiles::AcquireSaveLock(path));
            // Nor does its half-made copy of the log stay beside it past the next open.
            LogPageEditing::RemoveAbandonedCopies(path);
            // The filter picks staging files and trim copies by name. A backup that an interrupted
            // trim had already made does not match and may stay.
            const QStringList copies = FolderEntries(folder.Path()).filter(StrayCopy);
            EXPECT_TRUE(copies.isEmpty()) << copies.join(u' ').toStdString();
        }
        EXPECT_TRUE(finished) << operation.name << " never finished";
    }
}

// The environment variable that tells the child process which copy to make.
constexpr const char* HoldCopyVariable = "VELKARIS_TEST_HOLD_LOG_COPY";

} // namespace

// A live writer of a copy beside a log, in a process of its own: makes the copy as a save or
// trim does, reports, and keeps writing it until killed.
VELKARIS_TEST_CHILD(HoldLogCopy)
{
    const QString path = QString::fromUtf8(qgetenv(HoldCopyVariable));
    Demo::Logs::LogFileCopy::HeldFile made = Demo::Logs::LogFileCopy::CreateHeldSibling(path, 0644);
    // The hold is what marks the copy as still in use, so the child's part makes no sense without
    // it.
    ASSERT_TRUE(made.Hold.IsOpen());
    Demo::Platform::WriteAll(made.File.Get(), QByteArray("L00001\n"));
    const char held = 'h';
    // One byte tells the parent that the copy exists and is held. The parent waits for it before
    // it removes anything; otherwise it might look before the file is there.
    ASSERT_EQ(::write(ChildProcess::ReportFd, &held, 1), 1);
    // A handled signal makes pause return, hence the loop; the process stays until it is killed.
    for (;;)
        ::pause();
}

namespace {

// What a crashed save or trim left beside the log goes at the log's next open; a copy that a
// live save or trim (of this process or another) is still writing stays, and so does every
// file that is not such a copy of this log.
TEST(LogPageFileWork, TheNextOpenRemovesCopiesOfDeadWritersOnlyAndOnlyOurs)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("app.log"));
    WriteFileBytes(path, FileWorkLines(1000));
    // The copies below share this id except for its first character. Replacing it with a, b or c
    // gives them different names while the id keeps its length.
    const QString id = Platform::NewId32();
    // A page's staging name does not contain the log's name, but a trim's copy does, which is why
    // the copy of other.log can be told apart below.
    const auto page = [&](QChar first) -> QString { return QStringLiteral(".velkaris-page-") + first + id.mid(1) + QStringLiteral(".pending"); };
    const auto trim = [&](const QString& log, QChar first) -> QString { return u'.' + log + u'.' + first + id.mid(1) + QStringLiteral(".trim"); };

    // Left by writers that died: the lock went with them.
    const QStringList dead = {page(u'a'), trim(QStringLiteral("app.log"), u'a')};
    for (const QString& name : dead)
        WriteFileBytes(folder.File(name), FileWorkLines(1000));
    // Not copies of this log made by a page save or trim.
    const QStringList others = {
        QStringLiteral("app.log"),
        QStringLiteral(".velkaris-page-notanid.pending"),
        QStringLiteral(".velkaris-page-") + id + QStringLiteral(".pending.txt"),
        trim(QStringLiteral("other.log"), u'a'),
        QStringLiteral(".velkaris-replaced-") + id + QStringLiteral(".bak"),
        QStringLiteral("app.log.backup-20261216-101010-000"),
    };
    // The first entry is the log itself, which already has its content.
    for (const QString& name : others.mid(1))
        WriteFileBytes(folder.File(name), "kept");
    // Held by live writers: another process, and this one.
    ChildProcess otherProcess("HoldLogCopy", HoldCopyVariable, folder.File(page(u'b')).toStdString());
    // Without this wait the removal could run before the other process has made and held its copy.
    ASSERT_TRUE(otherProcess.WaitReported());
    // The removal below runs in this same process, so a hold has to count against its own process
    // as well as against others.
    Demo::Logs::LogFileCopy::HeldFile ours =
        Demo::Logs::LogFileCopy::CreateHeldSibling(folder.File(trim(QStringLiteral("app.log"), u'c')), 0644);
    ASSERT_TRUE(ours.Hold.IsOpen());
    const QStringList live = {page(u'b'), trim(QStringLiteral("app.log"), u'c')};

    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    // The order of the returned names is not part of the check, so both lists are sorted; joined
    // into one string, they are easy to read when the test fails.
    EXPECT_EQ(sorted(LogPageEditing::RemoveAbandonedCopies(path)).join(u' '), sorted(dead).join(u' '));
    EXPECT_EQ(FolderEntries(folder.Path()).join(u' '), sorted(others + live).join(u' '));

    // Once their writers are gone, their copies go at the next open too.
    otherProcess.Kill();
    // Assigning an empty value closes both the file and the hold, which leaves the copy like one
    // whose writer has died.
    ours = {};
    EXPECT_EQ(sorted(LogPageEditing::RemoveAbandonedCopies(path)).join(u' '), sorted(live).join(u' '));
    EXPECT_EQ(FolderEntries(folder.Path()).join(u' '), sorted(others).join(u' '));
}

// A copy made while an open removes what looks abandoned is never lost to it: the maker
// that finds its new name taken away makes it again, and holds it from then on.
TEST(LogPageFileWork, ACopyIsHeldFromItsFirstMomentAgainstAnOpenRacingIt)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("app.log"));
    WriteFileBytes(path, "L00001\n");
    struct Opener
    {
        // Written by the test's thread and read by the opener's, so it has to be atomic.
        std::atomic<bool> Stop {false};
        std::thread Thread;
        // Also runs when an ASSERT leaves the test early. Destroying a thread that was not joined
        // would end the whole program. The object is declared after the folder and the path, so
        // the thread has stopped before those are destroyed.
        ~Opener()
        {
            Stop = true;
            if (Thread.joinable())
                Thread.join();
        }
    } opener;
    // Started only once the object is complete, because the function reads its Stop flag by
    // reference.
    opener.Thread = std::thread([&] {
        while (!opener.Stop)
            LogPageEditing::RemoveAbandonedCopies(path);
    });
    // The race depends on timing, so it is tried many times. At the end of a round the copy is
    // released, and the opener may then remove it.
    for (int i = 0; i < 3000; ++i) {
        const QString staging = LogPageEditing::StagingPath(path);
        Demo::Logs::LogFileCopy::HeldFile made = Demo::Logs::LogFileCopy::CreateHeldSibling(staging, 0644);
        ASSERT_TRUE(made.Hold.IsOpen());
        // From here on the name is this copy's, whatever the opener does.
        struct stat named {};
        struct stat held {};
        // Asks the open file itself for its inode, which stays the same whatever happens to the
        // name.
        ASSERT_EQ(::fstat(made.File.Get(), &held), 0);
        const bool there = ::lstat(QFile::encodeName(staging).constData(), &named) == 0;
        // A name that exists is not enough: it must lead to the same inode as the open file, or
        // the writer would be filling a file that nobody can find.
        ASSERT_TRUE(there && named.st_ino == held.st_ino) << "the copy made in round " << i << " lost its name";
    }
}

} // namespace
} // namespace Velkaris::Testing
