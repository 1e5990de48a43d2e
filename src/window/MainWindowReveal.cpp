/*
 * Shows a tab's file in the file manager through replaceable callables that all windows share.
 */
#include "window/MainWindow.h"

#include "platform/Errors.h"

#include <QCoroFuture>
#include <QFuture>

namespace Velkaris::Demo {

namespace {

MainWindow::FileManagerReveal& InstalledReveal()
{
    static MainWindow::FileManagerReveal reveal;
    return reveal;
}

} // namespace

void MainWindow::SetFileManagerReveal(FileManagerReveal reveal)
{
    InstalledReveal() = std::move(reveal);
}

void MainWindow::RevealTab(WorkTab* tab)
{
    // A tab with no path is ignored without an error.
    if (!tab || !tab->Path)
        return;
    // The path is copied out of the tab, so the task does not depend on the tab staying open.
    Run([path = *tab->Path]() -> QCoro::Task<> {
        // A copy, so that installing another reveal meanwhile cannot pull it from under the wait.
        const FileManagerReveal reveal = InstalledReveal();
        if (!reveal.ValidateCall || !reveal.RunOnSta)
            Platform::ThrowError(Platform::ErrorKind::InvalidOperation,
                                 QStringLiteral("Показ файла в файловом менеджере недоступен."));
        // Runs first, so a path it rejects by throwing never reaches RunOnSta.
        reveal.ValidateCall(path);
        QFuture<void> shown = reveal.RunOnSta(path, true);
        co_await shown;
    });
}

} // namespace Velkaris::Demo
