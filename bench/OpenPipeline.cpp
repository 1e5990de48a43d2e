// Opening a file into an editor tab, beside the read and decode of the same file alone
// (`OpenedFileText::Read`) measured in the same run: 1, 8, 32 and 49 MiB of UTF-8 text
// with LF and with CR LF breaks. An open is ready when the open command has finished: the tab
// holds its editor over the document, is no longer loading and the file is in the recent list.
// The editor's first paint of its text comes after that, in the next frame; `painted_ms` is
// the time from the request to that paint, apart from the timed figure. `heap_per_utf16` is
// the heap the open document and its editor keep, per byte of the text in UTF-16. Also the
// placeholder's first paint and a second window sharing an open 32 MiB document.
#include "BenchSupport.h"
#include "ShownEditors.h"
#include "WindowBenchSupport.h"

#include "editor/engine/OpenedFileText.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace Velkaris::Demo;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;
std::unique_ptr<QTemporaryDir> g_files;

// A text file of about `mebibytes` MiB: numbered lines of 60 to 100 characters.
QString TextFile(int mebibytes, bool crlf)
{
    static std::map<std::pair<int, bool>, QString> made;
    auto& path = made[{mebibytes, crlf}];
    if (!path.isEmpty())
        return path;
    path = g_files->filePath(QStringLiteral("text-%1-%2.txt").arg(mebibytes).arg(crlf ? "crlf" : "lf"));
    QByteArray bytes;
    const qsizetype target = qsizetype(mebibytes) * 1024 * 1024;
    bytes.reserve(target + 200);
    for (int line = 0; bytes.size() < target; ++line) {
        bytes += "line " + QByteArray::number(line) + " of the benchmark text, ";
        bytes += QByteArray(30 + line % 40, 'a' + char(line % 26));
        bytes += crlf ? "\r\n" : "\n";
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The middle round's time in milliseconds ("median_ms"), beside the mean: a loaded machine
// stalls a few rounds of either side for far longer than the work takes.
double MedianMs(std::vector<double> seconds)
{
    if (seconds.empty())
        return 0;
    std::nth_element(seconds.begin(), seconds.begin() + std::ptrdiff_t(seconds.size() / 2), seconds.end());
    return seconds[seconds.size() / 2] * 1000.0;
}

void Settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QCoro::Task<> OpenAndNote(MainWindow* window, QString path, bool* finished,
                          std::optional<TextEncodingKind> encoding = std::nullopt)
{
    QStringList paths;
    paths.append(path);
    co_await window->OpenPathsAsync(paths, std::nullopt, encoding);
    *finished = true;
}

QCoro::Task<> PrepareAndNote(OpenPipeline* pipeline, QString path, std::optional<OpenPipeline::OpenRequest>* out,
                             bool* finished)
{
    *out = co_await pipeline->PrepareOpenAsync(path, std::nullopt, std::nullopt, false);
    *finished = true;
}

void BM_OpenedFileTextRead(benchmark::State& state)
{
    const QString path = TextFile(int(state.range(0)), state.range(1) != 0);
    (void)Editor::OpenedFileText::Read(path, std::nullopt, {}); // warm
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    std::vector<double> rounds;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        Editor::OpenedFileText opened = Editor::OpenedFileText::Read(path, std::nullopt, {});
        benchmark::DoNotOptimize(opened.Length);
        rounds.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["median_ms"] = MedianMs(std::move(rounds));
}
BENCHMARK(BM_OpenedFileTextRead)->ArgsProduct({{1, 8, 32, 49}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Opens `path` in `window`: `ready` is the time until the open command finished, `shown` the
// time until the tab's editor had painted its text (the waits sleep in the event loop).
struct OpenTimes
{
    MainWindow::WorkTab* Tab = nullptr;
    double Ready = 0;
    double Shown = 0;
};

OpenTimes OpenUntilShown(MainWindow* window, const QString& path, Velkaris::Bench::ShownEditors& painted,
                         std::optional<TextEncodingKind> encoding = std::nullopt)
{
    painted.Clear();
    OpenTimes times;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    window->Run([window, path, &done, encoding] { return OpenAndNote(window, path, &done, encoding); });
    Velkaris::Bench::WaitUntil([&] { return done; });
    times.Ready = double(clock.nsecsElapsed()) / 1e9;
    times.Tab = window->TabsById().empty() ? nullptr : window->TabsById().begin()->second.get();
    // A failed open leaves no tab, or a tab without an editor, and paints nothing to wait for.
    Velkaris::Bench::WaitUntil([&] { return !times.Tab || !times.Tab->Editor || painted.Shown(times.Tab->Editor); });
    times.Shown = double(clock.nsecsElapsed()) / 1e9;
    return times;
}

// Bytes the allocator has handed out and not had back, over all its arenas.
std::int64_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return std::int64_t(info.uordblks + info.hblkhd);
}

void BM_OpenToEditorReady(benchmark::State& state)
{
    const QString path = TextFile(int(state.range(0)), state.range(1) != 0);
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1080, 700);
    window->show();
    Settle();
    Velkaris::Bench::ShownEditors painted;
    auto close = [window] {
        if (!window->TabsById().empty())
            window->RemoveTab(window->TabsById().begin()->second.get());
        Settle();
    };
    // Warm: the first open of the window pays for fonts, styles and first-touched memory.
    OpenUntilShown(window, path, painted);
    close();
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    double shown = 0;
    std::vector<double> rounds;
    std::vector<double> reads;
    double readFaults = 0;
    for (auto _ : state) {
        // The read alone, right before each open: both meet the same moments of the machine's
        // load, so the ratio of their medians is far steadier than that of two separate cases.
        {
            const auto before = Velkaris::Bench::CurrentPageFaults();
            QElapsedTimer clock;
            clock.start();
            const Editor::OpenedFileText opened = Editor::OpenedFileText::Read(path, std::nullopt, {});
            benchmark::DoNotOptimize(opened.Length);
            reads.push_back(double(clock.nsecsElapsed()) / 1e9);
            readFaults += double(Velkaris::Bench::PageFaultsSince(before));
        }
        // The first paint is waited for on every round, so that it never runs into the next.
        const OpenTimes times = OpenUntilShown(window, path, painted);
        state.SetIterationTime(times.Ready);
        rounds.push_back(times.Ready);
        shown += times.Shown;
        if (!times.Tab || !times.Tab->Editor)
            state.SkipWithError("the file did not open in an editor");
        close();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    if (state.iterations() > 0)
        state.counters["painted_ms"] = shown * 1000.0 / double(state.iterations());
    const double median = MedianMs(std::move(rounds));
    const double readMedian = MedianMs(std::move(reads));
    state.counters["median_ms"] = median;
    state.counters["read_median_ms"] = readMedian;
    state.counters["read_faults"] = readFaults / double(std::max<std::int64_t>(1, state.iterations()));
    if (readMedian > 0)
        state.counters["over_read"] = median / readMedian;
    // Memory, once, outside the timing: the heap the open document and its editor keep, over
    // all the allocator's arenas, per byte of the text in UTF-16. (The resident size cannot
    // tell: pages freed by the previous iteration are reused in place.)
    const std::int64_t heapBefore = HeapInUse();
    MainWindow::WorkTab* tab = OpenUntilShown(window, path, painted).Tab;
    Settle();
    const std::int64_t heap = HeapInUse();
    if (tab && tab->Document && tab->Document->TextLength() > 0)
        state.counters["heap_per_utf16"] = double(heap - heapBefore) / (2.0 * double(tab->Document->TextLength()));
    close();
    delete window;
    Settle();
}
BENCHMARK(BM_OpenToEditorReady)->ArgsProduct({{1, 8, 32, 49}, {0, 1}})->Unit(benchmark::kMillisecond)->UseManualTime();

// From the request to the placeholder tab painted (the file is sniffed, not read).
void BM_PlaceholderPainted(benchmark::State& state)
{
    const QString path = TextFile(49, false);
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1080, 700);
    window->show();
    Settle();
    DocumentTabs& tabs = *DocumentTabs::Of(*window);
    for (auto _ : state) {
        std::optional<OpenPipeline::OpenRequest> request;
        bool done = false;
        window->Run([&] { return PrepareAndNote(&tabs.Open(), path, &request, &done); });
        Velkaris::Bench::WaitUntil([&] { return done; });
        window->Select(request->Tab.Get());
        window->repaint();
        state.PauseTiming();
        window->RemoveTab(request->Tab.Get());
        Settle();
        state.ResumeTiming();
    }
    delete window;
    Settle();
}
BENCHMARK(BM_PlaceholderPainted)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two windows of one session, both shown; the first has the 32 MiB file open in an editor.
struct SecondWindow
{
    QString Path = TextFile(32, false);
    MainWindow* First = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    MainWindow* Second = nullptr;
    MainWindow::WorkTab* Source = nullptr;

    SecondWindow()
    {
        First->show();
        bool done = false;
        First->Run([this, &done] { return OpenAndNote(First, Path, &done); });
        Velkaris::Bench::WaitUntil([&] { return done; });
        Source = First->TabsById().begin()->second.get();
        Second = new MainWindow({}, g_session, std::nullopt, QStringLiteral("window:0123456789abcdef0123456789abcdef"),
                                false, false);
        Second->show();
        Settle();
    }
    ~SecondWindow()
    {
        delete Second;
        delete First;
        Settle();
    }
    SecondWindow(const SecondWindow&) = delete;
    SecondWindow& operator=(const SecondWindow&) = delete;
};

// A second window opening the 32 MiB file another window has open, through the open command
// as a user's open runs. As in `BM_OpenToEditorReady`, the time is until the command finished
// with the tab's editor ready, here showing the first window's document; "painted_median_ms"
// is until that editor's text was painted by the event loop's next frame. The encoding is
// given (argument 1), as "Открыть в Windows-1251…" and a recent file reopened in its saved
// encoding do, or left to detection (0), as the open dialog, a second start or a dropped
// file opens: then the file's byte-order mark names it. Either way nothing more is read.
void BM_SecondWindowShares32MiB(benchmark::State& state)
{
    const std::optional<TextEncodingKind> encoding =
        state.range(0) != 0 ? std::optional(TextEncodingKind::Utf8) : std::nullopt;
    const SecondWindow windows;
    MainWindow* second = windows.Second;
    const Velkaris::TextEdit::TextDocument* document = windows.Source->Editor->Document();
    Velkaris::Bench::ShownEditors painted;
    std::vector<double> ready;
    std::vector<double> shown;
    for (auto _ : state) {
        const OpenTimes times = OpenUntilShown(second, windows.Path, painted, encoding);
        if (!times.Tab || !times.Tab->Editor || times.Tab->Editor->Document() != document) {
            state.SkipWithError("the second window did not share the first window's document");
            break;
        }
        state.SetIterationTime(times.Ready);
        ready.push_back(times.Ready);
        shown.push_back(times.Shown);
        second->RemoveTab(times.Tab);
        Settle();
    }
    state.counters["median_ms"] = MedianMs(ready);
    state.counters["painted_median_ms"] = MedianMs(shown);
}
BENCHMARK(BM_SecondWindowShares32MiB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

// The share alone, then a repaint of the whole window, chrome included: what a new window's
// first frame showing the shared document costs.
void BM_SecondWindowSharedWholeFrame32MiB(benchmark::State& state)
{
    const SecondWindow windows;
    MainWindow* second = windows.Second;
    DocumentTabs& tabs = *DocumentTabs::Of(*second);
    for (auto _ : state) {
        state.PauseTiming();
        MainWindow::WorkTab* tab = second->AddTabTo(second->ActiveGroup(), std::nullopt, false);
        tab->Path = windows.Source->Path;
        state.ResumeTiming();
        if (!tabs.Editors().TryShareFileEditor(tab, TextEncodingKind::Utf8, std::nullopt))
            state.SkipWithError("not shared");
        second->Select(tab);
        second->repaint();
        state.PauseTiming();
        second->RemoveTab(tab);
        Settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SecondWindowSharedWholeFrame32MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::WindowBenchApplication app(argc, argv);
    DocumentTabs::Install();
    g_files = std::make_unique<QTemporaryDir>();
    g_session = std::make_shared<MainWindow::WorkspaceSession>();
    const int result = Velkaris::Bench::RunBenchmarks(argc, argv);
    g_session.reset();
    g_files.reset();
    return result;
}
