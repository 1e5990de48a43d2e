// The window's search panel beside the text engine alone, in the same run (the engine's calls
// run on the pool, as the panel's do, and the UI thread sleeps in its event loop meanwhile):
// - a search while typing over 30 tabs of 2 MiB with "Все вкладки", beside the engine's Find
//   over the same 30 snapshots (target: within 1.3×), with a 16 ms probe timer on the UI
//   thread recording its longest gap (target: under 16 ms beyond its own interval);
// - "Найти все" placing 10,000 carets, beside Find alone (target: under 100 ms);
// - "Заменить все" of 1,000,000 matches in 20 MiB, beside the engine's ReplaceAll alone
//   (target: within 1.5×), one undo step, and the longest gap of the probe while it runs
//   (the document change blocks the UI thread; target: under 50 ms).
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "editor/DocumentAddOns.h"
#include "editor/MultiCaretEditing.h"
#include "editor/engine/ReplaceAll.h"
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"
#include "tabs/DocumentTabs.h"
#include "tabs/SearchPanel.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

using namespace Velkaris::Demo;
namespace TextEdit = Velkaris::TextEdit;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;

// Serves the event loop while sleeping between events: a loop polling it would keep the UI
// thread busy, and the kernel would then hold the thread back when the timed work starts.
void SpinFor(int milliseconds)
{
    Velkaris::Bench::WaitFor(milliseconds);
}

// Runs a window coroutine to its end while serving the event loop; the message it failed
// with, if it did.
QString RunToEnd(QCoro::Task<> task)
{
    bool done = false;
    QString failure;
    [](QCoro::Task<> running, bool& finished, QString& message) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (const Velkaris::Demo::Platform::Error& error) {
            message = error.Message();
        } catch (...) {
            message = QStringLiteral("unexpected failure");
        }
        finished = true;
    }(std::move(task), done, failure);
    Velkaris::Bench::WaitUntil([&done] { return done; });
    return failure;
}

// Lines of about 64 characters, one "needle" in every fourth.
QString TabText(qsizetype characters, int seed)
{
    QString text;
    text.reserve(characters + 128);
    for (int line = 0; text.size() < characters; ++line)
        text += QStringLiteral("%1 lorem ipsum dolor sit amet %2 consectetur %3\n")
                    .arg(seed, 4)
                    .arg(line, 8)
                    .arg(line % 4 == 0 ? QStringLiteral("needle") : QStringLiteral("thread"));
    return text;
}

// The longest gap between two ticks of a 16 ms timer while it runs.
struct Probe
{
    Probe()
    {
        Timer.setInterval(16);
        Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Longest = std::max(Longest, Since.restart()); });
    }
    void Start()
    {
        Since.start();
        Timer.start();
    }
    void Stop() { Timer.stop(); }
    QTimer Timer;
    QElapsedTimer Since;
    qint64 Longest = 0;
};

MainWindow* MakeWindow()
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1080, 700);
    window->show();
    SpinFor(100);
    return window;
}

void BM_SearchAllTabs(benchmark::State& state)
{
    const bool panel = state.range(0) != 0;
    MainWindow* window = MakeWindow();
    std::vector<MainWindow::WorkTab*> tabs;
    for (int i = 0; i < 30; ++i)
        tabs.push_back(window->AddUntitledTab(TabText(2 * 1024 * 1024, i), true));
    SearchPanel& search = DocumentTabs::Of(*window)->Search();
    search.OpenSearchPanel(false);
    search.AllTabsToggle->setChecked(true);
    {
        const QSignalBlocker quiet(search.FindBox);
        search.FindBox->setText(QStringLiteral("needle"));
    }
    SpinFor(300);
    const Editor::SearchOptions query = search.CurrentQuery();
    const Editor::TextMatcher matcher(query, Editor::TextOperations::BuildRegex(query, true), true);
    Probe probe;
    std::int64_t total = 0;
    // One search of either kind, timed by the caller.
    auto searchOnce = [&] {
        if (panel) {
            RunToEnd(search.FindMatchesAsync(false, true));
            return;
        }
        // The engine alone: the same snapshots, the same limits, one after another, on the
        // pool as the panel runs them; minimap positions are gathered for the tabs that show
        // a minimap, as the panel does.
        total = 0;
        std::vector<std::pair<TextEdit::TextSnapshot, bool>> snapshots;
        for (MainWindow::WorkTab* tab : tabs) {
            const std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::For(*tab->Editor);
            snapshots.emplace_back(tab->Editor->Document()->CreateSnapshot(), addOns && addOns->Minimap());
        }
        Velkaris::Bench::RunOnPoolAndWait([&snapshots, &matcher, &total] {
            int room = SearchPanel::ListLimit;
            for (const auto& [snapshot, minimap] : snapshots) {
                const QString text = snapshot.Text();
                const Editor::SearchSummary summary =
                    Editor::TextOperations::Find(text, matcher, room, {}, 0, minimap ? snapshot.LineCount() : 0);
                total += summary.Count;
                room = std::max(0, room - static_cast<int>(summary.Hits.size()));
            }
        });
    };
    // Untimed first run of both kinds: the first search of a run pays one-time costs (about
    // 130 ms for the first tab on the loaded machine) that belong to neither side.
    searchOnce();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (panel)
            probe.Start();
        searchOnce();
        if (panel)
            probe.Stop();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    if (panel && !search.SearchStatus->text().startsWith(QStringLiteral("Найдено ")))
        state.SkipWithError("the panel's search did not finish");
    if (panel)
        state.counters["probe_longest_gap_ms"] = double(probe.Longest);
    else
        state.counters["matches"] = double(total);
    delete window;
    SpinFor(50);
}
BENCHMARK(BM_SearchAllTabs)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FindAllCarets(benchmark::State& state)
{
    const bool panel = state.range(0) != 0;
    MainWindow* window = MakeWindow();
    QString text;
    for (int i = 0; i < 10'000; ++i)
        text += QStringLiteral("row %1 with a needle inside\n").arg(i, 6);
    MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
    SearchPanel& search = DocumentTabs::Of(*window)->Search();
    {
        const QSignalBlocker quiet(search.FindBox);
        search.FindBox->setText(QStringLiteral("needle"));
    }
    const Editor::SearchOptions query = search.CurrentQuery();
    const Editor::TextMatcher matcher(query, Editor::TextOperations::BuildRegex(query, true), true);
    int carets = 0;
    for (auto _ : state) {
        tab->Editor->Select(0, 0);
        SpinFor(20);
        QElapsedTimer clock;
        clock.start();
        if (panel) {
            RunToEnd(search.FindMatchesAsync(true, false));
            carets = Editor::MultiCaretEditing::Count(*tab->Editor->TextArea());
        } else {
            const QString whole = tab->Editor->Document()->Text();
            carets = static_cast<int>(
                Editor::TextOperations::Find(whole, matcher, 0, {}, SearchPanel::CaretLimit, 0).Carets->size());
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    if (carets != 10'000)
        state.SkipWithError("not every match became a caret");
    delete window;
    SpinFor(50);
}
BENCHMARK(BM_FindAllCarets)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReplaceAllInTwentyMiB(benchmark::State& state)
{
    const bool panel = state.range(0) != 0;
    QString original;
    original.reserve(21 * 1024 * 1024);
    for (int i = 0; i < 1'000'000; ++i)
        original += QStringLiteral("needle %1 haystack\n").arg(i, 8);
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(original, true);
    SearchPanel& search = DocumentTabs::Of(*window)->Search();
    {
        const QSignalBlocker quiet(search.FindBox);
        search.FindBox->setText(QStringLiteral("needle"));
        search.ReplaceBox->setText(QStringLiteral("pin"));
    }
    const Editor::SearchOptions query = search.CurrentQuery();
    const Editor::TextMatcher matcher(query, Editor::TextOperations::BuildRegex(query, true), true);
    Probe probe;
    int count = 0;
    bool oneStep = true;
    for (auto _ : state) {
        TextEdit::TextDocument* document = tab->Editor->Document();
        document->Replace(0, document->TextLength(), original);
        // The background work the reset started (colouring, folds, minimap) settles first.
        SpinFor(1500);
        QElapsedTimer clock;
        clock.start();
        if (panel) {
            probe.Start();
            const QString failure = RunToEnd(search.ReplaceAsync(true));
            probe.Stop();
            if (!failure.isEmpty())
                state.SkipWithError(failure.toStdString().c_str());
            count = search.SearchStatus->text() == QStringLiteral("Заменено ") + SearchPanel::FormatCount(1'000'000)
                        ? 1'000'000
                        : 0;
        } else {
            const TextEdit::TextSnapshot snapshot = document->CreateSnapshot();
            Velkaris::Bench::RunOnPoolAndWait([&snapshot, &matcher, &count] {
                const QString whole = snapshot.Text();
                count = Editor::TextOperations::ReplaceAll(whole, matcher, QStringLiteral("pin"), false, {}, std::nullopt).Count;
            });
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (panel) {
            // One undo step brings the original back.
            document->UndoStack().Undo();
            oneStep = oneStep && document->TextLength() == original.size();
        }
    }
    if (count != 1'000'000)
        state.SkipWithError("not every match was replaced");
    if (!oneStep)
        state.SkipWithError("the replacement took more than one undo step");
    if (panel)
        state.counters["probe_longest_gap_ms"] = double(probe.Longest);
    delete window;
    SpinFor(50);
}
BENCHMARK(BM_ReplaceAllInTwentyMiB)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session, [] {
        DocumentTabs::Install();
        // A loaded machine must not cut a measured operation short at the engine's time budget.
        Editor::TextOperations::SetBudget(std::chrono::seconds(20));
    });
}
