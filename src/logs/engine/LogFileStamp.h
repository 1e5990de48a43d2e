#pragma once

#include <QString>

#include <cstdint>

// What a log view remembers of its file between two tail ticks: enough to tell "nothing
// happened" from "something happened" with one metadata call, and to tell another file put
// in the old one's place from the same file grown.

namespace Velkaris::Demo::Logs {

struct LogFileStamp
{
    std::int64_t Length = 0;
    // Times in 100 ns ticks since 0001-01-01 UTC; 0 where the file system keeps none.
    std::int64_t LastWriteUtc = 0;
    std::int64_t CreationUtc = 0;
    bool Exists = false;
    // "DDDDDDDD:IIIIIIIIIIIIIIII" (device, at least 8 upper-case hex digits; inode, 16), or
    // "fallback:<creation ticks>:True|False" when the path could not be examined.
    QString Identity;

    bool operator==(const LogFileStamp&) const = default;
    QString ToString() const;
};

// The ticks of a Unix time (seconds and nanoseconds), truncated to 100 ns.
std::int64_t TicksFromUnixTime(std::int64_t seconds, std::int64_t nanoseconds) noexcept;

// Examines the path with one statx call and never opens it: a FIFO or a device put in the
// log's place cannot block the caller. A path that is no longer a regular file has Exists
// false (so it never equals a stamp of the log). When the path cannot be examined at all the
// stamp is the fallback form, whose Length is the open file's (the descriptor `file`, -1 for
// none).
LogFileStamp ReadFileStamp(const QString& path, int file);

} // namespace Velkaris::Demo::Logs
