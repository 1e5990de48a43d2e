/*
 * Moves closed drafts that have waited long enough into a storage's draft archive, brings archived
 * drafts back as open tabs, and merges both kinds into one history list. Archiving, restoring and
 * removing each hold the session's WorkspaceGate, so they do not overlap, and they do their
 * storage work on the pool. Archiving writes the archive copy first and then saves the session
 * without the closed tab; restoring deletes the archive copy only once a checkpoint holds the
 * draft. The window may be deleted during a wait, so the long tasks check a guarded pointer before
 * going on.
 */
#include "sessions/DraftArchiving.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "sessions/ClosedTabs.h"
#include "sessions/HistoryMenus.h"
#include "sessions/WindowRunFlag.h"
#include "sessions/WindowSessions.h"
#include "storage/StorageService.h"
#include "storage/UserSettings.h"
#include "storage/WorkspaceCatalog.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace Velkaris::Demo {

namespace {

constexpr char ArchivingEmptyWindowKey[] = "window:fffffffffffffffffffffffffffffff0";

// A claim on a closed-tab id, given back however the work ends.
class ArchivingClaim
{
public:
    // insert reports false when the id is already in use, and the claim then stays unclaimed. The
    // shared pointer keeps the session alive until the destructor has given the id back.
    ArchivingClaim(std::shared_ptr<MainWindow::WorkspaceSession> session, std::int64_t id)
        : m_session(std::move(session)), m_id(id), m_claimed(m_session->ClosedTabsInUse.insert(id).second)
    {
    }
    ~ArchivingClaim()
    {
        // A failed claim must not erase the id, because it belongs to whoever claimed it first.
        if (m_claimed)
            m_session->ClosedTabsInUse.erase(m_id);
    }
    // A copy would give the same id back twice, the first time while the work is still going on.
    ArchivingClaim(const ArchivingClaim&) = delete;
    ArchivingClaim& operator=(const ArchivingClaim&) = delete;
    bool Claimed() const { return m_claimed; }

private:
    // Members are initialised in this order, and the claim is made through m_session, so m_session
    // has to stay above m_claimed.
    std::shared_ptr<MainWindow::WorkspaceSession> m_session;
    std::int64_t m_id;
    bool m_claimed;
};

// The restore mark of one archive entry; the history menus are refreshed once it is gone.
class ArchivingRestoreMark
{
public:
    // The parameter has been moved from by the time the mark is set, so the insertion reads m_id;
    // that member must stay declared before m_marked.
    ArchivingRestoreMark(QString id, WindowSessions* owner, QPointer<MainWindow> window)
        : m_id(std::move(id)), m_owner(owner), m_window(std::move(window)),
          m_marked(DraftArchiving::RestoringArchiveEntries().insert(m_id).second)
    {
    }
    ~ArchivingRestoreMark()
    {
        if (!m_marked)
            return;
        // The mark is erased before the menus are rebuilt, so they see the entry as free again.
        // The owner is touched only while its window still exists.
        DraftArchiving::RestoringArchiveEntries().erase(m_id);
        if (m_window)
            m_owner->History().RefreshHistoryMenus();
    }
    ArchivingRestoreMark(const ArchivingRestoreMark&) = delete;
    ArchivingRestoreMark& operator=(const ArchivingRestoreMark&) = delete;
    bool Marked() const { return m_marked; }

private:
    QString m_id;
    WindowSessions* m_owner;
    QPointer<MainWindow> m_window;
    bool m_marked;
};

// Gives an empty string for an exception that is not a Platform::Error.
QString ArchivingErrorMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Platform::Error& failure) {
        return failure.Message();
    } catch (...) {
        return {};
    }
}

bool ArchivingIsCancellation(const std::exception_ptr& error)
{
    return Platform::KindOf(error) == Platform::ErrorKind::Cancelled;
}

} // namespace

QString DraftHistoryItem::Label() const
{
    return Archive ? QStringLiteral("📦 ") + Name + QStringLiteral(" · архив") : Name;
}

QString DraftHistoryItem::ToString() const
{
    return QStringLiteral("DraftHistoryItem { Tab = %1, Name = %2, Archive = %3, Label = %4 }")
        .arg(Demo::ToString(Tab), Name, Archive ? Demo::ToString(*Archive) : QStringLiteral("null"), Label());
}

bool DraftHistoryItem::operator==(const DraftHistoryItem& other) const
{
    return Tab == other.Tab && Name == other.Name && Archive == other.Archive;
}

// One set for the whole process, so a mark set through one window also holds in the others. There
// is no lock: the code here uses it outside the pool work.
std::set<QString>& DraftArchiving::RestoringArchiveEntries()
{
    static std::set<QString> entries;
    return entries;
}

// Ids of entries whose draft was reopened while the archive copy had to stay.
// RestoreArchivedDraftAsync turns these ids away.
std::set<QString>& DraftArchiving::RestoredKeptEntries()
{
    static std::set<QString> entries;
    return entries;
}

QString DraftArchiving::ArchivedStatus(const QString& name)
{
    return QStringLiteral("Черновик «") + name + QStringLiteral("» перенесён в архив.");
}

// Clock, when set, replaces the system time, which makes the stamps and the archiving cutoff
// controllable.
std::int64_t DraftArchiving::NowMs() const
{
    return Clock ? Clock() : QDateTime::currentMSecsSinceEpoch();
}

QString DraftArchiving::FormatArchiveSize(std::int64_t bytes)
{
    return LineNumbers::FormatBinarySize(bytes, 5);
}

// A custom title wins and is returned without the length limit. Otherwise the stored display name
// is used if it starts with the untitled name or there is no untitled name. With untitled name
// "Notes", a display name "Notes 2" is kept, while "Report" or an empty one gives "Notes".
QString DraftArchiving::ArchivedDraftDisplayName(const DraftArchiveEntry& entry, int untitledLimit)
{
    if (entry.Tab && entry.Tab->CustomTitle && !entry.Tab->CustomTitle->isEmpty())
        return *entry.Tab->CustomTitle;
    const QString untitled = entry.Tab && entry.Tab->UntitledName ? entry.Tab->UntitledName->trimmed() : QString();
    const QString display = entry.DisplayName.trimmed();
    const QString name = untitled.isEmpty() || display.startsWith(untitled) ? display : untitled;
    return ClosedTabs::LimitUntitledHistoryName(name, untitledLimit);
}

// Drops a last-worked time outside the two bounds and leaves the rest of the tab alone. Both
// bounds are themselves accepted: 253402300799999 stays, one millisecond more is cleared.
SessionTab DraftArchiving::ArchiveHistoryTab(const SessionTab& tab)
{
    constexpr std::int64_t first = -62'135'596'800'000;
    constexpr std::int64_t last = 253'402'300'799'999;
    if (tab.LastWorkedMs && (*tab.LastWorkedMs < first || *tab.LastWorkedMs > last)) {
        SessionTab copy = tab;
        copy.LastWorkedMs.reset();
        return copy;
    }
    return tab;
}

// Turns the pointers into an owning item, so it must run while the tab and the entry they point to
// are alive. Tab must not be null.
DraftHistoryItem DraftHistoryRef::Make() const
{
    return Archive ? DraftHistoryItem{DraftArchiving::ArchiveHistoryTab(*Tab), Name, *Archive}
                   : DraftHistoryItem{*Tab, Name, std::nullopt};
}

// Lists closed and archived drafts together, newest first. The results point into the caller's
// tabs and entries, so both must outlive them unchanged. With archived drafts hidden or absent,
// the closed list comes back in its own order, unsorted.
std::vector<DraftHistoryRef> DraftArchiving::MergeDraftHistoryRefs(std::vector<DraftHistoryRef> closed,
                                                                   const std::vector<DraftArchiveEntry>& archived,
                                                                   bool showArchived, int untitledLimit)
{
    if (!showArchived || archived.empty())
        return closed;
    // A draft can be in both places when it was archived but the session save after it failed; the
    // closed one is then shown. Id and closing time must both match: a closed tab 7 from time 1000
    // hides entry 7 from 1000, but not entry 7 from 2000.
    std::set<std::pair<std::int64_t, std::optional<std::int64_t>>> listed;
    for (const DraftHistoryRef& item : closed)
        listed.insert({item.Tab->Id, item.Tab->ClosedAtMs});
    std::vector<std::pair<std::int64_t, DraftHistoryRef>> keyed;
    keyed.reserve(closed.size() + archived.size());
    // A closed tab without a closing time gets the largest key and so sorts to the top.
    for (DraftHistoryRef& item : closed)
        keyed.emplace_back(item.Tab->ClosedAtMs.value_or(std::numeric_limits<std::int64_t>::max()), std::move(item));
    for (const DraftArchiveEntry& entry : archived) {
        if (!entry.Tab || listed.contains({entry.Tab->Id, std::optional<std::int64_t>(entry.ClosedAtMs)}))
            continue;
        keyed.emplace_back(entry.ClosedAtMs,
                           DraftHistoryRef{&*entry.Tab, ArchivedDraftDisplayName(entry, untitledLimit), &entry});
    }
    // The stable sort keeps closed drafts ahead of archived ones at equal times. Closed A without
    // a time and B at 100, with archived C at 300 and D at 100, give A, C, B, D.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<DraftHistoryRef> result;
    result.reserve(keyed.size());
    for (auto& [key, item] : keyed)
        result.push_back(std::move(item));
    return result;
}

// The references point into the closed parameter, which lives until the return, and Make copies
// each one before that.
std::vector<DraftHistoryItem> DraftArchiving::MergeDraftHistory(std::vector<DraftHistoryItem> closed,
                                                                const std::vector<DraftArchiveEntry>& archived,
                                                                bool showArchived, int untitledLimit)
{
    std::vector<DraftHistoryRef> refs;
    refs.reserve(closed.size());
    for (const DraftHistoryItem& item : closed)
        refs.push_back(DraftHistoryRef{&item.Tab, item.Name, item.Archive ? &*item.Archive : nullptr});
    std::vector<DraftHistoryItem> result;
    for (const DraftHistoryRef& ref : MergeDraftHistoryRefs(std::move(refs), archived, showArchived, untitledLimit))
        result.push_back(ref.Make());
    return result;
}

// The archived out-parameter owns the entries that the references point to, so the caller must
// hold it as long as it uses them. References to closed tabs point into the window's live list and
// break when that list changes.
std::vector<DraftHistoryRef> DraftArchiving::DraftHistoryRefs(
    const StorageService& storage, std::shared_ptr<const std::vector<DraftArchiveEntry>>& archived) const
{
    MainWindow& window = m_owner.Window();
    std::vector<DraftHistoryRef> closed;
    for (const SessionTab& tab : *window.ClosedTabs())
        if (!tab.Path)
            closed.push_back(DraftHistoryRef{&tab, m_owner.Closed().ClosedTabDisplayName(tab, nullptr), nullptr});
    archived = storage.ArchivedHistory();
    // The storage may have no list to give; an empty one stands in so that the dereference below
    // is valid.
    if (!archived)
        archived = std::make_shared<const std::vector<DraftArchiveEntry>>();
    return MergeDraftHistoryRefs(std::move(closed), *archived, window.Session()->Settings.ShowArchivedDrafts,
                                 window.Session()->Settings.UntitledTabLimit);
}

// The returned entries are dropped here; DraftHistoryRefs takes its list from ArchivedHistory
// instead.
void DraftArchiving::ReadArchivedHistory(StorageService& storage, const std::stop_token& token)
{
    storage.DraftArchive().GetEntries(token);
}

// A null failure means success, so callers can pass the outcome of a read without testing it. Only
// user errors end up in the status line.
void DraftArchiving::ReportArchivedHistoryFailure(const std::exception_ptr& failure)
{
    if (!failure)
        return;
    if (!MainWindow::IsUserError(failure))
        std::rethrow_exception(failure);
    m_owner.Window().SetStatus(ReadFailedPrefix + ArchivingErrorMessage(failure));
}

QCoro::Task<> DraftArchiving::LoadArchivedHistoryAsync()
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    // Owns the storage the pool reads, even once the window is deleted.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* storage = &window.SessionStorage();
    const std::stop_token token = window.WindowToken();
    std::exception_ptr failure;
    try {
        auto read = [storage, token] { ReadArchivedHistory(*storage, token); };
        co_await Platform::RunOnPool(read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        ReportArchivedHistoryFailure(failure);
}

// Runs one archiving pass: first the workspace this window shows, then the cached views of
// workspaces that no open window shows.
QCoro::Task<> DraftArchiving::ArchiveClosedDraftsAsync()
{
    MainWindow& window = m_owner.Window();
    if (window.IsClosed() || window.IsClosing() || m_archivingDrafts)
        co_return;
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // The flag covers the wait for the gate as well, so a second call returns at the check above
    // instead of queueing another pass.
    WindowRunFlag running(window, m_archivingDrafts);
    AsyncSlot& gate = session->WorkspaceGate();
    co_await gate.WaitAsync(window.WindowToken());
    // Made only after the wait has succeeded: a wait that throws must not release a gate it never
    // got.
    AsyncSlotHold hold(gate);
    // The window may have started closing while this pass queued for the gate.
    if (!self || window.IsClosed() || window.IsClosing())
        co_return;
    {
        QCoro::Task<> own = ArchiveWorkspaceDraftsAsync(window.SessionStorage(), window.ClosedTabs(), true);
        co_await std::move(own);
    }
    if (!self)
        co_return;
    // Iterates over a copy, because the map may change during the waits in the loop and invalidate
    // its iterators.
    std::vector<std::pair<QString, SessionCapture::WorkspaceViewState>> views(m_owner.WorkspaceViews.begin(),
                                                                              m_owner.WorkspaceViews.end());
    for (const auto& [key, view] : views) {
        if (!self || !view.Storage || !view.ClosedTabs)
            co_return;
        // Views of workspaces no longer in the catalog are skipped; this one key is let through
        // without a lookup.
        if (key != QLatin1String(ArchivingEmptyWindowKey)) {
            const std::shared_ptr<WorkspaceCatalog> catalog = session->Catalog;
            bool known = false;
            if (catalog && catalog->Workspaces)
                for (const auto& workspace : *catalog->Workspaces)
                    known = known || workspace.Id == key;
            if (!known)
                continue;
        }
        // A window that shows the storage works with its own closed tabs, and saving the cached
        // list could overwrite them.
        bool shownElsewhere = false;
        for (const QPointer<MainWindow>& other : session->Windows)
            if (other && !other->IsClosed() && &other->SessionStorage() == view.Storage)
                shownElsewhere = true;
        if (shownElsewhere)
            continue;
        QCoro::Task<> cached = ArchiveWorkspaceDraftsAsync(*view.Storage, view.ClosedTabs, false);
        co_await std::move(cached);
    }
}

// Prunes expired entries, stamps closed drafts that have no closing time, then archives those that
// are due. The caller holds the WorkspaceGate. The current flag says that the storage is the one
// this window shows, which decides how the session is saved and whether status and menus are
// updated.
QCoro::Task<> DraftArchiving::ArchiveWorkspaceDraftsAsync(StorageService& storage,
                                                          std::shared_ptr<std::vector<SessionTab>> closed, bool current)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // A storage whose session is marked unavailable is left alone entirely, without even a prune.
    if (session->UnavailableSessions.contains(StorageCacheKey(storage)))
        co_return;
    const UserSettings settings = SettingsExtensions::Normalize(session->Settings);
    const std::stop_token token = window.WindowToken();
    StorageService* store = &storage;

    int pruned = 0;
    {
        // Pruning comes before the test for disabled archiving, so old entries still expire when
        // no new ones are added.
        const int retention = settings.ArchivedDraftRetentionDays;
        auto prune = [store, retention, token, &pruned] { pruned = store->DraftArchive().PruneExpired(retention, token); };
        co_await Platform::RunOnPool(prune);
    }
    if (!self)
        co_return;
    if (pruned > 0 && current)
        m_owner.History().RefreshHistoryMenus();

    const std::int64_t now = NowMs();
    bool stamped = false;
    // A draft without a closing time starts its waiting period now. The stamp is saved even if
    // archiving is off; unsaved, it would be lost on a restart and the wait would begin again.
    for (SessionTab& tab : *closed)
        if (!tab.Path && !tab.ClosedAtMs) {
            tab.ClosedAtMs = now;
            stamped = true;
        }
    if (stamped) {
        QCoro::Task<> save = SaveHistoryAsync(storage, closed, current, std::nullopt);
        co_await std::move(save);
        if (!self)
            co_return;
    }
    if (settings.ArchiveClosedDraftAfterMinutes == 0)
        co_return;
    // Widening before the multiplication avoids int overflow, which 40000 minutes would already
    // cause. With 30 minutes and now at 10000000 the cutoff is 8200000: a draft closed at exactly
    // that time is due, one closed a millisecond later is not.
    const std::int64_t cutoff = now - std::int64_t(settings.ArchiveClosedDraftAfterMinutes) * 60'000;
    // Copies the due tabs, because each save below may replace the contents of the closed list.
    std::vector<SessionTab> due;
    for (const SessionTab& tab : *closed)
        if (!tab.Path && tab.DraftRef && tab.ClosedAtMs && *tab.ClosedAtMs <= cutoff)
            due.push_back(tab);

    for (const SessionTab& tab : due) {
        if (!self)
            co_return;
        // Held for one turn of the loop. A draft claimed elsewhere is skipped and stays in the
        // closed list for a later pass.
        ArchivingClaim claim(session, tab.Id);
        if (!claim.Claimed())
            continue;
        std::exception_ptr failure;
        try {
            SessionTab currentTab;
            std::optional<QString> draftPath;
            // Works on the draft as storage now knows it, not on the copy from the list. The path
            // stays empty without a hash, a non-blank reference and an existing file, and the
            // draft is then left where it is.
            auto resolve = [store, tab, token, &currentTab, &draftPath] {
                currentTab = store->Sessions().ResolveCurrentDraft(tab, token);
                if (!currentTab.DraftSha256 || !currentTab.DraftRef || currentTab.DraftRef->trimmed().isEmpty())
                    return;
                const QString path = store->Sessions().ResolveAnyDraftReference(*currentTab.DraftRef);
                if (Platform::StatPath(path).Exists())
                    draftPath = path;
            };
            co_await Platform::RunOnPool(resolve);
            if (!self)
                co_return;
            if (!draftPath)
                continue;
            SessionTab archived = currentTab;
            const bool unnamed = !currentTab.UntitledName || currentTab.UntitledName->trimmed().isEmpty();
            const bool untitled = !currentTab.CustomTitle || currentTab.CustomTitle->isEmpty();
            // Only the archived copy gets this name, so that its row has something to show. The
            // tab passed on to the save stays unchanged.
            if (unnamed && untitled)
                archived.UntitledName = m_owner.Closed().ClosedTabDisplayName(currentTab, store);
            // The copy must be written before the closed tab is dropped. If the save then fails,
            // the draft is in both places; the other order could leave it in neither.
            auto archive = [store, archived, path = *draftPath, token] {
                store->DraftArchive().Archive(archived, path, token);
            };
            co_await Platform::RunOnPool(archive);
            if (!self)
                co_return;
            QCoro::Task<> save = SaveHistoryAsync(storage, closed, current, currentTab);
            co_await std::move(save);
            if (!self)
                co_return;
            if (current) {
                window.SetStatus(ArchivedStatus(m_owner.Closed().ClosedTabDisplayName(currentTab, nullptr)));
                m_owner.History().RefreshHistoryMenus();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        // Cancellation ends the pass silently only if this window's token was stopped. After that,
        // an unexpected error ends the pass by being thrown on, while a user error is reported and
        // the loop goes on to the next draft.
        if (token.stop_requested() && ArchivingIsCancellation(failure))
            co_return;
        if (!MainWindow::IsUserError(failure))
            std::rethrow_exception(failure);
        if (self)
            window.SetStatus(ArchiveFailedPrefix + ArchivingErrorMessage(failure));
    }
}

// Saves the closed list of one storage, leaving out the forgotten tab if there is one. The shown
// workspace goes through the normal checkpoint; a cached one is loaded, changed and written back
// here.
QCoro::Task<> DraftArchiving::SaveHistoryAsync(StorageService& storage, std::shared_ptr<std::vector<SessionTab>> closed,
                                               bool current, std::optional<SessionTab> forgotten)
{
    if (current) {
        QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, forgotten);
        co_await std::move(save);
        co_return;
    }
    MainWindow& window = m_owner.Window();
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    const std::stop_token token = window.WindowToken();
    // Taken while the caller already holds the WorkspaceGate. Code that needs both gates must keep
    // this order, or two tasks could wait for each other.
    AsyncSlot& gate = session->SessionSaveGate();
    co_await gate.WaitAsync(token);
    AsyncSlotHold hold(gate);
    StorageService* store = &storage;
    const bool keepHistory = m_owner.Checkpoints().PreserveEmptyHistory(storage);
    // The pool gets its own copy, and the shared list changes only after the write, so a failed
    // save leaves it as it was.
    std::vector<SessionTab> list = *closed;
    if (forgotten)
        std::erase_if(list, [id = forgotten->Id](const SessionTab& tab) { return tab.Id == id; });
    std::optional<SessionState> saved;
    bool openHasTab = false;
    auto write = [store, token, keepHistory, list, forgotten, &saved, &openHasTab] {
        // Starts from the stored session so that only its closed tabs are replaced. If there is
        // none, nothing is written and the shared list stays.
        std::optional<SessionState> loaded = store->Sessions().LoadSession(token);
        if (!loaded)
            return;
        SessionState state = *loaded;
        state.ClosedTabs = list;
        saved = store->Sessions().SaveSessionWithDraftReaders(state, {}, token, keepHistory);
        // An open tab can carry the same id as the forgotten one, and the cleanup of the previous
        // checkpoint is told whether that is so.
        if (forgotten && saved->Tabs)
            for (const SessionTab& tab : *saved->Tabs)
                openHasTab = openHasTab || tab.Id == forgotten->Id;
        if (forgotten)
            store->Sessions().RemoveHistoryFromPreviousCheckpoint(forgotten->Id, !openHasTab, token);
    };
    co_await Platform::RunOnPool(write);
    // Takes over the list as it was saved, which may differ from the one passed in; a missing list
    // becomes an empty one.
    if (saved)
        *closed = saved->ClosedTabs ? *saved->ClosedTabs : std::vector<SessionTab>();
}

// Reopens one archived draft under a new tab id. The entry is taken by value, since the dialog row
// that started this can be deleted during the waits.
QCoro::Task<> DraftArchiving::RestoreArchivedDraftAsync(StorageService* storage, DraftArchiveEntry entry)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    const std::stop_token token = window.WindowToken();
    AsyncSlot& gate = session->WorkspaceGate();
    co_await gate.WaitAsync(token);
    AsyncSlotHold hold(gate);
    // The window may have switched to another workspace while waiting, and the draft must not be
    // opened there.
    if (!self || storage != &window.SessionStorage())
        co_return;
    // Declared after the gate's hold and so destroyed before it: the mark is cleared and the menus
    // are refreshed while the gate is still held.
    ArchivingRestoreMark mark(entry.Id, &m_owner, self);
    if (!mark.Marked() || RestoredKeptEntries().contains(entry.Id))
        co_return;
    std::optional<std::int64_t> createdId;
    std::exception_ptr failure;
    try {
        // A restore that waited for another one finds the entry gone once that one was
        // confirmed: the draft is open already.
        bool listed = false;
        auto check = [storage, entry, token, &listed] {
            for (const DraftArchiveEntry& candidate : storage->DraftArchive().GetEntries(token))
                listed = listed || candidate.Id.compare(entry.Id, Qt::CaseInsensitive) == 0;
        };
        co_await Platform::RunOnPool(check);
        if (!self || !listed)
            co_return;
        SessionTab restored;
        auto restore = [storage, entry, token, &restored] { restored = storage->DraftArchive().Restore(entry, token); };
        co_await Platform::RunOnPool(restore);
        if (!self)
            co_return;
        SessionTab tab = ArchiveHistoryTab(restored);
        // The archived id may already be taken in this window. The new one is also remembered in
        // createdId, so that a failure can find the tab again.
        tab.Id = window.NextId();
        createdId = tab.Id;
        const std::shared_ptr<std::vector<SessionTab>> closed = window.ClosedTabs();
        // The tab goes into the closed list first, because the draft is reopened through the
        // ordinary path for closed tabs.
        closed->insert(closed->begin(), tab);
        {
            QCoro::Task<> reopen = m_owner.Closed().RestoreClosedCoreAsync(tab, true);
            co_await std::move(reopen);
        }
        if (!self)
            co_return;
        const std::int64_t id = tab.Id;
        // If the id is still among the closed tabs, the reopening did not go through. Stopping
        // here keeps the archive copy.
        if (std::any_of(window.ClosedTabs()->begin(), window.ClosedTabs()->end(),
                        [id](const SessionTab& e) { return e.Id == id; }))
            co_return;
        {
            // The checkpoint has to be written before the test below, which asks whether the
            // stored session already holds this very text.
            QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, std::nullopt);
            co_await std::move(save);
        }
        if (!self)
            co_return;
        // The archive copy is the only one until a written checkpoint holds the draft.
        if (tab.DraftSha256 && storage->Sessions().HasCommittedDraft(id, *tab.DraftSha256)) {
            auto remove = [storage, entry, token] { storage->DraftArchive().Remove(entry, token, false); };
            co_await Platform::RunOnPool(remove);
        } else {
            // Until the checkpoint holds it, the open draft and the kept copy are the same
            // text: it is not restored a second time.
            RestoredKeptEntries().insert(entry.Id);
            window.SetStatus(KeptUntilCheckpointStatus);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    if (!MainWindow::IsUserError(failure))
        std::rethrow_exception(failure);
    // Takes the tab added above out again after a user error, so the failed restore does not leave
    // a second listing of the draft. If it had already been reopened, nothing matches and the open
    // tab stays.
    if (createdId) {
        const std::int64_t id = *createdId;
        std::erase_if(*window.ClosedTabs(), [id](const SessionTab& e) { return e.Id == id; });
    }
    window.SetStatus(RestoreFailedPrefix + ArchivingErrorMessage(failure));
}

// Holds the same gate as archiving and restoring, so an entry cannot vanish halfway through
// either. Errors go to the caller, and the menus are refreshed only after a successful removal.
QCoro::Task<> DraftArchiving::RemoveArchivedDraftAsync(StorageService* storage, DraftArchiveEntry entry)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::stop_token token = window.WindowToken();
    AsyncSlot& gate = window.Session()->WorkspaceGate();
    co_await gate.WaitAsync(token);
    AsyncSlotHold hold(gate);
    if (!self || storage != &window.SessionStorage())
        co_return;
    auto remove = [storage, entry, token] { storage->DraftArchive().Remove(entry, token, false); };
    co_await Platform::RunOnPool(remove);
    if (self)
        m_owner.History().RefreshHistoryMenus();
}

} // namespace Velkaris::Demo
