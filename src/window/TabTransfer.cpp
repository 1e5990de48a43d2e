// Placement of torn-out tab windows, stored-draft moves and detached-draft tracking.

#include "window/TabTransfer.h"

#include "platform/Errors.h"
#include "storage/StorageService.h"
#include "textedit/TextEditor.h"
#include "window/WorkspaceSession.h"

#include <algorithm>

namespace Velkaris::Demo::TabTransfer {

// A drop at (1900, 1000) with a size of 800 by 600 starts at (1835, 982). In a working area of
// 1920 by 1040 at the origin, the corner is then pulled back to (1120, 440).
Placement PlaceTabWindow(QPoint drop, QSize size, QSize minimum, std::optional<QRect> workArea)
{
    Placement placement{drop - QPoint(65, 18), size};
    if (!workArea || !workArea->isValid())
        return placement;
    // Qt's geometry is in logical pixels already: the screen's scaling needs no handling here.
    const QRect room = *workArea;
    // The window shrinks to the working area but not below the minimum. A size already smaller
    // than the minimum is not enlarged.
    placement.Size.setWidth(std::min(size.width(), std::max(minimum.width(), room.width())));
    placement.Size.setHeight(std::min(size.height(), std::max(minimum.height(), room.height())));
    // When the minimum is larger than the working area, the outer max pins the window to the left
    // edge and lets it overhang on the right. It also keeps the upper bound from falling below the
    // lower one, which std::clamp does not allow. The sum of left and width is used because
    // QRect::right() is one less.
    const int rightmost = std::max(room.left(), room.left() + room.width() - placement.Size.width());
    const int lowest = std::max(room.top(), room.top() + room.height() - placement.Size.height());
    placement.Position.setX(std::clamp(placement.Position.x(), room.left(), rightmost));
    placement.Position.setY(std::clamp(placement.Position.y(), room.top(), lowest));
    return placement;
}

std::optional<QString> StoredDraftRefusal(const MainWindow::WorkTab& tab, bool sameStorage)
{
    // With an editor the text is already loaded, so it can travel with the tab; within one storage
    // nothing has to move.
    if (sameStorage || tab.Editor)
        return std::nullopt;
    // A draft that is not loaded lives as a file of the source storage only.
    if (tab.Content && tab.Content->ShowsStoredDraft())
        return PagedDraftMessage;
    // An unset or empty draft reference means the deferred tab has no stored draft to leave
    // behind.
    if (tab.DeferredTab && tab.DeferredTab->DraftRef && !tab.DeferredTab->DraftRef->isEmpty())
        return DeferredDraftMessage;
    return std::nullopt;
}

// Only checks and returns the pair; nothing is recorded until RecordDetachedDraft. Storages are
// compared by cache key, so two objects with the same key count as one storage. Throws
// InvalidOperation when the source is already tied to a different primary storage.
std::optional<RecoveryPair> PrepareDetachedDraftRecovery(MainWindow::WorkspaceSession& session, StorageService& source,
                                                         const QString& workspaceId)
{
    StorageService& primary = session.GetStorage(workspaceId, QStringLiteral("primary"), false);
    if (StorageCacheKey(source) == StorageCacheKey(primary))
        return std::nullopt;
    const auto existing = session.DetachedDraftRecoveries.find(&source);
    if (existing != session.DetachedDraftRecoveries.end() && existing->second.PrimaryStorage &&
        StorageCacheKey(*existing->second.PrimaryStorage) != StorageCacheKey(primary))
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, OtherWorkspaceMessage);
    return RecoveryPair{&source, &primary};
}

std::optional<RecoveryPair> PrepareDetachedDraftRecovery(MainWindow& window)
{
    if (window.WindowKey() == QLatin1String("primary") || window.IsEmptyWindow())
        return std::nullopt;
    return PrepareDetachedDraftRecovery(*window.Session(), window.SessionStorage(), window.WorkspaceId());
}

// The first primary storage recorded for a source stays. The same holds for an id: once it is
// tracked, even without a destination, a later call does not change it.
// GetDetachedDraftDestinationId is what fills in or replaces the destination.
void RecordDetachedDraft(MainWindow::WorkspaceSession& session, std::int64_t sourceId, const RecoveryPair& pair,
                         std::optional<std::int64_t> destination)
{
    auto [entry, created] = session.DetachedDraftRecoveries.try_emplace(pair.first);
    if (created || !entry->second.PrimaryStorage)
        entry->second.PrimaryStorage = pair.second;
    entry->second.DestinationIds.try_emplace(sourceId, destination);
}

void TrackDetachedDraft(MainWindow& window, const MainWindow::WorkTab& tab)
{
    // Tracking never stops a tab from being made: a storage already tied to another
    // workspace keeps its own drafts.
    try {
        // An empty destination marks the draft as tracked, with its id in the primary session
        // still to be chosen.
        if (const std::optional<RecoveryPair> pair = PrepareDetachedDraftRecovery(window))
            RecordDetachedDraft(*window.Session(), tab.Id, *pair, std::nullopt);
    } catch (const Platform::Error&) {
    }
}

// If source 7 is recorded with destination 12 and 12 is not in use, the answer is 12 each time.
// Once 12 is in use, a new id is taken and replaces 12 in the record, so the caller must pass the
// ids of the tabs open at that moment.
std::int64_t GetDetachedDraftDestinationId(MainWindow::WorkspaceSession& session,
                                           MainWindow::WorkspaceSession::DetachedDraftRecovery& recovery,
                                           std::int64_t sourceId, const std::set<std::int64_t>& idsInUse)
{
    if (const auto found = recovery.DestinationIds.find(sourceId);
        found != recovery.DestinationIds.end() && found->second && !idsInUse.contains(*found->second))
        return *found->second;
    const std::int64_t id = session.NextId();
    recovery.DestinationIds[sourceId] = id;
    return id;
}

} // namespace Velkaris::Demo::TabTransfer
