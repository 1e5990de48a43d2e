// The file history's costs, each beside a baseline measured in the same run:
// - filling "Закрытые файлы" as it opens with 5,000 closed entries (their preview cards attached),
//   the first time and again, beside filling a plain QMenu with 5,000 text actions;
// - RefreshHistoryMenus over three windows with 10,000 recent files beside copying the list;
// - the preview of a 60 MiB file beside a read of its first 4,096 bytes.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "sessions/HistoryPreview.h"
#include "sessions/WindowSessions.h"
#include "storage/RecentFileEntry.h"
#include "tabs/DocumentTabs.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

using namespace Velkaris::Demo;

// The session that each window here is built with, so they share one. main creates it before the
// benchmarks run and resets it after the windows are deleted.
std::shared_ptr<MainWindow::WorkspaceSession> g_session;
// Windows in the order HistoryWindow made them, left open from one benchmark to the next; main
// deletes them.
std::vector<MainWindow*> g_windows;

// Turns the event loop until done() holds, testing it first so that a condition already met costs
// no wait. It also returns once 60 seconds have passed.
void HistorySpin(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void HistorySettle()
{
    QCoreApplication::processEvents();
    // processEvents leaves deleteLater requests waiting, so they are sent by hand. Going second,
    // this also frees the objects that handlers run by the line above gave up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Makes whichever windows are missing up to index, waiting for each to open: asked for 2 when only
// window 0 exists, it makes two. Later calls return the same window, so opening it is paid for
// once.
MainWindow* HistoryWindow(int index)
{
    while (int(g_windows.size()) <= index) {
        auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
        window->show();
        HistorySpin([window] { return window->IsOpened(); });
        g_windows.push_back(window);
    }
    return g_windows[std::size_t(index)];
}

void BM_PlainMenu5000Actions(benchmark::State& state)
{
    QMenu menu;
    for (auto _ : state) {
        for (int i = 0; i < 5000; ++i)
            menu.addAction(QStringLiteral("closed-file-%1.txt · 12 строк · 5 мин назад").arg(i));
        state.PauseTiming();
        // Emptied off the clock, or the second iteration would add to 5,000 actions already there
        // and end with 10,000.
        menu.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainMenu5000Actions)->Unit(benchmark::kMillisecond);

// Fills "Закрытые файлы" with 5,000 entries: into an empty menu when firstFill (the first opening),
// else over the items of the last opening (every later one).
void HistoryClosedFilesFill(benchmark::State& state, bool firstFill)
{
    MainWindow* window = HistoryWindow(0);
    // A reference to the window's own list, so the entries added below are the ones the menu is
    // filled from. It is cleared first because the benchmark library may call this function
    // several times while it looks for an iteration count.
    std::vector<SessionTab>& closed = *window->ClosedTabs();
    closed.clear();
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 5000; ++i) {
        SessionTab entry;
        entry.Id = 100'000 + i;
        entry.Path = QStringLiteral("/data/closed-file-%1.txt").arg(i);
        entry.LineCount = 12;
        // 300,000 ms is five minutes, the age written in the plain menu's texts too.
        entry.LastWorkedMs = now - 300'000;
        closed.push_back(entry);
    }
    HistoryMenus& history = WindowSessions::Of(*window)->History();
    QMenu* menu = history.ClosedFilesMenu();
    // An untimed fill, so that the reopening case finds the items of an earlier opening from its
    // first iteration on. With firstFill the loop clears them again before timing.
    history.PopulateClosedFilesMenu(menu);
    for (auto _ : state) {
        if (firstFill) {
            state.PauseTiming();
            history.ClearHistoryMenu(menu);
            // The cleared items' deferred deletes are run before the clock resumes; otherwise they
            // would stay queued during the timed fill.
            HistorySettle();
            state.ResumeTiming();
        }
        history.PopulateClosedFilesMenu(menu);
        state.PauseTiming();
        HistorySettle();
        state.ResumeTiming();
    }
    // Checked once after the loop, so a fill that dropped entries, or kept the old items beside
    // the new ones, is reported as an error and not as a time.
    if (menu->actions().size() != 5000)
        state.SkipWithError("the menu does not list every closed file");
    // Window 0 also serves the refresh benchmark, so the 5,000 entries are taken out of both the
    // list and the menu.
    closed.clear();
    history.PopulateClosedFilesMenu(menu);
    HistorySettle();
}

void BM_ClosedFilesMenu5000EntriesFirstOpen(benchmark::State& state)
{
    HistoryClosedFilesFill(state, true);
}
BENCHMARK(BM_ClosedFilesMenu5000EntriesFirstOpen)->Unit(benchmark::kMillisecond);

void BM_ClosedFilesMenu5000EntriesReopen(benchmark::State& state)
{
    HistoryClosedFilesFill(state, false);
}
BENCHMARK(BM_ClosedFilesMenu5000EntriesReopen)->Unit(benchmark::kMillisecond);

std::vector<RecentFileEntry> HistoryRecentList()
{
    std::vector<RecentFileEntry> list;
    for (int i = 0; i < 10'000; ++i) {
        RecentFileEntry entry;
        entry.Path = QStringLiteral("/data/projects/recent-file-%1.txt").arg(i);
        entry.LineCount = i;
        entry.LastWorkedMs = 1'765'000'000'000 + i;
        list.push_back(entry);
    }
    return list;
}

void BM_CopyRecentList10000(benchmark::State& state)
{
    const std::vector<RecentFileEntry> list = HistoryRecentList();
    for (auto _ : state) {
        // QString shares its text between copies, so this allocates the vector and raises
        // reference counts but does not duplicate the path characters.
        std::vector<RecentFileEntry> copy = list;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyRecentList10000)->Unit(benchmark::kMicrosecond);

void BM_RefreshHistoryMenusThreeWindows(benchmark::State& state)
{
    // Window 0 may already exist from the closed files benchmarks; the missing ones are opened
    // here, before timing.
    for (int i = 0; i < 3; ++i)
        HistoryWindow(i);
    HistoryMenus& history = WindowSessions::Of(*g_windows[0])->History();
    history.SetRecentFiles(HistoryRecentList());
    for (auto _ : state) {
        history.RefreshHistoryMenus();
        state.PauseTiming();
        HistorySettle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefreshHistoryMenusThreeWindows)->Unit(benchmark::kMicrosecond);

// Borrowed from main, whose QTemporaryDir removes the folder and the big file in it when it goes
// out of scope.
QTemporaryDir* g_folder = nullptr;

QString HistoryBigFile()
{
    const QString path = g_folder->filePath(QStringLiteral("big.log"));
    // Written on the first call only; the read and the preview then measure the same file.
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray line("2026-12-14 10:00:00.000 INFO a line of the log with some words in it\n");
        QByteArray chunk;
        // Whole lines are added until the chunk reaches 1 MiB. A line is 69 bytes, so it stops at
        // 15,197 lines or 1,048,593 bytes, and 60 chunks come to slightly more than 60 MiB.
        while (chunk.size() < (1 << 20))
            chunk += line;
        for (int i = 0; i < 60; ++i)
            file.write(chunk);
    }
    return path;
}

void BM_ReadFirst4096Bytes(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(HistoryBigFile());
    char buffer[4097];
    for (auto _ : state) {
        // Opening and closing are timed with the read, since the preview also starts from a path.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
    }
}
BENCHMARK(BM_ReadFirst4096Bytes)->Unit(benchmark::kMicrosecond);

void BM_Preview60MiB(benchmark::State& state)
{
    const QString path = HistoryBigFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(HistoryPreview::ReadHistoryFilePreview(path, std::nullopt, {}, false, false));
}
BENCHMARK(BM_Preview60MiB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::WindowBenchApplication app(argc, argv);
    DocumentTabs::Install();
    WindowSessions::Install();
    QTemporaryDir folder;
    g_folder = &folder;
    g_session = std::make_shared<MainWindow::WorkspaceSession>();
    const int result = Velkaris::Bench::RunBenchmarks(argc, argv);
    // Widgets must be gone before the application object is, and app is destroyed when main
    // returns.
    for (MainWindow* window : g_windows)
        delete window;
    g_session.reset();
    return result;
}
