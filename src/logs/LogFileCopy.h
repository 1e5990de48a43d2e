#pragma once

#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>

#include <functional>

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

// A file a writer makes beside a log that a crash could leave behind: its descriptor for
// writing, and a read-only one holding an exclusive lock (flock) on it for as long as the
// writer keeps it (beyond closing File), so that an open of the log can tell a live
// writer's file from a dead one's (RemoveAbandoned). A read-only hold never counts as a
// writer of the log the file may become. Hold is empty where the file system has no such
// locks; such a file is never removed as abandoned.
struct HeldFile
{
    Platform::UniqueFd File;
    Platform::UniqueFd Hold;
};
HeldFile CreateHeldSibling(const QString& path, mode_t mode);

// Removes the folder's files whose names `ours` accepts and that no live writer holds
// (CreateHeldSibling): regular files of this user only, each removed under its lock while
// its name still is the file locked. Failures leave a file where it is. Returns the names
// removed.
QStringList RemoveAbandoned(const QString& folder, const std::function<bool(const QString& name)>& ours) noexcept;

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
