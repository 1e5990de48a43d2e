// The session tick's costs, each beside a baseline measured in the same run:
// - an idle tick of a window with 200 open tabs (nothing changed: nothing may be written,
//   opened or hashed) beside capturing the same 200 tabs and their layout alone;
// - a tick writing 20 changed drafts of 1 MiB each beside writing and syncing the same bytes
//   to 20 files with plain code.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "sessions/SessionCapture.h"
#include "sessions/WindowSessions.h"
#include "tabs/DocumentTabs.h"
#include "textedit/document/TextDocument.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

using namespace Velkaris::Demo;

// main hands this to RunWindowBenchmarks, and OpenWindow passes it to each window it makes, so the
// windows of all the benchmarks here share one session.
std::shared_ptr<MainWindow::WorkspaceSession> g_session;
// Raised by the writer that main installs; the tick benchmarks compare its value before and after
// their loops. Being atomic, the count holds whichever thread the writer runs on.
std::atomic<int> g_writes{0};

// Turns the event loop until `done` answers true, giving up after 60 seconds. processEvents is
// called without waiting for new events, so an idle loop comes back at once and `done` is polled
// without sleeping, which keeps wake-up delays out of the microsecond timings.
void Spin(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void Settle()
{
    // processEvents leaves deferred deletions posted here undelivered, so the second call sends
    // them explicitly, for every receiver. Otherwise objects of a deleted window could linger into
    // the next benchmark.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs one save of the window to its end.
void Save(MainWindow* window)
{
    bool done = false;
    // The coroutine reports its end by writing to this frame's `done`, while Spin keeps events
    // flowing so that the awaited save can resume.
    window->Run([window, &done]() -> QCoro::Task<> {
        co_await window->SaveSessionAsync();
        done = true;
    });
    Spin([&] { return done; });
}

// Returns only once the window reports itself opened, so opening work stays out of the timed
// loops. The caller owns the window and deletes it.
MainWindow* OpenWindow()
{
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->show();
    Spin([window] { return window->IsOpened(); });
    return window;
}

// 200 tabs: untitled drafts and clean file tabs in two groups, written once.
MainWindow* WindowWith200Tabs()
{
    MainWindow* window = OpenWindow();
    for (int i = 0; i < 200; ++i) {
        if (i == 100)
            window->SplitGroup(window->ActiveGroup(), 0);
        MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("line %1\nmore text\n").arg(i), false);
        // Odd tabs get a path and even ones stay untitled, 100 of each. The path is only set on
        // the tab: no file is created here.
        if (i % 2)
            tab->Path = QStringLiteral("/data/file-%1.txt").arg(i);
    }
    // This save takes the first write, so a following save with no edits has nothing new to store.
    Save(window);
    return window;
}

// Calls the capture functions directly, without Save's coroutine and event loop, so the distance
// to BM_IdleTick200Tabs shows what a whole tick adds to the capture.
void BM_Capture200TabsAlone(benchmark::State& state)
{
    MainWindow* window = WindowWith200Tabs();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        const auto tabs = SessionCapture::TabsInVisualOrder(window->RootGroup().get(), window->TabsById());
        std::vector<SessionTab> captured;
        captured.reserve(tabs.size());
        for (MainWindow::WorkTab* tab : tabs)
            captured.push_back(SessionCapture::CaptureTab(*tab, window->WordWrap()));
        WorkspaceLayout layout = SessionCapture::CaptureLayout(*window->RootGroup(), window->TabsById());
        benchmark::DoNotOptimize(captured);
        benchmark::DoNotOptimize(layout);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    delete window;
    Settle();
}
BENCHMARK(BM_Capture200TabsAlone)->Unit(benchmark::kMicrosecond);

void BM_IdleTick200Tabs(benchmark::State& state)
{
    MainWindow* window = WindowWith200Tabs();
    // Read after the setup save, which would otherwise count as a write of the idle ticks.
    const int before = g_writes;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        Save(window);
    Velkaris::Bench::ReportPageFaults(state, faults);
    // One write in any iteration is enough to turn the result into an error, since its time would
    // no longer be that of an idle tick.
    if (g_writes != before)
        state.SkipWithError("an idle tick wrote a checkpoint");
    delete window;
    Settle();
}
BENCHMARK(BM_IdleTick200Tabs)->Unit(benchmark::kMicrosecond);

constexpr int DraftCount = 20;
// The draft text is plain ASCII, so this is also its size in UTF-8 bytes; a round of 20 drafts is
// 20,971,520 bytes.
constexpr int DraftChars = 1024 * 1024;

QString DraftText(int index)
{
    QString text;
    text.reserve(DraftChars);
    // The field width of 2 pads index 0 to " 0", so each draft from 0 to 19 has lines of the same
    // 54 characters.
    const QString line = QStringLiteral("draft %1: the quick brown fox jumps over the lazy dog\n").arg(index, 2);
    while (text.size() + line.size() <= DraftChars)
        text += line;
    // Fills up to the exact size: 19,418 lines of 54 characters make 1,048,572, leaving 4 for "x".
    // The text therefore ends in "x", the character that BM_Tick20ChangedDrafts flips.
    text += QString(DraftChars - text.size(), u'x');
    return text;
}

// Writes and syncs the same bytes as the drafts, each through a temporary file renamed over
// its final name, the way any careful program stores a file.
void BM_PlainWriteAndSync20Drafts(benchmark::State& state)
{
    QTemporaryDir folder;
    std::vector<QByteArray> bytes;
    for (int i = 0; i < DraftCount; ++i)
        bytes.push_back(DraftText(i).toUtf8());
    for (auto _ : state) {
        for (int i = 0; i < DraftCount; ++i) {
            const QByteArray temporary = QFile::encodeName(folder.filePath(QStringLiteral("draft-%1.tmp").arg(i)));
            const QByteArray final = QFile::encodeName(folder.filePath(QStringLiteral("draft-%1.txt").arg(i)));
            const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // A short write counts as a failure just like -1. The fsync comes before the rename,
            // so the final name is not given to content that has yet to reach the disk.
            if (fd < 0 || ::write(fd, bytes[i].constData(), std::size_t(bytes[i].size())) != bytes[i].size() ||
                ::fsync(fd) != 0) {
                state.SkipWithError("write failed");
                break;
            }
            ::close(fd);
            ::rename(temporary.constData(), final.constData());
        }
        // The renames are changes to the folder, so it needs its own fsync to make them durable;
        // one covers all 20.
        const int dir = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * DraftCount * bytes[0].size());
}
BENCHMARK(BM_PlainWriteAndSync20Drafts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tick20ChangedDrafts(benchmark::State& state)
{
    MainWindow* window = OpenWindow();
    std::vector<MainWindow::WorkTab*> tabs;
    for (int i = 0; i < DraftCount; ++i)
        tabs.push_back(window->AddUntitledTab(DraftText(i), false));
    Save(window);
    // The drafts' first write has already happened in the save above and stays out of the count.
    const int before = g_writes;
    for (auto _ : state) {
        state.PauseTiming();
        // One character changes in each: every draft is written again, same size.
        for (MainWindow::WorkTab* tab : tabs) {
            // The last character goes from "x" to "y" in one round and back in the next, so the
            // text differs from the one just saved while its length stays the same. The edits run
            // with the clock paused.
            const int end = tab->Document->TextLength();
            tab->Document->Replace(end - 1, 1, tab->Document->GetCharAt(end - 1) == u'x' ? QStringLiteral("y")
                                                                                        : QStringLiteral("x"));
        }
        state.ResumeTiming();
        Save(window);
    }
    // One writer call stores all 20 drafts, so a correct run adds exactly one per iteration; a
    // skipped or a doubled save both fail the check.
    if (g_writes - before != int(state.iterations()))
        state.SkipWithError("a tick did not write");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * DraftCount * DraftChars);
    delete window;
    Settle();
}
BENCHMARK(BM_Tick20ChangedDrafts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session, [] {
        DocumentTabs::Install();
        WindowSessions::Install();
        // The storage's own writer, counted.
        CheckpointSaving::SetWriter([](StorageService& storage, const SessionState& state,
                                       const SessionCheckpointStore::DraftReaderMap& readers, const std::stop_token& token,
                                       bool keepClosed) {
            // Counted before the save starts, so a call that throws is counted too.
            ++g_writes;
            return storage.Sessions().SaveSessionWithDraftReaders(state, readers, token, keepClosed);
        });
    });
}
