// Switching back to a workspace the window left a moment ago (its view cached: 100 tabs, 20
// of them loaded) beside switching into the same checkpoint with no cached view, which
// reads it from disk and mounts its tabs afresh, in the same run. Both include what every
// switch does before the new workspace shows: the left workspace's checkpoint (unchanged, so
// not written). The catalogue's record of the window's assignment is written after that,
// still under the workspace gate; each round waits for it before the clock runs again, and
// its time is reported apart ("catalogue_ms"). The checkpoint keeps the window's own size,
// so neither switch resizes the window. Targets: the cached switch under 50 ms, at least 5×
// faster than the fresh one.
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
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace {

using namespace Velkaris::Demo;

constexpr int SwitchBenchTabs = 100;
constexpr int SwitchBenchLoaded = 20;

std::unique_ptr<QTemporaryDir> g_switchFiles;

// Serves the event loop as the program does, sleeping while nothing is pending: a loop that
// polls takes a measuring core from the pool threads, and one that goes on serving events
// after the switch ends paints the window before the timed repaint paints it again.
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
    return tab && tab->Editor && !tab->DeferredTab && !tab->IsLoading;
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
        auto [entry, catalog] = session->CatalogStore().CreateWithCatalogAsync(QStringLiteral("Логи"), QString(),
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
        session->GetStorage(Logs, QStringLiteral("primary"), false).SaveSessionWithDraftReadersAsync(state, {}, {});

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
    int loaded = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    double catalogueMs = 0;
    for (auto _ : state) {
        SwitchBenchTo(setup.Window, setup.Logs);
        SwitchBenchSpin([&] { return SwitchBenchSelectedReady(setup.Window); });
        setup.Window->repaint();
        state.PauseTiming();
        const auto written = std::chrono::steady_clock::now();
        SwitchBenchSettle(setup.Window);
        catalogueMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
        loaded = 0;
        for (const auto& [id, tab] : setup.Window->TabsById())
            loaded += tab->Editor ? 1 : 0;
        SwitchBenchTo(setup.Window, QStringLiteral("default"));
        SwitchBenchSettle(setup.Window);
        // What the untimed switch left pending (its paint) is done before the clock runs, as
        // the baseline does.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["loaded_tabs"] = loaded;
    state.counters["catalogue_ms"] = catalogueMs / double(state.iterations());
}
BENCHMARK(BM_SwitchBackToCachedWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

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
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        drop();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        SwitchBenchTo(setup.Window, setup.Logs);
        SwitchBenchSpin([&] { return SwitchBenchSelectedReady(setup.Window); });
        setup.Window->repaint();
        state.PauseTiming();
        const auto written = std::chrono::steady_clock::now();
        SwitchBenchSettle(setup.Window);
        catalogueMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
        SwitchBenchTo(setup.Window, QStringLiteral("default"));
        SwitchBenchSettle(setup.Window);
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["catalogue_ms"] = catalogueMs / double(state.iterations());
}
BENCHMARK(BM_SwitchIntoTheSameCheckpointFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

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
