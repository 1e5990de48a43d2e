#include "tools/ToolTabContent.h"

namespace Velkaris::Demo::Tools {

std::unique_ptr<TabContent> ToolTabContent::MovedCopy(bool) const
{
    // A tool's view works for its window: the tab stays there.
    return nullptr;
}

QWidget* ToolViewOf(const MainWindow::WorkTab& tab)
{
    const auto* content = dynamic_cast<const ToolTabContent*>(tab.Content.get());
    return content ? content->ToolView() : nullptr;
}

} // namespace Velkaris::Demo::Tools
