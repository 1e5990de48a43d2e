/*
 * Builds a comparable snapshot of the file at a path. ReadFileStamp fills it from statx,
 * converting times with TicksFromUnixTime and formatting the identity with StampHex. If statx
 * fails, errno selects the fallback identity and the open descriptor can still supply the length,
 * while both times stay 0.
 */
#include "logs/engine/LogFileStamp.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Velkaris::Demo::Logs {

namespace {

constexpr std::int64_t StampUnixEpochTicks = 621355968000000000;

QString StampHex(std::uint64_t value, int width)
{
    // The width pads but never cuts: 0x801 at width 8 gives "00000801".
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

} // namespace

std::int64_t TicksFromUnixTime(std::int64_t seconds, std::int64_t nanoseconds) noexcept
{
    // One second and 250 ns add 10000000 + 2 ticks to the epoch's count.
    return StampUnixEpochTicks + seconds * 10000000 + nanoseconds / 100;
}

QString LogFileStamp::ToString() const
{
    return QStringLiteral("FileStamp { Length = %1, LastWriteUtc = %2, CreationUtc = %3, Exists = %4, Identity = %5 }")
        .arg(QString::number(Length), QString::number(LastWriteUtc), QString::number(CreationUtc),
             Exists ? QStringLiteral("True") : QStringLiteral("False"), Identity);
}

LogFileStamp ReadFileStamp(const QString& path, int file)
{
    const QByteArray native = QFile::encodeName(path);
    struct statx status{};
    LogFileStamp stamp;
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &status) == 0) {
        stamp.Length = std::int64_t(status.stx_size);
        stamp.LastWriteUtc = TicksFromUnixTime(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec);
        // The mask tells whether a birth time was really returned; converting an unset one would
        // yield 1970 instead of 0.
        stamp.CreationUtc = (status.stx_mask & STATX_BTIME) != 0
            ? TicksFromUnixTime(status.stx_btime.tv_sec, status.stx_btime.tv_nsec)
            : 0;
        stamp.Exists = S_ISREG(status.stx_mode);
        const std::uint64_t device = makedev(status.stx_dev_major, status.stx_dev_minor);
        stamp.Identity = StampHex(device, 8) + QLatin1Char(':') + StampHex(status.stx_ino, 16);
        return stamp;
    }
    // The path is gone or cannot be looked at: the open file's length stands in, and the
    // identity says which of the two it was.
    const bool gone = errno == ENOENT || errno == ENOTDIR;
    // errno was examined above because this fstat may overwrite it. If it fails too, Length stays
    // 0.
    struct stat open{};
    if (file >= 0 && ::fstat(file, &open) == 0)
        stamp.Length = std::int64_t(open.st_size);
    // A failure such as denied permission still counts as existing.
    stamp.Exists = !gone;
    stamp.Identity = gone ? QStringLiteral("fallback:0:False") : QStringLiteral("fallback:0:True");
    return stamp;
}

} // namespace Velkaris::Demo::Logs
