// A restart into a session of 200 tabs whose selected tab is a 20 MiB file, beside opening
// that file alone in a fresh window, in the same run. The restore reports when its tab strip
// was painted (`strip_ms`, from the window being shown) and when the selected tab's editor
// was ready, its text painted (the benchmark's time); the baseline is the plain open, to the
// same point. Both warm up the same way before they are timed (see `WarmUntilSettled`), so
// neither pays for touching fresh memory the other has already touched; each reports its page
// faults beside its time. A separate run restores 1 and 201 small tabs to give the memory a
// deferred tab holds (`bytes_per_deferred_tab`).
#include "BenchSupport.h"
#include "ShownEditors.h"
#include "WindowBenchSupport.h"

#include "sessions/WindowSessions.h"
#include "storage/SessionRecords.h"
#include "storage/StorageService.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <memory>

namespace {

using namespace Velkaris::Demo;

std::unique_ptr<QTemporaryDir> g_files;

QString RestoreBenchFile(const QString& name, qsizetype bytes)
{
    const QString path = g_files->filePath(name);
    if (QFile::exists(path))
        return path;
    QByteArray text;
    text.reserve(bytes + 200);
    for (int line = 0; text.size() < bytes; ++line) {
        text += "line " + QByteArray::number(line) + " of the restored text, ";
        text += QByteArray(30 + line % 40, char('a' + line % 26));
        text += '\n';
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

// A profile of its own whose checkpoint holds `count` small file tabs and, selected, `selected`.
std::unique_ptr<QTemporaryDir> RestoreBenchProfile(int count, const QString& selected)
{
    auto profile = std::make_unique<QTemporaryDir>();
    qputenv("VELKARIS_PROFILE_DIR", profile->path().toUtf8());
    std::vector<SessionTab> tabs;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
        SessionTab tab;
        tab.Id = i + 1;
        tab.Path = RestoreBenchFile(QStringLiteral("small-%1.txt").arg(i), 2000);
        tab.SelectionStart = 10;
        tabs.push_back(tab);
        ids.push_back(tab.Id);
    }
    SessionTab big;
    big.Id = count + 1;
    big.Path = selected;
    tabs.push_back(big);
    ids.push_back(big.Id);
    SessionState state;
    state.Tabs = tabs;
    WorkspaceLayout leaf;
    leaf.GroupId = 10'000;
    leaf.Tabs = ids;
    leaf.ActiveTab = big.Id;
    state.Layout = leaf;
    state.ActiveGroupId = leaf.GroupId;
    auto storage = StorageService::OpenDefault();
    storage->Sessions().SaveSessionWithDraftReaders(state, {}, std::stop_token());
    return profile;
}

void RestoreBenchSettle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Untimed runs until two in a row take few page faults (at most `maxRuns`): the first runs
// touch the heap that the file's bytes and decoded text (60 MB or so) need, and a timed run
// should not pay for that when the other benchmark's did not. Both benchmarks warm up with
// this, and report the runs it took (`warm_runs`) beside their faults.
template <typename Run>
void WarmUntilSettled(benchmark::State& state, Run run)
{
    constexpr int maxRuns = 8;
    // A settled run takes a few hundred faults; a first touch of the text, about 10,000.
    constexpr std::int64_t settledFaults = 2000;
    int runs = 0;
    int settled = 0;
    while (runs < maxRuns && settled < 2) {
        const auto before = Velkaris::Bench::CurrentPageFaults();
        run();
        ++runs;
        settled = Velkaris::Bench::PageFaultsSince(before) < settledFaults ? settled + 1 : 0;
    }
    state.counters["warm_runs"] = runs;
}

// The selected tab is ready: loaded into its editor, and the editor's text painted.
bool SelectedReady(MainWindow* window, const Velkaris::Bench::ShownEditors& shown)
{
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    return tab && tab->Editor && !tab->DeferredTab && !tab->IsLoading() && shown.Shown(tab->Editor);
}

void BM_RestartWith200DeferredTabs(benchmark::State& state)
{
    Velkaris::Bench::ShownEditors shown;
    const QString big = RestoreBenchFile(QStringLiteral("big.txt"), 20 * 1024 * 1024);
    const auto profile = RestoreBenchProfile(199, big);
    WarmUntilSettled(state, [&] {
        shown.Clear();
        auto* window = new MainWindow({});
        window->show();
        Velkaris::Bench::WaitUntil([&] { return SelectedReady(window, shown); });
        delete window;
        RestoreBenchSettle();
    });
    double strip = 0;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        shown.Clear();
        auto* window = new MainWindow({});
        window->resize(1080, 700);
        QElapsedTimer clock;
        clock.start();
        window->show();
        Velkaris::Bench::WaitUntil([&] { return window->TabsById().size() == 200; });
        window->repaint();
        strip += double(clock.nsecsElapsed()) / 1e6;
        Velkaris::Bench::WaitUntil([&] { return SelectedReady(window, shown); });
        state.PauseTiming();
        delete window;
        RestoreBenchSettle();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["strip_ms"] = strip / double(state.iterations());
}
BENCHMARK(BM_RestartWith200DeferredTabs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The baseline: the same file opened alone in a fresh window of a fresh session.
void BM_OpenTheFileAloneInAFreshWindow(benchmark::State& state)
{
    Velkaris::Bench::ShownEditors shown;
    const QString big = RestoreBenchFile(QStringLiteral("big.txt"), 20 * 1024 * 1024);
    QTemporaryDir profile;
    qputenv("VELKARIS_PROFILE_DIR", profile.path().toUtf8());
    QStringList paths;
    paths.append(big);
    WarmUntilSettled(state, [&] {
        shown.Clear();
        auto* window = new MainWindow({}, nullptr, std::nullopt, std::nullopt, false, false);
        window->show();
        bool done = false;
        window->Run([window, paths, &done]() -> QCoro::Task<> {
            co_await window->OpenPathsAsync(paths, std::nullopt, std::nullopt);
            done = true;
        });
        Velkaris::Bench::WaitUntil([&] { return done && SelectedReady(window, shown); });
        delete window;
        RestoreBenchSettle();
    });
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        shown.Clear();
        auto* window = new MainWindow({}, nullptr, std::nullopt, std::nullopt, false, false);
        window->resize(1080, 700);
        window->show();
        bool done = false;
        window->Run([window, paths, &done]() -> QCoro::Task<> {
            co_await window->OpenPathsAsync(paths, std::nullopt, std::nullopt);
            done = true;
        });
        Velkaris::Bench::WaitUntil([&] { return done && SelectedReady(window, shown); });
        state.PauseTiming();
        delete window;
        RestoreBenchSettle();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
}
BENCHMARK(BM_OpenTheFileAloneInAFreshWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Memory of a deferred tab: restores of 1 and of 201 small tabs, the difference per tab in
// heap bytes in use (resident size would hide it: freed pages are reused).
void BM_DeferredTabMemory(benchmark::State& state)
{
    Velkaris::Bench::ShownEditors shown;
    const QString small = RestoreBenchFile(QStringLiteral("selected.txt"), 2000);
    auto restore = [&](int count) {
        const auto profile = RestoreBenchProfile(count, small);
        const std::size_t before = mallinfo2().uordblks;
        shown.Clear();
        auto* window = new MainWindow({});
        window->show();
        Velkaris::Bench::WaitUntil([&] { return SelectedReady(window, shown); });
        RestoreBenchSettle();
        const std::size_t inUse = mallinfo2().uordblks - before;
        delete window;
        RestoreBenchSettle();
        return double(inUse);
    };
    // Warm: the first window of the process pays for fonts, styles and caches.
    restore(200);
    restore(0);
    double perTab = 0;
    for (auto _ : state) {
        const double one = restore(0);
        const double many = restore(200);
        perTab += (many - one) / 200.0;
    }
    state.counters["bytes_per_deferred_tab"] = perTab / double(state.iterations());
}
BENCHMARK(BM_DeferredTabMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Both benchmarks run on warm memory, whichever pool threads take their reads. With an
    // arena per thread, each pool thread's heap pays for its first touch of the decoded text
    // (about 10,000 faults) once, and which thread reads the file differs from run to run: a
    // warm-up on one thread leaves a timed run on another cold. Left to itself, the allocator
    // also gives a heap back to the kernel when the memory freed on top of it passes a moving
    // threshold, which depends on what else that thread allocated. So: one heap for all
    // threads, kept mapped once touched. Faults are reported beside the times anyway.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    Velkaris::Bench::WindowBenchApplication app(argc, argv);
    DocumentTabs::Install();
    WindowSessions::Install();
    g_files = std::make_unique<QTemporaryDir>();
    const int result = Velkaris::Bench::RunBenchmarks(argc, argv);
    g_files.reset();
    return result;
}
