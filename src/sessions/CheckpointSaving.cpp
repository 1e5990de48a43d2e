/*
 * Builds one session checkpoint per storage out of open windows and cached workspace views, then
 * carries what the storage returned back into the live tabs. A save takes the session's save gate,
 * collects the views of each storage, turns them into a state, and leaves the storage alone when
 * the state's fingerprint is unchanged. Otherwise the write runs on the pool from document
 * snapshots, and live drafts, closed tabs and the fingerprint are updated only after it succeeds.
 * Those three belong to the shared session, not to one window. The window can vanish during a
 * wait, so a QPointer to it is checked after each one.
 */
#include "sessions/CheckpointSaving.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "sessions/WindowSessions.h"
#include "storage/DraftFiles.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QPointer>

#include <climits>
#include <cmath>
#include <set>

namespace Velkaris::Demo {

namespace {

using SessionCapture::WorkspaceViewState;

// One writer serves every CheckpointSaving object in the process. It starts as an empty function,
// which selects the storage's own save.
CheckpointSaving::Writer& WriterOfProcess()
{
    static CheckpointSaving::Writer writer;
    return writer;
}

// Streams a document snapshot: the storage reads it on the pool while the editor goes on.
class SnapshotDraftReader final : public DraftTextReader
{
public:
    explicit SnapshotDraftReader(const TextEdit::TextSnapshot& snapshot) : m_reader(snapshot.CreateReader()) {}
    qsizetype Read(char16_t* buffer, qsizetype capacity) override
    {
        // The text reader takes an int count. A capacity of 3,000,000,000 is cut to 2,147,483,647
        // here instead of wrapping to a negative number, and the caller just gets a shorter read.
        const int count = int(std::min<qsizetype>(capacity, INT_MAX));
        // Both types are one 16-bit UTF-16 unit, so the buffer is reused as it is and the counts
        // are units, not bytes.
        return m_reader.Read(reinterpret_cast<QChar*>(buffer), count);
    }

private:
    TextEdit::TextReader m_reader;
};

const QString UnavailableHistory = QStringLiteral("Сеанс недоступен. История оставлена без изменений.");
const QString UnavailableClose =
    QStringLiteral("Сеанс недоступен. Сохраните новые правки в отдельные файлы перед закрытием окна.");

// The view's tabs in visual order, without transient ones.
std::vector<MainWindow::WorkTab*> LiveTabsOf(const WorkspaceViewState& view)
{
    std::vector<MainWindow::WorkTab*> live;
    if (!view.Tabs)
        return live;
    // The order matters beyond display: a tab's position in this list becomes its position in the
    // checkpoint. The pointers do not own the tabs.
    for (MainWindow::WorkTab* tab : SessionCapture::TabsInVisualOrder(view.Root.get(), *view.Tabs))
        if (!SessionCapture::IsTransient(*tab))
            live.push_back(tab);
    return live;
}

} // namespace

CheckpointSaving::CheckpointSaving(WindowSessions& owner) : m_owner(owner) {}

void CheckpointSaving::SetWriter(Writer writer)
{
    WriterOfProcess() = std::move(writer);
}

bool CheckpointSaving::PreserveEmptyHistory(const StorageService& storage) const
{
    const MainWindow& window = m_owner.Window();
    // Storages are compared by address, so another object for the same location does not count as
    // this one.
    return window.IsEmptyWindow() && &window.SessionStorage() == &storage;
}

std::vector<CheckpointSaving::View> CheckpointSaving::SessionViews(StorageService& storage,
                                                                   const MainWindow* excluded) const
{
    std::vector<MainWindow*> windows;
    // The session keeps weak pointers, so entries of destroyed windows read as null and are passed
    // over along with closed windows and the excluded one.
    for (const QPointer<MainWindow>& window : m_owner.Window().Session()->Windows)
        if (window && !window->IsClosed() && window.data() != excluded)
            windows.push_back(window.data());
    // Two passes put primary windows in front and keep the given order within each group. The
    // order has weight because the first view supplies the checkpoint's window size, layout and
    // active tab.
    std::vector<MainWindow*> ordered;
    for (MainWindow* window : windows)
        if (window->WindowKey() == QStringLiteral("primary"))
            ordered.push_back(window);
    for (MainWindow* window : windows)
        if (window->WindowKey() != QStringLiteral("primary"))
            ordered.push_back(window);

    std::vector<View> views;
    for (MainWindow* window : ordered) {
        if (&window->SessionStorage() != &storage)
            continue;
        if (WindowSessions* sessions = WindowSessions::Of(*window))
            views.emplace_back(window, sessions->Size().CaptureWorkspaceViewForPersistence());
        else
            views.emplace_back(window, SessionCapture::CaptureWorkspaceView(*window));
    }
    // Cached views are filtered by their own storage, not by the one their window shows now. A
    // window showing storage B still contributes its cached view of storage A. The excluded window
    // is already missing from this list, so its cached views stay out too.
    for (MainWindow* window : windows)
        if (WindowSessions* sessions = WindowSessions::Of(*window))
            for (const auto& [id, view] : sessions->WorkspaceViews)
                if (view.Storage == &storage)
                    views.emplace_back(window, view);
    return views;
}

bool CheckpointSaving::HasUnheldWork(StorageService& storage, const MainWindow::WorkTab& tab) const
{
    // Unsaved work has three forms: an edited tab, a paged draft, or a deferred tab that refers to
    // a draft and has not been activated yet.
    const bool unsaved = tab.Dirty || TabPagedDraft(tab) || (tab.DeferredTab && tab.DeferredTab->DraftRef);
    if (!unsaved)
        return false;
    const std::optional<SessionTab>& record = TabPagedDraft(tab) ? TabPagedDraft(tab) : tab.DeferredTab;
    // A fallback draft counts only at revision 0. At any other revision the tab is reported as
    // unheld, whatever the storage has.
    const bool held = TabRevision(tab) == 0 && storage.Sessions().HasFallbackDraft(tab.Id, record ? record->DraftRef : std::nullopt);
    return !held;
}

std::optional<SessionTab> CheckpointSaving::FindSavedLiveDraft(const MainWindow::WorkTab& tab) const
{
    if (!tab.Editor || !tab.Document)
        return std::nullopt;
    MainWindow& window = m_owner.Window();
    auto& drafts = window.Session()->GetLiveDrafts(StorageCacheKey(window.SessionStorage()));
    auto found = drafts.find(tab.Id);
    // A record saved at revision 7 is no longer current once the tab is at revision 8, so the
    // caller has to write the text again.
    if (found == drafts.end() || found->second.Revision != TabRevision(tab))
        return std::nullopt;
    // Revision numbers alone could coincide between two documents shown under one tab id, so the
    // document itself must also be the same object. The map holds it weakly and does not keep a
    // closed document alive.
    const std::shared_ptr<TextEdit::TextDocument> document = found->second.Document.lock();
    if (!document || document != tab.Document)
        return std::nullopt;
    return found->second.Saved;
}

QCoro::Task<> CheckpointSaving::SaveWorkspaceSessionAsync(MainWindow* excluded, std::optional<SessionTab> forgotten)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* own = &window.SessionStorage();
    // A window that is neither open nor closing writes nothing, except when a closed tab has to be
    // removed from the history.
    if (!forgotten && !window.IsOpened() && !window.IsClosing())
        co_return;

    // Every session write of the process runs under this gate, waited for without a token.
    QCoro::Task<AsyncSemaphoreGuard> acquire = session->SessionSaveGate().AcquireAsync(std::stop_token());
    AsyncSemaphoreGuard gate = co_await std::move(acquire);
    // The wait for the gate can be long. If the window closed or moved to another storage
    // meanwhile, the request no longer describes it and is dropped.
    if (!self || window.IsClosed() || &window.SessionStorage() != own)
        co_return;

    std::vector<StorageService*> storages{own};
    for (const auto& [id, view] : m_owner.WorkspaceViews)
        if (view.Storage && std::find(storages.begin(), storages.end(), view.Storage) == storages.end())
            storages.push_back(view.Storage);

    for (StorageService* storage : storages) {
        const bool isOwn = storage == own;
        const QString key = StorageCacheKey(*storage);
        const bool unavailable = session->UnavailableSessions.contains(key);
        const bool emptyStart = isOwn && window.IsEmptyWindow() && window.TabsById().empty() && !forgotten;
        // An untouched empty window is skipped while its history equals the one last saved.
        // Without this, an empty start would go through a checkpoint attempt on each call.
        if (emptyStart && EmptyStartHistory && *EmptyStartHistory == *window.ClosedTabs())
            continue;
        std::vector<View> views = SessionViews(*storage, isOwn ? excluded : nullptr);
        if (views.empty())
            continue;

        std::optional<SessionState> written;
        std::exception_ptr failure;
        // The exception is only stored here. The check that the window still exists comes first,
        // and a failure is dropped if the window is gone.
        try {
            QCoro::Task<std::optional<SessionState>> save =
                SaveSessionViewsAsync(*storage, views, isOwn ? forgotten : std::nullopt, isOwn && window.IsClosing(),
                                      {}, {});
            written = co_await std::move(save);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // A failure on a storage that was not marked unavailable, or one that is not a user error,
        // ends the whole loop, so the storages after it are not saved in this call.
        if (failure) {
            // A session that could not be read at start is saved over only once its damaged
            // chain has been set aside; while that fails, what would be lost is refused.
            if (!unavailable || !MainWindow::IsUserError(failure))
                std::rethrow_exception(failure);
            if (isOwn && forgotten)
                Platform::ThrowError(Platform::ErrorKind::InputOutput, UnavailableHistory);
            // Only this window's own tabs can stop its closing. Unheld work in another window on
            // the same storage does not, since that window stays open with it.
            if (window.IsClosing()) {
                for (const View& view : views)
                    if (view.first == &window)
                        for (MainWindow::WorkTab* tab : LiveTabsOf(view.second))
                            if (HasUnheldWork(*storage, *tab))
                                Platform::ThrowError(Platform::ErrorKind::InputOutput, UnavailableClose);
            }
            continue;
        }
        // Only a real write lifts the mark. An empty result means nothing was written and says
        // nothing about the damaged chain.
        if (written && unavailable)
            session->UnavailableSessions.remove(key);
        if (written) {
            if (const std::optional<QString> notice = storage->Sessions().TakeSetAsideNotice())
                window.SetStatus(*notice);
        }
        if (emptyStart && written && written->Tabs && written->Tabs->empty() && written->ClosedTabs)
            EmptyStartHistory = *written->ClosedTabs;
    }
}

QCoro::Task<std::optional<SessionState>> CheckpointSaving::SaveSessionViewsAsync(
    StorageService& storage, std::vector<View> views, std::optional<SessionTab> forgotten, bool force,
    std::vector<SessionTab> extraClosedTabs, DraftReaderMap readers)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    const QString key = StorageCacheKey(storage);
    if (views.empty())
        co_return std::nullopt;
    // The views were passed by value and live in the coroutine frame, so this reference stays
    // valid across the waits.
    const View& first = views.front();

    // The live tabs of every view, with the records they were mounted from.
    struct Live
    {
        MainWindow* Window;
        MainWindow::WorkTab* Tab;
        const SessionTab* Deferred;
        const SessionTab* PagedDraft;
    };
    // These three lists run in parallel: index i is the same tab in each, and later also in the
    // saved state. Anything that skips or reorders a tab must do so in all of them.
    std::vector<Live> live;
    std::vector<MainWindow::WorkTab*> liveTabs;
    std::vector<SessionTab> tabs;
    for (const View& view : views)
        for (MainWindow::WorkTab* tab : LiveTabsOf(view.second)) {
            live.push_back({view.first, tab, tab->DeferredTab ? &*tab->DeferredTab : nullptr,
                            TabPagedDraft(*tab) ? &*TabPagedDraft(*tab) : nullptr});
            liveTabs.push_back(tab);
            tabs.push_back(SessionCapture::CaptureTab(*tab, view.first->WordWrap()));
        }

    // Stays 0 when the first view has no selected tab among the live ones, for example when the
    // selected tab is transient.
    std::int32_t active = 0;
    const MainWindow::WorkTab* activeTab = nullptr;
    if (first.second.Active && first.second.Active->Tabs && first.second.Tabs) {
        const TabItem* selected = first.second.Active->Tabs->SelectedItem();
        for (const auto& [id, tab] : *first.second.Tabs)
            if (selected && tab->Item == selected)
                activeTab = tab.get();
    }
    // The index counts through the tabs of all views. With a, b, c in the first view and c
    // selected, it is 2.
    for (std::size_t i = 0; i < live.size(); ++i)
        if (live[i].Tab == activeTab && live[i].Window == first.first) {
            active = std::int32_t(i);
            break;
        }

    // Closed tabs: the extra ones first, each id once, without the forgotten one.
    const std::shared_ptr<std::vector<SessionTab>> shared = session->GetClosedTabs(storage);
    std::vector<SessionTab> closed;
    std::vector<bool> fromShared; // entries of the shared list, put back as written
    std::set<std::int64_t> seen;
    // The first entry with an id wins. With extra entry 5, shared entries 5 and 3, and 3
    // forgotten, the result is the extra 5 alone, marked as not shared.
    auto take = [&](const SessionTab& entry, bool source) {
        if (forgotten && entry.Id == forgotten->Id)
            return;
        if (!seen.insert(entry.Id).second)
            return;
        closed.push_back(entry);
        fromShared.push_back(source);
    };
    for (const SessionTab& entry : extraClosedTabs)
        take(entry, false);
    for (const SessionTab& entry : *shared)
        take(entry, true);
    if (!PreserveEmptyHistory(storage)) {
        // The trim removes entries in place; keep the sources lined up with what stays.
        std::vector<SessionTab> trimmed = closed;
        SessionCheckpointStore::TrimClosedBookmarks(trimmed, &readers);
        if (trimmed.size() != closed.size()) {
            std::vector<bool> kept;
            std::size_t j = 0;
            // Walks both lists at once, relying on unique ids and on the trim keeping the order.
            // For ids 7, 5, 3 with flags false, true, true and a trimmed list 7, 3, the flags kept
            // are false, true.
            for (std::size_t i = 0; i < closed.size() && j < trimmed.size(); ++i)
                if (closed[i].Id == trimmed[j].Id) {
                    kept.push_back(fromShared[i]);
                    ++j;
                }
            fromShared = std::move(kept);
            closed = std::move(trimmed);
        }
    }

    SessionState state;
    state.Active = active;
    const WorkspaceViewState& firstView = first.second;
    // A width or height that is NaN or infinite is replaced by the default, so it never reaches
    // the stored session.
    state.WindowWidth = std::isfinite(firstView.Width) ? firstView.Width : WindowSize::DefaultWidth;
    state.WindowHeight = std::isfinite(firstView.Height) ? firstView.Height : WindowSize::DefaultHeight;
    state.Maximized = firstView.Maximized;
    state.Wrap = firstView.WordWrap;
    state.FontSize = firstView.FontSize;
    if (firstView.Root && firstView.Tabs)
        state.Layout = SessionCapture::CaptureLayout(*firstView.Root, *firstView.Tabs);
    if (firstView.Active)
        state.ActiveGroupId = firstView.Active->Id;
    state.Tabs = tabs;
    state.ClosedTabs = closed;
    // Which drafts of this storage go back to the workspace's primary storage, by source id,
    // so a later start still knows it.
    if (const auto recovery = session->DetachedDraftRecoveries.find(&storage);
        recovery != session->DetachedDraftRecoveries.end() && !recovery->second.DestinationIds.empty()) {
        DetachedDraftMap detached(recovery->second.DestinationIds.begin(), recovery->second.DestinationIds.end());
        state.DetachedDrafts = std::move(detached);
    }

    // Taken before the draft references below are filled in, so picking up a stored draft does not
    // by itself make the state look changed.
    const std::uint64_t fingerprint = SessionCapture::CheckpointFingerprint(state, liveTabs);
    auto& fingerprints = session->CheckpointFingerprints;
    if (!force && !forgotten) {
        auto known = fingerprints.find(key);
        if (known != fingerprints.end() && known->second == fingerprint)
            co_return std::nullopt;
    }

    // Unsaved texts: an unchanged draft (same document, same revision) is not written again.
    std::map<std::int64_t, std::pair<std::shared_ptr<TextEdit::TextDocument>, std::int64_t>> noted;
    MainWindow::WorkspaceSession::LiveDraftMap& liveDrafts = session->GetLiveDrafts(key);
    for (std::size_t i = 0; i < live.size(); ++i) {
        MainWindow::WorkTab* tab = live[i].Tab;
        // A clean tab with a file needs no draft. An untitled document gets one even when it is
        // not marked dirty, because no file holds its text.
        if (!tab->Editor || !tab->Document || (!tab->Dirty && tab->Path))
            continue;
        // The revision is noted together with the snapshot. If the user types during the write,
        // the tab moves past this number and the next checkpoint streams the text again.
        noted[tab->Id] = {tab->Document, TabRevision(*tab)};
        auto found = liveDrafts.find(tab->Id);
        if (found != liveDrafts.end() && found->second.Revision == TabRevision(*tab) &&
            found->second.Document.lock() == tab->Document && found->second.Saved.DraftRef) {
            tabs[i].DraftRef = found->second.Saved.DraftRef;
            tabs[i].DraftSha256 = found->second.Saved.DraftSha256;
            continue;
        }
        const TextEdit::TextSnapshot snapshot = tab->Document->CreateSnapshot();
        readers[tab->Id] = [snapshot] { return std::make_unique<SnapshotDraftReader>(snapshot); };
    }
    state.Tabs = tabs;

    const bool keepClosed = PreserveEmptyHistory(storage);
    // Everything the pool needs is fetched from the window now, so the write itself does not touch
    // the window. Copying the writer keeps a later SetWriter from changing a write under way.
    const std::stop_token token = window.WindowToken();
    StorageService* target = &storage;
    const Writer writer = WriterOfProcess();
    std::optional<SessionState> result;
    auto write = [&] {
        result = writer ? writer(*target, state, readers, token, keepClosed)
                        : target->Sessions().SaveSessionWithDraftReaders(state, readers, token, keepClosed);
    };
    co_await Platform::RunOnPool(write);
    // With the window gone the result is still returned, but no shared state is updated. The
    // fingerprint keeps its old value too.
    if (!self)
        co_return result;
    const SessionState& saved = *result;

    // The session now remembers exactly the drafts this checkpoint holds.
    liveDrafts.clear();
    const std::size_t savedCount = saved.Tabs ? saved.Tabs->size() : 0;
    for (std::size_t i = 0; i < live.size() && i < savedCount; ++i) {
        const SessionTab& w = (*saved.Tabs)[i];
        MainWindow::WorkTab* tab = live[i].Tab;
        // The tab must be the same object under the same id. One closed or replaced during the
        // write is not given a record that belonged to its predecessor.
        const bool stillThere = live[i].Window && live[i].Window->TabsById().count(w.Id) &&
                                live[i].Window->TabsById().at(w.Id).get() == tab;
        if (stillThere) {
            if (tab->DeferredTab && live[i].Deferred == &*tab->DeferredTab) {
                tab->DeferredTab = tab->WithCurrentPinState(w);
                tab->RefreshHeaderMark();
            }
            if (DocumentContent* content = DocumentContentOf(*tab);
                content && content->Log.PagedDraft && live[i].PagedDraft == &*content->Log.PagedDraft)
                content->Log.PagedDraft = tab->WithCurrentPinState(w);
        }
        // Only texts noted above become live drafts. A deferred tab may have a draft reference but
        // has no document to compare with later.
        if (w.DraftRef) {
            auto note = noted.find(w.Id);
            if (note != noted.end())
                liveDrafts[w.Id] = {note->second.first, note->second.second, w};
        }
    }
    const std::size_t savedClosed = saved.ClosedTabs ? saved.ClosedTabs->size() : 0;
    // An entry another command changed or removed meanwhile stays as that command left it.
    for (std::size_t j = 0; j < closed.size() && j < savedClosed; ++j) {
        // Extra entries came from the caller and have no counterpart in the shared list to update.
        if (!fromShared[j])
            continue;
        for (SessionTab& entry : *shared)
            if (entry.Id == closed[j].Id && entry == closed[j]) {
                entry = (*saved.ClosedTabs)[j];
                break;
            }
    }
    if (forgotten) {
        const std::int64_t id = forgotten->Id;
        std::erase_if(*shared, [id](const SessionTab& entry) { return entry.Id == id; });
        // The old fingerprint goes before the second pool step. If that step fails or the window
        // disappears, the next save cannot be skipped as unchanged.
        fingerprints.erase(key);
        bool stillOpen = false;
        for (const SessionTab& tab : *saved.Tabs)
            stillOpen = stillOpen || tab.Id == id;
        // Tab records with this id are included in the removal only if the forgotten entry had a
        // draft and no saved tab still uses the id.
        const bool includeOpen = forgotten->DraftRef.has_value() && !stillOpen;
        auto remove = [target, id, includeOpen, token] {
            target->Sessions().RemoveHistoryFromPreviousCheckpoint(id, includeOpen, token);
        };
        co_await Platform::RunOnPool(remove);
        if (!self)
            co_return result;
    }
    // Recorded last, so a matching fingerprint means that the write and any history removal both
    // finished.
    fingerprints[key] = fingerprint;
    co_return result;
}

} // namespace Velkaris::Demo
