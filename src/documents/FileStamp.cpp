#include "documents/FileStamp.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QDateTime>
#include <QHashFunctions>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace Velkaris::Demo {

namespace {

// Ticks as ISO 8601 in UTC with all seven fractional digits.
QString TicksText(std::int64_t ticks)
{
    const std::int64_t sinceEpoch = ticks - Platform::UnixEpochTicks;
    std::int64_t seconds = sinceEpoch / 10'000'000;
    std::int64_t fraction = sinceEpoch % 10'000'000;
    if (fraction < 0) {
        fraction += 10'000'000;
        --seconds;
    }
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) + QStringLiteral("%1Z").arg(fraction, 7, 10, QLatin1Char('0'));
}

} // namespace

QString FileStamp::ToString() const
{
    return QStringLiteral("FileStamp { Length = %1, LastWriteUtc = %2, Sha256 = %3 }")
        .arg(Length)
        .arg(TicksText(LastWriteUtc), Sha256);
}

std::size_t qHash(const FileStamp& stamp, std::size_t seed) noexcept
{
    return qHashMulti(seed, stamp.Length, stamp.LastWriteUtc, stamp.Sha256);
}

FileStamp FileStamp::Capture(int fd, const QString& path, const std::stop_token& token)
{
    // The length now, before the content is hashed: a file that grows meanwhile gives a
    // stamp whose digest does not match its length, and so equals no later stamp.
    FileStamp stamp;
    stamp.Length = Platform::StatFd(fd).length;
    // The last-write time of the path, as the file system reports it there.
    stamp.LastWriteUtc = Platform::LastWriteTicks(path);
    // The digest covers everything from offset 0 to the end, wherever the caller left the
    // descriptor.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        Platform::ThrowErrno(errno, QStringLiteral("seek"), path);
    // Upper-case hexadecimal, the form stamps are stored and compared in.
    stamp.Sha256 = Platform::ToHex(Platform::Sha256::HashFile(fd, token), true);
    return stamp;
}

FileStamp FileStamp::Capture(const QString& path, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    Platform::UniqueFd fd = Platform::OpenForRead(path);
    FileStamp stamp = Capture(fd.Get(), path, token);
    fd.Close();
    return stamp;
}

} // namespace Velkaris::Demo
