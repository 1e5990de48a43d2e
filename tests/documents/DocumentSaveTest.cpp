/*
 * Exercises the staged replacement of documents on real files in temporary folders, and judges it
 * by the bytes, mode, stamps and leftover names found on disk afterwards. Some tests write a
 * staged file beside the target themselves and hand it to CommitStagedSave or PublishReplacement;
 * others go through the helper Save, which stages, locks and commits in one call. A FileStamp
 * taken beforehand stands for what the editor last read: passing it asks for a replacement, while
 * nullopt asks for a new file. Tests that inject failures set the Faults state just before the
 * save and clear it before they look at the disk.
 */
#include "documents/DocumentFiles.h"

#include "SaveTestSupport.h"
#include "common/ChildProcess.h"
#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::Emulate;
using Velkaris::Testing::Entries;
using Velkaris::Testing::FileSystemKind;
using Velkaris::Testing::ErrorRaisedBy;
using Velkaris::Testing::Leftovers;
using Velkaris::Testing::LeftoversIn;
using Velkaris::Testing::NameOf;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::Save;
using Velkaris::Testing::StampOf;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;
namespace Faults = Platform::Faults;

namespace {

// Compared whole, because a refused lock, a refused commit and a refused Save must all give the
// user the same words.
const QString BusyMessage = QStringLiteral("Файл занят другой операцией сохранения. Повторите сохранение после её завершения.");
// Expected when the stamp of the file on disk differs from the one the caller passed in.
const QString ChangedMessage = QStringLiteral("Файл изменился на диске. Сохранение отменено, чтобы не затереть внешние изменения.");

// Does the staging half of a save by hand, so that a commit can be tested alone. The caller keeps
// the returned path, since the commit needs it and a refused commit may leave the file to be
// removed.
QString Staged(const QString& target, const QByteArray& bytes)
{
    const QString staged = DocumentFiles::StagedFilePath(target);
    WriteFileBytes(staged, bytes);
    return staged;
}

// Lets a test in another process hold a document's save lock: the parent starts this test
// binary again for its HoldSaveLock child entry with the document path in the environment;
// the child prints "held" once it has the lock and keeps it until its input closes.
constexpr const char* HoldLockVariable = "VELKARIS_TEST_HOLD_SAVE_LOCK";

} // namespace

// The child's half of SaveLockIsSharedAcrossProcessesAndDiesWithItsHolder.
VELKARIS_TEST_CHILD(HoldSaveLock)
{
    const QByteArray target = qgetenv(HoldLockVariable);
    ASSERT_FALSE(target.isEmpty());
    // The lock belongs to this local variable, so it is held through the read loop below and
    // released when the function returns.
    Platform::LockFile lock = DocumentFiles::AcquireSaveLock(QString::fromUtf8(target));
    // The flush in std::endl matters: standard output is a pipe here, and an unflushed "held"
    // would leave the parent waiting until its timeout.
    std::cout << "held" << std::endl;
    char c;
    // Reading blocks while the parent keeps the pipe open and gives 0 once it is closed. That also
    // happens when the parent dies, so the child does not hold the lock for longer than its parent
    // lives.
    while (::read(0, &c, 1) > 0) {
    }
}

TEST(DocumentSave, StagedAndLockNamesStayWithinTheNameLimit)
{
    const QString folder = QStringLiteral("/data/docs");
    const QString staged = DocumentFiles::StagedFilePath(folder + QStringLiteral("/notes.txt"));
    EXPECT_TRUE(QFileInfo(staged).path() == folder);
    const QString stagedName = QFileInfo(staged).fileName();
    EXPECT_TRUE(stagedName.startsWith(QStringLiteral(".notes.txt."))) << stagedName.toStdString();
    EXPECT_TRUE(stagedName.endsWith(QStringLiteral(".pending")));
    // A dot, the 9 characters of "notes.txt", another dot, a 32-character id and the 8 characters
    // of ".pending": 51 in total.
    EXPECT_EQ(stagedName.size(), 1 + 9 + 1 + 32 + 8);
    // The id starts at index 11, right after the 11 characters of ".notes.txt.".
    EXPECT_TRUE(Platform::IsId32(stagedName.mid(11, 32)));

    // A name at the file-system limit (255 bytes, here of two-byte letters plus ".txt")
    // still gives a staged name that fits, cut between characters.
    const QString longName = QString(125, QChar(0x0434)) + QStringLiteral(".txt") + u'x';
    // 125 letters of two bytes make 250, ".txt" adds 4 and the final x adds 1, so the name uses
    // the limit exactly.
    ASSERT_EQ(Platform::PathBytes(longName).size(), 255);
    const QString longStaged = QFileInfo(DocumentFiles::StagedFilePath(folder + u'/' + longName)).fileName();
    // The two dots, the id and ".pending" take 42 bytes, which leaves 213 for the document's name.
    // At most 106 of the two-byte letters can stay, and the next check asks for at least 100 of
    // them.
    EXPECT_LE(Platform::PathBytes(longStaged).size(), 255);
    EXPECT_TRUE(longStaged.startsWith(QStringLiteral(".") + QString(100, QChar(0x0434))));
    // A cut in the middle of a two-byte letter would leave a stray byte, which decodes to the
    // replacement character.
    EXPECT_FALSE(QString::fromUtf8(Platform::PathBytes(longStaged)).contains(QChar::ReplacementCharacter));

    // Despite the variable's name, this is the lock path for the mixed-case spelling; the next
    // line compares it with the lower-case one.
    const QString lower = DocumentFiles::SaveLockPath(folder + QStringLiteral("/Notes.TXT"));
    EXPECT_EQ(lower, DocumentFiles::SaveLockPath(folder + QStringLiteral("/notes.txt")));
    // The hash covers the upper-cased file name without its folder, so spellings that differ in
    // letter case compete for one lock. Its length is fixed at 15 + 64 + 5 = 84 characters,
    // however long the document's name is.
    EXPECT_EQ(lower, folder + QStringLiteral("/.velkaris-save-") + Platform::Sha256Hex("NOTES.TXT") + QStringLiteral(".lock"));
    EXPECT_NE(lower, DocumentFiles::SaveLockPath(QStringLiteral("/elsewhere/notes.txt")).replace(QStringLiteral("/elsewhere"), folder) + u'x');
    // The lock file lies in the document's own folder, so documents of the same name in different
    // folders do not block each other.
    EXPECT_NE(DocumentFiles::SaveLockPath(QStringLiteral("/a/notes.txt")), DocumentFiles::SaveLockPath(QStringLiteral("/b/notes.txt")));

    // A blank path is an argument error that names the parameter, while "/" is a usable path with
    // no folder above it and gets a message of its own.
    EXPECT_EQ(ErrorRaisedBy([] { DocumentFiles::AcquireSaveLock(QStringLiteral("  ")); }).ParamName(), QStringLiteral("targetPath"));
    EXPECT_EQ(ErrorRaisedBy([] { DocumentFiles::AcquireSaveLock(QStringLiteral("/")); }).Message(),
              QStringLiteral("Не удалось определить папку файла."));
}

TEST(DocumentSave, SaveLockRefusesASecondHolderInThisProcessAndIsGoneAfterwards)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    {
        // Held until the end of this block; the checks after the block rely on its destructor
        // having run.
        Platform::LockFile held = DocumentFiles::AcquireSaveLock(target);
        EXPECT_EQ(LeftoversIn(folder.Path()).locks, 1);
        // Another thread of this process is refused at once, as is another letter case.
        Error fromThread(ErrorKind::InvalidOperation, QString());
        // The refusal has to work inside one process too. A classic POSIX record lock would not
        // give it, since such locks do not conflict between threads of the same process.
        std::thread other([&] { fromThread = ErrorRaisedBy([&] { DocumentFiles::AcquireSaveLock(folder.File("DOC.txt")); }); });
        other.join();
        EXPECT_EQ(fromThread.Kind(), ErrorKind::InputOutput);
        EXPECT_EQ(fromThread.Message(), BusyMessage);
        // The busy message is for the user; the underlying platform error travels along as the
        // inner exception.
        EXPECT_TRUE(fromThread.Inner());
        // A commit of the same document is refused with the same words; its target stays.
        WriteFileBytes(target, "old");
        const QString staged = Staged(target, "new");
        // The commit takes the save lock itself, so a caller must not hold that lock while
        // committing. The stamp passed here matches the file, which leaves the lock as the reason
        // for the refusal.
        const Error commit = ErrorRaisedBy([&] { DocumentFiles::CommitStagedSave(staged, target, StampOf(target), {}); });
        EXPECT_EQ(commit.Message(), BusyMessage);
        EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
        QFile::remove(staged);
    }
    // Releasing the lock also removes its file, and the path can be locked again at once.
    EXPECT_EQ(LeftoversIn(folder.Path()).locks, 0);
    EXPECT_NO_THROW(DocumentFiles::AcquireSaveLock(target));
}

TEST(DocumentSave, SaveLockIsSharedAcrossProcessesAndDiesWithItsHolder)
{
    TempFolder folder;
    const QString target = folder.File("shared.txt");
    WriteFileBytes(target, "old");

    // The first round lets the holder end normally, the second kills it; the document must be free
    // to save after both.
    for (const bool kill : {false, true}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(HoldLockVariable), target);
        // Tells the restarted test binary which child entry to run, as it is started without
        // arguments.
        environment.insert(QString::fromLatin1(Velkaris::Testing::ChildEntryVariable), QStringLiteral("HoldSaveLock"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        // Output may arrive in pieces, so it is collected until the word is complete. Twenty
        // seconds of silence end the loop, and the assertion below then fails with whatever was
        // read.
        while (!output.contains("held") && child.waitForReadyRead(20000))
            output += child.readAllStandardOutput();
        ASSERT_TRUE(output.contains("held")) << output.toStdString();

        EXPECT_EQ(ErrorRaisedBy([&] { DocumentFiles::AcquireSaveLock(target); }).Message(), BusyMessage);
        // The stamp matches the disk, so this refusal too comes from the other process's lock and
        // not from a changed file.
        EXPECT_EQ(ErrorRaisedBy([&] { Save(target, QStringLiteral("mine"), StampOf(target)); }).Message(), BusyMessage);
        EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
        // A save writes its staged file before it asks for the lock, so a busy refusal comes after
        // staging and the save has to remove that file again.
        EXPECT_EQ(LeftoversIn(folder.Path()).staged, 0);
        const QString staged = Staged(target, "new");

        if (kill)
            child.kill(); // a crashed holder leaves its lock file behind, unlocked
        else
            child.closeWriteChannel();
        // The lock may still be held until the child has really ended; committing earlier could
        // meet the busy refusal.
        ASSERT_TRUE(child.waitForFinished(20000));
        // After the kill an abandoned lock file is still in the folder. The commit must be able to
        // take it over, and the count of locks below shows that it also removes it.
        DocumentFiles::CommitStagedSave(staged, target, StampOf(target), {});
        EXPECT_EQ(ReadFileBytes(target), QByteArray("new"));
        // Restores the starting content for the second round, whose checks expect "old" again.
        WriteFileBytes(target, "old");
        EXPECT_EQ(LeftoversIn(folder.Path()).locks, 0);
    }
}

TEST(DocumentSave, CommitReplacesTheUnchangedFileAndLeavesNothingBehind)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    WriteFileBytes(target, "old content");
    const QString staged = Staged(target, "new content");
    // The stamp is taken at the moment of the call, so it matches and the commit goes ahead.
    DocumentFiles::CommitStagedSave(staged, target, StampOf(target), {});
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new content"));
    // With the document as the sole entry, the staged file, the backup and the lock file are all
    // gone.
    EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("doc.txt")});
}

TEST(DocumentSave, CommitRefusesAFileChangedOnDiskAndLeavesItUntouched)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    WriteFileBytes(target, "seen by the editor");
    // Stays the same through all the changes below, like the stamp of an editor that has not read
    // the file again.
    const FileStamp seen = StampOf(target);

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    // The changes follow one another on the same file, and each result is compared with the first
    // stamp, not with the previous one. The first keeps the length, so comparing sizes would not
    // be enough to notice it.
    const Change changes[] = {
        {"other content, same length", [&] { WriteFileBytes(target, "SEEN BY THE EDITOR"); }},
        {"only touched", [&] {
             // Puts the original bytes back and then sets just the modification time, to a fixed
             // moment in the past; UTIME_OMIT leaves the access time alone. The commit is refused
             // although the content equals what the editor saw.
             WriteFileBytes(target, "seen by the editor");
             struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'700}};
             ::utimensat(AT_FDCWD, Platform::PathBytes(target).constData(), times, 0);
         }},
        {"longer", [&] { WriteFileBytes(target, "seen by the editor, and more"); }},
    };
    for (const Change& change : changes) {
        change.apply();
        const QByteArray onDisk = ReadFileBytes(target);
        // Taken after the change, so that comparing it later shows whether the refused commit
        // touched the file at all, even by rewriting the same bytes.
        const FileStamp before = StampOf(target);
        const QString staged = Staged(target, "mine");
        const Error error = ErrorRaisedBy([&] { DocumentFiles::CommitStagedSave(staged, target, seen, {}); });
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput) << change.name;
        EXPECT_EQ(error.Message(), ChangedMessage) << change.name;
        EXPECT_EQ(ReadFileBytes(target), onDisk) << change.name;
        EXPECT_TRUE(StampOf(target) == before) << change.name;
        const Leftovers left = LeftoversIn(folder.Path());
        EXPECT_EQ(left.backups + left.locks, 0) << change.name;
        QFile::remove(staged);
    }

    // A stamp was expected but the file is gone: not found, nothing created.
    QFile::remove(target);
    const QString staged = Staged(target, "mine");
    // A missing file is told apart from a changed one: the error is "not found" and not the
    // message about outside changes.
    EXPECT_EQ(ErrorRaisedBy([&] { DocumentFiles::CommitStagedSave(staged, target, seen, {}); }).Kind(), ErrorKind::FileNotFound);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(DocumentSave, CommitToANewPathNeverOverwritesAFileThatAppeared)
{
    TempFolder folder;
    const QString target = folder.File("new.txt");
    const QString staged = Staged(target, "mine");
    WriteFileBytes(target, "theirs");
    // With nullopt the caller states that no file is there. A file that turns up meanwhile gives
    // EEXIST and keeps its content.
    const Error error = ErrorRaisedBy([&] { DocumentFiles::CommitStagedSave(staged, target, std::nullopt, {}); });
    EXPECT_EQ(error.Errno(), EEXIST);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("theirs"));
    EXPECT_EQ(LeftoversIn(folder.Path()).locks, 0);

    QFile::remove(target);
    // Uses the same staged file again: the refused commit above left it in place, so the caller
    // can retry once the path is free.
    DocumentFiles::CommitStagedSave(staged, target, std::nullopt, {});
    EXPECT_EQ(ReadFileBytes(target), QByteArray("mine"));
}

// The replacement is a different file put under the old name, so its mode, owner and extended
// attributes would be those of the staged file unless the commit copied them from the old
// document.
TEST(DocumentSave, ReplacementKeepsModeOwnerAndExtendedAttributes)
{
    TempFolder folder;
    const QString target = folder.File("secret.txt");
    WriteFileBytes(target, "old");
    const QByteArray native = Platform::PathBytes(target);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    // Some file systems refuse user attributes; the attribute is then left out of the checks below
    // instead of failing the test.
    const bool haveXattr = ::setxattr(native.constData(), "user.velkaris-test", "kept", 4, 0) == 0;
    const bool root = ::geteuid() == 0;
    // An ordinary user cannot give a file away, so ownership is checked when the test runs as
    // root.
    if (root) {
        ASSERT_EQ(::chown(native.constData(), 4321, 4321), 0);
    }

    // The staged file gets mode 0600 on the next line, so the 0640 found after the commit can come
    // from the old document alone.
    const QString staged = Staged(target, "new");
    ::chmod(Platform::PathBytes(staged).constData(), 0600);
    DocumentFiles::CommitStagedSave(staged, target, StampOf(target), {});

    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    if (haveXattr) {
        // Zero-filled and larger than the value, as getxattr adds no terminator and EXPECT_STREQ
        // needs one.
        char value[16] = {};
        EXPECT_EQ(::getxattr(native.constData(), "user.velkaris-test", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new"));
}

TEST(DocumentSave, ASymlinkedDocumentIsSavedThroughAndStaysALink)
{
    TempFolder folder;
    QDir(folder.Path()).mkdir(QStringLiteral("real"));
    const QString real = folder.File("real/doc.txt");
    const QString link = folder.File("link.txt");
    const QString chain = folder.File("chain.txt");
    WriteFileBytes(real, "old");
    // Both links are relative, so they must be resolved against the folder that holds the link and
    // not against the working directory.
    ASSERT_EQ(::symlink("real/doc.txt", Platform::PathBytes(link).constData()), 0);
    ASSERT_EQ(::symlink("link.txt", Platform::PathBytes(chain).constData()), 0);
    // Two hops: chain.txt leads to link.txt, which leads to real/doc.txt.
    EXPECT_EQ(DocumentFiles::ResolveSaveTarget(chain), real);

    // Renaming a staged file onto chain.txt would replace the link itself. The save therefore
    // works on the resolved path, and a stamp of the real file is the one it expects.
    Save(chain, QStringLiteral("new"), StampOf(real));
    EXPECT_TRUE(Platform::IsSymlink(link));
    EXPECT_TRUE(Platform::IsSymlink(chain));
    EXPECT_EQ(ReadFileBytes(chain), QByteArray("new"));
    // The save's working files belong beside the real document; neither this folder nor the one
    // with the links may keep any.
    EXPECT_EQ(Entries(folder.File("real")), QStringList{QStringLiteral("doc.txt")});
    EXPECT_EQ(Entries(folder.Path()), (QStringList{QStringLiteral("chain.txt"), QStringLiteral("link.txt")}));

    // A link loop is an error, not a hang.
    ASSERT_EQ(::symlink("loop-b", Platform::PathBytes(folder.File("loop-a")).constData()), 0);
    ASSERT_EQ(::symlink("loop-a", Platform::PathBytes(folder.File("loop-b")).constData()), 0);
    // Each link points at the other, so the resolver has to give up by itself with an I/O error.
    EXPECT_TRUE(ErrorRaisedBy([&] { DocumentFiles::ResolveSaveTarget(folder.File("loop-a")); }).IsInputOutput());
}

TEST(DocumentSave, PublishReportsAFailedVerificationAndKeepsTheBackup)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    WriteFileBytes(target, "old");
    const QString staged = Staged(target, "new");
    QString seenBackup;
    const Error error = ErrorRaisedBy([&] {
        // The check runs once the new content is in place and is given the path of the old
        // content. Returning false says that what was displaced is not what the caller expected.
        DocumentFiles::PublishReplacement(staged, target, [&](const QString& backup) {
            seenBackup = backup;
            return false;
        }, true);
    });
    EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
    // The message ends with the backup's path, as that is where the user finds the previous
    // content.
    EXPECT_EQ(error.Message(), QStringLiteral("Не удалось подтвердить замену файла. Предыдущее содержимое сохранено: ") + seenBackup);
    ASSERT_TRUE(error.Inner());
    try {
        std::rethrow_exception(error.Inner());
    } catch (const Error& inner) {
        EXPECT_EQ(inner.Message(), QStringLiteral("Файл изменился во время замены."));
    }
    // A failed check does not undo the replacement: the new text stays at the target and the old
    // one in the backup, so neither is lost.
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new"));
    EXPECT_EQ(ReadFileBytes(seenBackup), QByteArray("old"));
    EXPECT_TRUE(QFileInfo(seenBackup).fileName().startsWith(QStringLiteral(".velkaris-replaced-")));
    // The staged file has become the document, so its own name is gone.
    EXPECT_FALSE(QFileInfo::exists(staged));

    // An I/O error of the check itself is reported the same way; other errors pass as they are.
    WriteFileBytes(target, "old");
    // The target was set back to "old" first, since the previous call left the new text there
    // despite its error.
    const QString staged2 = Staged(target, "new");
    const Error ioError = ErrorRaisedBy([&] {
        DocumentFiles::PublishReplacement(staged2, target, [](const QString& backup) -> bool {
            Platform::ThrowErrno(EIO, QStringLiteral("read"), backup);
        }, true);
    });
    EXPECT_TRUE(ioError.Message().startsWith(QStringLiteral("Не удалось подтвердить замену файла.")));
    WriteFileBytes(target, "old");
    const QString staged3 = Staged(target, "new");
    // Cancellation has to reach the caller as such; wrapped in the message about an unconfirmed
    // replacement it would look like a disk failure.
    const Error cancelled = ErrorRaisedBy([&] {
        DocumentFiles::PublishReplacement(staged3, target, [](const QString&) -> bool { Platform::ThrowCancelled(); }, true);
    });
    EXPECT_EQ(cancelled.Kind(), ErrorKind::Cancelled);
}

TEST(DocumentSave, SaveReplacesTheDocumentAndReturnsTheStampOfWhatIsOnDisk)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    WriteFileBytes(target, "old\r\nlines\r\n");
    // The text uses plain line feeds, and the list gives the ending of each line in turn: CRLF
    // after "first", LF after "second", none after "third".
    const FileStamp saved = Save(target, QStringLiteral("first\nsecond\nthird"), StampOf(target), TextEncodingKind::Utf8Bom,
                                 {LineEndingKind::CrLf, LineEndingKind::Lf});
    // The literal is split after the byte order mark because the f of "first" is a hexadecimal
    // digit and would otherwise be read as part of the \xBF escape.
    EXPECT_EQ(ReadFileBytes(target), QByteArray("\xEF\xBB\xBF" "first\r\nsecond\nthird"));
    EXPECT_EQ(saved, FileStamp::Capture(target, {}));
    EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("doc.txt")});

    // The returned stamp is what the next save expects.
    Save(target, QStringLiteral("again"), saved);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("again"));

    // A new document in a folder that does not exist yet.
    const QString fresh = folder.File("sub/dir/new.txt");
    const FileStamp created = Save(fresh, QStringLiteral("новый"), std::nullopt, TextEncodingKind::Utf16BigEndian);
    // Two bytes of byte order mark and two for each of the five letters make 12; the first letter,
    // U+043D, is stored as 04 3D.
    EXPECT_EQ(ReadFileBytes(fresh), QByteArray("\xFE\xFF\x04\x3D\x04\x3E\x04\x32\x04\x4B\x04\x39", 12));
    EXPECT_EQ(created, FileStamp::Capture(fresh, {}));
}

TEST(DocumentSave, SaveRefusesBadArgumentsAndUnencodableTextBeforeTouchingTheDisk)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    WriteFileBytes(target, "old");
    const FileStamp stamp = StampOf(target);

    EXPECT_EQ(ErrorRaisedBy([&] { Save(QStringLiteral(" "), QStringLiteral("x"), stamp); }).ParamName(), QStringLiteral("path"));
    EXPECT_EQ(ErrorRaisedBy([&] { Save(QStringLiteral("/"), QStringLiteral("x"), std::nullopt); }).Message(),
              QStringLiteral("Не удалось определить папку файла."));
    // Windows-1251 has no codes for these characters. Encoding must fail as an argument error, and
    // the folder must then hold nothing but the untouched document.
    const Error unencodable =
        ErrorRaisedBy([&] { Save(target, QStringLiteral("日本"), stamp, TextEncodingKind::Windows1251); });
    EXPECT_EQ(unencodable.Kind(), ErrorKind::Argument);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
    EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("doc.txt")});

    // A document name at the file-system limit still has room for its staged file.
    const QString longName = QString(125, QChar(0x0434)) + QStringLiteral(".txt") + u'x';
    // Saved first as a new file and then over itself, so the long name goes through both ways of
    // committing.
    Save(folder.File(longName), QStringLiteral("длинное имя"), std::nullopt);
    const QString longTarget = folder.File(longName);
    Save(longTarget, QStringLiteral("и снова"), StampOf(longTarget));
    EXPECT_EQ(ReadFileBytes(longTarget), QStringLiteral("и снова").toUtf8());
}

TEST(DocumentSave, SaveToANewPathNeverOverwritesAFileThatAppeared)
{
    TempFolder folder;
    const QString target = folder.File("new.txt");
    WriteFileBytes(target, "theirs");
    // Unlike a direct commit, Save owns its staged file, so after the refusal the folder holds
    // just the other program's file.
    const Error error = ErrorRaisedBy([&] { Save(target, QStringLiteral("mine"), std::nullopt); });
    EXPECT_EQ(error.Errno(), EEXIST);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("theirs"));
    EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("new.txt")});
}

// A save of a document read from disk puts it back where it was read: a file or folder that
// went away meanwhile is "not found", in the open's words, and nothing is created. Only a
// save to a new name may make folders.
TEST(DocumentSave, AnExistingDocumentWhoseFileOrFolderIsGoneIsNotFoundAndNothingIsCreated)
{
    // One way for a document to vanish between being read and being saved.
    struct Case
    {
        const char* Name;
        QString Relative;                              // the document, below the temporary folder
        std::function<void(const QString& root)> Gone; // takes the file or a folder away
        QString Left;                                  // what the folder's top level holds afterwards
    };
    const Case cases[] = {
        {"its folder deleted", QStringLiteral("docs/doc.txt"),
         [](const QString& root) { QDir(root + QStringLiteral("/docs")).removeRecursively(); }, QString()},
        {"its folder and the one above deleted", QStringLiteral("a/b/doc.txt"),
         [](const QString& root) { QDir(root + QStringLiteral("/a")).removeRecursively(); }, QString()},
        {"only the file deleted", QStringLiteral("docs/doc.txt"),
         [](const QString& root) { QFile::remove(root + QStringLiteral("/docs/doc.txt")); }, QStringLiteral("docs")},
        {"its folder replaced by a file", QStringLiteral("docs/doc.txt"),
         [](const QString& root) {
             // Looking up a path through a plain file gives ENOTDIR where a missing folder gives
             // ENOENT; the user must be told "not found" in both situations.
             QDir(root + QStringLiteral("/docs")).removeRecursively();
             WriteFileBytes(root + QStringLiteral("/docs"), "not a folder");
         },
         QStringLiteral("docs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        const QString target = folder.File(c.Relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        WriteFileBytes(target, "read by the editor");
        // Has to be taken while the document still exists, as it stands for the text the editor
        // has read.
        const FileStamp stamp = StampOf(target);
        c.Gone(folder.Path());

        const Error error = ErrorRaisedBy([&] { Save(target, QStringLiteral("edited"), stamp); });
        EXPECT_EQ(error.Kind(), ErrorKind::FileNotFound);
        EXPECT_EQ(error.Message(), QStringLiteral("Файл не найден. ") + target);
        EXPECT_FALSE(QFileInfo::exists(target));
        // Lists folders and hidden names too, because a wrongly recreated folder or a leftover dot
        // file would be exactly the fault looked for here.
        const auto everything = [](const QString& path) {
            return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        };
        EXPECT_EQ(everything(folder.Path()).join(u','), c.Left);
        // Holds in the case where just the file was deleted; its folder must then be empty. In the
        // others there is no folder left to list.
        if (QFileInfo(QFileInfo(target).absolutePath()).isDir()) {
            EXPECT_TRUE(everything(QFileInfo(target).absolutePath()).isEmpty());
        }
    }

    // Saving the same text under a new name in a missing folder creates it.
    TempFolder folder;
    // Two levels are missing, "gone" and "again"; passing nullopt is what permits the save to
    // create them.
    const QString fresh = folder.File("gone/again/doc.txt");
    Save(fresh, QStringLiteral("saved as"), std::nullopt);
    EXPECT_EQ(ReadFileBytes(fresh), QByteArray("saved as"));
}

namespace {

// Reported when the old document is still, or again, at its path.
const QString NotReplacedMessage = QStringLiteral("Не удалось заменить файл. Файл на диске не изменён.");
// Reported when the target's name is left empty; the path of the old content follows.
const QString KeptCopyPrefix = QStringLiteral("Не удалось заменить файл. Копия заменяемого файла: ");
// Reported when the new text is in place but a later step failed; the path of the old content
// follows.
const QString UnconfirmedPrefix = QStringLiteral("Не удалось подтвердить замену файла. Предыдущее содержимое сохранено: ");

} // namespace

// Where hard links are refused, the save still replaces the document whole, keeps its mode
// and leaves nothing behind, whichever of the refusals the file system gives.
TEST(DocumentSave, WithoutHardLinksTheDocumentIsStillReplaced)
{
    for (const FileSystemKind kind : {FileSystemKind::NoLinks, FileSystemKind::NoLinksNoExchange}) {
        // These four errors mean that a link cannot be made here, and the save falls back to
        // another way. Another error from the same call, such as the EIO in row 5 of the step
        // table below, makes the save fail.
        for (const int linkErrno : {EPERM, EXDEV, EMLINK, EOPNOTSUPP}) {
            SCOPED_TRACE(std::string(NameOf(kind)) + ", link fails with " + std::to_string(linkErrno));
            TempFolder folder;
            const QString target = folder.File("doc.txt");
            WriteFileBytes(target, "old");
            ASSERT_EQ(::chmod(Platform::PathBytes(target).constData(), 0640), 0);
            Emulate(kind, linkErrno);
            std::optional<FileStamp> saved;
            // The error is caught so that Faults::Clear is reached even when the save fails;
            // otherwise the emulation would stay on for the checks and for later tests.
            try {
                saved = Save(target, QStringLiteral("new"), StampOf(target));
            } catch (const Error& error) {
                ADD_FAILURE() << error.Message().toStdString();
            }
            Faults::Clear();
            EXPECT_EQ(ReadFileBytes(target), QByteArray("new"));
            EXPECT_EQ(Platform::StatPath(target).mode & 07777, mode_t(0640));
            EXPECT_TRUE(saved && *saved == StampOf(target));
            EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("doc.txt")});
        }
    }
}

// What is left on disk when a save stops at each counted file operation, in the order a save
// makes them, on each kind of file system. Every save starts with: create, write and flush
// the staged file (1 to 3), take the lock (4), link the backup (5). With links: exchange (6),
// sync the folder (7), remove the backup (8). Without links: exchange (6), move the old
// content from the staged name to the backup name (7), sync (8), remove the backup (9).
// Without links or exchange: move the target to the backup name (7), the staged file to the
// target (8), on failure the backup back (9); else sync (9) and remove the backup (10).
TEST(DocumentSave, AFailureAtEachStepLeavesExactlyTheExpectedFiles)
{
    // What the target's path holds after the save has stopped.
    enum class Holds { Old, New, Nothing };
    // Where a copy of the old content remains besides the target. UnderStagedName arises without
    // links when step 7 fails: the exchange at step 6 has already put the old content under the
    // staged name, and the move to the backup name did not happen.
    enum class OldKept { Nowhere, InBackup, UnderStagedName };
    // What the caller hears. PlatformError is the bare EIO from a step before the replacement
    // began; the last three wrap it in a message for the user. Success also covers a failed
    // removal of the backup, since the new document is by then in place and synced.
    enum class Says { Success, PlatformError, NotReplaced, KeptCopy, Unconfirmed };
    using enum FileSystemKind;
    // The rows for the kinds without links start at step 6 or 7, as the earlier steps are common
    // to the three kinds and are covered by the Links rows. Step 0 means that no numbered step
    // fails.
    const struct Row {
        FileSystemKind fileSystem;
        int step;
        int count; // consecutive calls that fail
        // The operation expected at that step. It ties the numbers to the real order of a save: if
        // a step is added or moved, the row fails instead of quietly testing another operation.
        const char* primitive;
        Holds target;
        OldKept old;
        Says says;
    } rows[] = {
        {Links, 1, 1, "CreateNew", Holds::Old, OldKept::Nowhere, Says::PlatformError},
        {Links, 2, 1, "WriteAll", Holds::Old, OldKept::Nowhere, Says::PlatformError},
        {Links, 3, 1, "FlushToDisk", Holds::Old, OldKept::Nowhere, Says::PlatformError},
        {Links, 4, 1, "LockFile", Holds::Old, OldKept::Nowhere, Says::PlatformError},
        {Links, 5, 1, "HardLink", Holds::Old, OldKept::Nowhere, Says::PlatformError},
        {Links, 6, 1, "TryExchange", Holds::Old, OldKept::Nowhere, Says::NotReplaced},
        {Links, 7, 1, "SyncFolder", Holds::New, OldKept::InBackup, Says::Unconfirmed},
        {Links, 8, 1, "RemoveFile", Holds::New, OldKept::InBackup, Says::Success},
        {Links, 0, 0, "", Holds::New, OldKept::Nowhere, Says::Success},

        {NoLinks, 6, 1, "TryExchange", Holds::Old, OldKept::Nowhere, Says::NotReplaced},
        {NoLinks, 7, 1, "MoveNoReplace", Holds::New, OldKept::UnderStagedName, Says::Unconfirmed},
        {NoLinks, 8, 1, "SyncFolder", Holds::New, OldKept::InBackup, Says::Unconfirmed},
        {NoLinks, 9, 1, "RemoveFile", Holds::New, OldKept::InBackup, Says::Success},
        {NoLinks, 0, 0, "", Holds::New, OldKept::Nowhere, Says::Success},

        {NoLinksNoExchange, 7, 1, "MoveNoReplace", Holds::Old, OldKept::Nowhere, Says::NotReplaced},
        // The staged file cannot take the target's place: the old content goes back.
        {NoLinksNoExchange, 8, 1, "MoveNoReplace", Holds::Old, OldKept::Nowhere, Says::NotReplaced},
        // Nor can the old content go back: it stays whole under the backup name.
        {NoLinksNoExchange, 8, 2, "MoveNoReplace", Holds::Nothing, OldKept::InBackup, Says::KeptCopy},
        {NoLinksNoExchange, 9, 1, "SyncFolder", Holds::New, OldKept::InBackup, Says::Unconfirmed},
        {NoLinksNoExchange, 10, 1, "RemoveFile", Holds::New, OldKept::InBackup, Says::Success},
        {NoLinksNoExchange, 0, 0, "", Holds::New, OldKept::Nowhere, Says::Success},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(NameOf(row.fileSystem)) + ", step " + std::to_string(row.step) + " x"
                     + std::to_string(row.count));
        TempFolder folder;
        const QString target = folder.File("doc.txt");
        WriteFileBytes(target, "old");
        // Taken before the faults are set, so that the counting starts with the save itself.
        const FileStamp before = StampOf(target);

        Faults::FailNth(row.step, EIO, row.count);
        Emulate(row.fileSystem);
        std::optional<Error> error;
        try {
            Save(target, QStringLiteral("new"), before);
        } catch (const Error& caught) {
            error = caught;
        }
        // Read before Clear, so the result does not depend on what Clear does to the record.
        const std::string failed = Faults::LastFailed();
        Faults::Clear();
        if (row.step > 0) {
            EXPECT_EQ(failed, row.primitive);
        }

        const Leftovers left = LeftoversIn(folder.Path());
        switch (row.target) {
        case Holds::Old: EXPECT_EQ(ReadFileBytes(target), QByteArray("old")); break;
        case Holds::New: EXPECT_EQ(ReadFileBytes(target), QByteArray("new")); break;
        case Holds::Nothing: EXPECT_FALSE(QFileInfo::exists(target)); break;
        }
        // Holds for each row: the lock is released on the failing paths as well as on success.
        EXPECT_EQ(left.locks, 0);
        EXPECT_EQ(left.backups, row.old == OldKept::InBackup ? 1 : 0);
        EXPECT_EQ(left.staged, row.old == OldKept::UnderStagedName ? 1 : 0);
        // Without a copy to look for, this value is not used.
        const QString keptAt = row.old == OldKept::InBackup ? left.backup : left.stagedPath;
        if (row.old != OldKept::Nowhere) {
            EXPECT_EQ(ReadFileBytes(keptAt), QByteArray("old"));
        }
        switch (row.says) {
        case Says::Success:
            // The message is evaluated when the check fails, and then the optional does hold an
            // error.
            EXPECT_FALSE(error) << error->Message().toStdString();
            break;
        case Says::PlatformError:
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Errno(), EIO);
            break;
        case Says::NotReplaced:
        case Says::KeptCopy:
        case Says::Unconfirmed:
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Kind(), ErrorKind::InputOutput);
            // A message that names a copy must name the very path where the old content was just
            // found.
            EXPECT_EQ(error->Message(), row.says == Says::NotReplaced ? NotReplacedMessage
                                        : row.says == Says::KeptCopy  ? KeptCopyPrefix + keptAt
                                                                      : UnconfirmedPrefix + keptAt);
            // The original failure stays available behind the user's message.
            EXPECT_TRUE(error->Inner());
            break;
        }
    }
}

TEST(DocumentSave, CancellationBeforeTheCommitLeavesTheDocumentAlone)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    WriteFileBytes(target, "old");
    std::stop_source source;
    // Requested before the save starts, so the outcome does not depend on timing.
    source.request_stop();
    EXPECT_EQ(ErrorRaisedBy([&] { Save(target, QStringLiteral("new"), StampOf(target), TextEncodingKind::Utf8, {}, source.get_token()); })
                  .Kind(),
              ErrorKind::Cancelled);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
    // Nothing staged and no lock may remain after the cancellation.
    EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("doc.txt")});
}

TEST(DocumentSave, TwoThreadsSavingOneDocumentGiveOneBusyRefusal)
{
    TempFolder folder;
    const QString target = folder.File("doc.txt");
    WriteFileBytes(target, "old");
    const FileStamp stamp = StampOf(target);

    // One save holds the lock (as a save in its commit does) while another thread saves.
    {
        // Keeps the lock for the whole of the other thread's save, which makes the busy refusal
        // certain instead of a matter of luck.
        Platform::LockFile held = DocumentFiles::AcquireSaveLock(target);
        Error busy(ErrorKind::InvalidOperation, QString());
        std::thread other([&] { busy = ErrorRaisedBy([&] { Save(target, QStringLiteral("other"), stamp); }); });
        other.join();
        EXPECT_EQ(busy.Message(), BusyMessage);
        EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
    }

    // Many saves with the same expected stamp at once: exactly one wins; every other one is
    // refused as busy or, once the winner is done, as changed on disk; the file holds the
    // winner's text whole.
    constexpr int Savers = 8;
    // A simple starting gate: each thread adds itself and then spins until the count reaches 8, so
    // that the saves overlap as much as possible.
    std::atomic<int> ready = 0;
    // Sized in advance with one slot for each thread. The threads write to different elements, so
    // no mutex is needed, and an empty slot afterwards means that the save succeeded.
    std::vector<std::optional<Error>> errors(Savers);
    std::vector<std::thread> threads;
    for (int i = 0; i < Savers; ++i) {
        // The index is captured by value, because the loop variable moves on while the thread
        // runs.
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < Savers)
                std::this_thread::yield();
            try {
                // Each text is about 16,000 bytes and carries its saver's number throughout, so a
                // mixture of two saves would show in the final comparison.
                Save(target, QStringLiteral("saver %1 ").arg(i).repeated(2000), stamp);
            } catch (const Error& error) {
                errors[std::size_t(i)] = error;
            }
        });
    }
    // The results may be read only after the joins, which also make the threads' writes visible
    // here.
    for (std::thread& thread : threads)
        thread.join();
    int winner = -1;
    for (int i = 0; i < Savers; ++i) {
        if (!errors[std::size_t(i)]) {
            EXPECT_EQ(winner, -1) << "two saves succeeded";
            winner = i;
        } else {
            const QString message = errors[std::size_t(i)]->Message();
            // A thread that gets the lock after the winner finds a file that no longer matches the
            // shared stamp, which is why both messages are acceptable.
            EXPECT_TRUE(message == BusyMessage || message == ChangedMessage) << message.toStdString();
        }
    }
    ASSERT_NE(winner, -1);
    EXPECT_EQ(ReadFileBytes(target), QStringLiteral("saver %1 ").arg(winner).repeated(2000).toUtf8());
    EXPECT_EQ(Entries(folder.Path()), QStringList{QStringLiteral("doc.txt")});
}
