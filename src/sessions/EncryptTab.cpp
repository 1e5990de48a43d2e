// Encrypting a tab: the copy is written first and completely; only then are the plain text's
// views closed and its history removed.

#include "sessions/EncryptTab.h"

#include "documents/EncryptedTabFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "sessions/WindowSessions.h"
#include "storage/DraftArchive.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/PasswordDialog.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "ui/DialogAnswer.h"
#include "window/WorkspaceSession.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

#include <algorithm>
#include <set>

namespace Velkaris::Demo {

namespace {

// Gives a taken session gate back on every exit, unless the session is gone.
class EncryptGateHold
{
public:
    // Takes over a gate that is already held and does no waiting itself, so construct it only
    // after WaitAsync has completed. Otherwise the destructor would give back a turn this run
    // never had.
    explicit EncryptGateHold(AsyncSlot& gate) : m_gate(&gate) {}
    ~EncryptGateHold() { Release(); }
    EncryptGateHold(const EncryptGateHold&) = delete;
    EncryptGateHold& operator=(const EncryptGateHold&) = delete;
    // Clearing the pointer makes a second call do nothing, so the destructor does not release
    // twice after an explicit Release().
    void Release()
    {
        if (m_gate)
            m_gate->Release();
        m_gate = nullptr;
    }

private:
    // Becomes null when the slot is destroyed, which is how Release() notices that the session has
    // gone.
    QPointer<AsyncSlot> m_gate;
};

// The message of a user-class failure (none for other failures).
std::optional<QString> EncryptUserMessage(const std::exception_ptr& failure)
{
    // An empty result tells the caller that the failure must travel on instead of being shown in
    // the status line.
    if (!MainWindow::IsUserError(failure))
        return std::nullopt;
    // An exception_ptr can only be examined by throwing it again. A user-class failure that is not
    // a Platform::Error falls through to the empty result, and so is rethrown by the cleanup step.
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Error& error) {
        return error.Message();
    } catch (...) {
    }
    return std::nullopt;
}

bool EncryptViewBusy(const MainWindow& window, const MainWindow::WorkTab& tab)
{
    return window.IsClosing() || window.IsClosed() || window.IsSwitchingWorkspace() || tab.IsBusy || tab.IsSaving() ||
           tab.IsLoading() || tab.IsMounting();
}

} // namespace

EncryptTab::EncryptTab(WindowSessions& owner) : m_owner(owner) {}

// The window's current tab list is searched by address first, and view.Tab is dereferenced only
// once it has been found there. Run this before using a View kept across a co_await.
bool EncryptTab::IsAlive(const View& view)
{
    if (!view.Window || view.Window->IsClosed())
        return false;
    const std::vector<MainWindow::WorkTab*> tabs = view.Window->LoadedWorkspaceTabs();
    // The id as well: a freed tab's address may have been reused by another tab.
    return std::find(tabs.begin(), tabs.end(), view.Tab) != tabs.end() && view.Tab->Id == view.Id;
}

// Finds where the tab is held now, so it must run before RemoveTab, after which the tab has no
// home. For the shown workspace Tabs stays null, and RemoveTab is later called with that null.
std::optional<EncryptTab::Home> EncryptTab::FindHome(const View& view)
{
    if (!view.Window || view.Window->IsClosed())
        return std::nullopt;
    if (WindowSessions* sessions = WindowSessions::Of(*view.Window)) {
        for (auto& [workspace, cached] : sessions->WorkspaceViews) {
            if (!cached.Tabs || !cached.Storage)
                continue;
            const auto found = cached.Tabs->find(view.Id);
            // The id alone is not enough: the entry must also hold this very tab object, or the
            // search goes on to the next workspace.
            if (found != cached.Tabs->end() && found->second.get() == view.Tab)
                // The cached view's own map: the window keeps it for that workspace.
                return Home{const_cast<std::map<std::int64_t, std::unique_ptr<MainWindow::WorkTab>>*>(cached.Tabs),
                            cached.Storage, true};
        }
    }
    const auto& shown = view.Window->TabsById();
    const auto found = shown.find(view.Id);
    if (found != shown.end() && found->second.get() == view.Tab)
        return Home{nullptr, &view.Window->SessionStorage(), false};
    return std::nullopt;
}

// Documents are compared by address, so a tab that loaded the same file into a document of its own
// is not included. A null document gives an empty list.
std::vector<EncryptTab::View> EncryptTab::AffectedViews(const TextEdit::TextDocument* document) const
{
    std::vector<View> views;
    if (!document)
        return views;
    for (const QPointer<MainWindow>& window : m_owner.Window().Session()->Windows) {
        if (!window || window->IsClosed())
            continue;
        for (MainWindow::WorkTab* tab : window->LoadedWorkspaceTabs())
            if (tab->Editor && tab->Editor->Document() == document)
                views.push_back(View{window, tab, tab->Id});
    }
    return views;
}

// Sessions are marked unavailable by the storage's cache key, not by the address of the storage
// object.
bool EncryptTab::IsSessionUnavailable(const StorageService& storage) const
{
    return m_owner.Window().Session()->UnavailableSessions.contains(StorageCacheKey(storage));
}

// Answers whether the history of every view could be cleaned up now. It is asked before anything
// is written and again under the save gate, because a session can become unavailable while the
// dialogs are open.
bool EncryptTab::EncryptionCleanupBlocked(const std::vector<View>& views) const
{
    const std::shared_ptr<MainWindow::WorkspaceSession> session = m_owner.Window().Session();
    for (const View& view : views) {
        if (!view.Window || view.Window->IsRestoring())
            return true;
        const std::optional<Home> home = FindHome(view);
        // A view that has no home any more blocks the whole command, since there is no storage to
        // clean for it.
        if (!home)
            return true;
        if (IsSessionUnavailable(*home->Storage))
            return true;
        // A storage may have a recovery record whose DestinationIds map its tab ids to ids in a
        // primary storage. Without a record, or without a primary, there is nothing further to
        // check for this view.
        const auto recovery = session->DetachedDraftRecoveries.find(home->Storage);
        if (recovery == session->DetachedDraftRecoveries.end() || !recovery->second.PrimaryStorage)
            continue;
        const auto destination = recovery->second.DestinationIds.find(view.Id);
        if (destination == recovery->second.DestinationIds.end() || !destination->second)
            continue;
        StorageService& primary = *recovery->second.PrimaryStorage;
        if (!IsSessionUnavailable(primary))
            continue;
        // An unavailable primary is accepted only if one of its session views holds the
        // destination tab. CloseEncryptedViewsAsync skips the primary's history for such an open
        // tab, so that storage need not be written for it.
        bool held = false;
        for (const CheckpointSaving::View& other : m_owner.Checkpoints().SessionViews(primary, nullptr))
            if (other.second.Tabs && other.second.Tabs->contains(*destination->second))
                held = true;
        if (!held)
            return true;
    }
    return false;
}

QCoro::Task<std::optional<QString>> EncryptTab::PickEncryptedTargetAsync()
{
    MainWindow& window = m_owner.Window();
    const MainWindow::FileType& encrypted = MainWindow::EncryptedFileType();
    QPointer<QFileDialog> dialog = new QFileDialog(&window, PickerTitle);
    dialog->setObjectName(QStringLiteral("EncryptTargetDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // The picker never confirms an overwrite: an existing name is refused afterwards instead.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setNameFilters({encrypted.Name + QStringLiteral(" (") + encrypted.Patterns.join(u' ') + u')'});
    // Added only to a name typed without a suffix: "notes" becomes "notes.vke", while "notes.txt"
    // stays as typed and is turned down by the extension check after the picker.
    dialog->setDefaultSuffix(QStringLiteral("vke"));
    dialog->selectFile(SuggestedName);
    QCoro::Task<std::optional<QString>> picked = PickLocalFileAsync(dialog);
    co_return co_await std::move(picked);
}

QCoro::Task<> EncryptTab::EncryptActiveTabAsync()
{
    // Works on a copy, so replacing the member while the command runs does not affect this run.
    TargetPicker picker = Picker;
    if (!picker)
        picker = [this] { return PickEncryptedTargetAsync(); };
    QCoro::Task<> run = EncryptActiveTabAsync(std::move(picker));
    co_await std::move(run);
}

// Runs in a fixed order: check, lock the views, pick a name, ask for the password, write the copy
// on the pool, then close the views. Each exit before the write leaves tabs and history as they
// were, apart from the temporary lock that `restore` undoes.
QCoro::Task<> EncryptTab::EncryptActiveTabAsync(TargetPicker picker)
{
    MainWindow& window = m_owner.Window();
    // The window can be destroyed during any co_await below, so `self` is tested after each wait
    // before `window` is used again.
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    MainWindow::WorkTab* tab = window.HomeShown() ? nullptr : window.SelectedIn(window.ActiveGroup());
    if (!tab || !tab->Editor || tab->DeferredTab || (tab->Content && tab->Content->View()) || TabLogView(*tab) || tab->IsTool() || !tab->Document) {
        window.SetStatus(NoEditorTab);
        co_return;
    }
    // A second start on the same tab ends silently, while a busy view found in the loop below is
    // reported.
    if (tab->IsBusy)
        co_return;
    const std::shared_ptr<TextEdit::TextDocument> document = tab->Document;
    const std::vector<View> views = AffectedViews(document.get());
    for (const View& view : views)
        if (EncryptViewBusy(*view.Window, *view.Tab)) {
            window.SetStatus(BusyViews);
            co_return;
        }
    // Checked before the dialogs, so that the user does not make a copy whose source tab could not
    // be cleaned up afterwards.
    if (EncryptionCleanupBlocked(views)) {
        window.SetStatus(Blocked);
        co_return;
    }
    // Counts UTF-16 units, so it is only a first filter: 20,000,000 Cyrillic letters pass here but
    // take 40,000,000 bytes in UTF-8, and the limit in bytes is left to Encrypt.
    if (document->TextLength() > MaxTextCharacters) {
        window.SetStatus(TooLarge);
        co_return;
    }
    const View source{self, tab, tab->Id};
    // Read together with the snapshot, with no co_await between them, so both describe the same
    // text. CloseEncryptedViewsAsync later compares this number to learn whether the copy still
    // matches the tab.
    const std::int64_t revision = TabRevision(*tab);
    const TextEdit::TextSnapshot snapshot = document->CreateSnapshot();
    const std::optional<QString> path = tab->Path;
    const std::stop_token token = window.WindowToken();

    // While the copy is made, no view can change the text or close under the command; every
    // exit gives them back (a tab still showing its editor gets its enabled state back, and its
    // file is looked at again, since changes on disk were not applied meanwhile).
    struct Disabled
    {
        View Where;
        QPointer<TextEdit::TextEditor> Editor;
        bool WasEnabled = true;
    };
    // The destructor does the undoing, so early returns and exceptions are covered alike. After a
    // successful close the views are no longer alive and are skipped.
    struct Restore
    {
        std::vector<Disabled> Items;
        ~Restore()
        {
            for (const Disabled& item : Items) {
                if (!IsAlive(item.Where))
                    continue;
                MainWindow::WorkTab* tab = item.Where.Tab;
                tab->IsBusy = false;
                // If the tab has another editor by now, only the busy mark is cleared; the
                // remembered enabled state belonged to the old one.
                if (!item.Editor || tab->Editor != item.Editor)
                    continue;
                item.Editor->setEnabled(item.WasEnabled);
                if (!TabFollowsDisk(*tab))
                    continue;
                if (DocumentTabs* tabs = DocumentTabs::Of(*item.Where.Window))
                    if (const std::shared_ptr<EditorFileWatch> watch = tabs->Watching().WatchOf(tab))
                        watch->Signal();
            }
        }
    } restore;
    for (const View& view : views) {
        // Recorded before the view is changed, so that WasEnabled holds the earlier state. An
        // editor that was already disabled stays disabled afterwards.
        restore.Items.push_back(Disabled{view, view.Tab->Editor, view.Tab->Editor->isEnabled()});
        view.Tab->IsBusy = true;
        view.Tab->Editor->setEnabled(false);
    }

    QCoro::Task<std::optional<QString>> pick = picker();
    std::optional<QString> target = co_await std::move(pick);
    if (!self || !target)
        co_return;
    Platform::ThrowIfCancellationRequested(token);
    const QString targetPath = Platform::FullPath(*target);
    // QFileInfo::exists follows links and reports false for a link whose target is missing, so
    // links are tested separately.
    if (QFileInfo::exists(targetPath) || QFileInfo(targetPath).isSymLink()) {
        window.SetStatus(TargetExists);
        co_return;
    }
    if (!EncryptedTabFile::HasExtension(targetPath)) {
        window.SetStatus(TargetExtension);
        co_return;
    }
    QCoro::Task<std::optional<PasswordAnswer>> ask =
        PasswordDialog::AskEncryptionPasswordAsync(&window, true, QString(), std::nullopt);
    std::optional<PasswordAnswer> answer = co_await std::move(ask);
    if (!answer)
        co_return;
    // Moved out so that one string is left here to wipe. The exits below do so when the window is
    // gone, when the write fails and when it succeeds.
    QString password = std::move(answer->Password);
    const QString hint = answer->Hint;
    answer.reset();
    if (!self) {
        PasswordDialog::WipeText(password);
        co_return;
    }
    // Runs on a pool thread. The references to snapshot and password stay valid because this
    // coroutine waits for the work to finish, and the snapshot spares the worker from reading the
    // live document.
    auto write = [&snapshot, &password, hint, targetPath, token] {
        Platform::ThrowIfCancellationRequested(token);
        QString text = snapshot.Text();
        QByteArray bytes;
        // The plain text is wiped whether encryption succeeds or throws, and before the file is
        // written.
        try {
            bytes = EncryptedTabFile::Encrypt(text, password, hint);
        } catch (...) {
            PasswordDialog::WipeText(text);
            throw;
        }
        PasswordDialog::WipeText(text);
        EncryptedTabFile::WriteNew(targetPath, bytes, token);
    };
    try {
        co_await Platform::RunOnPool(write);
    } catch (...) {
        PasswordDialog::WipeText(password);
        throw;
    }
    PasswordDialog::WipeText(password);
    // The encrypted file exists from here on. If the window has gone, the copy stays and the
    // clean-up is skipped.
    if (!self)
        co_return;

    AsyncSlot& workspaceGate = session->WorkspaceGate();
    // Taken only after the dialogs and the write, so workspace operations are not held up while
    // the user types. The save gate comes second, inside CloseEncryptedViewsAsync; keep that
    // order.
    co_await workspaceGate.WaitAsync(token);
    EncryptGateHold workspaceHold(workspaceGate);
    if (!self)
        co_return;
    QCoro::Task<> close = CloseEncryptedViewsAsync(views, source, revision, document, path, token);
    co_await std::move(close);
}

// Expects the caller to hold the workspace gate and takes the save gate itself. It checks
// everything again, removes the views while collecting their ids per storage, then clears memory,
// disk, archive and recent files for those ids.
QCoro::Task<> EncryptTab::CloseEncryptedViewsAsync(std::vector<View> views, View source, std::int64_t revision,
                                                   std::shared_ptr<TextEdit::TextDocument> document,
                                                   std::optional<QString> path, std::stop_token token)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    WindowSessions* owner = &m_owner;
    // Storage -> the ids of its tabs whose history goes, in the order storages were met.
    std::vector<std::pair<StorageService*, std::set<std::int64_t>>> affected;
    // Finds or adds the set for a storage. The reference is good only until the next call, because
    // emplace_back may move the entries, so use it at once.
    auto idsOf = [&affected](StorageService* storage) -> std::set<std::int64_t>& {
        for (auto& entry : affected)
            if (entry.first == storage)
                return entry.second;
        affected.emplace_back(storage, std::set<std::int64_t>());
        return affected.back().second;
    };
    std::vector<QPointer<MainWindow>> homeWindows;
    std::optional<QString> firstError;
    // Call from a catch block. A user-class failure is remembered, the first one only, and the
    // clean-up goes on; any other failure is rethrown and ends the run.
    auto cleanup = [&firstError](const std::exception_ptr& failure) {
        const std::optional<QString> message = EncryptUserMessage(failure);
        if (!message)
            std::rethrow_exception(failure);
        if (!firstError)
            firstError = message;
    };

    AsyncSlot& saveGate = session->SessionSaveGate();
    co_await saveGate.WaitAsync(token);
    {
        // The hold ends with this block, so the save gate is free again before the emptied windows
        // go to their home page.
        EncryptGateHold saveHold(saveGate);
        if (!self)
            co_return;
        // The dialogs and both gates gave other code time to run. One vanished view, one editor
        // with another document or a changed revision keeps all the views open, since the copy may
        // no longer hold their text.
        bool unchanged = IsAlive(source) && TabRevision(*source.Tab) == revision;
        for (const View& view : views)
            if (!IsAlive(view) || !view.Tab->Editor || view.Tab->Editor->Document() != document.get())
                unchanged = false;
        if (!unchanged) {
            window.SetStatus(ChangedMeanwhile);
            co_return;
        }
        if (EncryptionCleanupBlocked(views)) {
            window.SetStatus(UnavailableMeanwhile);
            co_return;
        }

        // No co_await lies between the checks above and this loop, so their result still holds.
        // The id is stored before RemoveTab, and view.Tab must not be dereferenced afterwards.
        for (const View& view : views) {
            const std::optional<Home> home = FindHome(view);
            if (!home)
                continue;
            idsOf(home->Storage).insert(view.Id);
            view.Window->RemoveTab(view.Tab, home->Tabs);
            // Only a window whose shown workspace has just lost its last tab needs the home page;
            // the search keeps it from being listed twice.
            if (!home->Cached && view.Window->TabsById().empty() &&
                std::find(homeWindows.begin(), homeWindows.end(), view.Window) == homeWindows.end())
                homeWindows.push_back(view.Window);
        }

        // Drafts of these tabs that went back to a workspace's primary storage go too.
        const std::vector<std::pair<StorageService*, std::set<std::int64_t>>> snapshot = affected;
        // Goes over a copy, because idsOf may append to `affected` meanwhile. Example: if tab 7 of
        // a detached storage maps to 12 in its primary, 12 joins the primary's set unless a
        // session view has it open.
        for (const auto& [storage, ids] : snapshot) {
            const auto recovery = session->DetachedDraftRecoveries.find(storage);
            if (recovery == session->DetachedDraftRecoveries.end() || !recovery->second.PrimaryStorage)
                continue;
            StorageService* primary = recovery->second.PrimaryStorage;
            for (const std::int64_t id : ids) {
                const auto entry = recovery->second.DestinationIds.find(id);
                if (entry == recovery->second.DestinationIds.end())
                    continue;
                // Copied out first, because erasing the entry invalidates the iterator. The
                // mapping goes even when it has no destination.
                const std::optional<std::int64_t> destination = entry->second;
                recovery->second.DestinationIds.erase(entry);
                if (!destination)
                    continue;
                bool open = false;
                for (const CheckpointSaving::View& other : owner->Checkpoints().SessionViews(*primary, nullptr))
                    if (other.second.Tabs && other.second.Tabs->contains(*destination))
                        open = true;
                if (!open)
                    idsOf(primary).insert(*destination);
            }
        }

        // `affected` is complete now and must not grow inside this loop, as `storage` and `ids`
        // refer into it across the waits.
        for (const auto& [storage, ids] : affected) {
            const QString key = StorageCacheKey(*storage);
            const std::set<std::int64_t> tabIds = ids;
            const std::optional<QString> plainPath = path;
            // An entry matches by tab id, or by file path if it carries no draft. A closed entry
            // for the same file under another id therefore stays when it has a draft reference, as
            // its text may differ from the one encrypted.
            auto matches = [tabIds, plainPath](const SessionTab& entry) {
                if (tabIds.contains(entry.Id))
                    return true;
                return plainPath && !entry.DraftRef && entry.Path && Platform::SamePath(*entry.Path, *plainPath);
            };
            std::vector<SessionTab> removed;
            const std::shared_ptr<std::vector<SessionTab>> closed = session->GetClosedTabs(*storage);
            // Collected before the erase, since the hashes and closed times of these entries are
            // what identify their archived copies below.
            for (const SessionTab& entry : *closed)
                if (matches(entry) && entry.DraftSha256)
                    removed.push_back(entry);
            std::erase_if(*closed, matches);
            MainWindow::WorkspaceSession::LiveDraftMap& live = session->GetLiveDrafts(key);
            for (const std::int64_t id : tabIds)
                live.erase(id);
            // Reset before the disk step, so that no old fingerprint remains for this key even if
            // that step fails.
            session->CheckpointFingerprints[key] = std::nullopt;

            try {
                std::vector<SessionTab> fromDisk;
                // `fromDisk` is filled on the pool thread and read only after the wait. Entries
                // found both in memory and on disk may appear twice in `removed`, which does no
                // harm because the list is only searched.
                auto remove = [storage, tabIds, matches, token, &fromDisk] {
                    fromDisk = storage->Sessions().RemoveTabHistory(tabIds, matches, token);
                };
                co_await Platform::RunOnPool(remove);
                removed.insert(removed.end(), fromDisk.begin(), fromDisk.end());
                if (!self)
                    co_return;
                bool hasCheckpoint = true;
                auto probe = [storage, &hasCheckpoint] { hasCheckpoint = storage->Sessions().HasSessionCheckpoint(); };
                co_await Platform::RunOnPool(probe);
                if (!self)
                    co_return;
                // If no checkpoint is left after the removal, one is saved at once from the views
                // that remain. An unavailable session, or a storage without views, is left alone.
                if (!hasCheckpoint && !session->UnavailableSessions.contains(key)) {
                    std::vector<CheckpointSaving::View> sessionViews = owner->Checkpoints().SessionViews(*storage, nullptr);
                    if (!sessionViews.empty()) {
                        QCoro::Task<std::optional<SessionState>> save = owner->Checkpoints().SaveSessionViewsAsync(
                            *storage, std::move(sessionViews), std::nullopt, true, {}, {});
                        co_await std::move(save);
                    }
                }
            } catch (...) {
                // After a user-class failure the archive is still purged, using the entries
                // already collected from memory.
                cleanup(std::current_exception());
            }
            if (!self)
                co_return;
            // Without a removed draft there is no hash to look for, so the archive is not read.
            if (removed.empty())
                continue;
            try {
                auto purge = [storage, removed, token] {
                    for (const DraftArchiveEntry& archived : storage->DraftArchive().GetEntries(token)) {
                        if (!archived.Tab)
                            continue;
                        // Id, hash and closed time must all agree. If tab 5 was removed with
                        // closed time 1000, an archived copy of tab 5 closed at 2000 stays, even
                        // with the same text.
                        const bool match = std::any_of(removed.begin(), removed.end(), [&archived](const SessionTab& entry) {
                            return entry.Id == archived.Tab->Id && entry.DraftSha256 &&
                                   entry.DraftSha256->compare(archived.Sha256, Qt::CaseInsensitive) == 0 &&
                                   entry.ClosedAtMs == archived.ClosedAtMs;
                        });
                        if (match)
                            storage->DraftArchive().Remove(archived, token, true);
                    }
                };
                co_await Platform::RunOnPool(purge);
            } catch (...) {
                cleanup(std::current_exception());
            }
            if (!self)
                co_return;
        }

        // A tab without a file has no path to look up in the recent list. That list is kept in the
        // session's default store, whichever storage held the tab.
        if (path) {
            try {
                StorageService* store = &session->DefaultStore();
                const QString recentPath = *path;
                std::vector<RecentFileEntry> list;
                auto forget = [store, recentPath, token, &list] {
                    list = store->RecentFiles().Update(recentPath, std::nullopt, token);
                };
                co_await Platform::RunOnPool(forget);
                if (!self)
                    co_return;
                owner->History().SetRecentFiles(std::move(list));
            } catch (...) {
                cleanup(std::current_exception());
            }
            if (!self)
                co_return;
        }
    }

    for (const QPointer<MainWindow>& emptied : homeWindows) {
        // Checked again because of the waits since the window was listed: it may have closed or
        // received a new tab, which the home page must not replace.
        if (!emptied || emptied->IsClosed() || !emptied->TabsById().empty())
            continue;
        try {
            QCoro::Task<> home = emptied->ShowHomeAsync();
            co_await std::move(home);
        } catch (...) {
            // A user-class failure in one window does not keep the others from reaching their home
            // page.
            cleanup(std::current_exception());
        }
        if (!self)
            co_return;
    }
    owner->History().RefreshHistoryMenus();
    // The encrypted copy is kept either way; the prefix only says that some of the clean-up
    // failed.
    window.SetStatus(firstError ? CleanupFailedPrefix + *firstError : Done);
}

void InstallEncryptionMenu(MainWindow& window)
{
    if (!window.TopMenu)
        return;
    // The menu actions hold a guarded pointer, so a command triggered after the window is gone
    // does nothing.
    QPointer<MainWindow> owner(&window);
    auto* menu = new QMenu(QStringLiteral("Шифрование"), &window);
    menu->setObjectName(QStringLiteral("EncryptionMenu"));
    QAction* encrypt = MainWindow::Command(QStringLiteral("Зашифровать копию вкладки…"), [owner] {
        if (owner)
            owner->Run([owner] { return owner->EncryptActiveTabAsync(); });
    }, menu);
    encrypt->setObjectName(QStringLiteral("EncryptTabCommand"));
    QAction* decrypt = MainWindow::Command(QStringLiteral("Расшифровать файл…"), [owner] {
        if (owner)
            owner->Run([owner] { return owner->DecryptTabFileAsync(); });
    }, menu);
    decrypt->setObjectName(QStringLiteral("DecryptFileCommand"));
    menu->addAction(encrypt);
    menu->addAction(decrypt);
    window.AddToolsMenuEntry(4, menu->menuAction());
}

} // namespace Velkaris::Demo
