#pragma once

namespace Velkaris::Demo {

class MainWindow;

// After a start that followed a rolled-back update: the version that failed and, once the
// helper has ended, its reason, in the window's status line.
void ShowRolledBackUpdate(MainWindow* window);

} // namespace Velkaris::Demo
