/*
 * Keeps the history of closed tabs and brings tabs back from it. Closing a tab puts its record at
 * the front of the window's closed list, after storing any text that no file holds. Reopening
 * passes through checks and a claim on the entry's id, then either reuses an open tab on the same
 * file or adds a new deferred tab and activates it. An ordinary entry leaves the list only after
 * its tab is back, so a failed attempt can be repeated. Tabs and windows can disappear during a
 * wait, so they are looked up again afterwards.
 */
#include "sessions/ClosedTabs.h"

#include "documents/DocumentFiles.h"
#include "documents/EncryptedTabFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "sessions/HistoryMenus.h"
#include "sessions/WindowSessions.h"
#include "storage/SessionRules.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QDateTime>
#include <QPointer>
#include <QStringDecoder>

#include <array>

namespace Velkaris::Demo {

namespace {

// Holds a closed-tab id in the session's in-use set and gives it back on every exit.
class ClosedTabClaim
{
public:
    ClosedTabClaim(std::shared_ptr<MainWindow::WorkspaceSession> session, std::int64_t id)
        : m_session(std::move(session)), m_id(id)
    {
        // The insert fails when another restore already holds this id, and the flag remembers
        // which of the two owns the claim.
        m_claimed = m_session->ClosedTabsInUse.insert(id).second;
    }
    ~ClosedTabClaim()
    {
        // A claim that was refused must not erase the id, because it belongs to the restore still
        // running.
        if (m_claimed)
            m_session->ClosedTabsInUse.erase(m_id);
    }
    // A copy would give the same id back twice, the first time while the restore is still going
    // on.
    ClosedTabClaim(const ClosedTabClaim&) = delete;
    ClosedTabClaim& operator=(const ClosedTabClaim&) = delete;
    bool Claimed() const { return m_claimed; }

private:
    // Shared ownership keeps the in-use set alive until the claim is released, even if the window
    // goes first.
    std::shared_ptr<MainWindow::WorkspaceSession> m_session;
    std::int64_t m_id;
    bool m_claimed = false;
};

bool ClosedHasEntry(const MainWindow& window, std::int64_t id)
{
    for (const SessionTab& entry : *window.ClosedTabs())
        if (entry.Id == id)
            return true;
    return false;
}

bool ClosedHasPendingPage(const MainWindow::WorkTab& tab)
{
    const auto view = TabLogView(tab);
    return view && view->HasPendingEdit();
}

// The first line of a draft file: at most 1,600 characters of strict UTF-8, no byte-order
// mark detection; any read or decoding failure gives a blank name.
QString ClosedDraftFirstLine(const StorageService& storage, const SessionTab& entry)
{
    constexpr qsizetype CharacterLimit = 1600;
    try {
        const std::optional<QString> path = storage.Sessions().GetDraftPath(entry);
        if (!path)
            return {};
        Platform::UniqueFd fd = Platform::OpenForRead(*path);
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text;
        std::array<std::byte, 1024> buffer{};
        // The limit is checked between blocks, so the text can run past it. Plain ASCII without a
        // line break gives 1,024 characters, then 2,048, which ends the loop, and the final cut
        // brings it down to 1,600.
        while (text.size() < CharacterLimit) {
            const std::size_t read = Platform::ReadSome(fd.Get(), buffer);
            if (read == 0)
                break;
            QByteArrayView bytes(reinterpret_cast<const char*>(buffer.data()), qsizetype(read));
            // A line break byte is never part of a longer UTF-8 sequence: the name ends there,
            // and nothing after it has to be valid.
            const qsizetype lineEnd = [&] {
                for (qsizetype i = 0; i < bytes.size(); ++i)
                    if (bytes[i] == '\n' || bytes[i] == '\r')
                        return i;
                return qsizetype(-1);
            }();
            if (lineEnd >= 0)
                bytes = bytes.first(lineEnd);
            // The decoder carries its state from block to block, so a character split across the
            // 1,024-byte boundary is still decoded whole.
            text += decoder.decode(bytes);
            if (decoder.hasError())
                return {};
            if (lineEnd >= 0)
                break;
        }
        return text.left(CharacterLimit).trimmed();
    } catch (const Platform::Error&) {
        return {};
    }
}

} // namespace

QString ClosedTabs::LimitUntitledHistoryName(const std::optional<QString>& name, int limit)
{
    if (!name || name->trimmed().isEmpty())
        return MainWindow::UntitledTitle;
    // The limit is forced into 1 to 200: 0 becomes 1 and 500 becomes 200.
    const int n = std::clamp(limit, 1, 200);
    qsizetype end = 0;
    // Counts a surrogate pair as one character so that the cut never splits it. For a letter, a
    // pair and a letter with limit 2, the end moves to 1 and then 3, which keeps the letter and
    // the whole pair. A lone surrogate counts as one.
    for (int count = 0; count < n && end < name->size(); ++count)
        end += (name->at(end).isHighSurrogate() && end + 1 < name->size() && name->at(end + 1).isLowSurrogate()) ? 2 : 1;
    return name->left(end);
}

QString ClosedTabs::ClosedTabDisplayName(const SessionTab& entry, const StorageService& storage, int untitledLimit)
{
    // Custom titles and file names are returned in full. The length limit applies only to untitled
    // names further down.
    if (entry.CustomTitle && !entry.CustomTitle->isEmpty())
        return *entry.CustomTitle;
    if (entry.Path && !entry.Path->isEmpty()) {
        // Keeps what follows the last slash: "/home/notes.txt" gives "notes.txt", and a path
        // without a slash is used whole.
        const qsizetype slash = entry.Path->lastIndexOf(u'/');
        return slash < 0 ? *entry.Path : entry.Path->mid(slash + 1);
    }
    std::optional<QString> name = entry.UntitledName;
    // The draft is opened only when there is no usable stored name, since this is the one case
    // that reads a file.
    if ((!name || name->trimmed().isEmpty()) && entry.DraftRef && !entry.DraftRef->isEmpty())
        name = ClosedDraftFirstLine(storage, entry);
    return LimitUntitledHistoryName(name, untitledLimit);
}

QString ClosedTabs::ClosedTabDisplayName(const SessionTab& entry, const StorageService* storage) const
{
    MainWindow& window = m_owner.Window();
    return ClosedTabDisplayName(entry, storage ? *storage : window.SessionStorage(),
                                window.Session()->Settings.UntitledTabLimit);
}

QCoro::Task<> ClosedTabs::RememberClosedAsync(TabRef ref, bool keepUnsaved, bool noTrim)
{
    MainWindow::WorkTab* tab = ref.Get();
    if (!tab || SessionCapture::IsTransient(*tab))
        co_return;
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // The same gate as for checkpoint saves, so the closed list does not change in the middle of
    // one. Here the wait uses the window's token.
    QCoro::Task<AsyncSemaphoreGuard> acquire = session->SessionSaveGate().AcquireAsync(window.WindowToken());
    AsyncSemaphoreGuard gate = co_await std::move(acquire);
    // The window is tested before it is used, and the tab is looked up again because it may have
    // been removed while waiting for the gate.
    tab = self ? window.Owned(ref) : nullptr;
    if (!tab)
        co_return;

    SessionTab entry = SessionCapture::CaptureTab(*tab, window.WordWrap());
    entry.ClosedAtMs = QDateTime::currentMSecsSinceEpoch();
    StorageService* storage = &window.SessionStorage();
    const bool hasText = tab->Document && tab->Document->TextLength() > 0;
    // Only a tab without a path can count as empty. With an editor or document its text length
    // decides. A tab that was never activated has neither, so its saved draft is asked instead.
    const bool empty = !tab->Path && (tab->Editor || tab->Document ? !hasText
                                                                  : SessionRestore::IsKnownEmptyUntitledDraft(entry, *storage));
    // While the session is unavailable, closing is refused if it would rely on a draft: an
    // existing reference, untitled text, or edits that are to be kept. A tab with a file, no draft
    // and no edits to keep still passes.
    if (session->UnavailableSessions.contains(StorageCacheKey(*storage)) &&
        ((entry.DraftRef && !entry.DraftRef->isEmpty()) || (!tab->Path && !empty) || (keepUnsaved && tab->Dirty)))
        Platform::ThrowError(Platform::ErrorKind::InputOutput, UnavailableStatus);

    // A file tab needs a draft only if it is dirty and the caller wants the edits kept. Otherwise
    // the entry records the path without storing the text.
    if (!empty && tab->Document && (!tab->Path || (keepUnsaved && tab->Dirty))) {
        // If the last checkpoint already holds this document at this revision, its draft is
        // referred to again and nothing is written.
        if (const std::optional<SessionTab> live = m_owner.Checkpoints().FindSavedLiveDraft(*tab)) {
            entry.DraftRef = live->DraftRef;
            entry.DraftSha256 = live->DraftSha256;
        } else {
            // The text is copied here, on the UI thread, so that later edits cannot reach it.
            const QString text = tab->Document->Text();
            const std::stop_token token = window.WindowToken();
            SessionTab written;
            auto save = [&written, storage, entry, text, token] {
                written = storage->Sessions().SaveClosedDraft(entry, text, token);
            };
            co_await Platform::RunOnPool(save);
            if (!self)
                co_return;
            // The storage returns the complete record, including where the draft went, so it
            // replaces the captured one as a whole.
            entry = written;
        }
    }
    std::vector<SessionTab>& closed = *window.ClosedTabs();
    const std::int64_t id = entry.Id;
    // An older entry with the same id is dropped first, so an id appears once and the newest is in
    // front. For an empty untitled tab nothing is added in its place.
    std::erase_if(closed, [id](const SessionTab& e) { return e.Id == id; });
    if (!empty)
        closed.insert(closed.begin(), entry);
    if (!noTrim && !m_owner.Checkpoints().PreserveEmptyHistory(*storage))
        SessionCheckpointStore::TrimClosedBookmarks(closed);
    // The list is final at this point. Releasing the gate now lets a waiting save go on without
    // waiting for the menus.
    gate.Release();
    m_owner.History().RefreshHistoryMenus();
}

QCoro::Task<> ClosedTabs::RestoreLastClosedAsync()
{
    MainWindow& window = m_owner.Window();
    if (window.ClosedTabs()->empty())
        co_return;
    // The front entry is the one closed last. It is passed by value, so changes to the list during
    // the restore do not reach it.
    QCoro::Task<> restore = RestoreClosedCoreAsync(window.ClosedTabs()->front(), false);
    co_await std::move(restore);
}

QCoro::Task<> ClosedTabs::SaveCurrentDraftCopyAsync(TabRef ref)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const MainWindow::WorkTab* tab = window.Owned(ref);
    if (!tab)
        co_return;
    // An edit still pending in the page is not part of the draft yet, and the copy would miss it,
    // so the command stops with an error.
    if (const auto view = TabLogView(*tab); view && view->HasPendingEdit())
        throw Platform::Error(Platform::ErrorKind::InputOutput, PageNotSavedStatus);
    if (!TabPagedDraft(*tab))
        co_return;
    // A copy, because the tab's own record can be replaced while the pool is working.
    const SessionTab entry = *TabPagedDraft(*tab);
    // The session keeps its storage alive while the pool resolves the entry.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* storage = &window.SessionStorage();
    const std::stop_token token = window.WindowToken();
    std::optional<SessionTab> current;
    auto resolve = [storage, entry, token, &current] { current = storage->Sessions().ResolveCurrentDraft(entry, token); };
    co_await Platform::RunOnPool(resolve);
    if (!self)
        co_return;
    // The tab may have gone or moved on to another draft meanwhile: only its own entry follows.
    if (MainWindow::WorkTab* still = window.Owned(ref))
        if (DocumentContent* content = DocumentContentOf(*still);
            content && content->Log.PagedDraft && content->Log.PagedDraft->Id == entry.Id)
            content->Log.PagedDraft = still->WithCurrentPinState(current);
    const std::optional<QString> path = storage->Sessions().GetDraftPath(*current);
    if (!path)
        co_return;
    QCoro::Task<> copy = m_owner.Versions().SaveDraftCopyAsync(*path);
    co_await std::move(copy);
}

void ClosedTabs::RemoveClosedEntry(const SessionTab& entry)
{
    // The id is copied before the removal, which therefore keeps working even if `entry` refers to
    // an element of this same list.
    const std::int64_t id = entry.Id;
    std::erase_if(*m_owner.Window().ClosedTabs(), [id](const SessionTab& e) { return e.Id == id; });
    m_owner.History().RefreshHistoryMenus();
}

QCoro::Task<> ClosedTabs::RestoreClosedCoreAsync(SessionTab entry, bool evenWhileSwitching)
{
    MainWindow& window = m_owner.Window();
    if (window.IsSwitchingWorkspace() && !evenWhileSwitching)
        co_return;
    // The caller's copy can be out of date: an entry already restored or removed is not opened
    // again.
    if (!ClosedHasEntry(window, entry.Id))
        co_return;
    // The claim lives in the coroutine frame, so it covers the whole restore and is released on an
    // exception as well. A second request for the same entry returns at once.
    ClosedTabClaim claim(window.Session(), entry.Id);
    if (!claim.Claimed())
        co_return;
    // Encrypted files without a draft are handed to the decrypting open instead of becoming a
    // deferred tab. Their entry leaves the history before that begins.
    if (entry.Path && (!entry.DraftRef || entry.DraftRef->isEmpty()) && EncryptedTabFile::HasExtension(*entry.Path)) {
        RemoveClosedEntry(entry);
        DocumentTabs* tabs = DocumentTabs::Of(window);
        if (tabs) {
            QCoro::Task<> decrypt = tabs->Open().DecryptTabPathAsync(*entry.Path);
            co_await std::move(decrypt);
        }
        co_return;
    }
    QCoro::Task<> restore = RestoreEntryAsync(std::move(entry));
    co_await std::move(restore);
}

QCoro::Task<> ClosedTabs::RestoreEntryAsync(SessionTab entry)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    DocumentTabs* tabs = DocumentTabs::Of(window);
    TabClosing::FocusRequest focus = tabs ? tabs->Closing().CaptureEditorFocusRequest() : TabClosing::FocusRequest();
    auto runFocus = [&focus](MainWindow::WorkTab* tab) {
        if (focus)
            focus(tab);
    };

    // Only an entry without a draft may reuse an open tab. One with a draft carries text of its
    // own that the tab on that file does not show.
    if (entry.Path && (!entry.DraftRef || entry.DraftRef->isEmpty())) {
        const QString path = *entry.Path;
        // A log that was open for page editing counts as a non-log here, so it is matched with
        // tabs that do not open as logs.
        const bool wasLog = (entry.Log || entry.LogOffset) && !(entry.Log && entry.Log->EditPages);
        MainWindow::WorkTab* existing = nullptr;
        for (const MainWindow::WorkTab* candidate : window.TabsInVisualOrder())
            if (candidate->OpensAsLog() == wasLog && !TabPagedDraft(*candidate) && candidate->Path &&
                Platform::SamePath(*candidate->Path, path)) {
                existing = const_cast<MainWindow::WorkTab*>(candidate);
                break;
            }
        if (existing) {
            const TabRef shown = existing;
            // A tab still loading is only brought to the front. The saved state is not applied and
            // the entry stays in the history.
            if (existing->IsLoading()) {
                window.Select(existing);
                co_return;
            }
            // Unsaved work in the open tab wins over the closed entry. The tab is then selected as
            // it is, without its content being reloaded.
            const bool keep = existing->Dirty || ClosedHasPendingPage(*existing) ||
                              (existing->DeferredTab && existing->DeferredTab->DraftRef);
            if (!keep) {
                if (entry.CustomTitle)
                    existing->CustomTitle = entry.CustomTitle;
                if (existing->DeferredTab) {
                    // The open tab keeps its own id, colour and pin, and takes the rest, such as
                    // the saved view, from the closed entry.
                    SessionTab replaced = entry;
                    replaced.Id = existing->Id;
                    replaced.TabColor = MainWindow::TabColorHex(*existing);
                    replaced.IsPinned = existing->IsPinned;
                    existing->DeferredTab = replaced;
                    QCoro::Task<> activate = m_owner.Deferred().ActivateDeferredCoreAsync(existing, false, false);
                    co_await std::move(activate);
                } else if (wasLog) {
                    m_owner.Deferred().RestoreSavedLog(existing, path, entry);
                } else if (existing->Editor) {
                    QCoro::Task<> view = RestoreClosedEditorAsync(existing, path, entry);
                    co_await std::move(view);
                }
                if (!self)
                    co_return;
            }
            // The tab may have been closed during the restore. In that case nothing is selected
            // and the entry remains in the history.
            existing = window.Owned(shown);
            if (existing) {
                window.Select(existing);
                runFocus(existing);
                RemoveClosedEntry(entry);
            }
            co_return;
        }
    }
    // The id is already in use by an open tab, so that tab is shown instead of adding a second one
    // under the same id.
    if (auto found = window.TabsById().find(entry.Id); found != window.TabsById().end()) {
        window.Select(found->second.get());
        runFocus(found->second.get());
        co_return;
    }
    MainWindow::WorkTab* tab = window.AddTabTo(window.ActiveGroup(), entry.Id, true);
    const TabRef reopened = tab;
    // The entry is attached before activation, because activation works from the tab's deferred
    // record.
    m_owner.Deferred().SetDeferred(tab, entry);
    std::exception_ptr failure;
    try {
        if (ActivateReopened) {
            // The function is copied into the coroutine frame, so it outlives the wait even if
            // ActivateReopened is replaced meanwhile.
            const std::function<QCoro::Task<>(TabRef)> activateReopened = ActivateReopened;
            QCoro::Task<> activate = activateReopened(tab);
            co_await std::move(activate);
        } else {
            QCoro::Task<> activate = m_owner.Deferred().ActivateDeferredCoreAsync(tab, false, true);
            co_await std::move(activate);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The entry stays in the history; the half-made tab goes.
        if (MainWindow::WorkTab* made = window.Owned(reopened))
            window.RemoveTab(made);
        std::rethrow_exception(failure);
    }
    RemoveClosedEntry(entry);
}

QCoro::Task<> ClosedTabs::RestoreClosedEditorAsync(TabRef ref, QString path, SessionTab entry)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    DocumentTabs* tabs = DocumentTabs::Of(window);
    MainWindow::WorkTab* tab = window.Owned(ref);
    if (!tab)
        co_return;
    DocumentContentFor(*tab).File.AutoDetectEncoding = SavedAutoDetectEncoding(entry);
    // Entries without a separate disk encoding fall back to the encoding of the text.
    DocumentContentFor(*tab).File.DiskEncoding = entry.DiskEncoding ? *entry.DiskEncoding : entry.Encoding;
    // The file is read again only if its encoding is detected or differs from the editor's. If
    // both are the same fixed encoding, the loaded text stays and only the view is restored.
    if (TabFile(*tab).AutoDetectEncoding || TabFormat(*tab).Encoding != entry.Encoding) {
        const std::int64_t revision = TabRevision(*tab);
        const std::optional<TextEncodingKind> encoding = SavedReadEncoding(entry);
        const std::stop_token token = window.WindowToken();
        std::optional<LoadedDocument> loaded;
        auto read = [&loaded, path, encoding, token] { loaded = DocumentFiles::Read(path, encoding, token); };
        co_await Platform::RunOnPool(read);
        tab = self ? window.Owned(ref) : nullptr;
        // An edit made during the read wins: the loaded text is discarded and the saved view is
        // not applied either.
        if (!tab || tab->Dirty || TabRevision(*tab) != revision)
            co_return;
        if (tabs)
            tabs->Open().AttachLoadedEditor(tab, *loaded, encoding);
    }
    // Set before validation is scheduled below, so the scheduling already sees the entry's choice.
    DocumentContentFor(*tab).Json.ValidationDisabled = entry.JsonValidationDisabled;
    // Comes after any reload, so the saved view is applied to the text that stays in the editor.
    DeferredTabs::RestoreEditorView(tab, entry);
    if (tabs)
        tabs->Json().ScheduleJsonValidation(tab);
}

} // namespace Velkaris::Demo
