#pragma once

namespace Velkaris::Demo {

class MainWindow;

namespace Tools {

class ProxyCheckerView;

// The window's "Прокси-чекер…" command: opens the proxy checker's tool tab ("Прокси-чекер")
// or selects it. Its probe and region addresses come from the user's settings.
ProxyCheckerView* ShowProxyChecker(MainWindow& window);

// Puts "Прокси-чекер…" into the window's "Инструменты" menu (once per window).
void AddProxyCheckerCommand(MainWindow& window);

} // namespace Tools
} // namespace Velkaris::Demo
