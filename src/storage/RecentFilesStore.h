#pragma once

#include "platform/OneSlotSemaphore.h"

#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo {

struct RecentFileEntry;

// The most recently used files of one data root ("recent-files.json"); while that is
// missing and the old-edition import is on, the old edition's list is read.
class RecentFilesStore
{
public:
    // The list holds at most this many files.
    static constexpr int Cap = 10'000;

    RecentFilesStore(QString dataRoot, QString profileBase, bool legacyImportDisabled);
    RecentFilesStore(const RecentFilesStore&) = delete;
    RecentFilesStore& operator=(const RecentFilesStore&) = delete;

    // The list as stored (entries without a usable path are dropped); while the file is
    // missing and old-edition import is on, the old edition's list; else empty. Takes no
    // lock, writes nothing.
    std::vector<RecentFileEntry> Get(const std::stop_token& token) const;
    // Under the lock: reads the list, removes the path's entries (paths compare
    // case-sensitively), puts a copy of the entry stamped with the current time first (the
    // list then keeps its first 10,000 entries) and always rewrites the file atomically.
    // Returns the list as written. A read failure writes nothing, except that a data-root
    // file that does not read as a list is first kept beside it (ProfileFiles::KeepDamagedCopy)
    // and the list starts empty.
    std::vector<RecentFileEntry> Update(const QString& path, const std::optional<RecentFileEntry>& entry,
                                        const std::stop_token& token);
    void Add(const RecentFileEntry& entry, const std::stop_token& token);
    // Serialises updates of this store.
    Platform::OneSlotSemaphore& Lock() { return m_lock; }

private:
    struct Cache;
    QString m_dataRoot;
    QString m_profileBase;
    bool m_legacyImportDisabled;
    Platform::OneSlotSemaphore m_lock;
    // The list last read or written, with the file bytes it came from.
    std::shared_ptr<Cache> m_cache;
};

} // namespace Velkaris::Demo
