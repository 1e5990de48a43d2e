// "Режим лога" on an unsaved untitled tab of 40 MiB as the window runs it: the text is written
// as a draft file and shown in the log viewer's own view. Beside it, in the same run, writing and
// fsyncing the same bytes with plain code (target: within 2x). A 1 ms probe timer on the UI
// thread records its longest gap while the command runs (target: under 16 ms).
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

using namespace Velkaris::Demo;

// Times the switch of a tab with generated text to log mode, against a plain write and fsync of
// that text. Each round adds the tab and lets the window settle with timing paused, then starts a
// coroutine and pumps the event loop until its flag is set, so the UI thread's own work is part of
// the figure. The gap probe runs only around that stretch. Both cases draw on the same cached text
// and temporary folder.
std::shared_ptr<MainWindow::WorkspaceSession> g_session;

// About 40 MiB of dated log lines.
const QString& SwitchText()
{
    static const QString text = [] {
        QString lines;
        // 40 << 20 is 41,943,040 characters, and as the lines are ASCII that is also their UTF-8
        // size. The loop tests the size before appending, so it can overshoot by less than one
        // line, which the extra 128 leaves room for.
        const qsizetype target = qsizetype(40) << 20;
        lines.reserve(target + 128);
        for (int line = 0; lines.size() < target; ++line)
            lines += QStringLiteral("2026-12-14 10:00:00 INFO request %1 served in 12 ms\n").arg(line);
        return lines;
    }();
    return text;
}

QString SwitchFolder()
{
    // Static, so the folder outlives the single benchmark runs and is removed at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velkaris-bench-logmode-XXXXXX"));
    return dir.path();
}

// Each pass handles events for up to 5 ms and then tests the condition again. It does not sleep
// when the queue is empty and has no time limit, so the condition must come true through events or
// passing time.
void SwitchSpinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void SwitchSettle(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    SwitchSpinUntil([&] { return clock.elapsed() >= milliseconds; });
}

// The UI thread's longest pause between 1 ms ticks while it runs.
class SwitchGapProbe
{
public:
    SwitchGapProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The gap runs from the previous tick, so ticks at 5 ms and 19 ms record 14. The clock
            // is read before it is restarted.
            const double gap = double(m_clock.nsecsElapsed()) / 1e6;
            m_clock.restart();
            m_longest = std::max(m_longest, gap);
        });
    }
    void Start()
    {
        // Restarting the clock here keeps the untimed pause between rounds from counting as a gap.
        m_clock.start();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    void Report(benchmark::State& state) const { state.counters["ui_longest_gap_ms"] = m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    // Not reset by Start(), so the report gives the worst gap over all rounds.
    double m_longest = 0;
};

void BM_PlainWriteFsync(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(SwitchFolder() + QStringLiteral("/plain.log"));
    // Encoded before the loop, so that only file work is timed.
    const QByteArray bytes = SwitchText().toUtf8();
    const auto before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // write may accept fewer bytes than asked, so the loop goes on from where it stopped. A
        // write without progress ends the program rather than yield a false baseline.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t written = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (written <= 0)
                std::abort();
            done += written;
        }
        ::fsync(fd);
        ::close(fd);
    }
    Velkaris::Bench::ReportPageFaults(state, before);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_PlainWriteFsync)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogModeOfUntitledTab(benchmark::State& state)
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1080, 700);
    window->show();
    SwitchSpinUntil([window] { return window->IsOpened(); });
    SwitchGapProbe probe;
    for (auto _ : state) {
        state.PauseTiming();
        MainWindow::WorkTab* tab = window->AddUntitledTab(SwitchText(), true);
        window->SetStatus(QString());
        // Three untimed seconds let the work that follows adding a 40 MiB tab finish, so that it
        // does not show up in the probe.
        SwitchSettle(3000);
        probe.Start();
        state.ResumeTiming();
        bool done = false;
        // The lambda captures nothing because a coroutine's captures live in the lambda object,
        // which is gone after this statement while the coroutine may still be suspended.
        // Parameters are copied into its frame. The flag goes by reference, which holds because
        // the wait below keeps this scope alive until it is set.
        [](MainWindow* target, MainWindow::WorkTab* switched, bool& finished) -> QCoro::Task<> {
            co_await target->GuardAsync([target, switched] { return target->ToggleLogModeAsync(switched); });
            finished = true;
        }(window, tab, done);
        SwitchSpinUntil([&] { return done; });
        state.PauseTiming();
        probe.Stop();
        // The switch counts as done only if the log view is there and the editor is gone;
        // otherwise the window's status text becomes the error.
        const bool shown = TabLogView(*tab) && !tab->Editor;
        const QString status = window->StatusText();
        window->RemoveTab(tab);
        if (!shown) {
            state.SkipWithError(status.toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
    probe.Report(state);
    state.SetBytesProcessed(state.iterations() * SwitchText().toUtf8().size());
    delete window;
}
BENCHMARK(BM_LogModeOfUntitledTab)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session, [] { DocumentTabs::Install(); });
}
