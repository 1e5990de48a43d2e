/*
 * Carries out the move to the trash with plain system calls: a .trashinfo record is created under
 * info/, then the object is renamed into files/ under the same name. TrashFolderFor picks a folder
 * on the target's own device, since a rename cannot cross file systems, and Move does the rest,
 * trying further names while one is taken. On a failure the record is removed again, except when
 * the object could not be put back and still lies in files/. The functions share no state besides
 * the file system, and MoveAsync runs the blocking work on the pool.
 */
#include "tools/ShellRecycle.h"

#include "platform/Errors.h"
#include "platform/Pool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Velkaris::Demo::Tools::ShellRecycle {

namespace {

using Platform::Error;
using Platform::ErrorKind;

[[noreturn]] void RecycleFail(int err)
{
    throw Error(ErrorKind::InputOutput, FailedText).WithErrno(err);
}

bool RecycleLstat(const QString& path, struct stat& st)
{
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A folder of the trash that is ours to use: made when missing, then a real folder (no link)
// owned by this user.
bool RecycleOwnFolder(const QString& path)
{
    // EEXIST is also reported for a file or a link of that name, so the entry is examined
    // afterwards. One level is made at a time: the parent must exist, which is why
    // RecycleTrashReady starts with the trash folder itself.
    if (mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    return RecycleLstat(path, st) && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool RecycleTrashReady(const QString& trash)
{
    return RecycleOwnFolder(trash) && RecycleOwnFolder(trash + QStringLiteral("/files")) &&
           RecycleOwnFolder(trash + QStringLiteral("/info"));
}

QString RecycleDataHome()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    // Only an absolute value counts. With "data" in the variable the default below the home folder
    // is used.
    if (configured.startsWith(u'/'))
        return QDir::cleanPath(configured);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

// The device of the nearest existing level of the path.
std::optional<dev_t> RecycleDeviceOf(QString path)
{
    // The data home may not have been made yet. If "/home/u/.local/share" and "/home/u/.local" are
    // missing, the device of "/home/u" answers, which is where they would be created.
    for (;;) {
        struct stat st{};
        if (RecycleLstat(path, st))
            return st.st_dev;
        if (path == QStringLiteral("/") || path.isEmpty())
            return std::nullopt;
        path = QFileInfo(path).path();
    }
}

// The top folder of the target's mount: the highest ancestor still on the same device.
QString RecycleTopFolder(const QString& path, dev_t device)
{
    // For "/mnt/usb/a/b.txt" with a mount at "/mnt/usb", the walk starts at "/mnt/usb/a", climbs
    // to "/mnt/usb" and stops there because "/mnt" is on another device.
    QString top = QFileInfo(path).path();
    while (top != QStringLiteral("/")) {
        const QString above = QFileInfo(top).path();
        struct stat st{};
        if (!RecycleLstat(above, st) || st.st_dev != device)
            break;
        top = above;
    }
    return top;
}

// "name", then "name.2.ext", "name.3.ext", … for names already in the trash.
QString RecycleCandidateName(const QString& name, int attempt)
{
    if (attempt == 1)
        return name;
    // The last dot counts: "a.tar.gz" becomes "a.tar.2.gz". A name without a dot, or with only a
    // leading one, gets the number at its end, as in ".bashrc.2".
    const int dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return name + u'.' + QString::number(attempt);
    return name.left(dot) + u'.' + QString::number(attempt) + name.mid(dot);
}

void RecycleWriteAll(int handle, const QByteArray& bytes)
{
    qsizetype written = 0;
    // write() may take only part of the bytes or be interrupted by a signal, so it goes on from
    // where it stopped.
    while (written < bytes.size()) {
        const ssize_t step = write(handle, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            RecycleFail(errno);
        written += step;
    }
}

// Syncing a folder makes its changed entries durable. Failures are ignored, because the move has
// already happened when this is called.
void RecycleSyncFolder(const QString& folder)
{
    const int handle = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        fsync(handle);
        close(handle);
    }
}

} // namespace

std::optional<QString> TrashFolderFor(const LockedFileInspection::Target& target)
{
    const dev_t device = dev_t(target.FileId.Volume);
    const QString home = RecycleDataHome();
    // An unknown device of the data home is an empty optional, equal to no device, and leads on to
    // the mount's own trash. Once the devices match, a home trash that cannot be used means none;
    // no other place is tried.
    if (RecycleDeviceOf(home) == device) {
        const QString trash = home + QStringLiteral("/Trash");
        QDir().mkpath(home);
        if (RecycleTrashReady(trash))
            return trash;
        return std::nullopt;
    }
    const QString top = RecycleTopFolder(target.Path, device);
    // Left empty for the root, so that the names below start with one slash.
    const QString base = top == QStringLiteral("/") ? QString() : top;
    const QString uid = QString::number(getuid());
    // An administrator's shared trash: it counts only as a sticky folder, never a link.
    const QString shared = base + QStringLiteral("/.Trash");
    struct stat st{};
    if (RecycleLstat(shared, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_dev == device &&
        RecycleTrashReady(shared + u'/' + uid))
        return shared + u'/' + uid;
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    if (RecycleTrashReady(own) && RecycleLstat(own, st) && st.st_dev == device)
        return own;
    return std::nullopt;
}

bool Move(const LockedFileInspection::Target& target, std::stop_token token)
{
    Platform::ThrowIfCancellationRequested(token);
    target.EnsureUnchanged();
    const std::optional<QString> trash = TrashFolderFor(target);
    if (!trash)
        return false;
    const bool homeTrash = *trash == RecycleDataHome() + QStringLiteral("/Trash");
    // The home trash records absolute paths; a top folder's trash records them relative to it.
    QString recorded = target.Path;
    // With the top folder "/mnt/usb", 8 characters long, "/mnt/usb/a/b.txt" is recorded from
    // position 9 on as "a/b.txt". For the root only the leading slash is dropped.
    if (!homeTrash) {
        const QString top = RecycleTopFolder(target.Path, dev_t(target.FileId.Volume));
        recorded = top == QStringLiteral("/") ? target.Path.mid(1) : target.Path.mid(top.size() + 1);
    }
    const QString name = QFileInfo(target.Path).fileName();
    // The path is percent-encoded with its slashes kept, so "my file.txt" is written as
    // "my%20file.txt" and a line break in a name cannot start another line of the record. The date
    // is local time.
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") +
                            "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";

    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QString candidate = RecycleCandidateName(name, attempt);
        const QString infoPath = *trash + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        const QString filesPath = *trash + QStringLiteral("/files/") + candidate;
        const QByteArray infoNative = QFile::encodeName(infoPath);
        // The record claims the name: made new, so two deletions never share one.
        const int handle = open(infoNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle < 0) {
            if (errno == EEXIST)
                continue;
            RecycleFail(errno);
        }
        // The record's contents reach the disk before the object is moved. A crash in between
        // leaves a record without an object, rather than an object whose origin is lost.
        try {
            RecycleWriteAll(handle, info);
            if (fdatasync(handle) != 0)
                RecycleFail(errno);
        } catch (...) {
            close(handle);
            unlink(infoNative.constData());
            throw;
        }
        close(handle);

        // Writing and syncing took time, so the cancellation and the target's identity are tested
        // again, as late as possible before the rename.
        try {
            Platform::ThrowIfCancellationRequested(token);
            target.EnsureUnchanged();
        } catch (...) {
            unlink(infoNative.constData());
            throw;
        }
        const QByteArray from = QFile::encodeName(target.Path);
        const QByteArray to = QFile::encodeName(filesPath);
        // An object may lie in files/ without a record. The rename then refuses to replace it, our
        // record is withdrawn and the next name is tried. The error is saved first because
        // unlink() may change errno.
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            unlink(infoNative.constData());
            if (err == EEXIST)
                continue;
            RecycleFail(err);
        }
        // What was moved must be what was chosen: a swap in the instant before the move is
        // put back where it was, and the object stays.
        struct stat moved{};
        if (!RecycleLstat(filesPath, moved) || std::uint64_t(moved.st_dev) != target.FileId.Volume ||
            std::uint64_t(moved.st_ino) != target.FileId.IdLow) {
            // Moving back does not replace anything either. If the old path is occupied again, the
            // object stays in the trash together with its record, which still tells where it came
            // from.
            if (renameat2(AT_FDCWD, to.constData(), AT_FDCWD, from.constData(), RENAME_NOREPLACE) == 0)
                unlink(infoNative.constData());
            throw Error(ErrorKind::InputOutput, LockedFileInspection::ReplacedText);
        }
        RecycleSyncFolder(*trash + QStringLiteral("/info"));
        RecycleSyncFolder(*trash + QStringLiteral("/files"));
        RecycleSyncFolder(QFileInfo(target.Path).path());
        // False when something new already stands at the old path, although the chosen object has
        // been moved.
        struct stat left{};
        return !RecycleLstat(target.Path, left);
    }
    RecycleFail(EEXIST);
}

QCoro::Task<bool> MoveAsync(LockedFileInspection::Target target, std::stop_token token)
{
    // The reference is to this coroutine's own parameter, which stays alive in its frame while the
    // pool works.
    const auto move = [&target, token] { return Move(target, token); };
    co_return co_await Platform::RunOnPool(move);
}

} // namespace Velkaris::Demo::Tools::ShellRecycle
