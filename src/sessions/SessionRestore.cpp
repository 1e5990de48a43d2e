/*
 * Brings a window back to its saved state: catalogue, settings, recent files and workspace first,
 * then the checkpoint's tabs, layout and closed tabs. The checkpoint is read on the pool, and a
 * state handed over during that read is mounted provisionally on the UI thread; the finished load
 * then either confirms those tabs or replaces them. Tabs are mounted deferred, and just the
 * selected one is activated at the end. Window and session objects are touched on the UI thread,
 * and a QPointer tells after a suspension whether the window still exists. The session's id
 * counter is raised past restored ids before new ones are handed out.
 */
#include "sessions/SessionRestore.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "sessions/WindowSessions.h"
#include "storage/SessionRules.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "window/TabTransfer.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QDateTime>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>

namespace Velkaris::Demo {

namespace {

// Covers open and closed tabs; a list that is absent is skipped, and a state with neither gives 0.
// Group ids and detached draft ids are not looked at here: RestoreLayout and
// RestoreDetachedDraftTracking raise the counter for those.
std::int64_t RestoreLargestId(const SessionState& state)
{
    std::int64_t largest = 0;
    for (const auto* list : {state.Tabs.Get(), state.ClosedTabs.Get()})
        if (list)
            for (const SessionTab& tab : *list)
                largest = std::max(largest, tab.Id);
    return largest;
}

// Whether telling an empty untitled draft apart needs the storage: only an untitled tab with
// a draft file has a length to measure.
bool RestoreNeedsDraftLengths(const std::vector<SessionTab>& tabs)
{
    // A tab with a path is ruled out by the path, and an untitled tab without a draft file counts
    // as empty straight away, so neither calls for a measurement.
    return std::any_of(tabs.begin(), tabs.end(), [](const SessionTab& tab) { return !tab.Path && tab.DraftRef; });
}

// The tab a mount of the state selects in its active group, as far as the state alone tells.
std::optional<std::int64_t> RestoreFirstTabId(const SessionState& state)
{
    if (!state.Tabs || state.Tabs->empty())
        return std::nullopt;
    // Without a saved active group, Active is an index into Tabs, not an id: with tabs of ids 7, 9
    // and 12, Active 1 gives 9, while -1 or 3 gives nothing. With a group, its selection comes
    // from the layout, and no layout means no answer.
    if (!state.ActiveGroupId) {
        if (state.Active >= 0 && state.Active < int(state.Tabs->size()))
            return (*state.Tabs)[std::size_t(state.Active)].Id;
        return std::nullopt;
    }
    return state.Layout ? FindSavedSelection(*state.Layout, *state.ActiveGroupId) : std::nullopt;
}

} // namespace

// Measures drafts synchronously, so a caller on the UI thread with drafts to measure should go
// through EmptyUntitledIdsAsync, which moves this to the pool.
std::set<std::int64_t> SessionRestore::EmptyUntitledIds(const StorageService& storage, const std::vector<SessionTab>& tabs)
{
    std::set<std::int64_t> ids;
    for (const SessionTab& tab : tabs)
        if (IsKnownEmptyUntitledDraft(tab, storage))
            ids.insert(tab.Id);
    return ids;
}

// True only when the tab is certain to hold nothing: no path, and either no draft file or one of
// length 0. Callers drop tabs on a true answer, so doubt must come out as false. Errors other than
// Platform::Error pass through to the caller.
bool SessionRestore::IsKnownEmptyUntitledDraft(const SessionTab& tab, const StorageService& storage)
{
    if (tab.Path)
        return false;
    if (!tab.DraftRef)
        return true;
    try {
        return storage.Sessions().GetDraftLength(tab) == 0;
    } catch (const Platform::Error& error) {
        // A draft that cannot be measured is kept: it may hold text.
        return false;
    }
}

QCoro::Task<> SessionRestore::LoadArchivedHistoryAsync()
{
    return m_owner.Archive().LoadArchivedHistoryAsync();
}

// Records again, for a window with a storage of its own, which of its drafts were detached and
// which tab of the primary storage they went to. When the window's storage is the primary one,
// source and destination would be the same, so there is nothing to track.
void SessionRestore::RestoreDetachedDraftTracking(StorageService& storage, const QString& workspaceId,
                                                  const SessionState& state)
{
    if (!state.DetachedDrafts || state.DetachedDrafts->empty())
        return;
    MainWindow::WorkspaceSession& session = *m_owner.Window().Session();
    StorageService& primary = session.GetStorage(workspaceId, QStringLiteral("primary"), false);
    if (&storage == &primary)
        return;
    const TabTransfer::RecoveryPair pair{&storage, &primary};
    for (const auto& [source, destination] : *state.DetachedDrafts) {
        TabTransfer::RecordDetachedDraft(session, source, pair, destination);
        // Ids of the stored map are taken: new tabs and new destinations must not reuse them.
        session.IdCounter = std::max({session.IdCounter, source, destination.value_or(0)});
    }
}

// Mounts a checkpoint state before its load has finished. It acts once per restore: a second call
// finds PendingSession set and does nothing, as does a call for a closed window. The copy kept in
// PendingSession is what RestoreSessionAsync later compares with the final state.
void SessionRestore::ShowPendingSession(const SessionState& state)
{
    if (!PendingSession && !m_owner.Window().IsClosed()) {
        // The file of the tab the restore will load first is read while the tabs are mounted
        // and the drafts checked: named by the state at once, confirmed by the mount.
        DeferredTabs& deferred = m_owner.Deferred();
        // An id comes back only when the state has tabs, which is what allows the loop to
        // dereference state.Tabs.
        if (const std::optional<std::int64_t> first = RestoreFirstTabId(state))
            for (const SessionTab& saved : *state.Tabs)
                if (saved.Id == *first) {
                    deferred.StartEarlyRead(saved.Id, saved);
                    break;
                }
        PendingSession = state;
        MountSessionTabs(state, true);
        MainWindow& window = m_owner.Window();
        // The mount may select another tab than the state named, for instance when the window
        // already had tabs, since the last of those ends up selected. The early read then moves to
        // the tab really selected, or is dropped if that one has nothing deferred to load.
        MainWindow::WorkTab* selected = window.SelectedIn(window.ActiveGroup());
        if (!selected || !selected->DeferredTab)
            deferred.DropEarlyRead();
        else if (deferred.EarlyReadTab() != selected->Id)
            deferred.StartEarlyRead(selected->Id, *selected->DeferredTab);
    }
}

// Called by the checkpoint load with a state to show at once. On the UI thread it mounts directly
// and returns; from another thread it posts the mount and waits for the first paint, up to
// PendingPaintWait.
void SessionRestore::ShowPendingSessionOf(const QPointer<MainWindow>& target, QObject* uiDispatcher,
                                          const SessionState& state)
{
    // The window belongs to the UI thread: from the pool it is only ever named through a
    // QPointer read there, inside calls posted to the UI thread's event dispatcher, which
    // lives until the application has waited for the pool. The pool never blocks on the UI
    // thread either: at exit that thread waits for the pool and would never answer.
    if (QThread::currentThread() == uiDispatcher->thread()) {
        // The sessions object is looked up again from the window at this moment rather than
        // captured earlier, so a window that went in the meantime makes the call a no-op.
        if (target)
            if (WindowSessions* sessions = WindowSessions::Of(*target))
                sessions->Restore().ShowPendingSession(state);
        return;
    }
    // The mounted tabs are painted before the drafts are checked: a zero timer runs after the
    // paint events the mount posted. A window that went, or a UI thread that no longer runs
    // its events, is not waited for long.
    auto painted = std::make_shared<std::promise<void>>();
    std::future<void> done = painted->get_future();
    QMetaObject::invokeMethod(
        uiDispatcher,
        [target, state, painted] {
            if (target)
                if (WindowSessions* sessions = WindowSessions::Of(*target))
                    sessions->Restore().ShowPendingSession(state);
            QTimer::singleShot(0, [painted] { painted->set_value(); });
        },
        Qt::QueuedConnection);
    done.wait_for(PendingPaintWait);
}

// Runs the whole restore in a fixed order: catalogue, settings, workspace choice, archived
// history, checkpoint, text appearance, tabs. Later steps depend on earlier ones, as the workspace
// decides which storage the checkpoint is read from. The local session pointer keeps the shared
// session alive even if the window is destroyed during a wait.
QCoro::Task<> SessionRestore::RestoreSessionAsync()
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    const std::stop_token token = window.WindowToken();

    // Restoring from the catalogue's load until the checkpoint's has ended.
    window.SetRestoring(true);
    // Clears the flag on the exits that come before the explicit SetRestoring(false) below,
    // exceptions included. It goes through a QPointer because the window may be destroyed while
    // the coroutine is suspended.
    struct RestoringFlag
    {
        QPointer<MainWindow> Window;
        ~RestoringFlag()
        {
            if (Window)
                Window->SetRestoring(false);
        }
    } restoring{self};
    // A file read ahead for the first tab's load is not kept past the restore.
    struct EarlyReadDrop
    {
        QPointer<MainWindow> Window;
        // A plain reference into the window's sessions object, so the destructor follows it only
        // after the QPointer has shown that the window still exists.
        DeferredTabs& Deferred;
        ~EarlyReadDrop()
        {
            if (Window)
                Deferred.DropEarlyRead();
        }
    } earlyRead{self, m_owner.Deferred()};

    // The catalogue once per process. A catalogue that cannot be read stops workspace
    // choices only: the window shows its own workspace and says why.
    if (!session->Catalog) {
        // The pool fills a separate object, and the session receives it back on the UI thread.
        // Another window may have stored its catalogue during the wait; the second test of
        // session->Catalog keeps that one. After a failure it stays null, which the workspace
        // choice below allows for.
        auto catalog = std::make_shared<WorkspaceCatalog>();
        WorkspaceCatalogStore* store = &session->CatalogStore();
        auto load = [catalog, store, token] { *catalog = store->Load(token); };
        try {
            co_await Platform::RunOnPool(load);
            if (!session->Catalog)
                session->Catalog = catalog;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!MainWindow::IsUserError(error))
                throw;
            if (self)
                window.SetStatus(Platform::MessageOf(error, MainWindow::InternalErrorStatus));
        }
        if (!self)
            co_return;
    }


    // Settings (once per process) and the recent files (every window).
    try {
        if (!session->SettingsLoaded) {
            StorageService* store = &session->DefaultStore();
            auto settings = std::make_shared<UserSettings>();
            auto load = [settings, store, token] { *settings = store->Settings().Load(token); };
            try {
                co_await Platform::RunOnPool(load);
                session->Settings = *settings;
            } catch (...) {
                // Set on failure too, so a later window neither reads the settings again nor
                // repeats the notice; the session goes on with the settings it already holds.
                session->SettingsLoaded = true;
                const std::exception_ptr error = std::current_exception();
                // The status line gives way to the next status; this stays until closed.
                if (self && MainWindow::IsUserError(error)) {
                    bool damaged = false;
                    try {
                        std::rethrow_exception(error);
                    } catch (const Platform::Error& failure) {
                        damaged = failure.Kind() == Platform::ErrorKind::InvalidData;
                    } catch (...) {
                    }
                    window.ShowProblemNotice(MainWindow::SettingsNotice(Platform::MessageOf(error, MainWindow::InternalErrorStatus), damaged));
                }
                // Rethrown to the outer handler, which puts a user error in the status line and
                // skips the recent files. Other errors leave the restore altogether.
                throw;
            }
            session->SettingsLoaded = true;
            if (!self)
                co_return;
            // Turns update checks on once, as long as no choice is recorded. Both fields are
            // written together: a later false with the choice marked as made fails this test and
            // stays false.
            if (!session->Settings.AutoCheckUpdates && !session->Settings.AutoCheckUpdatesChoiceMade) {
                std::function<UserSettings(const UserSettings&)> change = [](const UserSettings& current) {
                    UserSettings next = current;
                    next.AutoCheckUpdates = true;
                    next.AutoCheckUpdatesChoiceMade = true;
                    return next;
                };
                QCoro::Task<> save = window.SaveWorkspaceSettingsAsync(change);
                co_await std::move(save);
                if (!self)
                    co_return;
            }
        }
        auto recent = std::make_shared<std::vector<RecentFileEntry>>();
        StorageService* store = &session->DefaultStore();
        auto read = [recent, store, token] { *recent = store->RecentFiles().Get(token); };
        co_await Platform::RunOnPool(read);
        if (!self)
            co_return;
        if (DocumentTabs* tabs = DocumentTabs::Of(window))
            tabs->RecentFiles = std::move(*recent);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!MainWindow::IsUserError(error) || !self)
            throw;
        window.SetStatus(Platform::MessageOf(error, MainWindow::InternalErrorStatus));
    }

    window.ApplyToolbarVisibility();

    // The workspace this window shows.
    const UserSettings& settings = session->Settings;
    // The startup mode from the settings applies to the primary window alone; other windows follow
    // their assignment in the catalogue.
    const bool primary = window.WindowKey() == QStringLiteral("primary");
    const std::shared_ptr<WorkspaceCatalog> catalog = session->Catalog;
    bool chosen = false;
    // The configured workspace counts only if the catalogue still lists it. An id that is not
    // found leaves chosen false, and the window falls back to its assignment, or to the workspace
    // id it already has when there is none.
    if (primary && settings.WorkspaceStartupMode == WorkspaceStartupMode::Specific && settings.StartupWorkspaceId &&
        catalog && catalog->Workspaces) {
        for (const WorkspaceEntry& entry : *catalog->Workspaces)
            if (entry.Id == *settings.StartupWorkspaceId) {
                window.SetWorkspaceId(entry.Id);
                chosen = true;
                break;
            }
    }
    if (!chosen && catalog && catalog->WindowAssignments)
        if (const QString* assigned = FindWindowAssignment(*catalog->WindowAssignments, window.WindowKey()))
            window.SetWorkspaceId(*assigned);
    const bool emptyStart = primary && settings.WorkspaceStartupMode == WorkspaceStartupMode::Empty;
    // Comes after the assignment lookup on purpose: an empty start overrides an assigned workspace
    // with the default one.
    if (emptyStart) {
        window.SetEmptyWindow(true);
        window.SetWorkspaceId(QLatin1String(WorkspaceCatalogStore::DefaultWorkspaceId));
    }

    for (MainWindow::Group* leaf : window.Groups())
        window.ApplyTabHeaderSettings(leaf);
    window.ApplyWorkspaceTheme();
    // Taken once the workspace id is settled; the closed tabs, the unavailable key and the
    // checkpoint load below all use this same storage.
    StorageService* storage = &window.SessionStorage();
    const QString key = StorageCacheKey(*storage);
    window.SetClosedTabs(session->GetClosedTabs(*storage));

    {
        QCoro::Task<> archived = LoadArchivedHistoryAsync();
        co_await std::move(archived);
        if (!self)
            co_return;
    }

    // The checkpoint.
    std::optional<SessionState> loaded;
    std::exception_ptr loadFailure;
    {
        SessionCheckpointStore::SessionCallback pending;
        // An empty start passes an empty callback, so no provisional tabs are mounted; what the
        // checkpoint holds goes to the closed tabs further down.
        if (!emptyStart)
            pending = [target = QPointer<MainWindow>(&window),
                       uiDispatcher = QAbstractEventDispatcher::instance()](const SessionState& state) {
                ShowPendingSessionOf(target, uiDispatcher, state);
            };
        // Writes to loaded by reference. The variable lives in the coroutine frame, which stays
        // suspended until the pool has finished with it.
        auto load = [&loaded, storage, token, pending] { loaded = storage->Sessions().LoadSession(token, pending); };
        try {
            co_await Platform::RunOnPool(load);
        } catch (...) {
            loadFailure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    window.SetRestoring(false);
    if (loadFailure) {
        loaded.reset();
        // Cancellation and program faults end the restore; what the user's files caused
        // leaves them as they are and the window goes on without them.
        if (!MainWindow::IsUserError(loadFailure))
            std::rethrow_exception(loadFailure);
        // Marks this storage's session as unavailable under its cache key, in the set shared
        // through the session. The failure message is set here for an empty start; a normal start
        // gets its status in the branch below.
        session->UnavailableSessions.insert(key);
        if (emptyStart) {
            window.SetPendingStatus(EmptyStartFailedPrefix + Platform::MessageOf(loadFailure, MainWindow::InternalErrorStatus));
            window.SetStatus(*window.PendingStatus());
        }
    }
    if (window.IsClosed())
        co_return;

    // Nothing was loaded although something is or was there: a provisional mount, a checkpoint on
    // disk, an unavailable session or a failed load. A first start with no checkpoint meets none
    // of these and goes on with an empty window.
    if (!loaded && (PendingSession || storage->Sessions().HasSessionCheckpoint() || storage->Sessions().SessionUnavailable() ||
                    (loadFailure && !emptyStart))) {
        session->UnavailableSessions.insert(key);
        if (!window.PendingStatus())
            window.SetPendingStatus(UnreadableStatus);
        window.SetStatus(*window.PendingStatus());
        // Mounting an empty state removes the tabs still marked as mounting, since no load
        // confirmed them, and puts back the tabs the window had of its own.
        if (PendingSession)
            MountSessionTabs(SessionState(), false);
        PendingSession.reset();
        window.RefreshHistoryMenusLocal();
        co_return;
    }
    // A session can be loaded and still be reported unavailable by the store. The window then
    // shows what was loaded, but the key is marked and a pending status is left.
    if (storage->Sessions().SessionUnavailable()) {
        session->UnavailableSessions.insert(key);
        if (loaded)
            window.SetPendingStatus(PreviousCheckpointStatus);
    }

    QCoro::Task<bool> dropped = DropEmptyClosedDraftsAsync(storage);
    if (!co_await std::move(dropped))
        co_return;
    if (loaded && !emptyStart)
        RestoreDetachedDraftTracking(*storage, window.WorkspaceId(), *loaded);

    // The text appearance: the settings fill what they lack from the checkpoint once.
    if (!settings.WordWrap || !settings.FontSize) {
        const bool wrap = loaded ? loaded->Wrap : true;
        const double size = loaded ? loaded->FontSize : 12.0;
        // The change tests each field again on the current settings, so a value saved in the
        // meantime wins. With a checkpoint font size of 14 and none in the settings, 14 is saved;
        // without a checkpoint it is 12.
        std::function<UserSettings(const UserSettings&)> change = [wrap, size](const UserSettings& current) {
            UserSettings next = current;
            if (!next.WordWrap)
                next.WordWrap = wrap;
            if (!next.FontSize)
                next.FontSize = size;
            return next;
        };
        QCoro::Task<> save = window.SaveWorkspaceSettingsAsync(change);
        co_await std::move(save);
        if (!self)
            co_return;
    }
    window.SetTextAppearance(session->Settings.WordWrap.value_or(true), session->Settings.FontSize.value_or(12.0));
    window.ApplyTextAppearance(true, true);

    if (emptyStart) {
        if (loaded)
            AddEmptyStartupHistory(*loaded);
        window.RefreshHistoryMenusLocal();
        co_return;
    }
    if (!loaded) {
        window.RefreshHistoryMenusLocal();
        co_return;
    }

    if (loaded->ClosedTabs) {
        QCoro::Task<bool> added = AddLoadedClosedTabsAsync(storage, *loaded->ClosedTabs);
        if (!co_await std::move(added))
            co_return;
    }

    // The provisional mount already shows exactly this state, so its tabs stay and just lose their
    // mounting mark. If the states differ, or nothing was mounted early, the final state is
    // mounted, which first removes the provisional tabs.
    if (PendingSession && *PendingSession == *loaded) {
        for (const auto& [id, tab] : window.TabsById()) {
            if (!tab->IsMounting())
                continue;
            DocumentContentFor(*tab).Mounting = false;
            tab->RefreshHeaderMark();
            m_owner.Deferred().RefreshDeferredContent(tab.get());
        }
    } else {
        MountSessionTabs(*loaded, false);
    }
    PendingSession.reset();

    QCoro::Task<bool> load = LoadMountedSelectionAsync(false);
    if (!co_await std::move(load))
        co_return;
    window.RefreshHistoryMenusLocal();
}

// Removes closed tabs that turned out to be empty drafts. The check works on a copy of the list,
// and the erase goes by id on the live one, so entries added during the wait are left alone.
// Returns false when the window is gone and the caller must stop.
QCoro::Task<bool> SessionRestore::DropEmptyClosedDraftsAsync(StorageService* storage)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::optional<std::set<std::int64_t>> empty = co_await EmptyUntitledIdsAsync(storage, *window.ClosedTabs());
    if (!empty || !self)
        co_return false;
    std::erase_if(*window.ClosedTabs(), [&empty](const SessionTab& tab) { return empty->contains(tab.Id); });
    co_return true;
}

// Takes the tabs by value so that they live in the coroutine frame while the pool reads them,
// whatever happens to the caller's list. An empty result set means no empty drafts; nullopt means
// the window was destroyed during the wait.
QCoro::Task<std::optional<std::set<std::int64_t>>> SessionRestore::EmptyUntitledIdsAsync(StorageService* storage,
                                                                                      std::vector<SessionTab> tabs)
{
    QPointer<MainWindow> self(&m_owner.Window());
    std::set<std::int64_t> empty;
    auto find = [&empty, storage, &tabs] { empty = EmptyUntitledIds(*storage, tabs); };
    // Without a draft to measure the answer needs no file: no trip to the pool and back.
    if (!RestoreNeedsDraftLengths(tabs)) {
        find();
        co_return empty;
    }
    co_await Platform::RunOnPool(find);
    if (!self)
        co_return std::nullopt;
    co_return empty;
}

// Appends the checkpoint's closed tabs behind those the window already lists, leaving out empty
// drafts, then trims the combined list. Returns false if the window went away during the check.
QCoro::Task<bool> SessionRestore::AddLoadedClosedTabsAsync(StorageService* storage, std::vector<SessionTab> closed)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::optional<std::set<std::int64_t>> empty = co_await EmptyUntitledIdsAsync(storage, closed);
    if (!empty || !self)
        co_return false;
    for (const SessionTab& tab : closed)
        if (!empty->contains(tab.Id))
            window.ClosedTabs()->push_back(tab);
    SessionCheckpointStore::TrimClosedBookmarks(*window.ClosedTabs());
    co_return true;
}

// Loads the content of the tab selected in the active group; the others stay deferred. The result
// says whether the window still exists, not whether a file was loaded: with no selection it is
// true.
QCoro::Task<bool> SessionRestore::LoadMountedSelectionAsync(bool duringSwitch)
{
    MainWindow& window = m_owner.Window();
    MainWindow::WorkTab* selected = window.SelectedIn(window.ActiveGroup());
    if (!selected)
        co_return true;
    QPointer<MainWindow> self(&window);
    const std::int64_t id = selected->Id;
    MainWindow* owner = &window;
    // Captures the id rather than the tab pointer, because the tab may be closed before the action
    // runs; a missing id then simply does nothing.
    MainWindow::Action activate = [owner, id, duringSwitch]() -> QCoro::Task<> {
        auto found = owner->TabsById().find(id);
        if (found != owner->TabsById().end())
            co_await owner->ActivateDeferredCoreAsync(found->second.get(), duringSwitch, true);
    };
    QCoro::Task<> guarded = window.GuardAsync(activate);
    co_await std::move(guarded);
    co_return !self.isNull();
}

// Replaces the window's group tree with the one of the state and fills it with deferred tabs. With
// pending true the tabs are marked as mounting, and that mark is how the next mount recognises and
// removes them. Tabs without the mark survive and move to the end of the active group.
void SessionRestore::MountSessionTabs(const SessionState& state, bool pending)
{
    MainWindow& window = m_owner.Window();
    window.SetMountingSessionTabs(true);
    struct MountingFlag
    {
        MainWindow& Window;
        ~MountingFlag() { Window.SetMountingSessionTabs(false); }
    } mounting{window};

    // Gathered first and removed afterwards, because removing a tab while walking TabsById would
    // disturb the iteration.
    std::vector<MainWindow::WorkTab*> early;
    for (const auto& [id, tab] : window.TabsById())
        if (tab->IsMounting())
            early.push_back(tab.get());
    for (MainWindow::WorkTab* tab : early)
        window.RemoveTab(tab);

    // The tabs the window already had leave their strips and come back after the restored ones.
    const std::vector<MainWindow::WorkTab*> kept = window.TabsInVisualOrder();
    for (MainWindow::WorkTab* tab : kept)
        if (tab->Item && tab->Item->Strip())
            tab->Item->Strip()->Remove(tab->Item);

    m_owner.Size().RestoreWorkspaceWindowSize(state.WindowWidth, state.WindowHeight, state.Maximized);
    const UserSettings& settings = window.Session()->Settings;
    const bool wrap = settings.WordWrap.value_or(state.Wrap);
    // Only the checkpoint's size is clamped: 72 becomes 48 and 6 becomes 8, while a size from the
    // settings is taken as it is.
    const double size = settings.FontSize ? *settings.FontSize : std::clamp(state.FontSize, 8.0, 48.0);
    window.SetTextAppearance(wrap, size);
    if (window.WrapMenuItem())
        window.WrapMenuItem()->setChecked(wrap);
    // Must precede the building of groups: tabs and groups draw on the same counter, and a new
    // group could otherwise receive the id of a saved tab.
    window.Session()->IdCounter = std::max(window.Session()->IdCounter, RestoreLargestId(state));

    MainWindow::GroupPtr root = state.Layout ? RestoreLayout(*state.Layout) : window.MakeGroup();
    std::vector<MainWindow::Group*> leaves = window.Groups(root.get());
    // The first leaf is the fallback when the state names no active group or one the layout does
    // not contain.
    MainWindow::Group* active = leaves.empty() ? root.get() : leaves.front();
    if (state.ActiveGroupId)
        for (MainWindow::Group* leaf : leaves)
            if (leaf->Id == *state.ActiveGroupId) {
                active = leaf;
                break;
            }
    window.ReplaceRootGroup(root, active);
    auto leafById = [&leaves](std::int64_t id) -> MainWindow::Group* {
        for (MainWindow::Group* leaf : leaves)
            if (leaf->Id == id)
                return leaf;
        return nullptr;
    };

    if (state.Tabs) {
        for (const SessionTab& saved : *state.Tabs) {
            // Skips an id the window already has, be it a tab of its own or an earlier entry of
            // the same list; the first one stays.
            if (window.TabsById().contains(saved.Id))
                continue;
            MainWindow::Group* group = nullptr;
            if (state.Layout)
                if (const std::optional<std::int64_t> groupId = FindSavedGroup(*state.Layout, saved.Id))
                    group = leafById(*groupId);
            // A tab the layout does not place, or a state without layout, puts the tab in the
            // active group, so it is not lost.
            if (!group)
                group = active;
            MainWindow::WorkTab* tab = window.AddTabTo(group, saved.Id, false);
            DocumentContentFor(*tab).Mounting = pending;
            tab->RefreshHeaderMark();
            m_owner.Deferred().SetDeferred(tab, saved);
        }
    }
    for (MainWindow::Group* leaf : leaves) {
        std::optional<std::int64_t> selected;
        if (state.Layout)
            selected = FindSavedSelection(*state.Layout, leaf->Id);
        MainWindow::WorkTab* tab = nullptr;
        // The saved selection counts only if that tab really ended up in this leaf; it may have
        // been placed elsewhere or belong to a tab that was not restored.
        if (selected)
            if (auto found = window.TabsById().find(*selected);
                found != window.TabsById().end() && found->second->Group == leaf)
                tab = found->second.get();
        // A group whose saved selection is gone shows its first tab rather than nothing.
        if (!tab && leaf->Tabs->Count() > 0 && !leaf->Tabs->SelectedItem())
            for (const auto& [id, candidate] : window.TabsById())
                if (candidate->Item == leaf->Tabs->ItemAt(0))
                    tab = candidate.get();
        if (tab)
            leaf->Tabs->SetSelectedItem(tab->Item);
    }
    // Without a saved active group, the index picks both the tab and the active group. This runs
    // after the loop over the leaves so that it overrides the selection made there.
    if (!state.ActiveGroupId && state.Tabs && state.Active >= 0 && state.Active < int(state.Tabs->size())) {
        auto found = window.TabsById().find((*state.Tabs)[std::size_t(state.Active)].Id);
        if (found != window.TabsById().end()) {
            window.SetActiveGroup(found->second->Group);
            found->second->Group->Tabs->SetSelectedItem(found->second->Item);
        }
    }
    MainWindow::Group* target = window.ActiveGroup();
    // The window's own tabs return in their former visual order, and the last of them becomes the
    // selection, ahead of what the state had selected.
    for (MainWindow::WorkTab* tab : kept) {
        tab->Group = target;
        target->Tabs->Insert(target->Tabs->Count(), tab->Item);
    }
    if (!kept.empty())
        target->Tabs->SetSelectedItem(kept.back()->Item);
    window.ShowGroups();
}

// Rebuilds the tree recursively with the saved group ids, raising the shared counter on the way:
// with the counter at 4, a split 3 over leaves 7 and 5 leaves it at 7. A split is expected to have
// both children, as they are dereferenced unchecked.
MainWindow::GroupPtr SessionRestore::RestoreLayout(const WorkspaceLayout& layout)
{
    MainWindow& window = m_owner.Window();
    std::int64_t& counter = window.Session()->IdCounter;
    counter = std::max(counter, layout.GroupId);
    if (!layout.IsSplit())
        return window.MakeGroup(layout.GroupId);
    auto split = std::make_shared<MainWindow::Group>(layout.GroupId);
    split->IsSplit = true;
    // 1 stands for one above the other, 0 for side by side.
    split->Orientation = IsVerticalSplit(layout) ? 1 : 0;
    split->Ratio = RestoredSplitRatio(layout);
    split->First = RestoreLayout(*layout.First);
    split->Second = RestoreLayout(*layout.Second);
    return split;
}

// For an empty start: turns the checkpoint's open and closed tabs into closed-tab entries instead
// of mounting them. Empty drafts are dropped, and an id already listed is not added twice.
void SessionRestore::AddEmptyStartupHistory(const SessionState& state)
{
    MainWindow& window = m_owner.Window();
    StorageService& storage = window.SessionStorage();
    std::vector<SessionTab>& closedTabs = *window.ClosedTabs();
    std::erase_if(closedTabs, [&storage](const SessionTab& tab) { return IsKnownEmptyUntitledDraft(tab, storage); });
    std::vector<SessionTab> open;
    std::vector<SessionTab> closed;
    if (state.Tabs)
        for (const SessionTab& tab : *state.Tabs)
            if (!IsKnownEmptyUntitledDraft(tab, storage))
                open.push_back(tab);
    if (state.ClosedTabs)
        for (const SessionTab& tab : *state.ClosedTabs)
            if (!IsKnownEmptyUntitledDraft(tab, storage))
                closed.push_back(tab);
    // Trimming could discard tabs that were open until now, or closed ones beyond the limit, so in
    // these cases the list is kept whole.
    if (!open.empty() || closed.size() > std::size_t(SessionCheckpointStore::ClosedBookmarkLimit))
        KeepHistory = true;
    window.Session()->IdCounter = std::max(window.Session()->IdCounter, RestoreLargestId(state));
    auto known = [&closedTabs](std::int64_t id) {
        return std::any_of(closedTabs.begin(), closedTabs.end(), [id](const SessionTab& tab) { return tab.Id == id; });
    };
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const SessionTab& tab : open) {
        if (known(tab.Id))
            continue;
        SessionTab copy = tab;
        copy.ClosedAtMs = tab.ClosedAtMs.value_or(now);
        // Inserting at the front reverses the order: open tabs A, B, C come out as C, B, A, ahead
        // of the existing entries. Previously closed tabs go to the back in their own order.
        closedTabs.insert(closedTabs.begin(), copy);
    }
    for (const SessionTab& tab : closed)
        if (!known(tab.Id))
            closedTabs.push_back(tab);
    if (!KeepHistory)
        SessionCheckpointStore::TrimClosedBookmarks(closedTabs);
    // A copy of the list as it stands now; later changes to the window's closed tabs do not reach
    // it.
    m_owner.Checkpoints().EmptyStartHistory = closedTabs;
}

} // namespace Velkaris::Demo
