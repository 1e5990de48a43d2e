#include "sessions/Termination.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "sessions/SessionCapture.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDialog>

#include <algorithm>
#include <exception>

namespace Velkaris::Demo {

namespace {

bool TerminationTabBusy(MainWindow& window, const MainWindow::WorkTab& tab)
{
    if (tab.IsSaving() || tab.IsBusy || tab.IsClosing())
        return true;
    if (const auto view = TabLogView(tab); view && view->PageSaveRunning())
        return true;
    DocumentTabs* tabs = DocumentTabs::Of(window);
    return tabs && tabs->Recovery().IsPersistingPage(&tab);
}

// The session's own work that a checkpoint must not overtake: a window closing (its tabs are
// on their way into the closed-tab history) and workspace work (a switch, a copy of sessions
// for a new window).
bool TerminationSessionBusy(const MainWindow::WorkspaceSession& session)
{
    return session.WindowCloseGate().CurrentCount() < 1 || session.WorkspaceGate().CurrentCount() < 1;
}

// A further window working on a storage of its own that the catalogue does not name: the
// next start would not reopen it, and its checkpoint would lie unread. Windows with nothing
// to bring back are left out.
bool TerminationNeedsAssignment(const MainWindow& window)
{
    const MainWindow::WorkspaceSession& session = *window.Session();
    if (window.IsClosed() || window.WindowKey() == QLatin1String("primary") || window.IsEmptyWindow() ||
        window.SharesPrimaryStorage() || session.IsSharedSession(window.WorkspaceId(), window.WindowKey()))
        return false;
    if (session.Catalog && session.Catalog->WindowAssignments &&
        FindWindowAssignment(*session.Catalog->WindowAssignments, window.WindowKey()))
        return false;
    return std::any_of(window.TabsById().begin(), window.TabsById().end(),
                       [](const auto& entry) { return !SessionCapture::IsTransient(*entry.second); });
}

} // namespace

bool Termination::HasWorkInFlight(MainWindow& window)
{
    if (window.IsClosed())
        return false;
    if (window.IsRestoring() || window.IsSwitchingWorkspace())
        return true;
    for (const MainWindow::WorkTab* tab : window.LoadedWorkspaceTabs())
        if (TerminationTabBusy(window, *tab))
            return true;
    return false;
}

void Termination::DismissDialogs()
{
    // Bounded: a dialog that refuses to go is left to the next round (and at last to the
    // program's end, which ends every event loop).
    for (int round = 0; round < 16; ++round) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

QCoro::Task<std::optional<QString>> Termination::CaptureWindowsAsync(std::vector<QPointer<MainWindow>> windows,
                                                                    std::chrono::milliseconds busyWait)
{
    std::vector<std::shared_ptr<MainWindow::WorkspaceSession>> sessions;
    for (const QPointer<MainWindow>& window : windows) {
        if (!window)
            continue;
        if (std::find(sessions.begin(), sessions.end(), window->Session()) == sessions.end())
            sessions.push_back(window->Session());
        // Nothing typed from now on could reach the checkpoint: input ends here.
        window->SessionTimer()->stop();
        window->CancelTabDrag();
        window->setEnabled(false);
    }

    const auto deadline = std::chrono::steady_clock::now() + busyWait;
    for (;;) {
        DismissDialogs();
        bool busy = std::any_of(sessions.begin(), sessions.end(),
                                [](const auto& session) { return TerminationSessionBusy(*session); });
        for (const QPointer<MainWindow>& window : windows)
            busy = busy || (window && HasWorkInFlight(*window));
        if (!busy || std::chrono::steady_clock::now() >= deadline)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }

    std::optional<QString> failure;
    auto note = [&failure](const std::exception_ptr& error) {
        if (!failure)
            failure = Platform::MessageOf(error, QStringLiteral("Неизвестная ошибка."));
    };
    std::vector<QPointer<MainWindow>> assign;
    for (const QPointer<MainWindow>& window : windows) {
        // A window that has not opened yet still mounts its tabs: its checkpoint stays.
        if (!window || window->IsClosed() || !window->IsOpened())
            continue;
        std::exception_ptr error;
        try {
            QCoro::Task<> save = window->SaveSessionAsync();
            co_await std::move(save);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            note(error);
            continue;
        }
        if (window && TerminationNeedsAssignment(*window))
            assign.push_back(window);
    }

    // Recorded only once their checkpoints are written: a window the catalogue reopens
    // restores what its storage holds.
    for (const QPointer<MainWindow>& window : assign) {
        if (!window)
            continue;
        const std::shared_ptr<MainWindow::WorkspaceSession> session = window->Session();
        WorkspaceCatalogStore* store = &session->CatalogStore();
        const QString workspace = window->WorkspaceId();
        const QString key = window->WindowKey();
        auto catalog = std::make_shared<WorkspaceCatalog>();
        std::exception_ptr error;
        auto record = [store, workspace, key, catalog, &error] {
            try {
                store->SetWindowWorkspace(workspace, key, std::stop_token());
                *catalog = store->Load(std::stop_token());
            } catch (...) {
                error = std::current_exception();
            }
        };
        co_await Platform::RunOnPool(record);
        if (error)
            note(error);
        else
            session->Catalog = catalog;
    }
    co_return failure;
}

} // namespace Velkaris::Demo
