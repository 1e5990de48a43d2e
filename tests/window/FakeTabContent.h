#pragma once

#include "window/MainWindow.h"
#include "window/TabContent.h"

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace Velkaris::Testing {

// A tab's content as the window asks of it, every answer set by the test.
class FakeTabContent final : public Demo::TabContent
{
public:
    QWidget* Shown = nullptr;
    bool PendingEdit = false;
    bool PageEditor = false;
    bool StoredDraft = false;
    bool FilterLevels = false;
    bool Tool = false;
    bool AutoRefresh = true;
    bool Loading = false;
    bool Saving = false;
    bool Mounting = false;
    bool Closing = false;
    // What attaching the fake editor wired, undone when the tab goes.
    std::vector<std::function<void()>> Disposers;

    QWidget* View() const override { return Shown; }
    bool HasPendingEdit() const override { return PendingEdit; }
    bool EditsPages() const override { return PageEditor; }
    bool ShowsStoredDraft() const override { return StoredDraft; }
    bool CanFilterLevels() const override { return FilterLevels; }
    bool IsTool() const override { return Tool; }
    bool FollowsDisk() const override { return AutoRefresh; }
    bool IsLoading() const override { return Loading; }
    bool IsSaving() const override { return Saving; }
    bool IsMounting() const override { return Mounting; }
    bool IsClosing() const override { return Closing; }
    std::unique_ptr<Demo::TabContent> MovedCopy(bool reopensFromRecord) const override
    {
        auto copy = std::make_unique<FakeTabContent>();
        copy->StoredDraft = StoredDraft && !reopensFromRecord;
        return copy;
    }
    void ReleaseWiring() override
    {
        for (auto& dispose : Disposers)
            if (dispose)
                dispose();
        Disposers.clear();
    }
};

// The tab's fake content, made when it has none.
inline FakeTabContent& FakeContentOf(Demo::MainWindow::WorkTab& tab)
{
    if (!tab.Content)
        tab.Content = std::make_unique<FakeTabContent>();
    return dynamic_cast<FakeTabContent&>(*tab.Content);
}

} // namespace Velkaris::Testing
