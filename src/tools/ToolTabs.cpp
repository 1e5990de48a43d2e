/*
 * Keeps a tool to one tab of a window by recognising that tab from the runtime class of the view
 * inside it. Nothing records which tools are open: a request scans the window's tabs again and
 * selects the match, or first builds a view and a tab around it. Once a view is gone its tab no
 * longer matches, so the next request makes a new one.
 */
#include "tools/ToolTabs.h"

#include "tools/ToolTabContent.h"

#include "window/MainWindow.h"
#include "window/WindowWidgets.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace Velkaris::Demo::Tools {

namespace {

MainWindow::WorkTab* ToolTabOf(const MainWindow& window, const QMetaObject& viewType)
{
    // Subclasses of the asked class match too, and the first match in the map's order wins.
    for (const auto& [id, tab] : window.TabsById())
        if (QWidget* view = ToolViewOf(*tab); view && view->metaObject()->inherits(&viewType))
            return tab.get();
    return nullptr;
}

} // namespace

QWidget* FindToolView(const MainWindow& window, const QMetaObject& viewType)
{
    MainWindow::WorkTab* tab = ToolTabOf(window, viewType);
    return tab ? ToolViewOf(*tab) : nullptr;
}

QWidget* ShowToolTab(MainWindow& window, const ToolTabKind& kind)
{
    if (window.IsClosing() || window.IsClosed() || window.IsSwitchingWorkspace())
        return nullptr;
    if (!window.IsOpened()) {
        window.SetStatus(QStringLiteral("Дождитесь открытия рабочего пространства."));
        return nullptr;
    }
    MainWindow::WorkTab* tab = ToolTabOf(window, *kind.ViewType);
    if (!tab) {
        // Create must return a view: it is dereferenced below without a check.
        QWidget* view = kind.Create(window);
        tab = window.AddTabTo(window.ActiveGroup(), std::nullopt, false);
        // Special: the header menu keeps only its close commands.
        tab->IsSpecial = true;
        tab->Content = std::make_unique<ToolTabContent>(*view);
        tab->CustomTitle = kind.Title;
        tab->Item->SetContent(view);
        window.UpdateTab(tab);
    }
    window.Select(tab);
    if (kind.AfterSelected) {
        QPointer<MainWindow> owner(&window);
        // The tab may be closed before the timer fires, so the lambda keeps its id and looks it up
        // again.
        const std::int64_t id = tab->Id;
        QTimer::singleShot(0, &window, [owner, id, after = kind.AfterSelected] {
            if (!owner || owner->HomeShown())
                return;
            auto found = owner->TabsById().find(id);
            if (found == owner->TabsById().end() || owner->SelectedIn(owner->ActiveGroup()) != found->second.get())
                return;
            if (QWidget* view = ToolViewOf(*found->second))
                after(view);
        });
    }
    return ToolViewOf(*tab);
}

} // namespace Velkaris::Demo::Tools
