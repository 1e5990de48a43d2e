#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <stop_token>

namespace Velkaris::Demo {

// The proof that a file on disk is still the one read or written: its length, last-write
// time and the SHA-256 of its whole content. Equal stamps are the program's only test that
// a document did not change on disk.
struct FileStamp
{
    std::int64_t Length = 0;
    std::int64_t LastWriteUtc = 0; // UTC ticks (100 ns since 0001-01-01)
    QString Sha256;                // 64 upper-case hexadecimal digits; compared as is

    bool operator==(const FileStamp&) const = default;

    // "FileStamp { Length = 5, LastWriteUtc = 2026-12-13T19:02:01.1234567Z, Sha256 = … }"
    QString ToString() const;

    // The stamp of the file at the path. Others may go on writing or deleting the file
    // meanwhile, so the stamp describes one moment; readers compare stamps taken before and
    // after their own read. A missing file, a folder or a file that cannot be opened fails
    // with the platform's error; cancellation raises the cancelled error.
    static FileStamp Capture(const QString& path, const std::stop_token& token);

    // The stamp of an open, readable and seekable file: the length as it is now, the
    // last-write time of the file at `path` (not of the descriptor), the digest of all the
    // content from offset 0 to its end. The descriptor stays open, positioned at the end.
    static FileStamp Capture(int fd, const QString& path, const std::stop_token& token);
};

// Consistent with ==, for stamps as keys of QHash and QSet.
std::size_t qHash(const FileStamp& stamp, std::size_t seed = 0) noexcept;

} // namespace Velkaris::Demo
