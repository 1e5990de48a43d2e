/*
 * Writes a file by filling a pending sibling and moving it over the target as the last step that
 * can change it. The byte-array form wraps its data in a callback and passes it to the streaming
 * form, which holds the whole sequence: create, write, flush, close, move, sync the folder.
 * Cancellation is checked up to the move but not after it.
 */
#include "platform/AtomicFile.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QFileInfo>

namespace Velkaris::Demo::Platform {

QString PendingFileName(const QString& target)
{
    const QFileInfo info(target);
    return info.path() + QStringLiteral("/.") + info.fileName() + u'.' + NewId32() + QStringLiteral(".pending");
}

void AtomicWriteFile(const QString& target, const QByteArray& bytes, const std::stop_token& token)
{
    AtomicWriteFile(target, [&bytes](int fd) { WriteAll(fd, bytes); }, token);
}

void AtomicWriteFile(const QString& target, const std::function<void(int fd)>& writeContent,
                     const std::stop_token& token)
{
    const QFileInfo info(target);
    if (target.isEmpty() || info.fileName().isEmpty() || target.endsWith(u'/'))
        ThrowError(ErrorKind::InputOutput, QStringLiteral("Некорректный путь."));
    const QString folder = info.absolutePath();
    CreateFolders(folder);

    const QString pending = PendingFileName(info.absoluteFilePath());
    try {
        ThrowIfCancellationRequested(token);
        UniqueFd fd = CreateNew(pending);
        writeContent(fd.Get());
        ThrowIfCancellationRequested(token);
        FlushToDisk(fd.Get());
        fd.Close();
        ThrowIfCancellationRequested(token);
        MoveReplace(pending, info.absoluteFilePath());
    } catch (...) {
        TryRemoveFile(pending);
        throw;
    }
    // Comes after the move, so an exception here reaches the caller with the new content already
    // in place.
    SyncFolder(folder);
}

} // namespace Velkaris::Demo::Platform
