/*
 * Adds a menu command that opens the proxy checker as a tool tab and builds its view with
 * addresses taken from the session's settings. The settings are read when the tab's create
 * callback runs, so a view that already exists keeps the addresses it was constructed with.
 */
#include "tools/ProxyCheckerTab.h"

#include "tools/ProxyCheckerView.h"
#include "tools/ToolTabs.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QAction>

namespace Velkaris::Demo::Tools {

namespace {

// Each address is overridden on its own: a missing session, or a setting that is absent or only
// spaces, leaves that default in place.
ProxyCheckEndpoints ProxyEndpointsOf(const MainWindow& window)
{
    ProxyCheckEndpoints endpoints;
    if (const auto& session = window.Session()) {
        const UserSettings& settings = session->Settings;
        if (settings.ProxyProbeAddress && !settings.ProxyProbeAddress->trimmed().isEmpty())
            endpoints.ProbeAddress = settings.ProxyProbeAddress->trimmed();
        if (settings.ProxyRegionAddress && !settings.ProxyRegionAddress->trimmed().isEmpty())
            endpoints.RegionAddress = settings.ProxyRegionAddress->trimmed();
    }
    return endpoints;
}

} // namespace

ProxyCheckerView* ShowProxyChecker(MainWindow& window)
{
    ToolTabKind kind;
    kind.Title = QStringLiteral("Прокси-чекер");
    kind.ViewType = &ProxyCheckerView::staticMetaObject;
    kind.Create = [](MainWindow& owner) -> QWidget* { return new ProxyCheckerView(ProxyEndpointsOf(owner)); };
    return qobject_cast<ProxyCheckerView*>(ShowToolTab(window, kind));
}

void AddProxyCheckerCommand(MainWindow& window)
{
    // The mark is kept on the window itself, so a second call returns before it can add another
    // action.
    if (window.property("velkarisProxyCheckerCommand").toBool())
        return;
    window.setProperty("velkarisProxyCheckerCommand", true);
    auto* action = new QAction(QStringLiteral("Прокси-чекер…"), &window);
    action->setObjectName(QStringLiteral("ProxyCheckerCommand"));
    QObject::connect(action, &QAction::triggered, &window, [owner = &window] { ShowProxyChecker(*owner); });
    window.AddToolsMenuEntry(9, action);
}

} // namespace Velkaris::Demo::Tools
