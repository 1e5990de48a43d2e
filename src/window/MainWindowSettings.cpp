#include "window/MainWindow.h"

namespace Velkaris::Demo {

QCoro::Task<> MainWindow::ShowSettingsAsync()
{
    // The settings dialog is not built yet.
    co_return;
}

} // namespace Velkaris::Demo
