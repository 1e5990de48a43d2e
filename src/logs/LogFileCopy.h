#pragma once

#include "platform/FileSystem.h"

#include <QString>

#include <cstdint>
#include <stop_token>
#include <sys/types.h>

namespace Velkaris::Demo::Platform {
class Sha256;
}

namespace Velkaris::Demo::Logs {

// What a page save and a trim write beside a log: new files only (never through a link),
// with the log's mode, filled in 1 MiB chunks and flushed before they are closed.
namespace LogFileCopy {

inline constexpr std::int64_t ChunkBytes = 1048576;

// A new file at the path (create-new, never following a link), given the mode.
Platform::UniqueFd CreateSibling(const QString& path, mode_t mode);

// Copies `length` bytes of `from` starting at `offset` to the end of `to`, a chunk at a
// time, testing the token before each chunk; every copied byte also goes into the digest
// when one is given. A source that ends early fails with the input/output error
// `shortMessage`: the file changed under the copy.
void CopyRange(int from, std::int64_t offset, std::int64_t length, int to, const std::stop_token& token,
               Platform::Sha256* digest, const QString& shortMessage);

// Removes the file at the path only while it still is the file described (device, inode).
void RemoveIfSame(const QString& path, const Platform::FileInfo& created) noexcept;

} // namespace LogFileCopy

} // namespace Velkaris::Demo::Logs
