#pragma once

namespace Velkaris::Demo {

class MainWindow;

// "Проверить обновления…" in the "Инструменты" menu: a plain manual check with its result in
// the status line and, for a newer release, a question before it is downloaded, verified and
// handed to the helper copy. It stands in for the main window's update notice and dialog.
void AddUpdateCommands(MainWindow* window);

// After a start that followed a rolled-back update: the version that failed and, once the
// helper has ended, its reason, in the window's status line.
void ShowRolledBackUpdate(MainWindow* window);

} // namespace Velkaris::Demo
