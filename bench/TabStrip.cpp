// The tab strip's costs, each beside a baseline measured in the same run: a layout pass of a
// 500-tab strip (wrapped into rows and on one scrolling row) beside working out the 500
// headers' size hints alone, and one drag move over a 200-tab strip (window under the pointer,
// drop place, marker) beside an empty move handler. The layout pass is measured twice: with
// nothing changed since the last pass, and after every header's title changed (each header
// measures its text again).
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "window/DocumentTabItem.h"
#include "window/MainWindow.h"
#include "window/TabHeaderLayout.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>

#include <memory>

namespace {

using namespace Velkaris::Demo;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A shown window holding `count` untitled tabs with headers as the program makes them.
MainWindow* WindowWithTabs(int count, int maxRows)
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1200, 800);
    window->show();
    g_session->Settings.MaxTabRows = maxRows;
    for (int i = 0; i < count; ++i)
        window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
    for (const auto& [id, tab] : window->TabsById())
        window->UpdateTab(tab.get());
    window->ApplyTabHeaderSettings(window->ActiveGroup());
    Settle();
    return window;
}

void BM_HeaderSizeHintsAlone(benchmark::State& state)
{
    MainWindow* window = WindowWithTabs(500, 0);
    const QList<TabItem*> items = window->ActiveGroup()->Tabs->Items();
    for (auto _ : state) {
        int total = 0;
        for (TabItem* item : items)
            total += static_cast<DocumentTabItem*>(item)->MeasureSizeHint().width();
        benchmark::DoNotOptimize(total);
    }
    delete window;
    Settle();
}
BENCHMARK(BM_HeaderSizeHintsAlone)->Unit(benchmark::kMillisecond);

// `retitled`: before each pass (untimed), every header's title changes length.
void StripLayoutPass(benchmark::State& state, int maxRows, bool retitled)
{
    MainWindow* window = WindowWithTabs(500, maxRows);
    WorkspaceTabs* strip = window->ActiveGroup()->Tabs;
    if (strip->HeaderLayout()->IsSingleRow() != (maxRows == 1))
        state.SkipWithError("the strip is not in the mode measured");
    const QList<TabItem*> items = strip->Items();
    QStringList titles;
    for (TabItem* item : items)
        titles.append(static_cast<DocumentTabItem*>(item)->Title());
    int round = 0;
    for (auto _ : state) {
        if (retitled) {
            state.PauseTiming();
            ++round;
            for (qsizetype i = 0; i < items.size(); ++i)
                static_cast<DocumentTabItem*>(items[i])->SetTitle(titles[i] + QString(round % 3, QLatin1Char('*')),
                                                                  QString());
            state.ResumeTiming();
        }
        strip->UpdateHeaderLayout();
    }
    delete window;
    Settle();
}

void BM_StripLayoutPassMultiRow(benchmark::State& state)
{
    StripLayoutPass(state, 0, state.range(0) != 0);
}
BENCHMARK(BM_StripLayoutPassMultiRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StripLayoutPassSingleRow(benchmark::State& state)
{
    StripLayoutPass(state, 1, state.range(0) != 0);
}
BENCHMARK(BM_StripLayoutPassSingleRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The move events of a drag reach the window's handler; the baseline is a handler doing nothing.
class EmptyMoveHandler : public QWidget
{
protected:
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
};

void SendMove(QWidget* target, QPoint global)
{
    QMouseEvent event(QEvent::MouseMove, target->mapFromGlobal(QPointF(global)), QPointF(global), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void BM_EmptyMoveHandler(benchmark::State& state)
{
    EmptyMoveHandler widget;
    widget.resize(1200, 800);
    widget.show();
    Settle();
    int step = 0;
    for (auto _ : state)
        SendMove(&widget, widget.mapToGlobal(QPoint(100 + (step++ % 600), 20)));
}
BENCHMARK(BM_EmptyMoveHandler)->Unit(benchmark::kMicrosecond);

void BM_DragMoveOver200Tabs(benchmark::State& state)
{
    MainWindow* window = WindowWithTabs(200, 0);
    WorkspaceTabs* strip = window->ActiveGroup()->Tabs;
    TabItem* first = strip->ItemAt(0);
    const QPoint start = first->mapToGlobal(first->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, first->mapFromGlobal(QPointF(start)), QPointF(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &press);
    SendMove(window, start + QPoint(0, 12));
    if (!window->IsDraggingTab())
        state.SkipWithError("no drag started");
    // Back and forth along the strip's rows: each move finds a new drop place and marker.
    const QRect header(strip->HeaderViewport()->viewport()->mapToGlobal(QPoint(0, 0)),
                       strip->HeaderViewport()->viewport()->size());
    int step = 0;
    for (auto _ : state) {
        const int x = header.left() + 5 + (step * 37) % std::max(1, header.width() - 10);
        const int y = header.top() + 5 + (step / 7 % 4) * 35;
        ++step;
        SendMove(window, QPoint(x, std::min(y, header.bottom() - 2)));
    }
    window->CancelTabDrag();
    delete window;
    Settle();
}
BENCHMARK(BM_DragMoveOver200Tabs)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session);
}
