// The window-wide text appearance: one zoom step over two shown windows of 25 editor tabs
// each (one 1,000,000-line document, shown by every editor, scrolled to its middle), beside
// setting the same font size on the same editors without anchors; and one glass slider step
// across four windows beside the theme's glass recolouring alone. Both pairs run in the same
// process, one after the other.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QSlider>

#include <memory>
#include <vector>

namespace {

using namespace Velkaris::Demo;
using Velkaris::TextEdit::TextDocument;
using Velkaris::TextEdit::TextEditor;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;
std::vector<MainWindow*> g_zoomWindows;
std::vector<MainWindow*> g_glassWindows;
std::shared_ptr<TextDocument> g_document;

constexpr int kTabsPerWindow = 25;
constexpr int kLines = 1'000'000;

void Settle()
{
    QCoreApplication::processEvents();
}

std::shared_ptr<TextDocument> MillionLines()
{
    QString text;
    text.reserve(qsizetype(kLines) * 56);
    for (int i = 1; i <= kLines; ++i) {
        text += QString::number(i);
        text += QStringLiteral(" the quick brown fox jumps over the lazy dog\n");
    }
    return std::make_shared<TextDocument>(text);
}

MainWindow* ZoomWindow()
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    for (int i = 0; i < kTabsPerWindow; ++i) {
        MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
        tab->Document = g_document;
        window->AttachEditor(tab);
        if (i == kTabsPerWindow - 1)
            window->Select(tab);
    }
    window->show();
    Settle();
    for (MainWindow::WorkTab* tab : window->TabsInVisualOrder())
        if (tab->Editor && tab->Editor->isVisible()) {
            tab->Editor->UpdateLayout();
            tab->Editor->ScrollViewer()->SetOffset(
                QPointF(0, tab->Editor->TextView()->GetVisualTopByDocumentLine(kLines / 2)));
        }
    Settle();
    return window;
}

std::vector<TextEditor*> AllEditors()
{
    std::vector<TextEditor*> editors;
    for (MainWindow* window : g_zoomWindows)
        for (MainWindow::WorkTab* tab : window->TabsInVisualOrder())
            editors.push_back(tab->Editor);
    return editors;
}

void SetUpZoom()
{
    if (!g_zoomWindows.empty())
        return;
    g_document = MillionLines();
    g_zoomWindows = {ZoomWindow(), ZoomWindow()};
    // The editors as every zoom step leaves them: hidden ones re-measure when shown.
    for (TextEditor* editor : AllEditors())
        editor->TextView()->SetDeferHiddenHeights(true);
}

// The baseline: the same size change on the same editors, no anchors, no layout pass.
void BM_SetFontOnEveryEditor(benchmark::State& state)
{
    SetUpZoom();
    const std::vector<TextEditor*> editors = AllEditors();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    double size = 12;
    for (auto _ : state) {
        size = size == 12 ? 13 : 12;
        for (TextEditor* editor : editors)
            editor->SetFontSize(size);
        Settle();
    }
    state.counters["editors"] = double(editors.size());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_SetFontOnEveryEditor)->Unit(benchmark::kMillisecond);

void BM_ZoomStepOverTwoWindows(benchmark::State& state)
{
    SetUpZoom();
    MainWindow* window = g_zoomWindows.front();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    double step = 1;
    for (auto _ : state) {
        step = window->FontSize() >= 13 ? -1 : 1;
        window->ResizeText(step);
        Settle();
    }
    if (window->FontSize() != 12 && window->FontSize() != 13)
        state.SkipWithError("the zoom did not step");
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_ZoomStepOverTwoWindows)->Unit(benchmark::kMillisecond);

void SetUpGlass()
{
    if (!g_glassWindows.empty())
        return;
    for (int i = 0; i < 4; ++i) {
        auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
        window->show();
        g_glassWindows.push_back(window);
    }
    g_session->SettingsLoaded = true;
    Settle();
}

// The baseline: the theme's translucent chrome recomputed for a new intensity.
void BM_ApplyGlassAlone(benchmark::State& state)
{
    SetUpGlass();
    int level = 0;
    for (auto _ : state) {
        level = (level + 17) % 101;
        FocusTheme::ApplyGlass(level);
    }
}
BENCHMARK(BM_ApplyGlassAlone)->Unit(benchmark::kMicrosecond);

// A slider step in one window: the shared preview, the recolouring and every window's slider,
// value text and backdrop request.
void BM_GlassSliderStepAcrossFourWindows(benchmark::State& state)
{
    SetUpGlass();
    QSlider* slider = g_glassWindows.front()->GlassSlider();
    int level = 0;
    for (auto _ : state) {
        level = (level + 17) % 101;
        slider->setValue(level);
    }
    if (g_glassWindows.back()->GlassSlider()->value() != level)
        state.SkipWithError("the preview did not reach every window");
}
BENCHMARK(BM_GlassSliderStepAcrossFourWindows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session);
}
