/*
 * Creates the draft archive on first use; reading its history never creates it.
 */
#include "storage/DraftArchive.h"
#include "storage/StorageService.h"

namespace Velkaris::Demo {

DraftArchiveService& StorageService::DraftArchive()
{
    std::lock_guard guard(m_draftArchiveMutex);
    if (!m_draftArchive)
        m_draftArchive = std::make_shared<DraftArchiveService>(m_dataRoot);
    return *m_draftArchive;
}

std::shared_ptr<const std::vector<DraftArchiveEntry>> StorageService::ArchivedHistory() const
{
    std::shared_ptr<DraftArchiveService> archive;
    {
        // Held only to copy the pointer; the copy keeps the archive alive for the call below.
        std::lock_guard guard(m_draftArchiveMutex);
        archive = m_draftArchive;
    }
    // Before first use the result is an empty list, not null.
    if (!archive)
        return std::make_shared<const std::vector<DraftArchiveEntry>>();
    return archive->LastListedEntries();
}

} // namespace Velkaris::Demo
