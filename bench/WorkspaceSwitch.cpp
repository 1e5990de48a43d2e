// Switching back to a workspace the window left a moment ago (its view cached: 100 tabs, 20
// of them loaded) beside switching into the same checkpoint with no cached view, which
// reads it from disk and mounts its tabs afresh, in the same run. Both include what every
// switch does before the new workspace shows: the left workspace's checkpoint (unchanged, so
// not written). The catalogue's record of the window's assignment is written after that,
// still under the workspace gate; each round waits for it before the next, and its time is
// reported apart ("catalogue_ms"). The checkpoint keeps the window's own size, so neither
// switch resizes the window.
//
// A round runs from the switch's call to the end of the window's first paint with the new
// workspace ready (its selected tab loaded), as the event loop serves it: the paint covers
// what the switch changed, not the rest of the window. Right after that paint, untimed, the
// window is painted whole again and must not change by one pixel: a switch that left
// anything unpainted ends the benchmark with an error. Targets: the cached switch under
// 50 ms, at least 5× faster than the fresh one.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "sessions/WindowSessions.h"
#include "storage/SessionRecords.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalogStore.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QBackingStore>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace Velkaris::Demo;

constexpr int SwitchBenchTabs = 100;
constexpr int SwitchBenchLoaded = 20;

std::unique_ptr<QTemporaryDir> g_switchFiles;

// Serves the event loop as the program does, sleeping while nothing is pending: a loop that
// polls takes a measuring core from the pool threads.
template <typename Done>
void SwitchBenchSpin(Done done)
{
    Velkaris::Bench::WaitUntil(done);
}

void SwitchBenchRun(MainWindow* window, QCoro::Task<> task)
{
    bool done = false;
    [](QCoro::Task<> running, bool& finished) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
        }
        finished = true;
    }(std::move(task), done);
    SwitchBenchSpin([&] { return done; });
    (void)window;
}

void SwitchBenchTo(MainWindow* window, const QString& id)
{
    SwitchBenchRun(window, WindowSessions::Of(*window)->Switching().SwitchWorkspaceAsync(id));
}

// Waits until the workspace gate is free: the catalogue write of the last switch is done.
void SwitchBenchSettle(MainWindow* window)
{
    auto session = window->Session();
    SwitchBenchRun(window, [](std::shared_ptr<MainWindow::WorkspaceSession> held) -> QCoro::Task<> {
        QCoro::Task<AsyncSemaphoreGuard> acquire = held->WorkspaceGate().AcquireAsync(std::stop_token());
        AsyncSemaphoreGuard gate = co_await std::move(acquire);
    }(session));
}

bool SwitchBenchSelectedReady(MainWindow* window)
{
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    return tab && tab->Editor && !tab->DeferredTab && !tab->IsLoading();
}

// Watches for the window's first paint once `ready` holds: it notes when that paint ended,
// then paints the whole window again and compares.
class SwitchBenchFrame final : public QObject
{
public:
    SwitchBenchFrame(MainWindow* window, std::function<bool()> ready) : m_window(window), m_ready(std::move(ready))
    {
        m_window->installEventFilter(this);
        if (QWindow* handle = m_window->windowHandle())
            handle->installEventFilter(this);
    }
    ~SwitchBenchFrame() override
    {
        m_window->removeEventFilter(this);
        if (QWindow* handle = m_window->windowHandle())
            handle->removeEventFilter(this);
    }

    bool Painted() const { return m_painted; }
    double Seconds(std::chrono::steady_clock::time_point start) const
    {
        return std::chrono::duration<double>(m_end - start).count();
    }
    // The paint left the window as a whole repaint does (true where the comparison cannot be made).
    bool Whole() const { return m_whole; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_painted || event->type() != QEvent::UpdateRequest ||
            (watched != m_window && watched != m_window->windowHandle()) || !m_ready())
            return false;
        m_painted = true;
        // The paint itself, as the receiver would have handled the request.
        watched->event(event);
        m_end = std::chrono::steady_clock::now();
        QBackingStore* store = m_window->backingStore();
        if (store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image) {
            const QImage* image = static_cast<QImage*>(store->paintDevice());
            const QImage shown = image->copy();
            m_window->repaint();
            m_whole = shown == *image;
        }
        return true;
    }

private:
    MainWindow* m_window;
    std::function<bool()> m_ready;
    bool m_painted = false;
    bool m_whole = true;
    std::chrono::steady_clock::time_point m_end;
};

// The middle round's time ("median_ms"): a loaded machine stalls a few rounds for longer
// than the whole of the others.
double SwitchBenchMedian(std::vector<double> rounds)
{
    if (rounds.empty())
        return 0;
    std::nth_element(rounds.begin(), rounds.begin() + std::ptrdiff_t(rounds.size() / 2), rounds.end());
    return rounds[rounds.size() / 2];
}

// One timed switch: from the call to the end of the first paint with the target ready.
// False (the benchmark ends with an error) when the switch failed or that paint left part of
// the window unpainted.
bool SwitchBenchTimed(benchmark::State& state, MainWindow* window, const QString& id, std::vector<double>& rounds)
{
    bool switched = false;
    SwitchBenchFrame frame(window, [&] { return switched && SwitchBenchSelectedReady(window); });
    const auto start = std::chrono::steady_clock::now();
    SwitchBenchRun(window, [](MainWindow* target, QString to, bool& done) -> QCoro::Task<> {
        QCoro::Task<> run = WindowSessions::Of(*target)->Switching().SwitchWorkspaceAsync(to);
        try {
            co_await std::move(run);
        } catch (...) {
            done = true;
            throw;
        }
        done = true;
    }(window, id, switched));
    if (window->WorkspaceId() != id) {
        state.SkipWithError("the switch did not show the workspace");
        return false;
    }
    SwitchBenchSpin([&] { return frame.Painted(); });
    state.SetIterationTime(frame.Seconds(start));
    rounds.push_back(frame.Seconds(start) * 1000);
    if (!frame.Whole())
        state.SkipWithError("the switch left part of the window unpainted");
    return frame.Whole();
}

// A window on "default" and a workspace whose checkpoint holds the tabs; the window has shown
// it once and loaded 20 of its tabs, then switched back.
struct SwitchBenchSetup
{
    QTemporaryDir Profile;
    MainWindow* Window = nullptr;
    QString Logs;

    SwitchBenchSetup()
    {
        qputenv("VELKARIS_PROFILE_DIR", Profile.path().toUtf8());
        Window = new MainWindow({}, nullptr, std::nullopt, std::nullopt, false, false);
        Window->resize(1080, 700);
        Window->show();
        SwitchBenchSpin([&] { return Window->IsOpened(); });
        auto session = Window->Session();
        auto [entry, catalog] = session->CatalogStore().CreateWithCatalog(QStringLiteral("Логи"), QString(),
                                                                              QString(), QString(), {});
        Logs = entry.Id;
        session->Catalog = std::make_shared<WorkspaceCatalog>(catalog);
        std::vector<SessionTab> tabs;
        std::vector<std::int64_t> ids;
        for (int i = 0; i < SwitchBenchTabs; ++i) {
            const QString path = g_switchFiles->filePath(QStringLiteral("tab-%1.txt").arg(i));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            for (int line = 0; line < 200; ++line)
                file.write("a line of a tab of the workspace being switched to and back again\n");
            file.close();
            SessionTab tab;
            tab.Id = 1000 + i;
            tab.Path = path;
            tabs.push_back(tab);
            ids.push_back(tab.Id);
        }
        SessionState state;
        state.Tabs = tabs;
        // The window's own size: the switch, not a resize (which the window size per
        // workspace does when the sizes differ), is what is measured.
        state.WindowWidth = Window->width();
        state.WindowHeight = Window->height();
        WorkspaceLayout leaf;
        leaf.GroupId = 50'000;
        leaf.Tabs = ids;
        leaf.ActiveTab = ids.front();
        state.Layout = leaf;
        state.ActiveGroupId = leaf.GroupId;
        session->GetStorage(Logs, QStringLiteral("primary"), false).Sessions().SaveSessionWithDraftReaders(state, {}, {});

        SwitchBenchTo(Window, Logs);
        SwitchBenchSpin([&] { return SwitchBenchSelectedReady(Window); });
        int loaded = 0;
        for (MainWindow::WorkTab* tab : Window->TabsInVisualOrder()) {
            if (loaded == SwitchBenchLoaded)
                break;
            Window->Select(tab);
            SwitchBenchSpin([&] { return SwitchBenchSelectedReady(Window); });
            ++loaded;
        }
        Window->Select(Window->TabsInVisualOrder().front());
        SwitchBenchTo(Window, QStringLiteral("default"));
    }
    ~SwitchBenchSetup()
    {
        delete Window;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void BM_SwitchBackToCachedWorkspace(benchmark::State& state)
{
    SwitchBenchSetup setup;
    // Warm: one untimed round.
    SwitchBenchTo(setup.Window, setup.Logs);
    SwitchBenchTo(setup.Window, QStringLiteral("default"));
    SwitchBenchSettle(setup.Window);
    QCoreApplication::processEvents();
    int loaded = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    double catalogueMs = 0;
    std::vector<double> rounds;
    for (auto _ : state) {
        if (!SwitchBenchTimed(state, setup.Window, setup.Logs, rounds))
            break;
        const auto written = std::chrono::steady_clock::now();
        SwitchBenchSettle(setup.Window);
        catalogueMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
        loaded = 0;
        for (const auto& [id, tab] : setup.Window->TabsById())
            loaded += tab->Editor ? 1 : 0;
        SwitchBenchTo(setup.Window, QStringLiteral("default"));
        SwitchBenchSettle(setup.Window);
        // What the switch back left pending (its paint) is done before the next round, as
        // the baseline does.
        QCoreApplication::processEvents();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["loaded_tabs"] = loaded;
    state.counters["catalogue_ms"] = catalogueMs / double(state.iterations());
    state.counters["median_ms"] = SwitchBenchMedian(rounds);
}
BENCHMARK(BM_SwitchBackToCachedWorkspace)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// The baseline: the cached view dropped first, so the switch reads and mounts the checkpoint.
void BM_SwitchIntoTheSameCheckpointFresh(benchmark::State& state)
{
    SwitchBenchSetup setup;
    auto drop = [&] { WindowSessions::Of(*setup.Window)->Switching().ReleaseCachedView(setup.Logs); };
    drop();
    SwitchBenchTo(setup.Window, setup.Logs);
    SwitchBenchSpin([&] { return SwitchBenchSelectedReady(setup.Window); });
    SwitchBenchTo(setup.Window, QStringLiteral("default"));
    SwitchBenchSettle(setup.Window);
    double catalogueMs = 0;
    std::vector<double> rounds;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        drop();
        QCoreApplication::processEvents();
        if (!SwitchBenchTimed(state, setup.Window, setup.Logs, rounds))
            break;
        const auto written = std::chrono::steady_clock::now();
        SwitchBenchSettle(setup.Window);
        catalogueMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
        SwitchBenchTo(setup.Window, QStringLiteral("default"));
        SwitchBenchSettle(setup.Window);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["catalogue_ms"] = catalogueMs / double(state.iterations());
    state.counters["median_ms"] = SwitchBenchMedian(rounds);
}
BENCHMARK(BM_SwitchIntoTheSameCheckpointFresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::WindowBenchApplication app(argc, argv);
    DocumentTabs::Install();
    WindowSessions::Install();
    g_switchFiles = std::make_unique<QTemporaryDir>();
    const int result = Velkaris::Bench::RunBenchmarks(argc, argv);
    g_switchFiles.reset();
    return result;
}
