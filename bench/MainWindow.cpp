// Main window costs, each beside a baseline of plain widgets measured in the same run:
// constructing and painting a window, adding tabs, and rebuilding a deep group tree.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>

#include <memory>

namespace {

using namespace Velkaris::Demo;

// Drives real windows and plain widgets through the same steps and pumps the event loop by hand.
// That decides which posted work is timed: layout and painting run inside the measured stretch,
// while teardown in the first four cases runs with timing paused. The tree cases build their
// windows once before the loop and time only the changes, including the deletion of views that
// drop out. main hands the session variable to the window runner, and each window here is
// constructed with it.
std::shared_ptr<MainWindow::WorkspaceSession> g_session;

// processEvents does not deliver deferred deletions when called outside a running event loop, so
// they are sent explicitly. A null receiver means those of all objects. They go second, so that
// objects released while handling events are deleted too.
void Settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts the paint events of a top-level widget, so that a figure never stands for a window
// that was not painted.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget; true would swallow the paint being counted.
        return false;
    }
};

// Shows the widget and paints it whole, as its first frame does.
void ShowAndPaint(QWidget* widget, benchmark::State& state)
{
    PaintCounter counter;
    // Installed before show(), so that a paint during showing counts as well. The filter sees
    // events of this widget only, not of its children.
    widget->installEventFilter(&counter);
    widget->show();
    QCoreApplication::processEvents();
    // repaint() paints at once instead of queueing an update, so the frame falls inside the
    // caller's timing. A widget painted twice is fine; only zero paints is an error.
    widget->repaint();
    widget->removeEventFilter(&counter);
    if (counter.paints == 0)
        state.SkipWithError("the window was not painted");
}

// --- Window shown to first paint ------------------------------------------------------------

void BM_PlainWidgetShownAndPainted(benchmark::State& state)
{
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        // Construction is timed along with showing and painting, here and in the window case;
        // destruction is not.
        auto widget = std::make_unique<QWidget>();
        widget->resize(1080, 700);
        ShowAndPaint(widget.get(), state);
        state.PauseTiming();
        widget.reset();
        Settle();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_PlainWidgetShownAndPainted)->Unit(benchmark::kMillisecond);

void BM_MainWindowShownAndPainted(benchmark::State& state)
{
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
        ShowAndPaint(window, state);
        state.PauseTiming();
        delete window;
        Settle();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_MainWindowShownAndPainted)->Unit(benchmark::kMillisecond);

// --- 500 tabs -----------------------------------------------------------------------------------

constexpr int kTabs = 500;

void BM_PushButtonsAddedToARow(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto row = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(row.get());
        // Shown before the items go in, like the window in the tab case, so both sides pay for
        // adding to something visible.
        row->show();
        state.ResumeTiming();
        for (int i = 0; i < kTabs; ++i)
            layout->addWidget(new QPushButton(QStringLiteral("Без имени")));
        // One pass after all 500 additions, so their layout and painting are in the figure, but
        // merged rather than done item by item.
        QCoreApplication::processEvents();
        state.PauseTiming();
        // The layout made the buttons children of the row, so they are destroyed with it.
        row.reset();
        Settle();
        state.ResumeTiming();
    }
    // An inverted rate is the time per item in seconds: a 5 ms iteration over 500 items gives
    // 0.005 / 500 = 0.00001, that is 10 microseconds.
    state.counters["per_item_us"] = benchmark::Counter(double(kTabs) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_PushButtonsAddedToARow)->Unit(benchmark::kMillisecond);

void BM_TabsAddedToAGroup(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
        window->show();
        state.ResumeTiming();
        // The active group is asked for on every call, and all tabs go into the one window before
        // events are processed.
        for (int i = 0; i < kTabs; ++i)
            window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
        QCoreApplication::processEvents();
        state.PauseTiming();
        delete window;
        Settle();
        state.ResumeTiming();
    }
    state.counters["per_item_us"] = benchmark::Counter(double(kTabs) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_TabsAddedToAGroup)->Unit(benchmark::kMillisecond);

// --- Rebuilding a 16-level tree -------------------------------------------------------------------

constexpr int kLevels = 16;

void BM_SplitterTreeOfEmptyWidgets(benchmark::State& state)
{
    auto host = std::make_unique<QWidget>();
    auto* hostLayout = new QHBoxLayout(host.get());
    host->resize(1080, 700);
    host->show();
    // 17 leaves for 16 levels: each level holds one, and the last holds two.
    std::vector<QWidget*> leaves;
    for (int i = 0; i <= kLevels; ++i)
        leaves.push_back(new QWidget(host.get()));
    QSplitter* current = nullptr;
    for (auto _ : state) {
        // The leaves go back to the host before the old splitters are deleted, because a deleted
        // widget takes its children with it and the next round needs the same leaves. In the first
        // round they are there already and the delete of a null pointer does nothing.
        for (QWidget* leaf : leaves)
            leaf->setParent(host.get());
        delete current;
        // The same shape as the window's: each level splits its last leaf again.
        current = new QSplitter(Qt::Horizontal);
        QSplitter* level = current;
        for (int i = 0; i < kLevels; ++i) {
            level->addWidget(leaves[size_t(i)]);
            // The last level takes a second leaf in place of a nested splitter, which closes the
            // chain.
            if (i == kLevels - 1) {
                level->addWidget(leaves[size_t(i) + 1]);
                break;
            }
            // The root is horizontal, so level 1 is vertical, level 2 horizontal, and so on in
            // turn.
            auto* next = new QSplitter(i % 2 ? Qt::Horizontal : Qt::Vertical);
            level->addWidget(next);
            level = next;
        }
        hostLayout->addWidget(current);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_SplitterTreeOfEmptyWidgets)->Unit(benchmark::kMillisecond);

void BM_ShowGroupsOfASixteenLevelTree(benchmark::State& state)
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->show();
    for (int i = 0; i < kLevels; ++i)
        window->SplitGroup(window->ActiveGroup(), i % 2);
    const std::vector<MainWindow::Group*> leaves = window->Groups();
    // The condition counts the window's tabs rather than i, so tabs that already exist are part of
    // the 500. Tabs are dealt out in turn: with 17 leaves, i = 20 goes to leaves[3].
    for (int i = 0; window->TabsById().size() < size_t(kTabs); ++i)
        window->AddTabTo(leaves[size_t(i) % leaves.size()], std::nullopt, i % 7 == 0);
    // Clears the events left by the setup, so that the first round does not pay for them.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window->ShowGroups();
        // Views that left the tree go as they would in the event loop.
        Settle();
    }
    benchmark::DoNotOptimize(window);
    delete window;
    Settle();
}
BENCHMARK(BM_ShowGroupsOfASixteenLevelTree)->Unit(benchmark::kMillisecond);

// The tree changing under ShowGroups: the deepest leaf of a 15-level tree split (16 levels)
// and closed again, each followed by its rebuild; the selected tab moves there and back.
void BM_SplitAndCloseTheDeepestLeaf(benchmark::State& state)
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->show();
    // One split fewer than the case above, so that the split inside the loop brings the tree to 16
    // levels.
    for (int i = 0; i < kLevels - 1; ++i)
        window->SplitGroup(window->ActiveGroup(), i % 2);
    const std::vector<MainWindow::Group*> leaves = window->Groups();
    for (int i = 0; window->TabsById().size() < size_t(kTabs); ++i)
        window->AddTabTo(leaves[size_t(i) % leaves.size()], std::nullopt, i % 7 == 0);
    // The same group is split in every round, so it has to survive the closing step: the loop must
    // close the group that the split added, not this one.
    MainWindow::Group* deepest = leaves.back();
    Settle();
    for (auto _ : state) {
        window->SplitGroup(deepest, 1);
        Settle();
        // Groups() is asked again because the split has changed it; the list taken before the loop
        // does not hold the new group.
        window->CloseGroup(window->Groups().back());
        Settle();
    }
    // If a round closed less than it opened, the tree would grow and later rounds would measure
    // another shape.
    if (window->Groups().size() != leaves.size())
        state.SkipWithError("the tree did not return to its shape");
    delete window;
    Settle();
}
BENCHMARK(BM_SplitAndCloseTheDeepestLeaf)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session);
}
