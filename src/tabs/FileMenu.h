#pragma once

namespace Velkaris::Demo {

class DocumentTabs;

// The window's "Файл" menu of the document tabs: a new tab, the open pickers, "Перечитать в
// кодировке", save, save as, closing the tab and "Выход". The keys are the window's own
// (Ctrl+N, Ctrl+O, Ctrl+S, Ctrl+Shift+S, Ctrl+W); the menu shows them.
void InstallFileMenu(DocumentTabs& tabs);

} // namespace Velkaris::Demo
