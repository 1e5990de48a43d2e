/*
 * Turns a window's close event into a save that runs before the window goes. Closing either lets
 * the event through, refuses it with a status text, or cancels it and starts CloseAsync. That
 * coroutine settles page edits, takes the session's close and workspace gates, holds the editors
 * of other windows on the same storage still, writes the tabs out and then calls close() itself.
 * The closing flag, the input block and the stopped session timer last for the whole run, so a
 * close that is given up has to undo all three.
 */
#include "sessions/WindowClosing.h"

#include "platform/Errors.h"
#include "sessions/SharedSession.h"
#include "sessions/WindowSessions.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <set>

namespace Velkaris::Demo {

namespace {

// True means the close may go on. A window without document tabs has no page question to ask, so
// it answers true at once.
QCoro::Task<bool> ClosingResolvePendingPage(MainWindow& window, TabRef tab)
{
    if (DocumentTabs* tabs = DocumentTabs::Of(window))
        co_return co_await tabs->ResolvePendingPageAsync(tab);
    co_return true;
}

// A recovered page being written as a draft exists nowhere else yet.
bool ClosingPersistsPage(MainWindow& window)
{
    if (DocumentTabs* tabs = DocumentTabs::Of(window))
        for (const auto& [id, tab] : window.TabsById())
            if (tabs->Recovery().IsPersistingPage(tab.get()))
                return true;
    return false;
}

std::shared_ptr<LogView> LogOf(const MainWindow::WorkTab& tab)
{
    return TabLogView(tab);
}

// A tab without a log view counts as having nothing pending.
bool HasPendingPage(const MainWindow::WorkTab& tab)
{
    const auto view = LogOf(tab);
    return view && view->HasPendingEdit();
}

} // namespace

// The hooks look up the owner's parts when they run, not here: this object is built before the
// owner's closed tabs and detached drafts exist.
WindowClosing::WindowClosing(WindowSessions& owner) : m_owner(owner)
{
    // Page edits are settled by the document tabs once the program installed them.
    ResolvePendingPageAsync = [this](TabRef tab) { return ClosingResolvePendingPage(m_owner.Window(), tab); };
    // The closing window's tabs become closed tabs of the shared storage, unsaved texts
    // included; the close trims the list once at its end.
    RememberClosedAsync = [this](TabRef tab) { return m_owner.Closed().RememberClosedAsync(tab, true, true); };
    // Drafts of a secondary window's storage go back to its workspace's primary storage.
    PreserveDetachedDraftsOnCloseAsync = [this] { return m_owner.Detached().PreserveDetachedDraftsOnCloseAsync(std::nullopt); };
}

// Keeps new page edits from starting after CloseAsync has collected the pending ones. Tabs without
// a log view are passed over.
void WindowClosing::BlockLogInput(bool blocked)
{
    for (const auto& [id, tab] : m_owner.Window().TabsById())
        if (const auto view = LogOf(*tab))
            view->SetWindowCloseInputBlocked(blocked);
}

void WindowClosing::Closing(QCloseEvent* event)
{
    MainWindow& window = m_owner.Window();
    // The second event, raised by a finished close, passes.
    if (window.IsClosed()) {
        event->accept();
        return;
    }
    // During a restore no checkpoint is written here. The window either closes at once or notes
    // the request and stays. One dirty tab that is no longer mounting is enough to defer, while a
    // dirty tab still mounting is not; a window other than the primary one with a restorable
    // assignment defers even when all its tabs are unchanged.
    if (window.IsRestoring()) {
        bool defer = window.WindowKey() != QStringLiteral("primary") && window.HasRestorableWindowAssignment();
        for (const auto& [id, tab] : window.TabsById())
            defer = defer || (!tab->IsMounting() && (tab->Dirty || tab->IsSaving() || HasPendingPage(*tab)));
        if (defer) {
            window.SetCloseRequested();
            event->ignore();
            return;
        }
        window.CloseWorkspaceContents();
        event->accept();
        return;
    }
    // From here on the event stays cancelled on every path; the window can only go through the
    // close() at the end of CloseAsync.
    event->ignore();
    // A repeated close request while one is running is dropped, so CloseAsync is not started
    // twice.
    if (window.IsClosing())
        return;
    // These refusals come before the closing flag is set, so they can return with nothing to undo.
    for (const auto& [id, tab] : window.TabsById())
        if (tab->IsBusy || tab->IsClosing()) {
            window.SetStatus(BusyTabStatus);
            return;
        }
    for (const auto& [id, tab] : window.TabsById())
        if (tab->IsSaving()) {
            window.Select(tab.get());
            window.SetStatus(SavingTabStatus);
            return;
        }
    if (window.IsSwitchingWorkspace()) {
        window.SetStatus(SwitchingStatus);
        return;
    }
    if (ClosingPersistsPage(window)) {
        window.SetStatus(PersistingPageStatus);
        return;
    }
    // Set before the coroutine starts, because its first step may already wait for the user. A
    // cancelled page question and a reported save failure put all three back.
    window.SetClosing(true);
    BlockLogInput(true);
    window.SessionTimer()->stop();
    window.Detach(CloseAsync());
}

QCoro::Task<> WindowClosing::CloseAsync()
{
    MainWindow& window = m_owner.Window();
    // The window can be deleted during a wait, so this pointer is checked before the window is
    // touched again. The shared session pointer keeps the gates alive meanwhile, which lets the
    // second gate be taken before that check.
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();

    // Page edits are settled first; a cancelled question keeps the window.
    std::vector<TabRef> pending;
    // Collected first, since tabs may come and go while a question is open and that would upset a
    // walk over the live map. For the same reason each reference is checked again before use.
    for (const auto& [id, tab] : window.TabsById())
        if (HasPendingPage(*tab))
            pending.emplace_back(tab.get());
    for (const TabRef& ref : pending) {
        MainWindow::WorkTab* tab = ref.Get();
        if (!tab || !window.Owns(*tab))
            continue;
        QCoro::Task<bool> resolve = ResolvePendingPageAsync(tab);
        const bool goOn = co_await std::move(resolve);
        if (!self)
            co_return;
        if (!goOn) {
            BlockLogInput(false);
            window.SetClosing(false);
            window.SessionTimer()->start();
            co_return;
        }
    }

    // The close gate comes first and its guard is handed to the workspace wait. Code taking both
    // gates in the opposite order could deadlock with this.
    QCoro::Task<AsyncSemaphoreGuard> closeWait = session->WindowCloseGate().AcquireAsync(std::stop_token());
    AsyncSemaphoreGuard closeGate = co_await std::move(closeWait);
    QCoro::Task<AsyncSemaphoreGuard> workspaceWait =
        session->WorkspaceGate().AcquireAsync(std::stop_token(), {&closeGate});
    AsyncSemaphoreGuard workspaceGate = co_await std::move(workspaceWait);
    if (!self || window.IsClosed())
        co_return;

    // Other windows on this storage must not change their texts between the checkpoint and
    // the hand-back of drafts.
    std::vector<std::pair<QPointer<TextEdit::TextEditor>, bool>> disabled;
    for (const QPointer<MainWindow>& other : session->Windows) {
        if (!other || other.data() == &window || other->IsClosed() || !SharedSession::SharesSessionWith(*other, window))
            continue;
        for (const auto& [id, tab] : other->TabsById())
            if (tab->Editor) {
                // The earlier state is kept so that an editor that was already disabled stays
                // disabled afterwards.
                disabled.emplace_back(tab->Editor, tab->Editor->isEnabled());
                tab->Editor->setEnabled(false);
            }
    }
    // Gives the editors back on early returns and exceptions too. Run empties the list, so the
    // destructor does nothing after the explicit call.
    struct Reenable
    {
        std::vector<std::pair<QPointer<TextEdit::TextEditor>, bool>>& Editors;
        ~Reenable() { Run(); }
        void Run()
        {
            for (auto& [editor, enabled] : Editors)
                if (editor)
                    editor->setEnabled(enabled);
            Editors.clear();
        }
    } reenable{disabled};

    bool movedToHistory = false;
    std::vector<std::int64_t> ids;
    std::vector<TabRef> refs;
    std::vector<std::pair<std::size_t, SessionTab>> taken;
    std::exception_ptr failure;
    try {
        // With another window on the storage, the tabs move to the shared closed-tab history;
        // otherwise the checkpoint alone keeps them.
        if (SharedSession::FindOtherSessionWindow(window)) {
            const std::vector<MainWindow::WorkTab*> ordered = window.TabsInVisualOrder();
            for (MainWindow::WorkTab* tab : ordered) {
                ids.push_back(tab->Id);
                refs.emplace_back(tab);
            }
            // Closed entries that already carry an id of this window's tabs are noted with their
            // positions, so a failed close can put them back.
            const std::set<std::int64_t> idSet(ids.begin(), ids.end());
            const auto& closed = *window.ClosedTabs();
            for (std::size_t i = 0; i < closed.size(); ++i)
                if (idSet.count(closed[i].Id))
                    taken.emplace_back(i, closed[i]);
            // Set before the first tab is remembered, so a failure halfway through is rolled back
            // as well.
            movedToHistory = true;
            for (const TabRef& ref : refs) {
                MainWindow::WorkTab* tab = ref.Get();
                if (!tab || !window.Owns(*tab))
                    continue;
                QCoro::Task<> remember = RememberClosedAsync(tab);
                co_await std::move(remember);
                if (!self)
                    co_return;
            }
            QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(&window, std::nullopt);
            co_await std::move(save);
            if (!self)
                co_return;
            if (!m_owner.Checkpoints().PreserveEmptyHistory(window.SessionStorage()) &&
                SessionCheckpointStore::TrimClosedBookmarks(*window.ClosedTabs()) > 0)
                m_owner.History().RefreshHistoryMenus();
        } else {
            QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, std::nullopt);
            co_await std::move(save);
            if (!self)
                co_return;
        }
        // Inside the try block, so a failure to hand drafts back also cancels the close and undoes
        // the history.
        QCoro::Task<> preserve = PreserveDetachedDraftsOnCloseAsync();
        co_await std::move(preserve);
    } catch (...) {
        // Only stored here: whether the window still exists must be known before anything is
        // reported on it.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (!MainWindow::IsUserError(failure))
            std::rethrow_exception(failure);
        // With closed ids A, 7, B and a window tab 7, the noted entry is position 1. Removing id 7
        // leaves A, B, and inserting at 1 gives A, 7, B again. Positions were noted in ascending
        // order, so each insertion makes the later ones fit; the minimum covers a list that has
        // become shorter.
        if (movedToHistory) {
            auto& closed = *window.ClosedTabs();
            const std::set<std::int64_t> idSet(ids.begin(), ids.end());
            std::erase_if(closed, [&](const SessionTab& entry) { return idSet.count(entry.Id) != 0; });
            for (const auto& [index, entry] : taken)
                closed.insert(closed.begin() + std::ptrdiff_t(std::min(index, closed.size())), entry);
            m_owner.History().RefreshHistoryMenus();
        }
        QString reason;
        // The stored exception has to be thrown again to get at its message.
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            reason = error.Message();
        }
        window.SetStatus(FailedStatus + reason);
        BlockLogInput(false);
        window.SetClosing(false);
        window.SessionTimer()->start();
        co_return;
    }
    // The gates and the other windows' editors are given back before the window goes.
    reenable.Run();
    workspaceGate.Release();
    closeGate.Release();
    window.CloseWorkspaceContents();
    // Raises the second close event, which Closing accepts because the contents are already
    // closed.
    window.close();
}

} // namespace Velkaris::Demo
