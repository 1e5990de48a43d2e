#pragma once

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <unordered_map>
#include <vector>

namespace Velkaris::Demo::Tools {

// Prepares the deletion of a file or folder the user chose: accepts only ordinary local paths,
// pins the object by its file-system identity so that later steps can prove it was not
// replaced, and lists what other processes hold open inside it. It never follows a symbolic
// link and never crosses into another mounted file system. Every operation blocks: callers run
// them on the pool. Nothing is kept between calls.
namespace LockedFileInspection {

// Device, inode and inode generation: a name deleted and created again gets another inode (or,
// where the file system reuses inodes, another generation).
struct Identity
{
    std::uint64_t Volume = 0;
    std::uint64_t IdLow = 0;
    std::uint64_t IdHigh = 0;

    friend bool operator==(const Identity&, const Identity&) = default;
    QString ToString() const;
};

struct Target
{
    QString Path;
    bool Directory = false;
    Identity FileId;

    friend bool operator==(const Target&, const Target&) = default;
    QString ToString() const;
    // Selects the path again and fails with the replaced-object error unless the fresh target
    // equals this one; errors of the fresh selection pass through.
    void EnsureUnchanged() const;
};

struct BlockedItem
{
    QString Path;
    // The processes holding it; empty when no holder could be found (a lock of a process this
    // user cannot see).
    std::vector<pid_t> ProcessIds;

    friend bool operator==(const BlockedItem&, const BlockedItem&) = default;
    QString ToString() const;
};

inline const QString NotPlainPathText =
    QStringLiteral("Операция доступна только для обычных путей на локальном диске Linux.");
inline const QString NotLocalFixedText =
    QStringLiteral("Выберите файл или папку на локальном фиксированном диске, но не корень диска.");
inline const QString ThroughLinkText = QStringLiteral("Удаление через ссылки и точки подключения не поддерживается.");
inline const QString LinkInsideText =
    QStringLiteral("Папка содержит ссылку или точку подключения; удаление не начато: ");
inline const QString ReplacedText = QStringLiteral("Файл или папка были заменены. Выберите объект заново.");

// Refuses relative paths, "/", mount roots, file systems that are not local disks (network,
// FUSE, kernel pseudo file systems) and removable devices, and any level of the path that is a
// symbolic link. Mount points among the ancestors (a separate /home) are fine.
Target Select(const QString& path);

// True when the path is the root or lies below it. Exact (case-sensitive) comparison; "below"
// needs a "/" right after the root, so "/data2" is not inside "/data".
bool ContainsPath(const QString& root, const QString& path);

// What processes hold open, keyed by device and inode: one pass over /proc/*/fd and
// /proc/locks. Processes of other users cannot be looked into, and our own process is left
// out: only other programs can keep the object busy.
class HolderMap
{
public:
    static HolderMap Scan(std::stop_token token = {});

    // The processes holding the object, in ascending order; `locked` tells whether a lock in
    // /proc/locks covers it (its holder may be unknown: an open-file-description lock).
    const std::vector<pid_t>* Find(dev_t device, ino_t inode, bool* locked = nullptr) const;
    std::size_t Size() const { return m_holders.size(); }

private:
    struct Entry
    {
        std::vector<pid_t> Processes;
        bool Locked = false;
    };
    struct KeyHash
    {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const noexcept
        {
            return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Entry, KeyHash> m_holders;
};

// Walks the target (never following a link, stopping at a link or a mount point inside it)
// and lists every object another process holds open or has locked, in walk order. Two probe
// rounds: an object let go of between the first look and the second is not listed. The
// target is re-proven unchanged before and after. `betweenProbes` runs between the rounds
// (tests use it to let go of a file at that moment).
std::vector<BlockedItem> Inspect(const Target& target, std::stop_token token,
                                 const std::function<void()>& betweenProbes = {});

// The processes holding the object at this path open (the path itself, not followed when it is
// a link); empty when none or when the path cannot be read.
std::vector<pid_t> FindProcessIds(const QString& path);

} // namespace LockedFileInspection
} // namespace Velkaris::Demo::Tools
