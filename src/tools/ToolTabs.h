#pragma once

#include <QString>

#include <functional>

class QMetaObject;
class QWidget;

namespace Velkaris::Demo {

class MainWindow;

namespace Tools {

// A tool shown in a tab of its own: at most one such tab per tool among the tabs of the
// window's shown workspace. Tool tabs are transient (never in a session or a layout), carry
// a fixed title and the plain close menu, and their view is deleted (and so disposed) with
// the tab's contents.
struct ToolTabKind
{
    // The tab's fixed title ("Прокси-чекер").
    QString Title;
    // The view's class: a tab whose view is of it is this tool's tab.
    const QMetaObject* ViewType = nullptr;
    // Makes a new view for the window.
    std::function<QWidget*(MainWindow&)> Create;
    // Run on the next turn of the event loop while the tab is still the selected tab of the
    // active group and the home page is not shown (to put the focus into the view); optional.
    std::function<void(QWidget*)> AfterSelected;
};

// Selects the window's tab of the tool, creating it in the active group when there is none;
// its view, or nullptr when the window is closing, closed or switching workspaces (nothing
// happens) or has not finished opening (the status line says "Дождитесь открытия рабочего
// пространства.").
QWidget* ShowToolTab(MainWindow& window, const ToolTabKind& kind);

// The view of the window's tab of that class, nullptr when there is none.
QWidget* FindToolView(const MainWindow& window, const QMetaObject& viewType);

} // namespace Tools
} // namespace Velkaris::Demo
