// The toolbar's upkeep while typing: each typed character moves the caret, and the toolbar
// works out its editing buttons on that selection change and re-targets on the status update.
// Beside it, the same caret moves in an editor whose selection signal has one empty
// subscriber and no toolbar. Both run in the same process on the same kind of editor, one
// after the other.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/Event.h"
#include "textedit/document/TextDocument.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QApplication>

#include <memory>

namespace {

using namespace Velkaris::Demo;
using Velkaris::TextEdit::TextEditor;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;
MainWindow* g_plainWindow = nullptr;
MainWindow* g_toolbarWindow = nullptr;

MainWindow* TypingWindow(bool toolbar)
{
    g_session->SettingsLoaded = true;
    g_session->Settings.ShowToolbar = toolbar;
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->show();
    window->AddUntitledTab(QStringLiteral("typing starts here\n"), true);
    window->ApplyToolbarVisibility();
    QCoreApplication::processEvents();
    return window;
}

TextEditor* EditorOf(MainWindow* window)
{
    return window->SelectedIn(window->ActiveGroup())->Editor;
}

// One selection change while typing: the selected character moves one place on (a caret
// move alone raises no selection change), and the status line follows it (as the document
// tabs do on every caret move). The text itself is left alone, so what differs between the
// two runs is what listens to the change.
void Type(MainWindow* window, TextEditor* editor, int& caret)
{
    caret = caret >= 12 ? 1 : caret + 1;
    editor->Select(caret, 1);
    window->UpdateStatus(window->SelectedIn(window->ActiveGroup()));
}

void BM_TypingBesideAnEmptySlot(benchmark::State& state)
{
    if (!g_plainWindow)
        g_plainWindow = TypingWindow(false);
    TextEditor* editor = EditorOf(g_plainWindow);
    Velkaris::TextEdit::EventConnection slot = editor->TextArea()->SelectionChanged().Add([] {});
    int caret = 0;
    editor->Select(caret, 0);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        Type(g_plainWindow, editor, caret);
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_TypingBesideAnEmptySlot)->Unit(benchmark::kMicrosecond);

void BM_TypingWithTheToolbar(benchmark::State& state)
{
    if (!g_toolbarWindow)
        g_toolbarWindow = TypingWindow(true);
    TextEditor* editor = EditorOf(g_toolbarWindow);
    int caret = 0;
    editor->Select(caret, 0);
    const std::int64_t before = g_toolbarWindow->ToolbarEditingUpdates();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        Type(g_toolbarWindow, editor, caret);
    const std::int64_t updates = g_toolbarWindow->ToolbarEditingUpdates() - before;
    if (updates < 2 * std::int64_t(state.iterations()))
        state.SkipWithError("the toolbar did not follow the selection");
    state.counters["updates_per_char"] = double(updates) / double(state.iterations());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_TypingWithTheToolbar)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session);
}
