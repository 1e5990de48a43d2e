/*
 * Saves the text of one recovered page as a draft through the session storage and shows it paged
 * in its tab, with the tab's editor as the fallback. The tab is put into a loading state, the
 * draft is written on the pool under the session save gate, and the tab is looked up again after
 * the waits, because it can close meanwhile. The outcome depends on whether the tab is still there
 * and whether a draft was stored. A failure is rethrown in the end, even when the text found a
 * place.
 */
#include "tabs/RecoveryTabs.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "tabs/OpenPipeline.h"
#include "tabs/UntitledTabs.h"
#include "window/AsyncSlot.h"
#include "window/SessionsPort.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QTextStream>

namespace Velkaris::Demo {

namespace {

// The failures after which the text stays in the tab's editor: the draft could not be written.
bool RecoveredPageWriteFailed(const std::exception_ptr& error)
{
    // An error without a known kind answers false: the text is then not moved anywhere and the
    // error is only rethrown.
    const std::optional<Platform::ErrorKind> kind = Platform::KindOf(error);
    return kind && (Platform::IsInputOutputKind(*kind) || *kind == Platform::ErrorKind::AccessDenied ||
                    *kind == Platform::ErrorKind::Cancelled);
}

// Reads the title from a copy of the first 4096 characters, so a huge page is not copied whole for
// it.
QString RecoveredPageTitle(const QString& text)
{
    QString head = text.left(4096);
    QTextStream reader(&head, QIODevice::ReadOnly);
    return UntitledTabs::ReadUntitledTitle(reader);
}

} // namespace

QCoro::Task<> RecoveryTabs::PersistRecoveredPageAsync(TabRef ref, QString text)
{
    MainWindow& window = m_tabs.Window();
    // Turns null when the window is destroyed; after a wait it is tested before the window or this
    // object is used.
    QPointer<MainWindow> self(&window);
    MainWindow::WorkTab* tab = ref.Get();
    const auto workspace = FindTabWorkspace(tab);
    if (!workspace)
        throw Platform::Error(Platform::ErrorKind::InvalidOperation, DraftWorkspaceClosedMessage);
    const auto* tabsOfWorkspace = workspace->first;
    StorageService* storage = workspace->second;
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    auto source = std::make_shared<std::stop_source>();
    // A stop of the window reaches the tab's own source, so one token covers both. If the window
    // has already stopped, the callback runs right here.
    std::stop_callback linked(window.WindowToken(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    const std::int64_t id = tab->Id;
    // The tab as long as it is still the window's, in the same workspace.
    auto current = [this, self, ref, tabsOfWorkspace]() -> MainWindow::WorkTab* {
        MainWindow::WorkTab* now = self ? ref.Get() : nullptr;
        const auto workspaceNow = now ? FindTabWorkspace(now) : std::nullopt;
        return workspaceNow && workspaceNow->first == tabsOfWorkspace ? now : nullptr;
    };

    DocumentContentFor(*tab).LoadCancellation = source;
    DocumentContentFor(*tab).Loading = true;
    tab->RefreshHeaderMark();
    tab->Item->SetContent(OpenPipeline::LoadingSurface(source, PersistingText));
    m_persisting.insert(id);
    struct Settle
    {
        RecoveryTabs* Owner;
        std::int64_t Id;
        OpenPipeline::LoadSettle Load;
        ~Settle()
        {
            // Runs on every way out, by return or by exception. Without the window this object may
            // be gone too, so the set is left alone.
            if (Load.Window)
                Owner->m_persisting.erase(Id);
        }
    } settle{this, id, {self, ref, source}};

    // Declared outside the try block because the fallback must know whether a draft was written
    // before the failure.
    std::optional<SessionTab> stored;
    std::exception_ptr failure;
    try {
        QCoro::Task<AsyncSemaphoreGuard> acquire = session->SessionSaveGate().AcquireAsync(token);
        // The guard lives until the try block is left, so the draft is written and attached under
        // the gate, while the fallback runs after it.
        AsyncSemaphoreGuard gate = co_await std::move(acquire);
        MainWindow::WorkTab* holder = current();
        if (!holder)
            Platform::ThrowCancelled();
        SessionTab record;
        if (std::optional<SessionTab> captured = window.Sessions()->CaptureTabRecord(*holder))
            record = *captured;
        record.Id = id;
        record.UntitledName = RecoveredPageTitle(text);
        record.DraftOffset = 0;
        const auto write = WritePageDraft;
        // The references stay valid on the pool thread: the coroutine's frame is kept while it
        // waits for the job.
        auto save = [&stored, write, storage, record, text, token] {
            stored = write ? write(record, text, token) : storage->Sessions().SaveClosedDraft(record, text, token);
        };
        co_await Platform::RunOnPool(save);
        if (AfterPageDraftWrite) {
            const std::function<QCoro::Task<>()> after = AfterPageDraftWrite;
            co_await after();
        }
        // Looked up before the cancellation test below. The other way round, a tab closed during
        // the write would end in the fallback with a stored draft and no holder, where nothing
        // lists the draft as closed.
        holder = current();
        if (!holder) {
            // The tab went while its draft was written: the draft is kept as a closed tab.
            if (self) {
                SessionTab ghost = *stored;
                ghost.ClosedAtMs = QDateTime::currentMSecsSinceEpoch();
                std::vector<SessionTab>& closed = *self->ClosedTabs();
                // An older entry with the same id is dropped first, so the closed list holds this
                // tab once, at the front.
                std::erase_if(closed, [&ghost](const SessionTab& e) { return e.Id == ghost.Id; });
                closed.insert(closed.begin(), ghost);
            }
            co_return;
        }
        // A cancellation that arrives after the write still counts: the tab is there, so the
        // fallback gives it the text in an editor.
        Platform::ThrowIfCancellationRequested(token);
        DocumentContentFor(*holder).RestoredDirty = true;
        holder->Dirty = true;
        ++DocumentContentFor(*holder).Revision;
        const QString draftPath = storage->Sessions().GetDraftPath(*stored).value_or(QString());
        window.Sessions()->AttachPagedDraftEditor(holder, *stored, draftPath, std::nullopt, false);
        window.UpdateTab(holder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (RecoveredPageWriteFailed(failure) && self) {
        if (MainWindow::WorkTab* holder = current()) {
            // The text is never dropped: the tab's editor takes it, however large.
            m_tabs.Editors().AttachEditor(holder, text);
            holder->Dirty = true;
            DocumentContentFor(*holder).RestoredDirty = true;
            window.UpdateTab(holder);
        } else if (!stored) {
            // Nothing was written and the tab is gone: the text goes into a new tab.
            if (!window.IsClosing() && !window.IsClosed())
                m_tabs.AddUntitledTab(text, false);
        }
    }
    std::rethrow_exception(failure);
}

} // namespace Velkaris::Demo
