/*
 * Opens a terminal tab in the window's active group. The window's state is checked first, then the
 * command history is loaded on the pool, and the state is checked again because the window can
 * close or change its workspace during that wait. A history that can't be read doesn't stop the
 * terminal: it starts with an empty one and the status line says why. Keyboard focus follows in a
 * later turn of the event loop.
 */
#include "tools/OpenShell.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "storage/RecentFileEntry.h"
#include "storage/StorageService.h"
#include "window/MainWindow.h"
#include "window/WindowWidgets.h"

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

namespace Velkaris::Demo::Tools {

namespace {

bool MayAddTabs(const MainWindow& window)
{
    return !window.IsClosing() && !window.IsClosed() && !window.IsSwitchingWorkspace();
}

// With /home/u/notes/a.txt selected this gives /home/u/notes. The home page, a tab without a path,
// or a folder that no longer exists gives the home folder.
QString WorkingFolder(MainWindow& window)
{
    if (!window.HomeShown())
        if (MainWindow::WorkTab* selected = window.SelectedIn(window.ActiveGroup()); selected && selected->Path) {
            const QString folder = QFileInfo(*selected->Path).absolutePath();
            if (QFileInfo(folder).isDir())
                return folder;
        }
    return QDir::homePath();
}

} // namespace

QCoro::Task<> OpenShellAsync(MainWindow& window, ShellKind kind, ShellTab::Options options)
{
    if (!MayAddTabs(window))
        co_return;
    if (!window.IsOpened()) {
        window.SetStatus(QStringLiteral("Дождитесь открытия рабочего пространства."));
        co_return;
    }
    QPointer<MainWindow> owner(&window);
    StorageService* storage = &window.SessionStorage();
    const QString folder = WorkingFolder(window);
    const std::stop_token token = window.WindowToken();
    std::vector<QString> history;
    std::optional<QString> historyError;
    try {
        auto load = [storage, kind, token] { return storage->ShellHistories().Load(kind, token); };
        history = co_await Platform::RunOnPool(load);
    } catch (const Platform::Error& error) {
        // These kinds mean that the stored history is unreadable, which a terminal can live
        // without. Other errors, cancellation among them, end the command.
        if (!error.IsInputOutput() && error.Kind() != Platform::ErrorKind::AccessDenied
            && error.Kind() != Platform::ErrorKind::Json)
            throw;
        historyError = QStringLiteral("Не удалось прочитать историю терминала. ") + error.Message();
    }
    // The pointer is null once the window is destroyed. Comparing the storage also catches a
    // switch that began and ended during the load, which the flags alone would miss.
    if (!owner || !MayAddTabs(*owner) || &owner->SessionStorage() != storage)
        co_return;

    auto* view = new ShellTab(kind, folder, owner->FontSize(), storage, std::move(history), std::move(options));
    MainWindow::WorkTab* tab = owner->AddTabTo(owner->ActiveGroup(), std::nullopt, false);
    // A terminal is never part of a session or a layout.
    tab->IsSpecial = true;
    tab->CustomTitle = ShellTab::Title(kind);
    tab->Item->SetContent(view);
    owner->UpdateTab(tab);
    owner->Select(tab);
    if (historyError)
        owner->SetStatus(*historyError);
    const std::int64_t id = tab->Id;
    // Holds the id and not the tab pointer, since the tab may be closed or another one selected
    // before this runs.
    QTimer::singleShot(0, owner.data(), [owner, id] {
        if (!owner || owner->HomeShown())
            return;
        auto found = owner->TabsById().find(id);
        if (found == owner->TabsById().end() || owner->SelectedIn(owner->ActiveGroup()) != found->second.get())
            return;
        if (auto* shell = qobject_cast<ShellTab*>(found->second->Item->Content()))
            shell->InputBox()->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace Velkaris::Demo::Tools
