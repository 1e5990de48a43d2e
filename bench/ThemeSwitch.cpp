// A theme switch with 500 live widgets in one shown window, until the window is repainted,
// against the same window repainted without a switch (measured in the same run).
#include "BenchSupport.h"

#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <memory>

namespace {

using namespace Velkaris::Demo;

// At 20 to a row this fills 25 rows. The kinds repeat every ten: four buttons, two check boxes,
// two labels, one field and one tool button, so 200, 100, 100, 50 and 50 in all.
constexpr int kWidgets = 500;

// 500 widgets of the kinds a busy window holds: classed buttons, check boxes, labels,
// fields and toolbar buttons.
std::unique_ptr<QWidget> BuildWindow()
{
    auto window = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(window.get());
    grid->setSpacing(2);
    const QString buttonClasses[] = {StyleClass::FocusPrimary, StyleClass::FocusOutline, StyleClass::FocusQuiet,
                                     StyleClass::SearchCommand};
    for (int i = 0; i < kWidgets; ++i) {
        QWidget* widget = nullptr;
        switch (i % 5) {
        case 0:
        case 1: {
            auto* button = new QPushButton(QStringLiteral("Кнопка %1").arg(i));
            // Button indices run 0, 1, 5, 6, 10, 11, 15, 16, which modulo 4 gives 0, 1, 1, 2, 2,
            // 3, 3, 0, so the four classes are shared out evenly.
            StyleClasses::Add(button, buttonClasses[i % 4]);
            widget = button;
            break;
        }
        case 2:
            widget = new QCheckBox(QStringLiteral("Флажок %1").arg(i));
            break;
        case 3:
            widget = new QLabel(QStringLiteral("Подпись %1").arg(i));
            break;
        default:
            // Only i % 5 == 4 gets here, so i % 10 is 4 or 9: index 4 makes a field, index 9 a
            // tool button.
            if (i % 10 == 4) {
                widget = new QLineEdit(QStringLiteral("поле %1").arg(i));
            } else {
                auto* tool = new QToolButton();
                tool->setText(QStringLiteral("≡"));
                StyleClasses::Add(tool, StyleClass::FocusIcon);
                widget = tool;
            }
        }
        // The widgets are created without a parent; adding them to the grid makes them children of
        // the window, which then deletes them. Index 47 lands in row 2, column 7.
        grid->addWidget(widget, i / 20, i % 20);
    }
    window->resize(1900, 1000);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

// Not owned here: main sets it before the benchmarks run and keeps the window alive until they
// return.
QWidget* g_window = nullptr;

// Counts widget paints, to show each widget is painted once per switch.
class PaintCounter : public QObject
{
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The comparison adds 0 or 1. Returning false lets the event go on to its widget, so
        // counting does not suppress the paint.
        Paints += event->type() == QEvent::Paint;
        return false;
    }
};

void Settle()
{
    QCoreApplication::processEvents(); // runs the pending repaint of the window
}

void BM_RepaintWithoutSwitch(benchmark::State& state)
{
    // Starts from a known theme whichever benchmark ran before; settling first keeps this switch's
    // repaint out of the paint and page fault counts.
    FocusTheme::Apply(AppTheme::Focus);
    Settle();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (auto _ : state) {
        // update() only schedules a paint, and several calls would merge into one, so each
        // iteration has to settle before the next.
        g_window->update();
        Settle();
    }
    qApp->removeEventFilter(&counter);
    state.counters["paints_per_iter"] = double(counter.Paints) / double(state.iterations());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_RepaintWithoutSwitch)->Unit(benchmark::kMillisecond);

void BM_ThemeSwitchUntilRepainted(benchmark::State& state)
{
    // Focus comes last because the setup below applies Focus: the first iteration then moves to
    // Neon, and each later one also changes the theme.
    const AppTheme themes[] = {AppTheme::Neon, AppTheme::ViceCity, AppTheme::Focus};
    int next = 0;
    FocusTheme::Apply(AppTheme::Focus);
    Settle();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (auto _ : state) {
        FocusTheme::Apply(themes[next]);
        next = (next + 1) % 3;
        Settle();
    }
    qApp->removeEventFilter(&counter);
    state.counters["paints_per_iter"] = double(counter.Paints) / double(state.iterations());
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_ThemeSwitchUntilRepainted)->Unit(benchmark::kMillisecond);

// The switch alone: recolouring the live objects and handing the palette to the widgets.
void BM_ThemeSwitchOnly(benchmark::State& state)
{
    const AppTheme themes[] = {AppTheme::Neon, AppTheme::ViceCity, AppTheme::Focus};
    int next = 0;
    for (auto _ : state) {
        FocusTheme::Apply(themes[next]);
        next = (next + 1) % 3;
    }
    // The repaints left pending by the loop run here, outside the timing.
    Settle();
}
BENCHMARK(BM_ThemeSwitchOnly)->Unit(benchmark::kMicrosecond);

void BM_GlassChangeUntilRepainted(benchmark::State& state)
{
    int level = 0;
    for (auto _ : state) {
        // 17 shares no factor with 101, so the level passes through all of 0 to 100 before
        // repeating and differs each time: 17, 34, 51, 68, 85, 1.
        level = (level + 17) % 101;
        FocusTheme::ApplyGlass(level);
        Settle();
    }
}
BENCHMARK(BM_GlassChangeUntilRepainted)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to precede QApplication, whose constructor chooses the platform plugin.
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    ApplicationStyleSheet::Install(app);
    // Declared after app, so the widgets are destroyed while the application object still exists.
    const std::unique_ptr<QWidget> window = BuildWindow();
    g_window = window.get();
    int live = int(window->findChildren<QWidget*>().size());
    benchmark::AddCustomContext("live_widgets", std::to_string(live));
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
