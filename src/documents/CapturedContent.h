#pragma once

#include "documents/FileStamp.h"

#include <QByteArray>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo {

// The size of the parts whose digests a capture keeps.
inline constexpr std::int64_t CapturedPartBytes = 1024 * 1024;

// The replaced document's content as the commit saw it: its stamp, and beside it the digest
// of each part of the same bytes, so that the backup can later be proven to hold exactly
// these bytes by hashing its parts at the same time instead of all of it in one long pass.
struct CapturedContent
{
    FileStamp Stamp;
    std::int64_t HashedBytes = 0;
    std::vector<QByteArray> PartDigests; // one per CapturedPartBytes of content, the last may be shorter
};

// The stamp of the open file exactly as FileStamp::Capture takes it (length, then the
// path's last-write time, then the digest of everything from offset 0 to the end), with the
// digests of the parts of the very bytes that were hashed, taken on a second thread.
CapturedContent CaptureWithParts(int fd, const QString& path, const std::stop_token& token);

// Whether the file at the path has the captured length and last-write time and exactly the
// captured bytes: its parts are hashed on several threads at once and each compared with the
// digest of the same part of the captured content, and nothing may follow the last part.
// Equal part digests mean equal content, and so the same SHA-256 over all of it. Read errors
// pass unchanged.
bool HoldsCapturedContent(const QString& path, const CapturedContent& captured);

} // namespace Velkaris::Demo
