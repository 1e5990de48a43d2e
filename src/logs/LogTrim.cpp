/*
 * Shortens a log by building new files beside it instead of cutting it in place. TrimFileAt checks
 * the source against the caller's stamp, writes and flushes a full backup, then writes a second
 * file holding the leading `dataStart` bytes and everything from `cut` on. CommitTrim checks the
 * stamp once more under the save lock and swaps that file in. One open descriptor of the source
 * serves all the checks and copies, and cancellation or failure leaves through a single catch
 * block that clears up by how far the work got.
 */
#include "logs/LogTrim.h"

#include "documents/DocumentFiles.h"
#include "documents/FileWriters.h"
#include "logs/LogFileCopy.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QByteArray>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace Velkaris::Demo::Logs::LogTrim {

namespace {

const QString TrimChangedBefore = QStringLiteral("Файл изменился до обрезки.");
const QString TrimChangedDuring =
    QStringLiteral("Файл изменился во время обрезки. Исходник оставлен без изменений, резервная копия сохранена.");

// TrimFileAt calls this only for its throw and ignores the folder. Blank paths and paths ending in
// a slash are refused before any sibling name is built from them.
QString TrimFolderOf(const QString& path)
{
    const QFileInfo info(path);
    if (path.trimmed().isEmpty() || path.endsWith(u'/') || info.fileName().isEmpty())
        Platform::ThrowError(Platform::ErrorKind::InputOutput, QStringLiteral("Не удалось определить папку файла."));
    return info.absolutePath();
}

// The replacement step: under the save lock the file is proven unchanged and free of
// writers, then replaced; the check proves the replaced file still was the stamped one.
void CommitTrim(const QString& path, const QString& trimmed, int source, const LogFileStamp& stamp,
                const std::stop_token& token)
{
    // Held to the end of the function, so the stamp check, the writer check and the replacement
    // all happen under one lock.
    const Platform::LockFile lock = DocumentFiles::AcquireSaveLock(path);
    Platform::ThrowIfCancellationRequested(token);
    if (!(ReadFileStamp(path, source) == stamp))
        Platform::ThrowError(Platform::ErrorKind::InputOutput, TrimChangedDuring);
    FileWriters::RefuseIfWritten(source);
    // The callback is handed the path of the replaced file and compares it with the stamp through
    // the still open source descriptor. This covers a change made between the check above and the
    // swap.
    DocumentFiles::PublishReplacement(trimmed, path, [&](const QString& replaced) {
        return ReadFileStamp(replaced, source) == stamp;
    }, false);
}

} // namespace

QString BackupPath(const QString& path, const QDateTime& utc)
{
    return QFileInfo(path).absoluteFilePath() + QStringLiteral(".backup-")
        + utc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QString TrimmedPath(const QString& path)
{
    // The random id gives each trim its own file name, so two trims of one log do not collide.
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' + Platform::NewId32()
        + QStringLiteral(".trim");
}

QString TrimFile(const QString& path, FileOffset cut, FileOffset dataStart, const LogFileStamp& stamp,
                 const std::stop_token& token)
{
    return TrimFileAt(path, cut, dataStart, stamp, QDateTime::currentDateTimeUtc(), token);
}

QString TrimFileAt(const QString& path, FileOffset cutAt, FileOffset dataStartAt, const LogFileStamp& stamp,
                   const QDateTime& now, const std::stop_token& token)
{
    // The copy works in plain byte counts from here on.
    const std::int64_t cut = cutAt.Value;
    const std::int64_t dataStart = dataStartAt.Value;
    // A trim that starts already cancelled ends here, before any file is created.
    Platform::ThrowIfCancellationRequested(token);
    TrimFolderOf(path);
    const QString backup = BackupPath(path, now);
    const QString trimmed = TrimmedPath(path);

    const Platform::UniqueFd source = LogDataReader::Open(path);
    const Platform::FileInfo info = Platform::StatFd(source.Get());
    // The cut must be positive, not before `dataStart` and not past the end. A cut equal to the
    // length is allowed and leaves only the leading `dataStart` bytes. Both the length and the
    // stamp must match, since the offsets were worked out for that state of the file.
    if (cut <= 0 || cut < dataStart || info.length < cut || info.length != stamp.Length
        || !(ReadFileStamp(path, source.Get()) == stamp))
        Platform::ThrowError(Platform::ErrorKind::InputOutput, TrimChangedBefore);
    FileWriters::RefuseIfWritten(source.Get());

    // Filled only once the file exists, so the catch block can tell a file this call created from
    // one it never got to make, and passes the recorded info along when removing it.
    std::optional<Platform::FileInfo> backupCreated;
    std::optional<Platform::FileInfo> trimmedCreated;
    // Held until the trimmed copy is in place or removed: a live trim's copy is never taken
    // for a crashed one's (LogPageEditing::RemoveAbandonedCopies).
    Platform::UniqueFd trimmedHold;
    bool backupComplete = false;
    try {
        {
            Platform::UniqueFd copy = LogFileCopy::CreateSibling(backup, info.mode);
            backupCreated = Platform::StatFd(copy.Get());
            LogFileCopy::CopyRange(source.Get(), 0, stamp.Length, copy.Get(), token, nullptr, TrimChangedDuring);
            Platform::FlushToDisk(copy.Get());
            copy.Close();
        }
        // Set only after the flush and close: from here on a failure leaves the backup on disk.
        backupComplete = true;
        {
            LogFileCopy::HeldFile made = LogFileCopy::CreateHeldSibling(trimmed, info.mode);
            Platform::UniqueFd rest = std::move(made.File);
            trimmedHold = std::move(made.Hold);
            trimmedCreated = Platform::StatFd(rest.Get());
            // The leading bytes are carried over ahead of the kept part. With a length of 1000,
            // `dataStart` 3 and `cut` 400, the result is 3 + 600 = 603 bytes, and bytes 3 to 399
            // are gone.
            if (dataStart > 0) {
                if (dataStart > std::numeric_limits<std::int32_t>::max())
                    Platform::ThrowError(Platform::ErrorKind::Overflow, TrimChangedBefore);
                QByteArray mark(qsizetype(dataStart), Qt::Uninitialized);
                const std::span<std::byte> window = std::as_writable_bytes(std::span(mark.data(), std::size_t(mark.size())));
                // A read shorter than `dataStart` means the file no longer has the bytes it had
                // when checked, so it counts as a change.
                if (Platform::ReadSomeAt(source.Get(), window, 0) != window.size())
                    Platform::ThrowError(Platform::ErrorKind::InputOutput, TrimChangedDuring);
                Platform::WriteAll(rest.Get(), mark);
            }
            LogFileCopy::CopyRange(source.Get(), cut, stamp.Length - cut, rest.Get(), token, nullptr, TrimChangedDuring);
            // Flushed before CommitTrim, so the log is not replaced by a file whose data has yet
            // to reach the disk.
            Platform::FlushToDisk(rest.Get());
            rest.Close();
        }
        CommitTrim(path, trimmed, source.Get(), stamp, token);
        return backup;
    } catch (...) {
        // `trimmedHold` is declared outside the try block, so it is still held while the trimmed
        // file is removed and is released only as the exception leaves the function.
        if (trimmedCreated)
            LogFileCopy::RemoveIfSame(trimmed, *trimmedCreated);
        if (backupCreated && !backupComplete)
            LogFileCopy::RemoveIfSame(backup, *backupCreated);
        throw;
    }
}

} // namespace Velkaris::Demo::Logs::LogTrim
