#pragma once

#include "tools/ShellTab.h"

#include <QCoroTask>

namespace Velkaris::Demo {

class MainWindow;

namespace Tools {

// The window's terminal command: opens a terminal tab of the kind in the active group, with
// the shell's history of the window's profile storage, in the folder of the selected tab's
// file (else the home folder). Runs through the window's command guard.
QCoro::Task<> OpenShellAsync(MainWindow& window, ShellKind kind, ShellTab::Options options = {});

} // namespace Tools
} // namespace Velkaris::Demo
