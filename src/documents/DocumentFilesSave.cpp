// Saving a document: the new bytes are staged beside it, and under the document's save lock
// the file on disk is proven unchanged and then replaced, the old content kept as a backup
// until the replacement is proven to have replaced exactly the expected file.
#include "documents/DocumentFiles.h"
#include "documents/CapturedContent.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

namespace {

// Longest file name the file systems we run on accept, in bytes.
constexpr qsizetype NameMaxBytes = 255;
// "." + name + "." + 32 hex digits + ".pending"
constexpr qsizetype StagedNameOverhead = 1 + 1 + 32 + 8;
constexpr int MaxSymlinkHops = 40;
constexpr qsizetype HashWhileWritingFrom = 256 * 1024;

const QString& BusyMessage()
{
    static const QString message =
        QStringLiteral("Файл занят другой операцией сохранения. Повторите сохранение после её завершения.");
    return message;
}

const QString& ChangedOnDiskMessage()
{
    static const QString message =
        QStringLiteral("Файл изменился на диске. Сохранение отменено, чтобы не затереть внешние изменения.");
    return message;
}

// The folder of a full path; a path that names no file in a folder cannot be saved.
QString FolderOf(const QString& fullPath)
{
    const QFileInfo info(fullPath);
    if (fullPath.isEmpty() || fullPath.endsWith(u'/') || info.fileName().isEmpty())
        Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось определить папку файла."));
    return info.absolutePath();
}

// The name cut down to at most maxBytes bytes on disk, never inside a character.
QString ShortenedName(const QString& name, qsizetype maxBytes)
{
    QString result = name;
    while (!result.isEmpty() && Platform::PathBytes(result).size() > maxBytes) {
        qsizetype cut = result.size() - 1;
        if (cut > 0 && result[cut].isLowSurrogate() && result[cut - 1].isHighSurrogate())
            --cut;
        result.truncate(cut);
    }
    return result;
}

QString BackupPathIn(const QString& folder)
{
    return folder + QStringLiteral("/.velkaris-replaced-") + Platform::NewId32() + QStringLiteral(".bak");
}

// Gives the staged file the target's owner (as far as we are allowed), extended attributes
// (access lists included) and mode, so that replacing a 0600 file leaves a 0600 file.
void CopyMetadata(const QString& from, const QString& to, bool ignoreErrors)
{
    const QByteArray source = Platform::PathBytes(from);
    const QByteArray target = Platform::PathBytes(to);
    const auto fail = [&](const char* operation) {
        if (!ignoreErrors)
            Platform::ThrowErrno(errno, QString::fromLatin1(operation), to);
    };
    struct stat original {};
    struct stat staged {};
    if (::stat(source.constData(), &original) != 0 || ::stat(target.constData(), &staged) != 0)
        return fail("stat");

    if (original.st_uid != staged.st_uid || original.st_gid != staged.st_gid) {
        if (::chown(target.constData(), original.st_uid, original.st_gid) != 0) {
            // Only root may give a file away; a group the user belongs to may still be kept.
            if (errno != EPERM)
                fail("chown");
            else if (original.st_gid != staged.st_gid && ::chown(target.constData(), uid_t(-1), original.st_gid) != 0
                     && errno != EPERM)
                fail("chown");
        }
    }

    ssize_t listLength = ::listxattr(source.constData(), nullptr, 0);
    if (listLength < 0 && errno != ENOTSUP)
        fail("listxattr");
    if (listLength > 0) {
        std::vector<char> names(std::size_t(listLength) + 1, '\0');
        listLength = ::listxattr(source.constData(), names.data(), names.size() - 1);
        if (listLength < 0)
            fail("listxattr");
        std::vector<char> value;
        for (ssize_t at = 0; at < listLength;) {
            const char* name = names.data() + at;
            at += ssize_t(std::strlen(name)) + 1;
            const ssize_t size = ::getxattr(source.constData(), name, nullptr, 0);
            if (size < 0) {
                fail("getxattr");
                continue;
            }
            value.resize(std::size_t(size) + 1);
            const ssize_t got = ::getxattr(source.constData(), name, value.data(), value.size());
            if (got < 0) {
                fail("getxattr");
                continue;
            }
            if (::setxattr(target.constData(), name, value.data(), std::size_t(got), 0) != 0)
                fail("setxattr");
        }
    }

    if (::chmod(target.constData(), original.st_mode & 07777) != 0)
        fail("chmod");
}

[[noreturn]] void ThrowUnconfirmed(const QString& keptAt, std::exception_ptr inner)
{
    throw Error(ErrorKind::InputOutput,
                QStringLiteral("Не удалось подтвердить замену файла. Предыдущее содержимое сохранено: ") + keptAt,
                std::move(inner));
}

// After the exchange the staged name holds what the target's path named at that instant:
// normally the file the backup already links to, and that extra name goes. Anything else
// was put at the path by another program after the backup was made; it is what this save
// replaced, so it is kept under a backup name of its own and the save is reported as
// unconfirmed.
void KeepWhatTheExchangeDisplaced(const QString& stagedPath, const QString& backup, const QString& folder)
{
    const Platform::FileInfo displaced = Platform::StatPath(stagedPath, false);
    const Platform::FileInfo kept = Platform::StatPath(backup, false);
    if (!displaced.Exists() || (displaced.device == kept.device && displaced.inode == kept.inode)) {
        Platform::TryRemoveFile(stagedPath);
        return;
    }
    QString keptAt = stagedPath;
    try {
        const QString other = BackupPathIn(folder);
        Platform::MoveNoReplace(stagedPath, other);
        keptAt = other;
    } catch (const Error&) {
        // It stays under the staged name, which the message names instead.
    }
    ThrowUnconfirmed(keptAt, std::make_exception_ptr(Error(ErrorKind::InputOutput, QStringLiteral("Файл изменился во время замены."))));
}

// Refuses a document the user may not write, before anything is staged. A save replaces the
// file by a rename, which needs only the folder's write permission; without this check a
// read-only file, or another user's file in a shared folder, would be replaced all the same.
// The kernel refuses writes to immutable files itself; append-only files may be written at
// their end, which a replacement is not.
void RefuseWriteProtected(const QString& target)
{
    const QByteArray native = Platform::PathBytes(target);
    bool writable = ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) == 0;
    if (!writable && errno != EACCES && errno != EPERM && errno != EROFS)
        return; // a missing or unreachable target fails later with its own error
    if (writable) {
        const Platform::UniqueFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        int flags = 0;
        // File systems without these attributes answer ENOTTY or the like: nothing is set.
        if (fd.IsOpen() && ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0)
            writable = (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0;
    }
    if (!writable)
        Platform::ThrowError(ErrorKind::AccessDenied, QStringLiteral("Файл защищён от записи: ") + target);
}

// The file-not-found error of a document whose file or folder is gone, in the words an open
// of a missing file uses; the system's error inside.
[[noreturn]] void ThrowMissing(const QString& path, std::exception_ptr inner)
{
    throw Error(ErrorKind::FileNotFound, DocumentFiles::MissingFileMessage(QDir::cleanPath(QFileInfo(path).absoluteFilePath())),
                std::move(inner));
}

// A replacement needs the file it replaces.
void RefuseMissing(const QString& target, const QString& path)
{
    struct stat info {};
    if (::lstat(Platform::PathBytes(target).constData(), &info) == 0)
        return;
    if (errno == ENOENT || errno == ENOTDIR)
        ThrowMissing(path, std::make_exception_ptr(Platform::ErrorFromErrno(errno, QStringLiteral("stat"), target)));
    // Any other failure shows at the steps that need the file, with their own errors.
}

// Runs a step that needs the document's file or folder; when it is missing (`missingIsGone`)
// the step's not-found error becomes the document's.
template <class Step>
auto NotFoundAsMissing(Step&& step, bool missingIsGone, const QString& path) -> decltype(step())
{
    try {
        return step();
    } catch (const Error& error) {
        if (!missingIsGone || (error.Kind() != ErrorKind::FileNotFound && error.Kind() != ErrorKind::DirectoryNotFound))
            throw;
        ThrowMissing(path, std::current_exception());
    }
}

[[noreturn]] void ThrowNotReplaced(std::exception_ptr inner)
{
    throw Error(ErrorKind::InputOutput, QStringLiteral("Не удалось заменить файл. Файл на диске не изменён."), std::move(inner));
}

[[noreturn]] void ThrowKeptCopy(const QString& backup, std::exception_ptr inner)
{
    throw Error(ErrorKind::InputOutput, QStringLiteral("Не удалось заменить файл. Копия заменяемого файла: ") + backup,
                std::move(inner));
}

// The errors of link() that say the file system (or its mount) gives no file a second name:
// FAT and exFAT, many FUSE and network mounts, a file at its link limit.
bool MeansNoHardLinks(int err)
{
    return err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP;
}

// Without a second name the old content keeps one name at every instant. Where names can be
// swapped, the staged file and the target swap, so the path never names a missing file, and
// the old content then moves on from the staged name to the backup name. Elsewhere the target
// moves aside to the backup name and the staged file takes its place; when that fails the
// backup moves back.
void ReplaceWithoutHardLinks(const QString& stagedPath, const QString& target, const QString& backup)
{
    bool exchanged = false;
    try {
        exchanged = Platform::TryExchange(stagedPath, target);
    } catch (const Error&) {
        ThrowNotReplaced(std::current_exception());
    }
    if (exchanged) {
        try {
            Platform::MoveNoReplace(stagedPath, backup);
        } catch (const Error&) {
            // The document holds the new content; the old one is still whole, under the
            // staged name, which the message names.
            ThrowUnconfirmed(stagedPath, std::current_exception());
        }
        return;
    }

    try {
        Platform::MoveNoReplace(target, backup);
    } catch (const Error&) {
        ThrowNotReplaced(std::current_exception());
    }
    try {
        Platform::MoveNoReplace(stagedPath, target);
    } catch (const Error&) {
        const std::exception_ptr failure = std::current_exception();
        try {
            Platform::MoveNoReplace(backup, target);
        } catch (const Error&) {
            ThrowKeptCopy(backup, failure);
        }
        ThrowNotReplaced(failure);
    }
}

// The replacement: the old content gets a second name (the backup), then the staged file and
// the target swap names in one step, so the path never names a missing or half-written file.
// Where the file system cannot swap, the staged file is renamed over the target instead. A
// swap or rename that fails has changed nothing, so the second name goes again.
void ReplaceKeepingBackup(const QString& stagedPath, const QString& target, const QString& backup, const QString& folder)
{
    try {
        Platform::HardLink(target, backup);
    } catch (const Error& error) {
        if (!MeansNoHardLinks(error.Errno()))
            throw;
        ReplaceWithoutHardLinks(stagedPath, target, backup);
        return;
    }
    bool exchanged = false;
    try {
        exchanged = Platform::TryExchange(stagedPath, target);
        if (!exchanged)
            Platform::MoveReplace(stagedPath, target);
    } catch (const Error&) {
        if (Platform::TryRemoveFile(backup))
            ThrowNotReplaced(std::current_exception());
        ThrowKeptCopy(backup, std::current_exception());
    }
    if (exchanged)
        KeepWhatTheExchangeDisplaced(stagedPath, backup, folder);
}

// Removes the staged file of a failed save, but only while the name still is the file this
// save created: after an exchange it may hold someone else's content.
void RemoveOwnStagedFile(const QString& staged, const Platform::FileInfo& created) noexcept
{
    try {
        const Platform::FileInfo now = Platform::StatPath(staged, false);
        if (now.Exists() && now.device == created.device && now.inode == created.inode)
            Platform::TryRemoveFile(staged);
    } catch (...) {
    }
}

// Closes the last open handle of a replaced document's old content. Its last name is gone
// by then, so the close gives the file's blocks and cached pages back to the system, which
// for a large file takes about as long as writing it did; nobody waits for that, so it is
// done on a thread of its own. Nothing can reach the file any more: no name, no other handle.
void CloseReplacedContent(Platform::UniqueFd fd, std::int64_t length) noexcept
{
    constexpr std::int64_t CloseAsideFrom = 8 * 1024 * 1024;
    if (length >= CloseAsideFrom) {
        try {
            std::thread([fd = std::move(fd)]() mutable { fd = Platform::UniqueFd(); }).detach();
            return;
        } catch (...) {
            // No thread to spare: the handle is closed here instead.
        }
    }
    fd = Platform::UniqueFd();
}

} // namespace

FileStamp DocumentFiles::Save(const QString& path, const QString& text, TextEncodingKind encoding,
                                  LineEndingKind lineEnding, const std::optional<FileStamp>& expected,
                                  const LineEndingMap& originalLineEndings, const std::stop_token& token)
{
    if (path.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("path"));
    const QString target = ResolveSaveTarget(path);
    // An unencodable character fails here, before anything touches the disk.
    const QByteArray bytes = Encode(text, encoding, lineEnding, originalLineEndings);
    const QString folder = FolderOf(target);
    if (expected) {
        // The document was read from this file: a save puts it back there, and never makes
        // a folder that was deleted meanwhile (only a save to a new name may create one).
        RefuseWriteProtected(target);
        RefuseMissing(target, path);
    } else {
        Platform::CreateFolders(folder, 0777);
    }

    // The stamp's hash is taken from the bytes in memory; for a large document it runs
    // while the bytes are written and flushed (the future joins on every path out).
    std::future<QString> digest = std::async(bytes.size() >= HashWhileWritingFrom ? std::launch::async : std::launch::deferred,
                                             [&bytes] { return Platform::Sha256Hex(bytes); });

    const QString staged = StagedFilePath(target);
    std::optional<Platform::FileInfo> created;
    try {
        // A replacement takes the target's mode when published; until then the staged copy
        // of an existing document is private. A new document is created as any new file.
        Platform::UniqueFd fd = NotFoundAsMissing([&] { return Platform::CreateNew(staged, expected ? 0600 : 0666); },
                                                  expected.has_value(), path);
        created = Platform::StatFd(fd.Get());
        Platform::WriteAll(fd.Get(), bytes);
        Platform::FlushToDisk(fd.Get());
        fd.Close();
        Platform::ThrowIfCancellationRequested(token);

        FileStamp stamp;
        stamp.Length = bytes.size();
        stamp.LastWriteUtc = Platform::LastWriteTicks(staged);
        CommitStagedSave(staged, target, expected, token);
        stamp.Sha256 = digest.get();
        return stamp;
    } catch (...) {
        if (created)
            RemoveOwnStagedFile(staged, *created);
        throw;
    }
}

QString DocumentFiles::ResolveSaveTarget(const QString& path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (int hop = 0; hop < MaxSymlinkHops; ++hop) {
        const QByteArray native = Platform::PathBytes(current);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(native.constData(), buffer, sizeof buffer);
        if (length < 0)
            Platform::ThrowErrno(errno, QStringLiteral("readlink"), current);
        if (std::size_t(length) >= sizeof buffer)
            Platform::ThrowErrno(ENAMETOOLONG, QStringLiteral("readlink"), current);
        const QString linkText = QFile::decodeName(QByteArray(buffer, qsizetype(length)));
        current = QDir::cleanPath(linkText.startsWith(u'/') ? linkText
                                                            : QFileInfo(current).absolutePath() + u'/' + linkText);
    }
    Platform::ThrowErrno(ELOOP, QStringLiteral("open"), path);
}

QString DocumentFiles::StagedFilePath(const QString& targetPath)
{
    const QString folder = FolderOf(targetPath);
    const QString name = ShortenedName(QFileInfo(targetPath).fileName(), NameMaxBytes - StagedNameOverhead);
    return folder + QStringLiteral("/.") + name + u'.' + Platform::NewId32() + QStringLiteral(".pending");
}

QString DocumentFiles::SaveLockPath(const QString& targetPath)
{
    const QString folder = FolderOf(targetPath);
    const QString digest = Platform::Sha256Hex(QFileInfo(targetPath).fileName().toUpper().toUtf8());
    return folder + QStringLiteral("/.velkaris-save-") + digest + QStringLiteral(".lock");
}

Platform::LockFile DocumentFiles::AcquireSaveLock(const QString& targetPath)
{
    if (targetPath.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("targetPath"));
    const QString lockPath = SaveLockPath(ResolveSaveTarget(targetPath));
    std::optional<Platform::LockFile> lock = Platform::LockFile::TryAcquire(lockPath);
    if (!lock)
        throw Error(ErrorKind::InputOutput, BusyMessage(),
                    std::make_exception_ptr(Platform::ErrorFromErrno(EWOULDBLOCK, QStringLiteral("lock"), lockPath)));
    return std::move(*lock);
}

void DocumentFiles::PublishReplacement(const QString& stagedPath, const QString& targetPath,
                                       const std::function<bool(const QString& backupPath)>& verify,
                                       bool ignoreMetadataErrors)
{
    const QString target = ResolveSaveTarget(targetPath);
    const QString folder = FolderOf(target);
    RefuseWriteProtected(target);
    const QString backup = BackupPathIn(folder);

    CopyMetadata(target, stagedPath, ignoreMetadataErrors);
    ReplaceKeepingBackup(stagedPath, target, backup, folder);

    try {
        Platform::SyncFolder(folder);
        if (!verify(backup))
            throw Error(ErrorKind::InputOutput, QStringLiteral("Файл изменился во время замены."));
    } catch (const Error& error) {
        if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
            throw;
        ThrowUnconfirmed(backup, std::current_exception());
    }

    try {
        Platform::RemoveFile(backup);
    } catch (const Error& error) {
        // A backup that cannot be removed only costs space; the save itself succeeded.
        if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
            throw;
    }
}

void DocumentFiles::CommitStagedSave(const QString& stagedPath, const QString& targetPath,
                                     const std::optional<FileStamp>& expected, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    const QString target = ResolveSaveTarget(targetPath);
    if (!expected) {
        Platform::MoveNoReplace(stagedPath, target);
        Platform::SyncFolder(FolderOf(target));
        return;
    }

    // Declared first, released last: the target is closed before the lock is let go.
    Platform::LockFile lock = AcquireSaveLock(target);
    Platform::UniqueFd held = NotFoundAsMissing(
        [&] { return Platform::OpenForRead(target, DocumentFiles::NotRegularFileMessage(target)); }, true, targetPath);
    const CapturedContent captured = CaptureWithParts(held.Get(), target, token);
    const FileStamp& current = captured.Stamp;
    if (!(current == *expected))
        Platform::ThrowError(ErrorKind::InputOutput, ChangedOnDiskMessage());
    Platform::ThrowIfCancellationRequested(token);

    PublishReplacement(stagedPath, target, [&captured](const QString& backupPath) {
        return HoldsCapturedContent(backupPath, captured);
    }, true);
    CloseReplacedContent(std::move(held), current.Length);
}

} // namespace Velkaris::Demo
