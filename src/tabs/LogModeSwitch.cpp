/*
 * Switches a tab between text editor, read-only log view and paged editor, and adopts saved pages
 * of a paged draft. ToggleLogModeAsync picks the next mode from what the tab shows now: clean
 * files are reopened from disk, other text goes through a stored draft. Nearly each step awaits,
 * so the tab, view and storage are looked up and compared again before anything is attached. Draft
 * writes run under the session's save gate. A mode switch and an adopted page both end with a save
 * of the workspace session.
 */
#include "tabs/LogMode.h"

#include "documents/DocumentFiles.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "tabs/OpenPipeline.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/SessionsPort.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QFileInfo>
#include <QPointer>
#include <QCoroTimer>
#include <QTimer>

namespace Velkaris::Demo {

namespace {

LogMode::ConsoleToggle& InstalledConsoleToggle()
{
    // Shared by all windows; while it is empty, toggling a console tab does nothing.
    static LogMode::ConsoleToggle toggle;
    return toggle;
}

} // namespace

void LogMode::SetConsoleToggle(ConsoleToggle toggle)
{
    InstalledConsoleToggle() = std::move(toggle);
}

void LogMode::AttachPagedDraft(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath)
{
    // No caret and no focus: the draft is shown without moving the keyboard input.
    AttachPagedDraftAt(tab, saved, draftPath, std::nullopt, false);
}

void LogMode::AttachPagedDraftAt(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath,
                                 std::optional<std::int32_t> caret, bool focus)
{
    // The sessions own a draft's record, so they show it.
    m_tabs.Window().Sessions()->AttachPagedDraftEditor(tab, saved, draftPath, caret, focus);
}

namespace {

// A saved page of a paged draft: the staged file becomes the tab's draft (under the session's
// save gate, so no checkpoint sees half of it) and the tab shows it at the same page.
QCoro::Task<> AdoptDraftPageAsync(QPointer<MainWindow> owner, TabRef ref, std::weak_ptr<LogView> shown,
                                  QString file, QString sha256, std::int64_t pageOffset, std::int32_t caret, bool focus,
                                  std::stop_token token)
{
    // Thrown rather than returned, so the page save that called this does not take the page as
    // adopted.
    if (!owner)
        Platform::ThrowCancelled();
    // Keeps the session alive, and with it the storage used on the pool, should the window go
    // away.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = owner->Session();
    StorageService* storage = &owner->SessionStorage();
    // Gives the tab only while the window owns it and it still shows the view whose page was
    // saved.
    auto showing = [owner, ref, shown]() -> MainWindow::WorkTab* {
        MainWindow::WorkTab* tab = ref.Get();
        if (!owner || !tab || !owner->Owns(*tab))
            return nullptr;
        const std::shared_ptr<LogView> view = shown.lock();
        return view && TabLogView(*tab) == view ? tab : nullptr;
    };
    {
        // The gate is held to the end of this block, so it is free again before the follow-up work
        // below saves the session.
        QCoro::Task<AsyncSemaphoreGuard> acquire = session->SessionSaveGate().AcquireAsync(token);
        AsyncSemaphoreGuard gate = co_await std::move(acquire);
        // Waiting for the gate can take a while, so the tab, the storage and the session's
        // availability are checked only once it is held.
        MainWindow::WorkTab* tab = showing();
        if (!tab || &owner->SessionStorage() != storage)
            Platform::ThrowError(Platform::ErrorKind::InvalidOperation, LogMode::DraftGoneMessage);
        if (session->UnavailableSessions.contains(StorageCacheKey(*storage)))
            Platform::ThrowError(Platform::ErrorKind::InvalidOperation, LogMode::SessionUnavailableMessage);
        if (!TabPagedDraft(*tab))
            Platform::ThrowError(Platform::ErrorKind::InvalidOperation, LogMode::DraftGoneMessage);
        // A copy, because the tab may change on the UI thread while the pool works with the
        // record.
        const SessionTab draft = *TabPagedDraft(*tab);
        SessionTab adopted;
        auto adopt = [&adopted, storage, draft, file, sha256] { adopted = storage->Sessions().AdoptEditedDraft(draft, file, sha256); };
        co_await Platform::RunOnPool(adopt);
        // A page save keeps its tab from closing; the window may still have gone meanwhile.
        tab = showing();
        if (!tab)
            Platform::ThrowCancelled();
        // The new view opens at the page that was just saved. The old line count is dropped, since
        // the edit may have added or removed lines.
        adopted.DraftOffset = pageOffset;
        adopted.LineCount.reset();
        DocumentTabs::Of(*owner)->Logs().AttachPagedDraftAt(tab, adopted, storage->Sessions().GetDraftPath(adopted).value_or(QString()),
                                                            caret, focus);
    }
    // Started without being awaited, so the page save returns to its caller while the reload and
    // the session save go on.
    owner->Run([owner, ref]() -> QCoro::Task<> {
        if (!owner)
            co_return;
        // The saved page shows again first: its caret and position updates rewrite the
        // status line, which then keeps the message.
        if (const MainWindow::WorkTab* saved = ref.Get(); saved && owner->Owns(*saved))
            if (const std::shared_ptr<LogView> view = TabLogView(*saved)) {
                QCoro::Task<> load = view->FirstLoadAsync();
                co_await std::move(load);
                // A paged editor opens the shown page for editing right after (briefly).
                for (int wait = 0; wait < 40 && view->EditLoadedPages() && !view->HasPageEditor(); ++wait) {
                    QTimer settled;
                    settled.setSingleShot(true);
                    settled.start(5);
                    co_await settled;
                }
                // A zero timer fires once the events already queued are handled, which lets
                // pending caret and position updates write the status line before the message.
                QTimer settled;
                settled.setSingleShot(true);
                settled.start(0);
                co_await settled;
            }
        if (!owner)
            co_return;
        DocumentTabs* tabs = DocumentTabs::Of(*owner);
        if (!tabs)
            co_return;
        co_await tabs->SaveWorkspaceSessionAsync();
        if (!owner)
            co_return;
        const MainWindow::WorkTab* saved = ref.Get();
        // The session is saved in any case, but the message shows only if this tab is the selected
        // one of the active group.
        if (saved && owner->Owns(*saved) && !owner->HomeShown() && owner->SelectedIn(owner->ActiveGroup()) == saved)
            owner->SetStatus(LogMode::DraftPageSavedMessage);
    });
}

} // namespace

void LogMode::InstallDraftPageSaver(MainWindow::WorkTab* tab)
{
    const std::shared_ptr<LogView> view = TabLogView(*tab);
    // The callback is set on the view and not on the tab, so a draft must already be attached, and
    // each new view needs its own call.
    if (!view)
        return;
    QPointer<MainWindow> owner(&m_tabs.Window());
    // Weak, because the view itself stores the callback made from it.
    const std::weak_ptr<LogView> shown = view;
    view->SetDraftPageSaved([owner, ref = TabRef(tab), shown](QString file, QString sha256, Logs::FileOffset pageOffset,
                                                              std::int32_t caret, bool focus, std::stop_token token) {
        return AdoptDraftPageAsync(owner, ref, shown, std::move(file), std::move(sha256), pageOffset.Value, caret, focus,
                                   std::move(token));
    });
}

QCoro::Task<> LogMode::ToggleLogModeAsync(TabRef ref)
{
    MainWindow& window = m_tabs.Window();
    MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    // A tab that is saving, busy, loading or mounting is left alone, as its content is about to
    // change under another operation.
    if (!tab || window.IsClosing() || window.IsSwitchingWorkspace() || tab->IsSaving() || tab->IsBusy || tab->IsLoading() ||
        tab->IsMounting())
        co_return;
    QPointer<MainWindow> self(&window);
    const std::int64_t id = tab->Id;
    if (SwitchesOwnLogMode(*tab)) {
        // The console's own text views keep their search revision.
        if (const ConsoleToggle& toggle = InstalledConsoleToggle(); toggle && toggle(window, tab)) {
            m_tabs.Search().ForgetSearchTab(tab);
            if (m_tabs.Search().IsOpen())
                m_tabs.Search().ScheduleSearch();
        }
        co_return;
    }
    // A deferred tab has no content to switch yet, so it is activated first. That awaits, and the
    // tab is looked up anew; if it is still deferred, the command ends.
    if (tab->DeferredTab) {
        co_await window.ActivateDeferredCoreAsync(ref, false, false);
        tab = self ? m_tabs.CurrentTab(ref) : nullptr;
        if (!tab || tab->DeferredTab)
            co_return;
    }
    if (tab->IsLoading())
        co_return;

    // Owns the storage the pool work below uses, even once the window is deleted.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* storage = &window.SessionStorage();
    // Remembered to tell later whether the tab still has the same editor; it turns null if that
    // editor is destroyed.
    const QPointer<TextEdit::TextEditor> editor = tab->Editor;
    // One source serves both ways of cancelling: the window's token is linked to it, and the tab
    // gets it as its load cancellation.
    auto source = std::make_shared<std::stop_source>();
    std::stop_callback linked(window.WindowToken(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    DocumentContentFor(*tab).Loading = true;
    tab->RefreshHeaderMark();
    DocumentContentFor(*tab).LoadCancellation = source;
    OpenPipeline::LoadSettle settle{self, ref, source};
    // The tab while the switch may go on: window open, tab one of its tabs and not closing,
    // storage unchanged, switch not cancelled; else null.
    auto current = [this, self, ref, storage, source]() -> MainWindow::WorkTab* {
        if (!self || self->IsClosing() || self->IsClosed() || &self->SessionStorage() != storage ||
            source->stop_requested())
            return nullptr;
        MainWindow::WorkTab* now = m_tabs.CurrentTab(ref);
        return now && !now->IsBusy ? now : nullptr;
    };

    try {
        if (tab->Editor) {
            // Editor and file hold the same text, so the view can read the file directly and there
            // are no edits to preserve.
            if (tab->Path && !tab->Dirty) {
                Logs::LogTabState state;
                state.Encoding = TabReadEncoding(*tab);
                state.WordWrap = window.WordWrap();
                state.AutoRefresh = TabFollowsDisk(*tab);
                AttachLog(tab, *tab->Path, TabReadEncoding(*tab), state, std::nullopt, std::nullopt, false, nullptr);
            } else {
                // The text as it is now; typing meanwhile is noticed by the revision.
                const QString snapshot = tab->Editor->Document() ? tab->Editor->Document()->Text() : QString();
                const std::int64_t revision = TabRevision(*tab);
                SessionTab record;
                if (std::optional<SessionTab> captured = window.Sessions()->CaptureTabRecord(*tab))
                    record = *captured;
                // The captured record may be absent or incomplete, so identity and name are filled
                // in here. The untitled name is used only when there is no path.
                record.Id = id;
                if (!record.Path)
                    record.Path = tab->Path;
                if (!record.Path && !record.UntitledName && !tab->UntitledName.isEmpty())
                    record.UntitledName = tab->UntitledName;
                // The draft opens as a read-only log at its beginning.
                record.DraftLogMode = true;
                record.DraftOffset = 0;
                QCoro::Task<AsyncSemaphoreGuard> acquire = session->SessionSaveGate().AcquireAsync(token);
                // Held until this branch is left, so the draft is written and attached without
                // another holder of the gate in between, and released before the session save at
                // the end.
                AsyncSemaphoreGuard gate = co_await std::move(acquire);
                SessionTab stored;
                auto save = [&stored, storage, record, snapshot, token] {
                    stored = storage->Sessions().SaveClosedDraft(record, snapshot, token);
                };
                co_await Platform::RunOnPool(save);
                if (AfterDraftWrite) {
                    // A copy, so that replacing the member during the await does not destroy the
                    // function being run.
                    const std::function<QCoro::Task<>()> after = AfterDraftWrite;
                    co_await after();
                }
                Platform::ThrowIfCancellationRequested(token);
                tab = current();
                // A different editor means the snapshot no longer belongs to what the tab shows.
                if (!tab || tab->Editor != editor)
                    co_return;
                // Attaching now would replace newer typing with the older snapshot, so the editor
                // stays and the user is asked to repeat the command.
                if (TabRevision(*tab) != revision) {
                    window.SetStatus(TextChangedMessage);
                    co_return;
                }
                AttachPagedDraft(tab, stored, storage->Sessions().GetDraftPath(stored).value_or(QString()));
            }
        } else if (std::shared_ptr<LogView> view = TabLogView(*tab)) {
            // The file length and page state below are needed from a view that has finished its
            // first load.
            co_await view->FirstLoadAsync();
            if (!current())
                co_return;
            const bool settled = co_await m_tabs.ResolvePendingPageAsync(ref);
            tab = current();
            if (!settled || !tab)
                co_return;
            // Fetched again, because resolving a pending page may have replaced the view: saving a
            // draft page attaches a new one.
            view = TabLogView(*tab);
            if (!view)
                co_return;
            if (TabPagedDraft(*tab)) {
                const SessionTab record = *TabPagedDraft(*tab);
                const QString draftPath = storage->Sessions().GetDraftPath(record).value_or(QString());
                // Too long for the normal editor, so the draft flips between its two paged modes.
                // From the paged editor EditLoadedPages is true and DraftLogMode becomes true,
                // which gives the read-only log; from the log it becomes false. The current offset
                // is kept.
                if (view->FileLength().Value > OpenPipeline::PagedEditorLimit) {
                    SessionTab copy = record;
                    copy.DraftLogMode = view->EditLoadedPages();
                    copy.DraftOffset = view->CurrentOffset().value_or(Logs::FileOffset()).Value;
                    AttachPagedDraft(tab, copy, draftPath);
                } else {
                    std::optional<QString> text;
                    auto read = [&text, storage, record, token] { text = storage->Sessions().LoadDraft(record, token, true); };
                    co_await Platform::RunOnPool(read);
                    Platform::ThrowIfCancellationRequested(token);
                    tab = current();
                    if (!tab || TabLogView(*tab) != view)
                        co_return;
                    const QString content = text.value_or(QString());
                    m_tabs.Editors().AttachEditor(tab, content);
                    // An empty untitled draft counts as unchanged. With a path even empty text is
                    // a change, because it came from a draft and not from the file.
                    tab->Dirty = !content.isEmpty() || tab->Path.has_value();
                    DocumentContentFor(*tab).RestoredDirty = tab->Dirty;
                    if (tab->Editor) {
                        const int length = int(content.size());
                        // The stored selection may not fit the text. With 100 characters, start 90
                        // and length 30 become 90 and 10; with 5 characters they become 5 and 0.
                        tab->Editor->Select(std::clamp(record.SelectionStart, 0, length),
                                            std::clamp(record.SelectionLength, 0, length - std::clamp(record.SelectionStart, 0, length)));
                    }
                }
            } else if (tab->Path) {
                // Only the read-only view of a file up to and including the limit returns to the
                // editor. A longer file, or one shown in the paged editor, takes the other branch
                // and flips between the paged modes.
                if (!view->EditLoadedPages() && view->FileLength().Value <= OpenPipeline::PagedEditorLimit) {
                    // A view that refuses the switch keeps the tab as it is.
                    if (!view->TryBeginModeSwitch())
                        co_return;
                    // Ends the switch on each way out, exceptions included. After a success the
                    // tab no longer shows this view, so nothing is called.
                    struct EndSwitch
                    {
                        std::weak_ptr<LogView> View;
                        std::function<MainWindow::WorkTab*()> Current;
                        ~EndSwitch()
                        {
                            const MainWindow::WorkTab* switched = Current();
                            if (auto held = View.lock(); held && switched && TabLogView(*switched) == held)
                                held->EndModeSwitch();
                        }
                    } endSwitch{view, [this, self, ref]() -> MainWindow::WorkTab* {
                        return self ? m_tabs.CurrentTab(ref) : nullptr;
                    }};
                    const QString path = *tab->Path;
                    const std::optional<TextEncodingKind> encoding = TabReadEncoding(*tab);
                    LoadedDocument loaded;
                    auto read = [&loaded, path, encoding, token] { loaded = DocumentFiles::Read(path, encoding, token); };
                    co_await Platform::RunOnPool(read);
                    Platform::ThrowIfCancellationRequested(token);
                    tab = current();
                    // The text is attached only if the view that began the switch is still the one
                    // shown; otherwise what was read is dropped.
                    if (tab && TabLogView(*tab) == view)
                        m_tabs.Open().AttachLoadedEditor(tab, loaded, encoding);
                } else {
                    Logs::LogTabState state = view->CaptureState();
                    state.Encoding = TabReadEncoding(*tab);
                    // Flips the mode and carries the rest of the captured state over, apart from
                    // the encoding, which is the tab's.
                    state.EditPages = !view->EditLoadedPages();
                    AttachLog(tab, *tab->Path, TabReadEncoding(*tab), state, std::nullopt, std::nullopt, false, nullptr);
                }
            }
        }
    } catch (const Platform::Error& error) {
        // A switch cancelled by its tab or window ends without a word.
        if (error.Kind() == Platform::ErrorKind::Cancelled && token.stop_requested())
            co_return;
        // Other errors, and a cancellation this switch did not ask for, go to the caller.
        throw;
    }

    // The awaits above may have outlived the tab, so it is checked once more before the window is
    // updated.
    tab = current();
    if (!tab)
        co_return;
    window.UpdateTab(tab);
    // Focus moves only when the switch ended in an editor and the user is still on this tab.
    if (!window.HomeShown() && window.SelectedIn(window.ActiveGroup()) == tab && tab->Editor)
        tab->Editor->setFocus(Qt::OtherFocusReason);
    co_await m_tabs.SaveWorkspaceSessionAsync();
}

} // namespace Velkaris::Demo
