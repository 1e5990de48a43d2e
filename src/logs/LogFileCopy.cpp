#include "logs/LogFileCopy.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Demo::Logs::LogFileCopy {

Platform::UniqueFd CreateSibling(const QString& path, mode_t mode)
{
    Platform::UniqueFd fd = Platform::CreateNew(path, mode & 07777);
    // The process's umask narrowed the mode at creation: the file gets the log's own.
    if (::fchmod(fd.Get(), mode & 07777) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("chmod"), path);
    return fd;
}

namespace {

// The file made without a name (O_TMPFILE), locked, and only then given its name: an open of
// the log never finds it unlocked. None where the file system or /proc cannot do that.
std::optional<HeldFile> CreateLockedBeforeNamed(const QString& path, mode_t mode)
{
    const QByteArray folder = Platform::PathBytes(QFileInfo(path).absolutePath());
    HeldFile made;
    made.File = Platform::UniqueFd(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777));
    if (!made.File.IsOpen())
        return std::nullopt;
    if (::fchmod(made.File.Get(), mode & 07777) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("chmod"), path);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(made.File.Get());
    made.Hold = Platform::UniqueFd(::open(self.constData(), O_RDONLY | O_CLOEXEC));
    if (!made.Hold.IsOpen() || ::flock(made.Hold.Get(), LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, Platform::PathBytes(path).constData(), AT_SYMLINK_FOLLOW) == 0)
        return made;
    if (errno == EEXIST)
        Platform::ThrowErrno(errno, QStringLiteral("create"), path);
    return std::nullopt;
}

} // namespace

HeldFile CreateHeldSibling(const QString& path, mode_t mode)
{
    if (std::optional<HeldFile> made = CreateLockedBeforeNamed(path, mode))
        return std::move(*made);
    const QByteArray native = Platform::PathBytes(path);
    // Named first, then locked: an open of the log may find the new name before it is locked
    // and remove it; the lock then holds a file nobody sees, and the file is made again under
    // the same name.
    for (int attempt = 0; attempt < 16; ++attempt) {
        HeldFile made;
        made.File = CreateSibling(path, mode);
        const Platform::FileInfo created = Platform::StatFd(made.File.Get());
        made.Hold = Platform::UniqueFd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!made.Hold.IsOpen()) {
            if (errno == ENOENT)
                continue;
            Platform::ThrowErrno(errno, QStringLiteral("open"), path);
        }
        const Platform::FileInfo held = Platform::StatFd(made.Hold.Get());
        if (held.device != created.device || held.inode != created.inode)
            continue; // removed, and the name taken meanwhile: ours is gone
        int locked;
        while ((locked = ::flock(made.Hold.Get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            // No such locks here: the file is made all the same, and never taken for a dead one's.
            made.Hold = Platform::UniqueFd();
            return made;
        }
        struct stat now {};
        if (::fstat(made.Hold.Get(), &now) == 0 && now.st_nlink > 0)
            return made;
    }
    Platform::ThrowErrno(EAGAIN, QStringLiteral("create"), path);
}

QStringList RemoveAbandoned(const QString& folder, const std::function<bool(const QString& name)>& ours) noexcept
{
    QStringList removed;
    try {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            if (!ours(name))
                continue;
            const QString path = folder + u'/' + name;
            const QByteArray native = Platform::PathBytes(path);
            const Platform::UniqueFd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!fd.IsOpen() || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
                continue;
            // A live writer holds its lock until its file is gone or in place; a dead one's
            // went with its process.
            if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            struct stat named {};
            if (::lstat(native.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
                continue;
            if (::unlink(native.constData()) == 0)
                removed.append(name);
        }
    } catch (...) {
    }
    return removed;
}

void CopyRange(int from, std::int64_t offset, std::int64_t length, int to, const std::stop_token& token,
               Platform::Sha256* digest, const QString& shortMessage)
{
    // The kernel copies without a trip through this process when nothing needs the bytes;
    // a file system that cannot (or a digest that must see them) takes the plain loop.
    bool kernelCopy = digest == nullptr;
    std::vector<std::byte> buffer;
    while (length > 0) {
        Platform::ThrowIfCancellationRequested(token);
        const std::int64_t chunk = std::min(length, ChunkBytes);
        if (kernelCopy) {
            loff_t source = loff_t(offset);
            const ssize_t copied = ::copy_file_range(from, &source, to, nullptr, std::size_t(chunk), 0);
            if (copied > 0) {
                offset += copied;
                length -= copied;
                continue;
            }
            if (copied == 0)
                Platform::ThrowError(Platform::ErrorKind::InputOutput, shortMessage);
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                Platform::ThrowErrno(errno, QStringLiteral("copy_file_range"));
            kernelCopy = false;
        }
        if (buffer.empty())
            buffer.resize(std::size_t(ChunkBytes));
        const std::span<std::byte> window(buffer.data(), std::size_t(chunk));
        std::size_t got = 0;
        while (got < window.size()) {
            const std::size_t n = Platform::ReadSomeAt(from, window.subspan(got), offset + std::int64_t(got));
            if (n == 0)
                Platform::ThrowError(Platform::ErrorKind::InputOutput, shortMessage);
            got += n;
        }
        if (digest != nullptr)
            digest->Update(window);
        Platform::WriteAll(to, window);
        offset += chunk;
        length -= chunk;
    }
}

void RemoveIfSame(const QString& path, const Platform::FileInfo& created) noexcept
{
    try {
        const Platform::FileInfo now = Platform::StatPath(path, false);
        if (now.Exists() && now.device == created.device && now.inode == created.inode)
            Platform::TryRemoveFile(path);
    } catch (...) {
    }
}

} // namespace Velkaris::Demo::Logs::LogFileCopy
