#pragma once

#include "window/MainWindow.h"
#include "window/TabContent.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Velkaris::Demo::Tools {

// The content of a tool tab (the proxy checker, the process finder): the tool's view, kept by
// the tab's header, which deletes it with the tab. A tool tab is never dirty and closes without
// a question, stays out of sessions and their history, takes no text appearance and stays in
// its window; its fixed title is the tab's own.
class ToolTabContent final : public TabContent
{
public:
    explicit ToolTabContent(QWidget& view) : m_view(&view) {}

    // The tool's view; null once it is gone with the tab's header.
    QWidget* ToolView() const { return m_view.data(); }

    bool IsTool() const override { return true; }
    bool TakesTextAppearance() const override { return false; }
    bool KeptInSession() const override { return false; }
    std::unique_ptr<TabContent> MovedCopy(bool reopensFromRecord) const override;

private:
    QPointer<QWidget> m_view;
};

// The tab's tool view; null for a tab that shows no tool or whose view is gone.
QWidget* ToolViewOf(const MainWindow::WorkTab& tab);

} // namespace Velkaris::Demo::Tools
