/*
 * Closes every window of a session so an update can restart the program, or refuses and leaves
 * them as they were. RestartForUpdateAsync takes the session's close gate and workspace gate, asks
 * UpdateRestartBlocker about each open window, locks the windows, saves their sessions and
 * detached drafts, and then awaits the caller's hand-over. Only after the hand-over succeeds are
 * the windows marked and closed. An exception from the saves or the hand-over makes them usable
 * again and goes on to the caller.
 */
#include "window/UpdateNotice.h"

#include "platform/Errors.h"
#include "window/AsyncSlot.h"
#include "window/SessionsPort.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QTimer>

namespace Velkaris::Demo::UpdateNotice {

namespace {

// Climbs the whole owner chain, so a visible dialog opened by another dialog of this window counts
// too.
bool RestartOwnsOpenWindow(const MainWindow& window)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible())
            continue;
        for (QWidget* owner = top->parentWidget(); owner; owner = owner->parentWidget())
            if (owner == &window)
                return true;
    }
    return false;
}

// A tab whose Content is null is judged by its own flags alone.
bool RestartTabBusy(const MainWindow::WorkTab& tab)
{
    return tab.IsSaving() || tab.IsLoading() || tab.IsClosing() || tab.IsBusy || tab.IsMounting()
           || (tab.Content && (tab.Content->IsAttachingView() || tab.Content->HasPendingEdit()));
}

[[noreturn]] void RestartRefuse(const QString& message)
{
    Platform::ThrowError(Platform::ErrorKind::InputOutput, message);
}

// When the window does not become active at once, an alert asks for the user's attention instead.
void RestartBringForward(MainWindow& window)
{
    if (window.isMinimized())
        window.showNormal();
    window.raise();
    window.activateWindow();
    if (!window.isActiveWindow())
        QApplication::alert(&window);
}

// Undoes the locking loop of RestartForUpdateAsync; windows destroyed or closed during the awaits
// are skipped.
void RestartReenable(const std::vector<QPointer<MainWindow>>& windows)
{
    for (const QPointer<MainWindow>& window : windows) {
        if (!window || window->IsClosed())
            continue;
        window->SetClosing(false);
        window->setEnabled(true);
        window->SessionTimer()->start();
    }
}

} // namespace

// Gives none when the window may restart. Passing work is reported before an unavailable session,
// so BusyBlocker wins when both apply.
std::optional<QString> UpdateRestartBlocker(const MainWindow& window)
{
    const MainWindow::WorkspaceSession& session = *window.Session();
    bool busy = !window.IsOpened() || window.IsClosing() || window.IsSwitchingWorkspace() || window.IsRestoring()
                || window.IsCloseQuestionOpen() || !session.ClosedTabsInUse.empty() || RestartOwnsOpenWindow(window);
    // The tabs of workspaces the window keeps cached are restarted with it as well.
    for (const MainWindow::WorkTab* tab : window.LoadedWorkspaceTabs())
        busy = busy || RestartTabBusy(*tab);
    if (busy)
        return BusyBlocker;
    if (session.UnavailableSessions.contains(StorageCacheKey(window.SessionStorage())))
        return SessionBlocker;
    for (const StorageService* storage : window.Sessions()->CachedWorkspaceStorages())
        if (session.UnavailableSessions.contains(StorageCacheKey(*storage)))
            return SessionBlocker;
    return std::nullopt;
}

QCoro::Task<> RestartForUpdateAsync(MainWindow* target, std::function<QCoro::Task<>()> handOver)
{
    const std::shared_ptr<MainWindow::WorkspaceSession> session = target->Session();
    AsyncSlot& closeGate = session->WindowCloseGate();
    // TryWait does not queue: a close already under way refuses the restart at once.
    if (!closeGate.TryWait())
        RestartRefuse(QStringLiteral("Дождитесь завершения закрытия окна."));
    AsyncSlot& workspaceGate = session->WorkspaceGate();
    bool workspaceTaken = false;
    // Frees the gates on every way out, including a throw. WorkspaceTaken is a reference, so the
    // destructor sees whether the second gate was really taken.
    struct Release
    {
        AsyncSlot& Close;
        AsyncSlot& Workspace;
        bool& WorkspaceTaken;
        ~Release()
        {
            if (WorkspaceTaken)
                Workspace.Release();
            Close.Release();
        }
    } release{closeGate, workspaceGate, workspaceTaken};
    if (!workspaceGate.TryWait())
        RestartRefuse(QStringLiteral("Дождитесь завершения переключения рабочего пространства."));
    workspaceTaken = true;

    // Guarded pointers, because a window can be destroyed while a save is awaited.
    std::vector<QPointer<MainWindow>> windows;
    for (const QPointer<MainWindow>& window : session->Windows)
        if (window && !window->IsClosed())
            windows.push_back(window);
    // Every window is checked before the first one is locked, so a refusal has nothing to undo.
    for (const QPointer<MainWindow>& window : windows)
        if (const std::optional<QString> blocker = UpdateRestartBlocker(*window)) {
            RestartBringForward(*window);
            RestartRefuse(*blocker);
        }

    // Stopping the session timer keeps the periodic save from running beside the saves below.
    for (const QPointer<MainWindow>& window : windows) {
        window->SetClosing(true);
        window->setEnabled(false);
        window->CancelTabDrag();
        window->SessionTimer()->stop();
    }
    try {
        for (const QPointer<MainWindow>& window : windows)
            if (window) {
                QCoro::Task<> save = window->SaveSessionAsync();
                co_await std::move(save);
            }
        // The storages the workspace catalogue reopens at the next start keep their drafts.
        std::vector<const StorageService*> keep = MainWindow::RestorableAssignedStores(windows);
        for (const QPointer<MainWindow>& window : windows)
            if (window) {
                QCoro::Task<> preserve = window->Sessions()->PreserveDetachedDraftsOnCloseAsync(keep);
                co_await std::move(preserve);
            }
        // The sessions and drafts are stored before the hand-over starts.
        QCoro::Task<> handed = handOver();
        co_await std::move(handed);
    } catch (...) {
        RestartReenable(windows);
        throw;
    }
    // Every window carries the flag before the first one closes.
    for (const QPointer<MainWindow>& window : windows)
        if (window)
            window->SetRestartClosing(true);
    for (const QPointer<MainWindow>& window : windows)
        if (window) {
            window->CloseWorkspaceContents();
            window->close();
        }
}

} // namespace Velkaris::Demo::UpdateNotice
