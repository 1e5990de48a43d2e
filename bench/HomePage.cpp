// The home page's costs with 10,000 recent files, 5,000 closed entries (half of them
// untitled drafts) and 1,000 archived drafts shown beside them, each beside a baseline
// measured in the same run:
// - the page rebuilt and painted (first page of every section) beside filtering the same
//   lists by a substring with plain code;
// - one search keystroke (the text set, every section filtered and repainted) beside the
//   same plain filtering of the lists.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "sessions/HomePage.h"
#include "sessions/WindowSessions.h"
#include "storage/DraftArchive.h"
#include "storage/StorageService.h"
#include "storage/RecentFileEntry.h"
#include "tabs/DocumentTabs.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

#include <memory>

namespace {

using namespace Velkaris::Demo;

// Created by main before the benchmarks run, and reset there after the window is deleted.
std::shared_ptr<MainWindow::WorkspaceSession> g_session;
// Stays null until a benchmark first calls HomeWindow; the plain filter alone never needs it.
MainWindow* g_window = nullptr;

// Runs events in slices of up to 5 ms until done() holds or 60 seconds have passed. The condition
// is tested before the first slice.
void HomeSpin(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Finishes what a rebuild left queued. Deferred deletes need the explicit second call, because
// processEvents does not carry them out; coming last, it also covers those requested during the
// first.
void HomeSettle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<RecentFileEntry> HomeRecent()
{
    std::vector<RecentFileEntry> list;
    for (int i = 0; i < 10'000; ++i) {
        RecentFileEntry entry;
        // The folder number repeats every 97 entries, so entry 100 lies in module-3. The times
        // rise with i, which makes the last entry the newest.
        entry.Path = QStringLiteral("/data/projects/module-%1/recent-file-%2.txt").arg(i % 97).arg(i);
        entry.LineCount = i;
        entry.LastWorkedMs = 1'765'000'000'000 + i;
        list.push_back(entry);
    }
    return list;
}

std::vector<SessionTab> HomeClosed()
{
    std::vector<SessionTab> list;
    for (int i = 0; i < 5'000; ++i) {
        SessionTab tab;
        tab.Id = 500'000 + i;
        // Exactly one of Path and UntitledName is set: even entries are files, odd ones untitled
        // drafts. HomePlainFilter depends on this when it reads UntitledName for an entry without
        // a Path.
        if (i % 2 == 0)
            tab.Path = QStringLiteral("/data/closed/closed-file-%1.log").arg(i);
        else
            tab.UntitledName = QStringLiteral("draft notes %1").arg(i);
        tab.LineCount = 12;
        tab.LastWorkedMs = 1'765'000'000'000 + i;
        tab.ClosedAtMs = 1'765'000'000'000 + i;
        list.push_back(tab);
    }
    return list;
}

std::vector<DraftArchiveEntry> HomeArchived()
{
    std::vector<DraftArchiveEntry> list;
    for (int i = 0; i < 1'000; ++i) {
        DraftArchiveEntry entry;
        // The number in hexadecimal, padded with zeros to 32 digits, so ids differ and have one
        // length: 255 gives thirty zeros and then ff.
        entry.Id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        SessionTab tab;
        tab.Id = 900'000 + i;
        tab.UntitledName = QStringLiteral("archived file-%1").arg(i);
        tab.LineCount = 30;
        tab.ClosedAtMs = 1'764'000'000'000 + i;
        entry.Tab = tab;
        // Reads the optional set two lines above. Closing times stay below ArchivedAtMs, so each
        // draft is closed before it is archived.
        entry.ClosedAtMs = *tab.ClosedAtMs;
        entry.Bytes = 900;
        entry.Sha256 = QString(64, QLatin1Char('A'));
        entry.DisplayName = *tab.UntitledName;
        entry.ArchivedAtMs = 1'765'000'000'000;
        list.push_back(std::move(entry));
    }
    return list;
}

// The archive's index as the draft archive writes it, then listed so that the page shows it.
void HomeWriteArchive(StorageService& storage)
{
    DraftArchiveService& archive = storage.DraftArchive();
    DraftArchiveIndex index;
    index.Entries = HomeArchived();
    const QByteArray bytes = Platform::SerializeJson(index, JsonTypeInfoFor(std::type_identity<DraftArchiveIndex>{}), 16'384);
    // The index is written in full under a neighbouring name, closed, and only then moved over the
    // real path, so the real path never holds a partly written index.
    Platform::UniqueFd fd = Platform::CreateNew(archive.IndexPath() + QStringLiteral(".bench"));
    Platform::WriteAll(fd.Get(), bytes);
    fd.Close();
    Platform::MoveReplace(archive.IndexPath() + QStringLiteral(".bench"), archive.IndexPath());
    // Nobody requests a stop on this source, so its token never cancels the listing. A count other
    // than 1,000 ends the run, since the page would then be measured with the wrong load.
    std::stop_source source;
    if (archive.GetEntries(source.get_token()).size() != 1'000)
        std::abort();
}

MainWindow* HomeWindow()
{
    // The whole setup runs once, outside the timed loops; later calls, including repeated runs of
    // one benchmark, get the same filled window.
    if (!g_window) {
        g_window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
        g_window->resize(1100, 760);
        g_window->show();
        HomeSpin([] { return g_window->IsOpened(); });
        *g_window->ClosedTabs() = HomeClosed();
        // The page is shown only after restoring has ended or the wait has run out.
        HomeSpin([] { return !g_window->IsRestoring(); });
        QCoro::Task<> show = g_window->ShowHomeAsync();
        bool done = false;
        // The lambda captures nothing because captures would die with the lambda object at the end
        // of this statement, while parameters live on in the coroutine. The task is therefore
        // moved in, and done, passed by reference, has to outlive the wait below.
        [](QCoro::Task<> task, bool& finished) -> QCoro::Task<> {
            co_await std::move(task);
            finished = true;
        }(std::move(show), done);
        HomeSpin([&done] { return done; });
        WindowSessions::Of(*g_window)->History().SetRecentFiles(HomeRecent());
        HomeWriteArchive(g_window->SessionStorage());
        // Set before the rebuild, as are the recent files and the archive index, so that the one
        // Rebuild below takes in all three.
        g_window->Session()->Settings.ShowArchivedDrafts = true;
        HomePage& home = WindowSessions::Of(*g_window)->Home();
        home.Rebuild();
        HomeSettle();
        // The ghost section counts the archived drafts it lists.
        const HistoryPanel* drafts = home.Panel(HistoryKind::Drafts);
        // Only the first digit of the count is compared, so the text passes whether or not the
        // thousands are set apart.
        if (!drafts || !drafts->Summary || !drafts->Summary->text().contains(QStringLiteral("В архиве: 1")))
            std::abort();
    }
    return g_window;
}

// What a page needs of the lists, in plain code: the matching entries of each.
std::size_t HomePlainFilter(const std::vector<RecentFileEntry>& recent, const std::vector<SessionTab>& closed,
                            const std::vector<DraftArchiveEntry>& archived, const QString& query)
{
    // Adds up the matches of all three lists, ignoring case. For "file-1" that is 1,111 recent
    // files, 555 closed ones (even numbers only) and 111 archived drafts, 1,777 together; "file-0"
    // finds just one in each.
    std::size_t found = 0;
    for (const DraftArchiveEntry& entry : archived)
        found += entry.DisplayName.contains(query, Qt::CaseInsensitive) ? 1 : 0;
    for (const RecentFileEntry& entry : recent)
        found += entry.Path.contains(query, Qt::CaseInsensitive) ? 1 : 0;
    for (const SessionTab& tab : closed)
        found += (tab.Path ? tab.Path->contains(query, Qt::CaseInsensitive)
                           : tab.UntitledName->contains(query, Qt::CaseInsensitive))
                     ? 1
                     : 0;
    return found;
}

void BM_PlainFilterOfTheLists(benchmark::State& state)
{
    const std::vector<RecentFileEntry> recent = HomeRecent();
    const std::vector<SessionTab> closed = HomeClosed();
    const std::vector<DraftArchiveEntry> archived = HomeArchived();
    int i = 0;
    // The digit runs from 1 to 9, then 0, and round again, so the time is an average over queries
    // with many matches and with few.
    for (auto _ : state)
        benchmark::DoNotOptimize(HomePlainFilter(recent, closed, archived, QStringLiteral("file-%1").arg(++i % 10)));
}
BENCHMARK(BM_PlainFilterOfTheLists)->Unit(benchmark::kMillisecond);

void BM_HomePageRebuiltAndPainted(benchmark::State& state)
{
    MainWindow* window = HomeWindow();
    HomePage& home = WindowSessions::Of(*window)->Home();
    // Text left in the box would narrow the sections, and this benchmark is meant to measure the
    // full lists.
    home.SearchBox()->clear();
    for (auto _ : state) {
        home.Rebuild();
        // repaint draws at once, inside the timing; update would only queue the drawing, and
        // HomeSettle would then do it off the clock.
        window->repaint();
        state.PauseTiming();
        HomeSettle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HomePageRebuiltAndPainted)->Unit(benchmark::kMillisecond);

void BM_HomePageSearchKeystroke(benchmark::State& state)
{
    MainWindow* window = HomeWindow();
    HomePage& home = WindowSessions::Of(*window)->Home();
    // Neighbouring queries differ, also from the last back to the first, so each setText really
    // changes the text; QLineEdit does not signal a change when given the text it already has.
    const QStringList queries = {QStringLiteral("f"), QStringLiteral("fi"), QStringLiteral("fil"),
                                 QStringLiteral("file-1"), QStringLiteral("notes 4"), QStringLiteral("LOG")};
    int i = 0;
    for (auto _ : state) {
        home.SearchBox()->setText(queries[i++ % queries.size()]);
        window->repaint();
        state.PauseTiming();
        HomeSettle();
        state.ResumeTiming();
    }
    // The window outlives this benchmark, so the box is handed on empty.
    home.SearchBox()->clear();
}
BENCHMARK(BM_HomePageSearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::WindowBenchApplication app(argc, argv);
    DocumentTabs::Install();
    WindowSessions::Install();
    g_session = std::make_shared<MainWindow::WorkspaceSession>();
    const int result = Velkaris::Bench::RunBenchmarks(argc, argv);
    // Does nothing if no benchmark asked for the window. Otherwise the window has to go while the
    // application object still exists.
    delete g_window;
    g_session.reset();
    return result;
}
