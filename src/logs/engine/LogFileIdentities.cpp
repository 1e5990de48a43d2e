/*
 * Turns metadata of an open descriptor into a comparable file identity and a write time. Read
 * joins fstat and fstatfs results with an optional ioctl, and SameFile compares two such
 * identities by content. LastWriteTime passes its fstat result through FromTimespec. A failed
 * fstat or fstatfs throws, while an unusable time gives an empty optional.
 */
#include "logs/engine/LogFileIdentities.h"

#include "platform/Errors.h"

#include <QString>

#include <cerrno>
#include <cstring>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace Velkaris::Demo::Logs::LogFileIdentities {

namespace {

// Callers pass errno as an argument, so it is read before building the message can change it.
[[noreturn]] void ThrowSystem(const char* what, int error)
{
    Platform::ThrowError(Platform::ErrorKind::InputOutput,
                         QStringLiteral("Не удалось прочитать сведения о файле лога (%1): %2.")
                             .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

LogFileIdentity Read(int file)
{
    struct stat status{};
    if (::fstat(file, &status) != 0)
        ThrowSystem("fstat", errno);
    struct statfs volume{};
    if (::fstatfs(file, &volume) != 0)
        ThrowSystem("fstatfs", errno);
    std::uint32_t fsid[2] = {};
    static_assert(sizeof(volume.f_fsid) == sizeof(fsid));
    std::memcpy(fsid, &volume.f_fsid, sizeof(fsid));
    // The generation tells a reused inode number apart where the file system keeps one;
    // elsewhere (tmpfs, overlay, network file systems) the ioctl fails and 0 stands in.
    unsigned int generation = 0;
    if (::ioctl(file, FS_IOC_GETVERSION, &generation) != 0)
        generation = 0;

    LogFileIdentity identity;
    // The first word is the low half: words 1 and 2 give 0x0000000200000001.
    identity.Volume = std::uint64_t(fsid[0]) | (std::uint64_t(fsid[1]) << 32);
    std::vector<std::int32_t> id(16, 0);
    const auto inode = std::uint64_t(status.st_ino);
    // Lowest byte first: inode 0x1234 puts 0x34 in id[0] and 0x12 in id[1].
    for (int i = 0; i < 8; ++i)
        id[std::size_t(i)] = std::int32_t((inode >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        id[std::size_t(8 + i)] = std::int32_t((std::uint32_t(generation) >> (8 * i)) & 0xFF);
    identity.Id = std::move(id);
    return identity;
}

bool SameFile(const LogFileIdentity& a, const LogFileIdentity& b) noexcept
{
    // The HasValue checks must precede the dereferences; two identities without an Id therefore
    // compare as different.
    return a.Volume == b.Volume && a.Id.HasValue() && b.Id.HasValue() && *a.Id == *b.Id && a.Id->size() == 16;
}

std::optional<LogSystemTime> FromTimespec(const timespec& time) noexcept
{
    if (time.tv_sec < 0 || time.tv_nsec < 0 || time.tv_nsec >= 1000000000)
        return std::nullopt;
    // Integer division drops the last two digits: 123456789 ns becomes 123456700.
    return LogSystemTime{std::int64_t(time.tv_sec), std::uint32_t(time.tv_nsec / 100 * 100)};
}

std::optional<LogSystemTime> LastWriteTime(int file)
{
    struct stat status{};
    if (::fstat(file, &status) != 0)
        ThrowSystem("fstat", errno);
    return FromTimespec(status.st_mtim);
}

} // namespace Velkaris::Demo::Logs::LogFileIdentities
