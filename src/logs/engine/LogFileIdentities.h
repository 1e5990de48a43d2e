#pragma once

#include "platform/LogFileRecords.h"

#include <ctime>
#include <optional>

// What a log file is and when it was last written, read on its open descriptor, in the
// profile's record types (platform/LogFileRecords.h).
//
// The identity is the file system's id (statfs f_fsid, 64 bits) as Volume and, as the 16
// Id bytes, the inode number (8 bytes, little-endian), the inode's generation (4 bytes,
// little-endian; 0 where the file system keeps none) and 4 zero bytes. Holding the
// descriptor keeps the inode: a file deleted and created again under the same name while the
// log is open has another identity; one renamed keeps its own.

namespace Velkaris::Demo::Logs::LogFileIdentities {

LogFileIdentity Read(int file);

// Both the volume and all 16 id bytes equal (record equality compares the arrays by
// identity only).
bool SameFile(const LogFileIdentity& a, const LogFileIdentity& b) noexcept;

// A time as seconds and nanoseconds since the Unix epoch, truncated to 100 ns; none before
// the epoch.
std::optional<LogSystemTime> FromTimespec(const timespec& time) noexcept;

// The file's last-write time (st_mtim), truncated to 100 ns; none before the epoch.
std::optional<LogSystemTime> LastWriteTime(int file);

} // namespace Velkaris::Demo::Logs::LogFileIdentities
