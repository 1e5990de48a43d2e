/*
 * Removes tabs from saved session checkpoints and repairs what referred to them. Both removal
 * methods take the session lock, read a manifest, filter its tab lists into a changed copy, write
 * that copy back to the same path and only then prune drafts that have lost their reference. One
 * edits just the previous checkpoint for a single tab; the other edits the latest and the previous
 * one for a set of tabs and returns the removed tabs that had a draft digest. A manifest from
 * which nothing was dropped is not rewritten.
 */
#include "storage/ClosedTabHistory.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/SessionRecords.h"
#include "storage/ProfileFiles.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/SessionCheckpointStore.h"

#include <algorithm>

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

// Recurses through ForgetLayoutTabs for a child node. The dereference is sound because a layout
// that is present always comes back present.
std::shared_ptr<const WorkspaceLayout> ForgetNode(const std::shared_ptr<const WorkspaceLayout>& node,
                                                  const std::set<std::int64_t>& tabIds)
{
    if (!node)
        return node;
    return std::make_shared<const WorkspaceLayout>(*ForgetLayoutTabs(*node, tabIds));
}

// The tabs of a list that `drop` does not select, with a flag per old entry for those dropped.
std::vector<SessionTab> Filter(const std::vector<SessionTab>& tabs, std::vector<bool>& removed,
                               const std::function<bool(const SessionTab&)>& drop)
{
    // The flags follow the old list's indices, so callers can map the active index and find the
    // dropped entries in the old state; the kept tabs stay in order.
    std::vector<SessionTab> kept;
    removed.assign(tabs.size(), false);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (drop(tabs[i]))
            removed[i] = true;
        else
            kept.push_back(tabs[i]);
    }
    return kept;
}

} // namespace

// Moves the active index left by the number of tabs dropped before it. With active 3 and tabs 0
// and 2 of five removed, two are lost and the result is 1, the same tab as before. If the active
// tab itself goes, the index falls on the next survivor, or on the last one: active 2 of three,
// with tab 2 removed, gives 2, limited to 1.
std::int32_t ActiveIndexAfterRemoval(std::int32_t active, const std::vector<bool>& removed, std::size_t remaining)
{
    const std::size_t before = std::min<std::size_t>(std::size_t(std::max(active, 0)), removed.size());
    const std::int64_t lost = std::count(removed.begin(), removed.begin() + std::ptrdiff_t(before), true);
    std::int64_t next = std::int64_t(active) - lost;
    if (next < 0)
        next = 0;
    // Without this exit an empty list would yield -1 from the limit below.
    if (remaining == 0)
        return 0;
    return std::int32_t(std::min<std::int64_t>(next, std::int64_t(remaining) - 1));
}

std::optional<WorkspaceLayout> ForgetLayoutTabs(const std::optional<WorkspaceLayout>& layout,
                                                const std::set<std::int64_t>& tabIds)
{
    if (!layout)
        return layout;
    // Edits a copy, so the caller's layout is untouched. A node whose tabs are all forgotten stays
    // in the tree with an empty list, and a forgotten active tab is cleared rather than replaced
    // by a neighbour.
    return Platform::With(*layout, [&](WorkspaceLayout& node) {
        if (node.Tabs) {
            std::vector<std::int64_t> tabs;
            for (const std::int64_t id : *node.Tabs) {
                if (!tabIds.contains(id))
                    tabs.push_back(id);
            }
            node.Tabs = std::move(tabs);
        }
        if (node.ActiveTab && tabIds.contains(*node.ActiveTab))
            node.ActiveTab.reset();
        node.First = ForgetNode(node.First, tabIds);
        node.Second = ForgetNode(node.Second, tabIds);
    });
}

std::int32_t SessionCheckpointStore::TrimClosedBookmarks(std::vector<SessionTab>& closedTabs, const DraftReaderMap* readers)
{
    // The counter lives outside the predicate and is captured by reference, so copies that
    // remove_if makes share it. Tabs with a draft, or with an entry in readers, are neither
    // counted nor removed. Were the limit 2, the list bookmark, draft, bookmark, bookmark would
    // lose its last entry and the result would be 1.
    int bookmarks = 0;
    const auto removedFrom = std::remove_if(closedTabs.begin(), closedTabs.end(), [&](const SessionTab& tab) {
        if (!ProfileFiles::IsBlank(tab.DraftRef) || (readers && readers->contains(tab.Id)))
            return false;
        return ++bookmarks > ClosedBookmarkLimit;
    });
    const auto removed = std::int32_t(closedTabs.end() - removedFrom);
    closedTabs.erase(removedFrom, closedTabs.end());
    return removed;
}

void SessionCheckpointStore::RemoveHistoryFromPreviousCheckpoint(std::int64_t tabId, bool includeOpenTabs,
                                                              const std::stop_token& token)
{
    // Read before waiting for the lock, so the cutoff given to the prune is no later than the
    // start of this call.
    const std::int64_t started = FileClockNowTicks();
    const Platform::ByteRangeLock lock = AcquireSessionLock();
    // A chain that could not be read stays byte for byte as it was found until a save sets
    // it aside: its files are all that is left of the session.
    if (HasDamagedChain())
        return;
    const std::optional<QString> manifest = FindCheckpointManifest(PreviousPointerPath(), token);
    if (!manifest || !Platform::StatPath(*manifest).Exists())
        return;
    EnsureNoReparsePoints(*manifest, m_sessionDirectory);
    const std::optional<SessionState> state = ReadSessionManifest(*manifest, token);
    if (!state)
        return;

    const auto matches = [tabId](const SessionTab& tab) { return tab.Id == tabId; };
    const auto never = [](const SessionTab&) { return false; };
    std::vector<bool> removedOpen;
    std::vector<bool> removedClosed;
    // Without includeOpenTabs the flags are all false, so the open tabs stay and a valid active
    // index does not move.
    const std::vector<SessionTab> open =
        Filter(*state->Tabs, removedOpen, includeOpenTabs ? std::function<bool(const SessionTab&)>(matches) : never);
    Platform::Shared<std::vector<SessionTab>> closed = state->ClosedTabs;
    if (state->ClosedTabs)
        closed = Filter(*state->ClosedTabs, removedClosed, matches);
    // Filter can only drop entries, so equal sizes mean equal lists and neither a write nor a
    // prune is needed.
    if (open.size() == state->Tabs->size() && (!state->ClosedTabs || closed->size() == state->ClosedTabs->size()))
        return;

    const SessionState changed = Platform::With(*state, [&](SessionState& s) {
        s.Active = ActiveIndexAfterRemoval(state->Active, removedOpen, open.size());
        s.Tabs = open;
        s.ClosedTabs = closed;
    });
    ProfileFiles::WriteJson(*manifest, changed, ProfileJsonDescriptions::SessionState(), token);
    // A tab closed since the last save has its closed draft on disk and named only by the
    // window until the next save writes it into a checkpoint: every closed draft changed
    // since the latest checkpoint was written stays.
    PruneUnreferencedDrafts(LatestPointerPath(), PreviousPointerPath(), token, nullptr,
                            std::min(started, LatestCheckpointTicks(token)));
    if (CachedFromLatest())
        CacheSession(CachedSession(), true, false);
}

std::vector<SessionTab> SessionCheckpointStore::RemoveTabHistory(const std::set<std::int64_t>& tabIds,
                                                              const std::function<bool(const SessionTab&)>& selectClosed,
                                                              const std::stop_token& token)
{
    const std::int64_t started = FileClockNowTicks();
    const Platform::ByteRangeLock lock = AcquireSessionLock();
    // Unlike the removal from the previous checkpoint, which returns quietly on a damaged chain,
    // this one raises an error so that the caller learns nothing was removed.
    if (SessionUnavailable())
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Не удалось проверить сеанс. История оставлена без изменений."));
    // Dropped before the first write, so that an error partway cannot leave a cached session that
    // still lists removed tabs.
    InvalidateSessionCache();

    // Open tabs and detached drafts are chosen by id, closed tabs only by selectClosed. A closed
    // tab whose id is in tabIds therefore stays unless the callback picks it, and an empty
    // callback picks none.
    const auto inSet = [&](const SessionTab& tab) { return tabIds.contains(tab.Id); };
    const auto selected = [&](const SessionTab& tab) { return selectClosed && selectClosed(tab); };
    std::vector<SessionTab> result;
    // A missing pointer is skipped, but a pointer that leads to no readable manifest stops the
    // removal before drafts are pruned.
    for (const QString& pointer : {LatestPointerPath(), PreviousPointerPath()}) {
        if (!Platform::StatPath(pointer).Exists())
            continue;
        const std::optional<QString> manifest = FindCheckpointManifest(pointer, token);
        if (!manifest)
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Не удалось найти контрольную точку для очистки истории."));
        EnsureNoReparsePoints(*manifest, m_sessionDirectory);
        const std::optional<SessionState> state = ReadSessionManifest(*manifest, token);
        if (!state)
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Не удалось прочитать контрольную точку для очистки истории."));

        std::vector<bool> removedOpen;
        std::vector<bool> removedClosed;
        const std::vector<SessionTab> open = Filter(*state->Tabs, removedOpen, inSet);
        Platform::Shared<std::vector<SessionTab>> closed = state->ClosedTabs;
        if (state->ClosedTabs)
            closed = Filter(*state->ClosedTabs, removedClosed, selected);
        Platform::Shared<DetachedDraftMap> detached = state->DetachedDrafts;
        if (state->DetachedDrafts) {
            DetachedDraftMap entries;
            for (const auto& entry : *state->DetachedDrafts) {
                if (!tabIds.contains(entry.first))
                    entries.push_back(entry);
            }
            detached = std::move(entries);
        }
        if (open.size() == state->Tabs->size() && (!closed || closed->size() == state->ClosedTabs->size())
            && (!detached || detached->size() == state->DetachedDrafts->size()))
            continue;

        const SessionState changed = Platform::With(*state, [&](SessionState& s) {
            s.Active = ActiveIndexAfterRemoval(state->Active, removedOpen, open.size());
            s.Layout = ForgetLayoutTabs(state->Layout, tabIds);
            s.Tabs = open;
            s.ClosedTabs = closed;
            s.DetachedDrafts = detached;
        });
        ProfileFiles::WriteJson(*manifest, changed, ProfileJsonDescriptions::SessionState(), token);

        // Looks up the dropped tabs in the old state, which the changed copy left intact. Without
        // a closed list its flags are empty, so the second loop never touches the null list. A tab
        // dropped from both checkpoints appears in the result twice.
        for (std::size_t i = 0; i < removedOpen.size(); ++i) {
            if (removedOpen[i] && (*state->Tabs)[i].DraftSha256)
                result.push_back((*state->Tabs)[i]);
        }
        for (std::size_t i = 0; i < removedClosed.size(); ++i) {
            if (removedClosed[i] && (*state->ClosedTabs)[i].DraftSha256)
                result.push_back((*state->ClosedTabs)[i]);
        }
    }
    // Runs once both manifests are rewritten, since a draft still named by either of them is
    // referenced; it runs even when neither had to change.
    PruneUnreferencedDrafts(LatestPointerPath(), PreviousPointerPath(), token, &tabIds, started);
    return result;
}

} // namespace Velkaris::Demo
