// What the window makes of a tab a tool opened: it knows the tab only through its content.

#include "WindowTestSupport.h"

#include "tools/ToolTabContent.h"
#include "tools/ToolTabs.h"
#include "window/WindowWidgets.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>

namespace Velkaris::Testing {
namespace {

class ToolTabContentTest : public WindowTest
{
};

// A tool tab offers no pin, is never "unchanged" for a batch close, and selecting it closes
// the search panel; its view is the one the tool made, and it goes with the tab.
TEST_F(ToolTabContentTest, TheWindowTreatsAToolsTabAsATool)
{
    Demo::MainWindow* window = MakeWindow();
    Demo::MainWindow::WorkTab* text = window->AddUntitledTab(QString(), true);
    ASSERT_TRUE(text);
    const Demo::Tools::ToolTabKind kind{QStringLiteral("Инструмент"), &QLabel::staticMetaObject,
                                        [](Demo::MainWindow&) { return new QLabel(QStringLiteral("вид")); }, {}};
    QPointer<QWidget> view = Demo::Tools::ShowToolTab(*window, kind);
    ASSERT_TRUE(view);
    Demo::MainWindow::WorkTab* tool = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tool);
    EXPECT_EQ(Demo::Tools::ToolViewOf(*tool), view.data());
    EXPECT_EQ(Demo::Tools::ToolViewOf(*text), nullptr);

    window->EnsureTabMenu(tool);
    Q_EMIT tool->Menu->aboutToShow();
    EXPECT_FALSE(tool->PinItem->isVisible());
    EXPECT_FALSE(window->IsUnchangedTab(tool));
    EXPECT_TRUE(window->IsUnchangedTab(text));

    window->Select(text);
    window->PanelHost->show();
    m_portCalls->Names.clear();
    window->Select(tool);
    EXPECT_TRUE(m_portCalls->Reached(QStringLiteral("CloseSearchPanel")));

    const std::int64_t id = tool->Id;
    window->RemoveTab(tool);
    EXPECT_FALSE(window->TabsById().contains(id));
    EXPECT_TRUE(view.isNull());
}

} // namespace
} // namespace Velkaris::Testing
