/*
 * Wraps the POSIX file calls so that a failure is thrown as an Error carrying its errno, except
 * where a function treats it as an answer. Descriptors are owned by UniqueFd, and the two lock
 * classes hold their lock through one. WriteNewFileThrough chains CreateNew, WriteAll and
 * FlushToDisk; the entry in the folder is made durable separately by SyncFolder. Primitives that
 * create, write, sync, rename, link or lock first pass a per-thread counter, which the functions
 * in Faults arm to fail or end the process at a chosen call.
 */
#include "platform/FileSystem.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Demo::Platform {

namespace {

// The number of the first call to fail, counted from 1; 0 means that no fault is armed here. All
// this state is per thread, so a fault must be armed on the thread that does the file work.
thread_local int t_failAt = 0;
thread_local int t_failCount = 1;
thread_local int t_failErrno = EIO;
thread_local int t_calls = 0;
thread_local const char* t_lastFailed = "";
thread_local int t_exitAt = 0;
// Filled from the front, so the first null ends the list. The pointers are kept without copying
// the text, so a name must outlive its arming, as a string literal does.
thread_local const char* t_missingPrimitives[4] = {};
thread_local int t_missingErrnos[4] = {};

// Every counted primitive passes here first. Returns the errno of an armed fault (0 when
// none), for primitives that treat some failures as an answer rather than an error.
int InjectedErrno(const char* primitive)
{
    // Counted before any check, so the first call is number 1, and calls that fail by name are
    // counted too.
    ++t_calls;
    // _exit runs no destructors and no exit handlers, so temporary files and lock files stay
    // behind as after a sudden death.
    if (t_exitAt > 0 && t_calls == t_exitAt)
        ::_exit(0); // the process dies here, before the primitive acts
    for (std::size_t i = 0; i < std::size(t_missingPrimitives) && t_missingPrimitives[i]; ++i) {
        if (std::strcmp(t_missingPrimitives[i], primitive) == 0) {
            t_lastFailed = primitive;
            return t_missingErrnos[i];
        }
    }
    // FailNth(3, ENOSPC, 2) makes calls 3 and 4 fail, and call 5 goes through again.
    if (t_failAt > 0 && t_calls >= t_failAt && t_calls < t_failAt + t_failCount) {
        t_lastFailed = primitive;
        return t_failErrno;
    }
    return 0;
}

// An armed fault fails the primitive like the kernel would.
void FaultPoint(const char* primitive, const QString& path)
{
    if (const int err = InjectedErrno(primitive))
        ThrowErrno(err, QString::fromLatin1(primitive), path);
}

FileInfo InfoFromStat(const struct stat& st)
{
    FileInfo info;
    // stat follows links, so StatPath reports Symlink only when followLinks is false.
    if (S_ISREG(st.st_mode))
        info.kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode))
        info.kind = FileKind::Directory;
    else if (S_ISLNK(st.st_mode))
        info.kind = FileKind::Symlink;
    else
        info.kind = FileKind::Other;
    info.length = st.st_size;
    info.lastWriteTicks = TicksFromTimespec(st.st_mtim);
    info.changeTicks = TicksFromTimespec(st.st_ctim);
    info.mode = st.st_mode;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
}

QString ParentOf(const QString& path)
{
    // A relative path is taken from the current folder. The parent of "/" is "/" itself, which is
    // what ends the recursion in CreateFolders.
    const QString parent = QFileInfo(path).absolutePath();
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

} // namespace

QByteArray PathBytes(const QString& path)
{
    return QFile::encodeName(path);
}

// A close error is dropped here, since a destructor must not throw. Code that needs to know of it
// calls Close first.
UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

void UniqueFd::Close()
{
    // Ownership is given up before closing, so the destructor cannot close the number a second
    // time when this throws. After EINTR Linux has already freed the descriptor, and a retry could
    // close one that was opened since.
    const int fd = Release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno, QStringLiteral("close"));
}

FileInfo StatPath(const QString& path, bool followLinks)
{
    struct stat st {};
    const QByteArray native = PathBytes(path);
    const int rc = followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    if (rc != 0) {
        // A missing path is an answer here, not an error: the result is a default FileInfo. With
        // followLinks a link whose target is missing gives the same.
        if (errno == ENOENT || errno == ENOTDIR)
            return FileInfo{};
        ThrowErrno(errno, QStringLiteral("stat"), path);
    }
    return InfoFromStat(st);
}

FileInfo StatFd(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        ThrowErrno(errno, QStringLiteral("fstat"));
    return InfoFromStat(st);
}

std::int64_t TicksFromTimespec(const struct timespec& time) noexcept
{
    // One tick is 100 ns. For 1 s and 250 ns the sum is 10,000,000 + 2 + UnixEpochTicks; the last
    // 50 ns are cut off, so times closer than a tick can come out equal.
    return std::int64_t(time.tv_sec) * 10'000'000LL + time.tv_nsec / 100 + UnixEpochTicks;
}

std::int64_t UtcNowTicks() noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return TicksFromTimespec(now);
}

std::int64_t LastWriteTicks(const QString& path)
{
    struct stat st {};
    // Unlike StatPath, this throws for a missing file.
    if (::stat(PathBytes(path).constData(), &st) != 0)
        ThrowErrno(errno, QStringLiteral("stat"), path);
    return TicksFromTimespec(st.st_mtim);
}

UniqueFd OpenForRead(const QString& path, const QString& notRegularMessage)
{
    // O_NONBLOCK keeps the open itself from blocking on a FIFO; it is cleared once the
    // file is known to be regular.
    UniqueFd fd(::open(PathBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsOpen())
        ThrowErrno(errno, QStringLiteral("open"), path);
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // will be read even if the name is replaced meanwhile. Opening a folder for reading succeeds,
    // so open alone does not rule it out.
    const FileInfo info = StatFd(fd.Get());
    if (info.kind != FileKind::Regular) {
        // A folder gives AccessDenied only when the caller passed no text; with a text, everything
        // that is not a regular file gives InvalidOperation.
        if (info.kind == FileKind::Directory && notRegularMessage.isEmpty())
            ThrowError(ErrorKind::AccessDenied, QStringLiteral("«") + path + QStringLiteral("» — это папка, а не файл."));
        ThrowError(ErrorKind::InvalidOperation,
                   notRegularMessage.isEmpty() ? QStringLiteral("«") + path + QStringLiteral("» — не обычный файл.") : notRegularMessage);
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

UniqueFd CreateNew(const QString& path, mode_t mode)
{
    FaultPoint("CreateNew", path);
    // O_EXCL makes an existing name fail with EEXIST, even if it is a link without a target, so a
    // file already there is not opened or cut. The process's umask still narrows the mode.
    UniqueFd fd(::open(PathBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.IsOpen())
        ThrowErrno(errno, QStringLiteral("create"), path);
    return fd;
}

std::size_t ReadSome(int fd, std::span<std::byte> buffer)
{
    // May return fewer bytes than asked for. Zero means the end of the file, provided that the
    // buffer is not empty.
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return std::size_t(n);
        if (errno != EINTR)
            ThrowErrno(errno, QStringLiteral("read"));
    }
}

std::size_t ReadSomeAt(int fd, std::span<std::byte> buffer, std::int64_t offset)
{
    for (;;) {
        // pread takes its own offset and leaves the descriptor's position as it was, so it does
        // not disturb ReadSome on the same descriptor.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(offset));
        if (n >= 0)
            return std::size_t(n);
        if (errno != EINTR)
            ThrowErrno(errno, QStringLiteral("read"));
    }
}

std::size_t ReadFull(int fd, std::span<std::byte> buffer)
{
    std::size_t total = 0;
    while (total < buffer.size()) {
        const std::size_t n = ReadSome(fd, buffer.subspan(total));
        // The end of the file is not an error here: a total smaller than the buffer tells the
        // caller that the data ran out.
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

QByteArray ReadToEnd(int fd, const std::stop_token& token, std::optional<std::int64_t> maxBytes)
{
    // The most one read takes between cancellation checks, and the least room added when
    // the file turns out longer than it was when the read began.
    constexpr qsizetype Step = 1024 * 1024;
    constexpr qsizetype MinGrowth = 64 * 1024;
    // One byte beyond the maximum is allowed, so the caller can tell a file that is too long from
    // one that just fits. With maxBytes 100, a file of 500 bytes returns 101 bytes. A negative
    // maximum counts as 0.
    const qsizetype limit = maxBytes ? qsizetype(std::max<std::int64_t>(*maxBytes, 0)) + 1
                                     : std::numeric_limits<qsizetype>::max();
    QByteArray bytes;
    // One more than the length, so the read that finds the end needs no second allocation.
    bytes.reserve(qsizetype(std::min<std::int64_t>(std::max<std::int64_t>(StatFd(fd).length, 0), limit)) + 1);
    for (;;) {
        ThrowIfCancellationRequested(token);
        const qsizetype used = bytes.size();
        if (used >= limit)
            return bytes;
        const qsizetype spare = bytes.capacity() - used;
        // Uses the reserved room first. A file of 5,000 bytes has 5,001 reserved, so one read
        // takes the content and the next finds the end in the spare room. If the file has grown,
        // the room added equals what was read so far, at least 64 KiB, and a single step stays
        // within 1 MiB.
        const qsizetype want = std::min({spare > 0 ? spare : std::max(used, MinGrowth), Step, limit - used});
        bytes.resize(used + want);
        const std::size_t got = ReadSome(fd, std::as_writable_bytes(std::span(bytes.data() + used, std::size_t(want))));
        // Cuts off the part the read did not fill, so that no unwritten bytes reach the caller.
        bytes.resize(used + qsizetype(got));
        if (got == 0)
            return bytes;
    }
}

QByteArray ReadWholeFile(const QString& path, const std::stop_token& token)
{
    ThrowIfCancellationRequested(token);
    UniqueFd fd = OpenForRead(path);
    return ReadToEnd(fd.Get(), token);
}

void WriteAll(int fd, std::span<const std::byte> bytes)
{
    // Counts once for the whole call, however many writes it takes, and also for empty input.
    FaultPoint("WriteAll", {});
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, QStringLiteral("write"));
        }
        // write may take only a part: of 10 bytes it may accept 6, and the next round then sends
        // the other 4.
        bytes = bytes.subspan(std::size_t(n));
    }
}

void FlushToDisk(int fd)
{
    FaultPoint("FlushToDisk", {});
    // fdatasync covers the content and the size needed to read it back, but not the file's name in
    // its folder; that takes SyncFolder.
    if (::fdatasync(fd) != 0)
        ThrowErrno(errno, QStringLiteral("fdatasync"));
}

void SyncFolder(const QString& folder)
{
    FaultPoint("SyncFolder", folder);
    UniqueFd fd(::open(PathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen())
        ThrowErrno(errno, QStringLiteral("open folder"), folder);
    // Some file systems refuse fsync on folders; the rename is as durable as they allow.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS)
        ThrowErrno(errno, QStringLiteral("fsync folder"), folder);
}

void SyncParentFolder(const QString& path)
{
    SyncFolder(ParentOf(path));
}

void WriteNewFileThrough(const QString& path, std::span<const std::byte> bytes, mode_t mode)
{
    // Stands outside the try block on purpose: when the name already exists, CreateNew throws and
    // the file there, which is not ours, must not be removed.
    UniqueFd fd = CreateNew(path, mode);
    try {
        WriteAll(fd.Get(), bytes);
        FlushToDisk(fd.Get());
        // Closed explicitly so that an error reported only at closing still counts as a failed
        // write.
        fd.Close();
    } catch (...) {
        // Closes the descriptor without throwing. TryRemoveFile does not throw on a failed unlink
        // either, so the caller gets the original error.
        fd = UniqueFd();
        TryRemoveFile(path);
        throw;
    }
}

void MoveNoReplace(const QString& from, const QString& to)
{
    FaultPoint("MoveNoReplace", to);
    const QByteArray src = PathBytes(from);
    const QByteArray dst = PathBytes(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return;
    // Only a missing RENAME_NOREPLACE leads to the fallback. An existing target gives EEXIST and
    // is thrown here.
    if (errno != EINVAL && errno != ENOSYS)
        ThrowErrno(errno, QStringLiteral("move"), to);
    // File systems without RENAME_NOREPLACE: link fails on an existing name, then unlink.
    if (::link(src.constData(), dst.constData()) != 0)
        ThrowErrno(errno, QStringLiteral("move"), to);
    // For a moment both names exist. If the old one cannot be removed, the new one is taken back,
    // and errno is saved first because the second unlink may change it.
    if (::unlink(src.constData()) != 0) {
        const int err = errno;
        ::unlink(dst.constData());
        ThrowErrno(err, QStringLiteral("move"), from);
    }
}

void MoveReplace(const QString& from, const QString& to)
{
    FaultPoint("MoveReplace", to);
    // Replaces an existing target in one step, so other processes see either the old file or the
    // new one. Across file systems it fails with EXDEV; there is no copying fallback.
    if (::rename(PathBytes(from).constData(), PathBytes(to).constData()) != 0)
        ThrowErrno(errno, QStringLiteral("move"), to);
}

void HardLink(const QString& existing, const QString& newName)
{
    FaultPoint("HardLink", newName);
    if (::link(PathBytes(existing).constData(), PathBytes(newName).constData()) != 0)
        ThrowErrno(errno, QStringLiteral("link"), newName);
}

bool TryExchange(const QString& a, const QString& b)
{
    // Asks for the errno instead of using FaultPoint, so an injected ENOSYS takes the same path as
    // the kernel's and returns false, while an injected EIO is thrown.
    int err = InjectedErrno("TryExchange");
    if (err == 0) {
        if (::renameat2(AT_FDCWD, PathBytes(a).constData(), AT_FDCWD, PathBytes(b).constData(), RENAME_EXCHANGE) == 0)
            return true;
        err = errno;
    }
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)
        return false;
    ThrowErrno(err, QStringLiteral("exchange"), b);
}

void RemoveFile(const QString& path)
{
    FaultPoint("RemoveFile", path);
    if (::unlink(PathBytes(path).constData()) != 0)
        ThrowErrno(errno, QStringLiteral("delete"), path);
}

bool TryRemoveFile(const QString& path) noexcept
{
    // False also covers a file that was not there. This call is not counted as a primitive, so
    // cleanup does not shift the numbers of injected faults.
    return ::unlink(PathBytes(path).constData()) == 0;
}

void CreateFolders(const QString& path, mode_t mode)
{
    const QString clean = QDir::cleanPath(path);
    // Links are followed, so a link to a folder counts as a folder.
    const FileInfo info = StatPath(clean);
    if (info.kind == FileKind::Directory)
        return;
    if (info.Exists())
        ThrowErrno(EEXIST, QStringLiteral("create folder"), clean);
    const QString parent = ParentOf(clean);
    // Parents come first: for /a/b/c with only /a present, the calls make /a/b and then /a/b/c. If
    // a file stands in the middle of the path, the recursion reaches it and throws EEXIST.
    if (parent != clean)
        CreateFolders(parent, mode);
    // Another process may have made the folder since StatPath looked, so EEXIST is accepted.
    if (::mkdir(PathBytes(clean).constData(), mode) != 0 && errno != EEXIST)
        ThrowErrno(errno, QStringLiteral("create folder"), clean);
}

bool IsSymlink(const QString& path)
{
    // Looks at the last component itself; a missing path gives false.
    return StatPath(path, false).kind == FileKind::Symlink;
}

bool IsReparsePoint(const QString& path)
{
    // A mount point is a plain folder: a profile or document folder may well be a disk,
    // tmpfs or bind mount of its own, and refusing it would refuse a sound setup.
    return IsSymlink(path);
}

std::optional<ByteRangeLock> ByteRangeLock::TryAcquire(const QString& path)
{
    FaultPoint("ByteRangeLock", path);
    // A write lock needs a descriptor open for writing, hence O_RDWR although nothing is written.
    UniqueFd fd(::open(PathBytes(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.IsOpen())
        ThrowErrno(errno, QStringLiteral("open lock"), path);
    // Zeroed because F_OFD_SETLK requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    // The lock belongs to this open file description, not to the process. A second TryAcquire in
    // the same process therefore fails too, and closing another descriptor of the file does not
    // drop the lock.
    if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return std::nullopt;
        ThrowErrno(errno, QStringLiteral("lock"), path);
    }
    return ByteRangeLock(std::move(fd), path);
}

std::optional<LockFile> LockFile::TryAcquire(const QString& path)
{
    FaultPoint("LockFile", path);
    const QByteArray native = PathBytes(path);
    // A holder may unlink the file between our open and our flock; then the lock we got
    // is on a name nobody else sees, so try again with the file now at the path.
    for (int attempt = 0; attempt < 16; ++attempt) {
        UniqueFd fd(::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.IsOpen())
            ThrowErrno(errno, QStringLiteral("open lock"), path);
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return std::nullopt;
            ThrowErrno(errno, QStringLiteral("lock"), path);
        }
        struct stat held {};
        struct stat atPath {};
        if (::fstat(fd.Get(), &held) != 0)
            ThrowErrno(errno, QStringLiteral("fstat"), path);
        // Device and inode together identify a file. If they differ, or the path is gone, fd
        // closes at the end of this round and gives up the useless lock before the next try.
        if (::stat(native.constData(), &atPath) == 0 && atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino)
            return LockFile(std::move(fd), path);
    }
    // Losing the race 16 times is reported like a lock held by someone else.
    return std::nullopt;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is given up, with its file, before the other one is taken over.
        Release();
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
    }
    return *this;
}

LockFile::~LockFile()
{
    Release();
}

void LockFile::Release() noexcept
{
    // Makes a second call, or one on a moved-from object, do nothing.
    if (!m_fd.IsOpen())
        return;
    // Unlink while still holding the lock, so no one can lock the old file after us; but
    // only while the path still names our file: if someone removed it and another holder
    // took a new file there, unlinking that one would let a third holder in beside it.
    const QByteArray native = PathBytes(m_path);
    struct stat held {};
    struct stat atPath {};
    if (::fstat(m_fd.Get(), &held) == 0 && ::stat(native.constData(), &atPath) == 0 && held.st_dev == atPath.st_dev
        && held.st_ino == atPath.st_ino)
        ::unlink(native.constData());
    // Closing the descriptor drops the lock, so this must remain the last step.
    m_fd = UniqueFd();
}

QString FullPath(const QString& path)
{
    // Works on the text alone: links are not resolved and the path need not exist.
    QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The parent of the root is the root; the toolkit's cleaning keeps a leading "/..".
    while (full.startsWith(QStringLiteral("/../")))
        full.remove(0, 3);
    // For "/../../a" the loop removes "/.." twice and leaves "/a". A bare "/.." has no slash after
    // it, so the loop misses it.
    if (full == QStringLiteral("/.."))
        full = QStringLiteral("/");
    return full;
}

QString ResolvedTarget(const QString& fullPath)
{
    // With a null buffer realpath allocates the result with malloc, hence the free below. It fails
    // for a path that does not exist, and the path then comes back unchanged.
    char* resolved = ::realpath(PathBytes(fullPath).constData(), nullptr);
    if (!resolved)
        return fullPath;
    const QString target = QFile::decodeName(resolved);
    std::free(resolved);
    return target;
}

bool SameTarget(const QString& a, const QString& b)
{
    // Links are resolved only when the paths as given differ. Two hard links to one file remain
    // different targets.
    return SamePath(a, b) || SamePath(ResolvedTarget(a), ResolvedTarget(b));
}

namespace Faults {
// Restarts the count, so n refers to the calls made from here on. Faults armed by FailEvery or
// ExitNth stay in place.
void FailNth(int n, int err, int count)
{
    t_failAt = n;
    t_failCount = count;
    t_failErrno = err;
    t_calls = 0;
    t_lastFailed = "";
}
void FailEvery(const char* primitive, int err)
{
    for (std::size_t i = 0; i < std::size(t_missingPrimitives); ++i) {
        // Takes the first free place, or the one that already has this name, whose errno is then
        // replaced. There is room for four names; a fifth is not armed.
        if (!t_missingPrimitives[i] || std::strcmp(t_missingPrimitives[i], primitive) == 0) {
            t_missingPrimitives[i] = primitive;
            t_missingErrnos[i] = err;
            return;
        }
    }
}
void ExitNth(int n)
{
    // Restarts the count and disarms FailNth, so that the process reaches call n without an error
    // from there.
    FailNth(0, EIO);
    t_exitAt = n;
}
void Clear()
{
    FailNth(0, EIO);
    t_exitAt = 0;
    // The errno table can stay as it is, because InjectedErrno stops at the first null name.
    std::fill(std::begin(t_missingPrimitives), std::end(t_missingPrimitives), nullptr);
}
int CallCount()
{
    // After a run with nothing armed, this is the highest n at which FailNth or ExitNth can still
    // take effect in the same run.
    return t_calls;
}
const char* LastFailed()
{
    return t_lastFailed;
}
} // namespace Faults

} // namespace Velkaris::Demo::Platform
