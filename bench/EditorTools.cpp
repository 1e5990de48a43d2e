// The editor tools as a window runs them, each beside the text engine's call alone on the same
// input in the same run, run on the program's pool as the command runs it (with the page
// faults of each timed part): formatting 40 MiB of indented JSON (its formatted form, with CR LF
// breaks and one array element per line, stays under the formatter's 64 MiB output limit,
// which a 64 MiB input would pass) and removing duplicates from 1,000,000 lines
// through the commands (target: within 1.5x of the engine); generating 10,000,000 lines of the
// default template into a file through the line generator dialog (target: within 1.1x of the
// engine's own file generation). A 1 ms probe timer on the UI thread records its two longest
// gaps during each command: the longest is the one document change (target: under 100 ms),
// the second everything else (target: under 16 ms).
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "editor/engine/LineGenerator.h"
#include "editor/engine/TextOperationsJson.h"
#include "editor/engine/TextOperationsLines.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LineGeneratorDialog.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

using namespace Velkaris::Demo;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;

const QString& JsonText()
{
    static const QString text = Velkaris::Bench::IndentedJsonArray(qsizetype(40) * 1024 * 1024);
    return text;
}

// 1,000,000 lines, every value twice.
const QString& DuplicateLines()
{
    static const QString text = [] {
        QString lines;
        lines.reserve(20 * 1'000'000);
        for (int line = 0; line < 1'000'000; ++line)
            lines += QStringLiteral("entry %1\n").arg(line % 500'000);
        return lines;
    }();
    return text;
}

QString Folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velkaris-bench-tools-XXXXXX"));
    return dir.path();
}

void SpinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Lets the new tab's own background work (colouring, folds, minimap) finish first, so the
// command's pool task does not queue behind it.
void Settle(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    SpinUntil([&] { return clock.elapsed() >= milliseconds; });
}

// The UI thread's two longest pauses between 1 ms ticks while it runs.
class GapProbe
{
public:
    GapProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double gap = double(m_clock.nsecsElapsed()) / 1e6;
            m_clock.restart();
            if (gap > m_longest) {
                m_second = m_longest;
                m_longest = gap;
            } else {
                m_second = std::max(m_second, gap);
            }
        });
    }
    void Start()
    {
        m_clock.start();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    void Report(benchmark::State& state) const
    {
        state.counters["ui_longest_gap_ms"] = m_longest;
        state.counters["ui_second_gap_ms"] = m_second;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_longest = 0;
    double m_second = 0;
};

MainWindow* ShownWindow()
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1080, 700);
    window->show();
    SpinUntil([window] { return window->IsOpened(); });
    return window;
}

// Runs a command through the window's guard to its end; the status line tells a failure.
void RunCommand(MainWindow* window, const std::function<QCoro::Task<>()>& command)
{
    bool done = false;
    [](MainWindow* target, std::function<QCoro::Task<>()> run, bool& finished) -> QCoro::Task<> {
        co_await target->GuardAsync(run);
        finished = true;
    }(window, command, done);
    Velkaris::Bench::WaitUntil([&done] { return done; });
}

// The engine baselines run on the pool (Velkaris::Bench::RunOnPoolAndWait), as the commands
// run them: on the benchmark's own thread, every run after the first two reused warm memory
// and took no page faults, while the command's pool thread faulted in about 30 MB anew.
using Velkaris::Bench::RunOnPoolAndWait;

void AddFaultsSince(Velkaris::Bench::PageFaults& total, const Velkaris::Bench::PageFaults& before)
{
    const Velkaris::Bench::PageFaults now = Velkaris::Bench::CurrentPageFaults();
    total.minor += now.minor - before.minor;
    total.major += now.major - before.major;
}

// The page faults of the timed parts, per iteration: first touch of new memory is slow here.
void ReportFaults(benchmark::State& state, const Velkaris::Bench::PageFaults& total)
{
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["faults_per_iter"] = double(total.minor + total.major) / iterations;
}

void BM_FormatJsonEngine(benchmark::State& state)
{
    const QString& text = JsonText();
    std::stop_source source;
    Velkaris::Bench::PageFaults faults;
    for (auto _ : state) {
        const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
        RunOnPoolAndWait([&text, &source] {
            benchmark::DoNotOptimize(Editor::TextOperations::FormatJson(text, QString(), std::nullopt, source.get_token()));
        });
        AddFaultsSince(faults, before);
    }
    ReportFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_FormatJsonEngine)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FormatJsonCommand(benchmark::State& state)
{
    MainWindow* window = ShownWindow();
    DocumentTabs& tabs = *DocumentTabs::Of(*window);
    GapProbe probe;
    Velkaris::Bench::PageFaults faults;
    for (auto _ : state) {
        state.PauseTiming();
        MainWindow::WorkTab* tab = window->AddUntitledTab(JsonText(), true);
        DocumentContentFor(*tab).Json.ValidationDisabled = true;
        window->SetStatus(QString());
        Settle(4000);
        probe.Start();
        const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
        state.ResumeTiming();
        RunCommand(window, [&tabs] { return tabs.Tools().FormatJsonAsync(); });
        state.PauseTiming();
        AddFaultsSince(faults, before);
        probe.Stop();
        const bool formatted = tab->Editor->Document()->TextLength() > JsonText().size();
        tab->Editor->Document()->UndoStack().ClearAll();
        window->RemoveTab(tab);
        if (!formatted) {
            state.SkipWithError(window->StatusText().toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
    probe.Report(state);
    ReportFaults(state, faults);
    state.SetBytesProcessed(state.iterations() * JsonText().size() * 2);
    delete window;
}
BENCHMARK(BM_FormatJsonCommand)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RemoveDuplicatesEngine(benchmark::State& state)
{
    const QString& text = DuplicateLines();
    std::stop_source source;
    Velkaris::Bench::PageFaults faults;
    for (auto _ : state) {
        const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
        RunOnPoolAndWait([&text, &source] {
            benchmark::DoNotOptimize(
                Editor::TextOperations::TryRemoveDuplicateLines(text, nullptr, 0, false, source.get_token()));
        });
        AddFaultsSince(faults, before);
    }
    ReportFaults(state, faults);
}
BENCHMARK(BM_RemoveDuplicatesEngine)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RemoveDuplicatesCommand(benchmark::State& state)
{
    MainWindow* window = ShownWindow();
    DocumentTabs& tabs = *DocumentTabs::Of(*window);
    GapProbe probe;
    Velkaris::Bench::PageFaults faults;
    for (auto _ : state) {
        state.PauseTiming();
        MainWindow::WorkTab* tab = window->AddUntitledTab(DuplicateLines(), true);
        window->SetStatus(QString());
        Settle(1000);
        probe.Start();
        const Velkaris::Bench::PageFaults before = Velkaris::Bench::CurrentPageFaults();
        state.ResumeTiming();
        RunCommand(window, [&tabs] { return tabs.Tools().FormatLinesAsync(true); });
        state.PauseTiming();
        AddFaultsSince(faults, before);
        probe.Stop();
        const bool removed = tab->Editor->Document()->LineCount() == 500'001;
        window->RemoveTab(tab);
        if (!removed) {
            state.SkipWithError(window->StatusText().toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
    probe.Report(state);
    ReportFaults(state, faults);
    delete window;
}
BENCHMARK(BM_RemoveDuplicatesCommand)->Iterations(5)->Unit(benchmark::kMillisecond);

constexpr std::int64_t GeneratedLines = 10'000'000;

void BM_GenerateFileEngine(benchmark::State& state)
{
    const QString path = Folder() + QStringLiteral("/engine.txt");
    const Editor::LineGenerator generator(Editor::LineGenerator::Parse(LineGeneratorDialog::InitialTemplate, GeneratedLines),
                                          GeneratedLines);
    std::stop_source source;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
        generator.GenerateFile(path, std::nullopt, [](double) {}, source.get_token());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(generator.Utf8Length()));
    QFile::remove(path);
}
BENCHMARK(BM_GenerateFileEngine)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_GenerateFileDialog(benchmark::State& state)
{
    MainWindow* window = ShownWindow();
    LineGeneratorDialog* dialog = LineGeneratorDialog::Show(*DocumentTabs::Of(*window));
    const QString path = Folder() + QStringLiteral("/dialog.txt");
    dialog->CountBox->setText(QString::number(GeneratedLines));
    dialog->Picker = [path](QString) -> QCoro::Task<std::optional<QString>> { co_return path; };
    GapProbe probe;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        probe.Start();
        state.ResumeTiming();
        dialog->ToFileButton->click();
        Velkaris::Bench::WaitUntil([dialog] { return !dialog->IsRunning(); });
        state.PauseTiming();
        probe.Stop();
        if (!QFile::exists(path)) {
            state.SkipWithError(dialog->StatusText->text().toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
    probe.Report(state);
    QFile::remove(path);
    dialog->Dialog()->close();
    delete window;
}
BENCHMARK(BM_GenerateFileDialog)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session, [] {
        DocumentTabs::Install();
    });
}
