#pragma once

namespace Velkaris::Demo {

class DocumentTabs;

// The window's "Файл" menu of the document tabs: save, save as and "Перечитать в кодировке".
// The save keys are the window's own (Ctrl+S, Ctrl+Shift+S); the menu shows them.
void InstallFileMenu(DocumentTabs& tabs);

} // namespace Velkaris::Demo
