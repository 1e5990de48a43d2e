// Handing a secondary window's drafts back to its workspace's primary storage.

#include "sessions/DetachedDrafts.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "platform/Utf8.h"
#include "sessions/WindowSessions.h"
#include "storage/DraftArchive.h"
#include "storage/DraftFiles.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "tabs/DocumentContent.h"
#include "textedit/document/TextDocument.h"
#include "textedit/TextEditor.h"
#include "window/AsyncSlot.h"
#include "window/TabTransfer.h"

#include <QDateTime>

#include <algorithm>
#include <set>

namespace Velkaris::Demo {

namespace {

// Stands in for a workspace id while the window is an empty window. The closing pass compares
// against it, so that such a storage starts no new recovery.
const QString DetachedEmptyStartKey = QStringLiteral("window:fffffffffffffffffffffffffffffff0");

// A stored draft read with a plain open, as strict UTF-8 (no byte-order mark is looked for).
std::unique_ptr<DraftTextReader> DetachedDraftFileReader(const QString& path)
{
    // The read gets an empty stop token, so closing the window does not interrupt it. An empty
    // file skips the check below and gives a reader over empty text.
    const QByteArray bytes = Platform::ReadWholeFile(path, std::stop_token());
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    // Checks the whole buffer before decoding, because QString::fromUtf8 reports no error and puts
    // replacement characters where bytes are invalid. A damaged draft therefore throws instead of
    // being handed on altered.
    while (p < end) {
        const int length = Platform::Utf8::ValidSequenceLength(p, end);
        if (length == 0)
            throw Platform::Error(Platform::ErrorKind::InvalidData, DetachedDrafts::InvalidDraftText);
        p += length;
    }
    return std::make_unique<StringDraftReader>(QString::fromUtf8(bytes));
}

// Whether the tab holds text that only a stored draft keeps.
bool DetachedNeedsDraft(const MainWindow::WorkTab& tab)
{
    if (tab.Dirty || TabPagedDraft(tab))
        return true;
    if (tab.DeferredTab && tab.DeferredTab->DraftRef && !tab.DeferredTab->DraftRef->isEmpty())
        return true;
    // An untitled tab counts even when it is not dirty: with no path, its non-empty text has no
    // file behind it.
    return !tab.Path && tab.Editor && tab.Document && tab.Document->TextLength() > 0;
}

} // namespace

DetachedDrafts::DetachedDrafts(WindowSessions& owner) : m_owner(owner) {}

// Collects the storages, then takes each through the same steps under the save gate: find or start
// its recovery record, load its saved session, merge the drafts into the primary storage, copy
// archive entries. Without `keep` it also covers storages left on disk and forgets finished
// records at the end. With `keep`, the listed storages are skipped and the records stay.
QCoro::Task<> DetachedDrafts::PreserveDetachedDraftsOnCloseAsync(std::optional<std::vector<const StorageService*>> keep)
{
    MainWindow& window = m_owner.Window();
    // The window can be destroyed during an await, so this pointer is tested after each one before
    // window state is touched again. The session is held by a shared pointer and outlives the
    // window here.
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();

    // The window's views by storage, in order, each storage under the workspace of its first view.
    struct Part
    {
        StorageService* Storage = nullptr;
        QString WorkspaceId;
        std::vector<const SessionCapture::TabMap*> Tabs;
    };
    std::vector<Part> parts;
    auto add = [&parts](StorageService* storage, const QString& workspace, const SessionCapture::TabMap* tabs) {
        if (!storage)
            return;
        // Views of one storage are joined into one part, so its drafts are handed back once even
        // when several views share it.
        for (Part& part : parts)
            if (part.Storage == storage) {
                part.Tabs.push_back(tabs);
                return;
            }
        parts.push_back(Part{storage, workspace, {tabs}});
    };
    for (const auto& [workspace, view] : m_owner.WorkspaceViews)
        add(view.Storage, workspace, view.Tabs);
    add(&window.SessionStorage(), window.IsEmptyWindow() ? DetachedEmptyStartKey : window.WorkspaceId(), &window.TabsById());
    // A window the catalogue reopens at every start may have shown other workspaces in earlier
    // runs: their storages of this window key wait on disk with drafts nobody else sees.
    // Closing it for good hands those back too.
    if (!keep && window.WindowKey() != QLatin1String("primary") && window.HasRestorableWindowAssignment() &&
        session->Catalog && session->Catalog->Workspaces) {
        const QString base = window.SessionStorage().ProfileBaseDirectory();
        for (const WorkspaceEntry& entry : *session->Catalog->Workspaces) {
            // A shared session does not belong to this window key alone, so its drafts are not
            // this window's to hand back.
            if (session->IsSharedSession(entry.Id, window.WindowKey()))
                continue;
            // A folder that cannot be looked at is left alone: its drafts stay where they are.
            bool shown = false;
            try {
                const QString root = StorageService::WorkspaceRootDirectory(base, entry.Id, window.WindowKey());
                shown = Platform::StatPath(root, false).kind == Platform::FileKind::Directory;
            } catch (const Platform::Error&) {
            }
            // No view exists for such a storage, hence the null tab map; the loops over tabs below
            // skip it.
            if (shown)
                add(&session->GetStorage(entry.Id, window.WindowKey(), false), entry.Id, nullptr);
        }
    }

    const std::stop_token token = window.WindowToken();
    // Waiting for the gate uses an empty stop token, not the window's, so the window's stop
    // request does not end the wait. The guard lives to the end of the coroutine and covers the
    // merges called from here.
    QCoro::Task<AsyncSemaphoreGuard> acquire = session->SessionSaveGate().AcquireAsync(std::stop_token());
    AsyncSemaphoreGuard gate = co_await std::move(acquire);
    if (!self)
        co_return;

    std::vector<const StorageService*> handedBack;
    for (const Part& part : parts) {
        StorageService* storage = part.Storage;
        if (keep && std::find(keep->begin(), keep->end(), storage) != keep->end())
            continue;
        const bool othersShow = !keep && !m_owner.Checkpoints().SessionViews(*storage, &window).empty();
        std::optional<TabTransfer::RecoveryPair> pair;
        // A pair means a full hand-over, where each saved draft counts. Without one, only ids
        // already tracked by an earlier recovery are followed up, and a storage with no record is
        // passed over.
        if (!othersShow && window.WindowKey() != QLatin1String("primary") && part.WorkspaceId != DetachedEmptyStartKey)
            pair = TabTransfer::PrepareDetachedDraftRecovery(*session, *storage, part.WorkspaceId);
        auto found = session->DetachedDraftRecoveries.find(storage);
        if (found == session->DetachedDraftRecoveries.end()) {
            if (!pair)
                continue;
            found = session->DetachedDraftRecoveries.emplace(storage, MainWindow::WorkspaceSession::DetachedDraftRecovery{pair->second, {}}).first;
        }
        if (keep)
            keep->push_back(storage);
        std::set<std::int64_t> loadedIds;
        std::vector<const MainWindow::WorkTab*> loaded;
        for (const SessionCapture::TabMap* tabs : part.Tabs)
            if (tabs)
                for (const auto& [id, tab] : *tabs) {
                    loadedIds.insert(id);
                    loaded.push_back(tab.get());
                }
        // While another window still shows the storage, only ids loaded in this window are
        // followed. With recorded ids 4 and 7 and only 7 loaded here, 7 alone is tracked.
        std::set<std::int64_t> tracked;
        for (const auto& [id, destination] : found->second.DestinationIds)
            if (!othersShow || loadedIds.contains(id))
                tracked.insert(id);
        if (tracked.empty() && !pair)
            continue;

        std::optional<SessionState> state;
        bool unreadable = false;
        auto load = [storage, token, &state, &unreadable] {
            state = storage->Sessions().LoadSession(token);
            // No state together with an existing checkpoint means a failed load, not a session
            // that was never saved. Treating it as empty would drop its drafts silently, so it
            // throws below.
            unreadable = storage->Sessions().SessionUnavailable() || (!state && storage->Sessions().HasSessionCheckpoint());
        };
        co_await Platform::RunOnPool(load);
        if (!self)
            co_return;
        if (unreadable)
            throw Platform::Error(Platform::ErrorKind::InvalidData, UnreadableSource);

        std::vector<SessionTab> candidates;
        std::set<std::int64_t> saved;
        if (state) {
            std::vector<SessionTab> all;
            if (state->Tabs)
                all.insert(all.end(), state->Tabs->begin(), state->Tabs->end());
            if (state->ClosedTabs)
                all.insert(all.end(), state->ClosedTabs->begin(), state->ClosedTabs->end());
            // Open tabs come before closed ones and the first entry with a draft wins: if id 5 is
            // in both lists, the open tab's draft is taken.
            for (const SessionTab& entry : all) {
                if (!entry.DraftRef || entry.DraftRef->isEmpty() || saved.contains(entry.Id))
                    continue;
                if (!pair && !tracked.contains(entry.Id))
                    continue;
                candidates.push_back(entry);
                saved.insert(entry.Id);
            }
        }
        // Looked up again because the map may have changed during the await, which could leave the
        // old iterator stale.
        found = session->DetachedDraftRecoveries.find(storage);
        for (const SessionTab& entry : candidates) {
            // An id that already has a destination from an earlier attempt keeps it; an empty
            // value means none has been chosen yet.
            found->second.DestinationIds.try_emplace(entry.Id, std::nullopt);
            tracked.insert(entry.Id);
        }
        // Live text with no draft in the saved session would be lost on closing, so this stops
        // before anything of this storage is merged.
        for (const MainWindow::WorkTab* tab : loaded)
            if ((pair || tracked.contains(tab->Id)) && DetachedNeedsDraft(*tab) && !saved.contains(tab->Id))
                throw Platform::Error(Platform::ErrorKind::InputOutput, UnsavedDraft);

        std::vector<SessionTab> mergeable;
        // Known empty untitled drafts are not merged, yet they stay in `saved`, so they do not
        // count as missing below.
        for (const SessionTab& entry : candidates)
            if (!MainWindow::IsKnownEmptyUntitledDraft(entry, *storage))
                mergeable.push_back(entry);
        if (!mergeable.empty()) {
            QCoro::Task<> merge = MergeDetachedDraftsAsync(*storage, std::move(mergeable), token);
            co_await std::move(merge);
            if (!self)
                co_return;
        }

        found = session->DetachedDraftRecoveries.find(storage);
        // Without a pair, `saved` is a subset of `tracked`, so differing sizes mean some tracked
        // id has no saved draft. With 4 and 7 tracked and only 7 saved, the archive is searched
        // for entries of tab 4. A pair copies all entries.
        if (found != session->DetachedDraftRecoveries.end() && (pair || tracked.size() != saved.size())) {
            StorageService* primary = found->second.PrimaryStorage;
            auto copy = [storage, primary, pair, tracked, saved, token] {
                for (const DraftArchiveEntry& entry : storage->DraftArchive().GetEntries(token)) {
                    const bool wanted = pair || (entry.Tab && tracked.contains(entry.Tab->Id) && !saved.contains(entry.Tab->Id));
                    if (wanted)
                        storage->DraftArchive().CopyEntryTo(&entry, &primary->DraftArchive(), token);
                }
            };
            co_await Platform::RunOnPool(copy);
            if (!self)
                co_return;
        }
        if (!keep && !othersShow)
            handedBack.push_back(storage);
    }
    // Records go only after the whole loop has succeeded. An exception midway leaves them with
    // their destination ids, so a repeated attempt can recognise drafts already merged.
    for (const StorageService* storage : handedBack)
        session->DetachedDraftRecoveries.erase(storage);
}

// Adds the drafts to the front of the primary storage's closed tabs. If no window shows that
// storage, the session on disk is rewritten; otherwise the save goes through its views and the
// list in memory is updated too. The caller holds the save gate and passes only entries with a
// non-empty `DraftRef`.
QCoro::Task<> DetachedDrafts::MergeDetachedDraftsAsync(StorageService& source, std::vector<SessionTab> drafts,
                                                       std::stop_token token)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // Fetches the record anew at each use, so no reference into the map is kept across an await.
    const auto recoveryOf = [&session, &source]() -> MainWindow::WorkspaceSession::DetachedDraftRecovery& {
        return session->DetachedDraftRecoveries.at(&source);
    };
    StorageService* target = recoveryOf().PrimaryStorage;
    const QString key = StorageCacheKey(*target);
    if (session->UnavailableSessions.contains(key) && !m_owner.Checkpoints().SessionViews(*target, nullptr).empty())
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, PrimaryNotRestored);

    std::optional<SessionState> loaded;
    bool unreadable = false;
    auto load = [target, token, &loaded, &unreadable] {
        loaded = target->Sessions().LoadSession(token);
        unreadable = target->Sessions().SessionUnavailable() || (!loaded && target->Sessions().HasSessionCheckpoint());
    };
    co_await Platform::RunOnPool(load);
    if (!self)
        co_return;
    if (unreadable)
        throw Platform::Error(Platform::ErrorKind::InvalidData, UnreadablePrimary);
    // The primary storage has no saved session yet, so a minimal one is built to carry the closed
    // tabs.
    if (!loaded) {
        SessionState empty;
        empty.Tabs = std::vector<SessionTab>();
        empty.ClosedTabs = std::vector<SessionTab>();
        empty.WindowWidth = 1100;
        empty.WindowHeight = 760;
        empty.Wrap = false;
        empty.FontSize = 12;
        loaded = empty;
    }
    std::vector<CheckpointSaving::View> views = m_owner.Checkpoints().SessionViews(*target, nullptr);
    if (!views.empty()) {
        // Checked after the load, since a view may have begun restoring during the await.
        const bool restoring = std::any_of(views.begin(), views.end(), [](const CheckpointSaving::View& view) {
            return view.first && view.first->IsRestoring();
        });
        if (session->UnavailableSessions.contains(key) || restoring)
            throw Platform::Error(Platform::ErrorKind::InvalidOperation, PrimaryRestoring);
    }
    std::shared_ptr<std::vector<SessionTab>> closedList;
    std::vector<SessionTab> baseClosed;
    if (!views.empty()) {
        // When the storage is shown, the list in memory is the base, as it may be newer than the
        // one just loaded.
        closedList = session->GetClosedTabs(*target);
        baseClosed = *closedList;
    } else if (loaded->ClosedTabs) {
        baseClosed = *loaded->ClosedTabs;
    }
    std::vector<SessionTab> open;
    if (loaded->Tabs)
        open = *loaded->Tabs;
    // Raises the counter past ids already stored: with the counter at 3 and saved ids 9 and 12, it
    // becomes 12.
    for (const std::vector<SessionTab>* list : {&open, &baseClosed})
        for (const SessionTab& entry : *list)
            session->IdCounter = std::max(session->IdCounter, entry.Id);

    std::set<std::int64_t> idsInUse;
    std::set<std::pair<std::int64_t, QString>> present;
    for (const SessionTab& entry : open) {
        idsInUse.insert(entry.Id);
        if (entry.DraftSha256)
            present.emplace(entry.Id, entry.DraftSha256->toUpper());
    }
    for (const CheckpointSaving::View& view : views)
        if (view.second.Tabs)
            for (const auto& [id, tab] : *view.second.Tabs)
                idsInUse.insert(id);
    // Closed entries add only to `present`; their ids do not count as in use. A merged draft that
    // receives such an id replaces the closed entry below.
    for (const SessionTab& entry : baseClosed)
        if (entry.DraftSha256)
            present.emplace(entry.Id, entry.DraftSha256->toUpper());

    SessionCheckpointStore::DraftReaderMap readers;
    std::vector<SessionTab> merged;
    std::set<std::int64_t> newIds;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const SessionTab& draft : drafts) {
        const auto destination = recoveryOf().DestinationIds.find(draft.Id);
        if (draft.DraftSha256) {
            const QString hash = draft.DraftSha256->toUpper();
            if (present.contains({draft.Id, hash}))
                continue;
            // Recognises a draft merged earlier under another id: if draft 5 went to 12 and the
            // primary holds 12 with the same hash, it is skipped.
            if (destination != recoveryOf().DestinationIds.end() && destination->second &&
                present.contains({*destination->second, hash}))
                continue;
        }
        const std::int64_t id = TabTransfer::GetDetachedDraftDestinationId(*session, recoveryOf(), draft.Id, idsInUse);
        idsInUse.insert(id);
        const QString path = source.Sessions().ResolveAnyDraftReference(*draft.DraftRef);
        // The path is captured by value because the file is opened only when the save calls the
        // reader.
        readers[id] = [path] { return DetachedDraftFileReader(path); };
        SessionTab entry = draft;
        entry.Id = id;
        // The reference and hash belong to the source storage. They are cleared, and the text
        // reaches the target through the reader registered under the new id.
        entry.DraftRef = std::nullopt;
        entry.DraftSha256 = std::nullopt;
        entry.ClosedAtMs = now;
        merged.push_back(entry);
        newIds.insert(id);
    }
    if (merged.empty())
        co_return;

    if (views.empty()) {
        SessionState state = *loaded;
        std::vector<SessionTab> closed = merged;
        for (const SessionTab& entry : baseClosed)
            if (!newIds.contains(entry.Id))
                closed.push_back(entry);
        state.ClosedTabs = closed;
        auto write = [target, state, readers, token] { target->Sessions().SaveSessionWithDraftReaders(state, readers, token, false); };
        co_await Platform::RunOnPool(write);
        if (!self)
            co_return;
    } else {
        QCoro::Task<std::optional<SessionState>> save =
            m_owner.Checkpoints().SaveSessionViewsAsync(*target, std::move(views), std::nullopt, true, merged, readers);
        const std::optional<SessionState> written = co_await std::move(save);
        if (!self)
            co_return;
        // Edits the live list by id instead of writing `baseClosed` back, so tabs closed during
        // the save are kept.
        std::erase_if(*closedList, [&newIds](const SessionTab& entry) { return newIds.contains(entry.Id); });
        std::vector<SessionTab> front;
        // Takes the entries from the written state, because those in `merged` still have their
        // draft reference and hash cleared.
        if (written && written->ClosedTabs)
            for (const SessionTab& entry : *written->ClosedTabs)
                if (newIds.contains(entry.Id))
                    front.push_back(entry);
        closedList->insert(closedList->begin(), front.begin(), front.end());
        if (!m_owner.Checkpoints().PreserveEmptyHistory(*target))
            SessionCheckpointStore::TrimClosedBookmarks(*closedList);
        m_owner.History().RefreshHistoryMenus();
    }
    // The stored session has changed, so the fingerprint remembered for it no longer describes it.
    session->CheckpointFingerprints[key] = std::nullopt;
}

} // namespace Velkaris::Demo
