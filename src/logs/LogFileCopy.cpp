#include "logs/LogFileCopy.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QByteArray>

#include <cerrno>
#include <vector>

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
