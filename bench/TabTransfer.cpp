// Moving an editor tab between two windows: the document (32 MiB of text with 1,000 undo
// steps, and a 1 MiB one for comparison) goes over with its editor, beside copying the
// document's text once in the same process. The move should cost the same whatever the size,
// and far less than one copy.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "tabs/DocumentTabs.h"
#include "textedit/document/TextDocument.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QApplication>

#include <map>
#include <memory>

namespace {

using namespace Velkaris::Demo;
using Velkaris::TextEdit::TextDocument;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;

constexpr int kUndoSteps = 1000;

struct Pair
{
    MainWindow* Left = nullptr;
    MainWindow* Right = nullptr;
    std::shared_ptr<TextDocument> Document;
    std::int64_t Id = 0;
};

MainWindow* BenchWindow()
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    // A tab that stays, so neither window empties and closes.
    window->AddUntitledTab(QStringLiteral("stays"), true);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

Pair& PairOf(qsizetype characters)
{
    static std::map<qsizetype, Pair> pairs;
    Pair& pair = pairs[characters];
    if (pair.Document)
        return pair;
    pair.Left = BenchWindow();
    pair.Right = BenchWindow();
    QString text(characters - kUndoSteps, QChar(u'x'));
    for (qsizetype line = 80; line < text.size(); line += 81)
        text[line] = QChar(u'\n');
    MainWindow::WorkTab* tab = pair.Left->AddUntitledTab(text, true);
    for (int step = 0; step < kUndoSteps; ++step)
        tab->Document->Insert(tab->Document->TextLength(), QStringLiteral("y"));
    pair.Document = tab->Document;
    pair.Id = tab->Id;
    QCoreApplication::processEvents();
    return pair;
}

MainWindow::WorkTab* FindTab(MainWindow* window, std::int64_t id)
{
    const auto found = window->TabsById().find(id);
    return found == window->TabsById().end() ? nullptr : found->second.get();
}

void BM_MoveTabBetweenWindows(benchmark::State& state)
{
    Pair& pair = PairOf(qsizetype(state.range(0)));
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        MainWindow* from = FindTab(pair.Left, pair.Id) ? pair.Left : pair.Right;
        MainWindow* to = from == pair.Left ? pair.Right : pair.Left;
        from->TransferTab(FindTab(from, pair.Id), to, to->ActiveGroup(), nullptr);
        if (!FindTab(to, pair.Id)) {
            state.SkipWithError("the tab did not move");
            break;
        }
    }
    Velkaris::Bench::ReportPageFaults(state, before);
    state.counters["undo_steps"] = kUndoSteps;
}
BENCHMARK(BM_MoveTabBetweenWindows)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

// Baseline: one copy of the same document's text.
void BM_CopyDocumentTextOnce(benchmark::State& state)
{
    Pair& pair = PairOf(qsizetype(state.range(0)));
    const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        QString text = pair.Document->Text();
        benchmark::DoNotOptimize(text.constData());
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_CopyDocumentTextOnce)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session, [] { DocumentTabs::Install(); });
}
