#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <sys/types.h>

struct timespec;

namespace Velkaris::Demo::Platform {

// Path text as the kernel sees it.
QByteArray PathBytes(const QString& path);

// An owned file descriptor, closed on destruction.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    bool IsOpen() const noexcept { return m_fd >= 0; }
    int Release() noexcept { int fd = m_fd; m_fd = -1; return fd; }
    // Closes and reports a failed close (a write-back error) as an input/output error.
    void Close();

private:
    int m_fd = -1;
};

enum class FileKind { Missing, Regular, Directory, Symlink, Other };

struct FileInfo
{
    FileKind kind = FileKind::Missing;
    std::int64_t length = 0;
    std::int64_t lastWriteTicks = 0; // UTC, 100 ns since 0001-01-01
    // When the file's data or attributes last changed, in the same ticks; unlike the last
    // write, no program can set it back.
    std::int64_t changeTicks = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    dev_t device = 0;
    ino_t inode = 0;

    bool Exists() const { return kind != FileKind::Missing; }
};

// lstat (followLinks false) or stat; a missing path gives kind Missing, other failures raise.
FileInfo StatPath(const QString& path, bool followLinks = true);
FileInfo StatFd(int fd);

// --- Time -----------------------------------------------------------------------------
inline constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000LL;
std::int64_t TicksFromTimespec(const struct timespec& time) noexcept;
std::int64_t UtcNowTicks() noexcept;
// The last-write time of the file at the path (following links), in UTC ticks.
std::int64_t LastWriteTicks(const QString& path);

// --- Opening, reading, writing --------------------------------------------------------
// Opens an existing file for reading. Refuses anything that is not a regular file before
// a read could block on it (FIFOs, devices) with an invalid-operation error carrying
// notRegularMessage.
UniqueFd OpenForRead(const QString& path, const QString& notRegularMessage = {});
// Creates a new file that must not exist yet (O_EXCL), for writing.
UniqueFd CreateNew(const QString& path, mode_t mode = 0600);
std::size_t ReadSome(int fd, std::span<std::byte> buffer);
// One positional read (pread) at `offset`, retried when interrupted; the file position
// stays. Returns the bytes read, 0 at the end of the file.
std::size_t ReadSomeAt(int fd, std::span<std::byte> buffer, std::int64_t offset);
// Reads until the buffer is full or the end of the file; returns the bytes read.
std::size_t ReadFull(int fd, std::span<std::byte> buffer);
// Reads from the descriptor's position to the end of the file, checking for cancellation
// between reads. The file may change meanwhile: the bytes are what the reads returned. With
// a limit, reading stops once more than maxBytes were read, so the result then holds
// maxBytes + 1 bytes: a caller tells a file over its limit without reading it whole.
QByteArray ReadToEnd(int fd, const std::stop_token& token, std::optional<std::int64_t> maxBytes = std::nullopt);
// Opens an existing regular file (OpenForRead) and reads it whole.
QByteArray ReadWholeFile(const QString& path, const std::stop_token& token);
void WriteAll(int fd, std::span<const std::byte> bytes);
inline void WriteAll(int fd, const QByteArray& bytes)
{
    WriteAll(fd, std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))));
}
// Forces the file's data to disk (fdatasync).
void FlushToDisk(int fd);
void SyncFolder(const QString& folder);
void SyncParentFolder(const QString& path);

// Writes a whole new file: create-new, write, flush to disk, close.
void WriteNewFileThrough(const QString& path, std::span<const std::byte> bytes, mode_t mode = 0600);

// --- Moving and removing --------------------------------------------------------------
// Moves a file to a name that must not exist; an existing target stays untouched and the
// move fails with an input/output error whose errno is EEXIST.
void MoveNoReplace(const QString& from, const QString& to);
// Moves a file over its target, replacing it atomically.
void MoveReplace(const QString& from, const QString& to);
// Hard-links an existing file to a new name that must not exist.
void HardLink(const QString& existing, const QString& newName);
// Swaps two existing names atomically (renameat2 RENAME_EXCHANGE). Returns false, changing
// nothing, where the file system cannot exchange; other failures raise.
bool TryExchange(const QString& a, const QString& b);
void RemoveFile(const QString& path);
// Removes a file; a missing file or any failure is ignored. Returns whether it was removed.
bool TryRemoveFile(const QString& path) noexcept;
void CreateFolders(const QString& path, mode_t mode = 0700);

// A symbolic link (the path itself, not followed). A mount point is no link: a folder on a
// device of its own counts as a plain folder.
bool IsReparsePoint(const QString& path);
// The one identity of file paths (tabs, recent files, storages, versions): the absolute,
// cleaned form ("." and ".." and doubled separators resolved) relative to the current
// folder, never resolved through links, so a link keeps the name the user gave it.
QString FullPath(const QString& path);
// The one comparison of full paths: exact, since Linux file names are case-sensitive
// ("Notes.txt" and "notes.txt" are two files).
inline bool SamePath(const QString& a, const QString& b)
{
    return a == b;
}
bool IsSymlink(const QString& path);
// The file a full path names once every symbolic link on its way is followed; the path
// itself when there is no such file (nothing there, a dangling link, a loop). Beside
// SamePath, not instead of it: a tab keeps the name it was opened by, and this tells that
// a link and its target are one file.
QString ResolvedTarget(const QString& fullPath);
// Whether two full paths name one file: the same path, or links leading to the same file.
bool SameTarget(const QString& a, const QString& b);

// --- Locks ----------------------------------------------------------------------------
// An open-file-description lock on byte 0 of a lock file (created 0600 when missing). It
// excludes every other open of the file, in this process or another, and it is never
// inherited by child processes.
class ByteRangeLock
{
public:
    // Nothing when another holder has the byte; other failures raise.
    static std::optional<ByteRangeLock> TryAcquire(const QString& path);
    ByteRangeLock(ByteRangeLock&&) noexcept = default;
    ByteRangeLock& operator=(ByteRangeLock&&) noexcept = default;
    ~ByteRangeLock() = default; // closing the descriptor releases the lock

    const QString& Path() const { return m_path; }

private:
    ByteRangeLock(UniqueFd fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    UniqueFd m_fd;
    QString m_path;
};

// A lock file that exists only while it is held: flock'ed, checked to still be the file at
// its path, and unlinked before it is closed. A holder that dies leaves an unlocked file
// that the next taker simply reuses.
class LockFile
{
public:
    // Nothing when another holder has it; other failures raise.
    static std::optional<LockFile> TryAcquire(const QString& path);
    LockFile(LockFile&& other) noexcept = default;
    LockFile& operator=(LockFile&& other) noexcept;
    ~LockFile();

    const QString& Path() const { return m_path; }
    void Release() noexcept;

private:
    LockFile(UniqueFd fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    UniqueFd m_fd;
    QString m_path;
};

// --- Fault injection -------------------------------------------------------------------
// A test seam: the n-th counted primitive call (1-based) on the calling thread fails with
// the given errno, and so do the count - 1 calls after it. Counted primitives: CreateNew,
// WriteAll, FlushToDisk, SyncFolder, MoveNoReplace, MoveReplace, HardLink, TryExchange,
// RemoveFile, LockFile and ByteRangeLock acquisition.
namespace Faults {
void FailNth(int n, int err = 5 /* EIO */, int count = 1);
// Every call of the named primitive on this thread fails with the errno until Clear, as on
// a file system that lacks what it does (HardLink with EPERM: no hard links; TryExchange
// with EINVAL: no exchange, which TryExchange answers with false). The calls still count.
// The name must be a string literal (it is kept, not copied).
void FailEvery(const char* primitive, int err);
// For crash tests in a child process: the n-th counted primitive call on this thread ends
// the process at once (_exit(0)), before the primitive acts. Failures armed with FailEvery
// stay armed.
void ExitNth(int n);
void Clear();
// Counted primitive calls on this thread since the last FailNth or Clear.
int CallCount();
// Name of the primitive that failed last, empty when none.
const char* LastFailed();
} // namespace Faults

} // namespace Velkaris::Demo::Platform
