// An outside rewrite of a 1 MiB file shown in a clean editor tab, from the moment the
// rename that replaces it has happened to the tab's text painted anew (inotify, the 250 ms
// debounce, the verified read, the new document, the paint), beside the verified read and
// decode of the same file alone in the same run. The outside program's own work is not the
// editor's time: it writes its staged copy before the clock starts, and the rename call
// itself (about a millisecond on ext4, which frees the replaced file's blocks and pages
// inside it) is reported apart as rename_ms. The target is the debounce plus twice the read.
// A third figure, the rename reaching a bare folder watch, tells the event's own delivery
// apart.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "documents/DocumentFiles.h"
#include "platform/DirectoryWatcher.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace Velkaris::Demo;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;
std::unique_ptr<QTemporaryDir> g_files;

QByteArray Text(int variant)
{
    QByteArray bytes = "variant " + QByteArray::number(variant) + "\n";
    for (int line = 0; bytes.size() < (1 << 20); ++line)
        bytes += "line " + QByteArray::number(line) + " of the watched file, long enough to look like text\n";
    return bytes;
}

QString Stage(const QString& path, const QByteArray& bytes)
{
    QFile staged(path + QStringLiteral(".new"));
    if (!staged.open(QIODevice::WriteOnly) || staged.write(bytes) != bytes.size())
        std::abort();
    staged.close();
    return staged.fileName();
}

void Rename(const QString& staged, const QString& path)
{
    if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) != 0)
        std::abort();
}

void Replace(const QString& path, const QByteArray& bytes)
{
    Rename(Stage(path, bytes), path);
}

// Notes when the window has finished a frame in which the tab's text view painted another
// document than the one it had: the frame's update is handled here, inside the filter, so
// that the time taken after it is the frame's end.
class PaintWatch : public QObject
{
public:
    PaintWatch(MainWindow::WorkTab* tab) : m_tab(tab) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    void Expect(const Velkaris::TextEdit::TextDocument* before)
    {
        m_before = before;
        m_painted.reset();
    }
    const std::optional<std::chrono::steady_clock::time_point>& Painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_painted || !m_tab->Editor || m_tab->Document.get() == m_before)
            return false;
        if (event->type() == QEvent::Paint && watched == static_cast<QObject*>(m_tab->Editor->TextView()))
            m_textPainted = true;
        if (event->type() != QEvent::UpdateRequest || watched != static_cast<QObject*>(m_tab->Editor->window()))
            return false;
        m_textPainted = false;
        watched->event(event);
        if (m_textPainted)
            m_painted = std::chrono::steady_clock::now();
        return true;
    }

private:
    MainWindow::WorkTab* m_tab;
    const Velkaris::TextEdit::TextDocument* m_before = nullptr;
    bool m_textPainted = false;
    std::optional<std::chrono::steady_clock::time_point> m_painted;
};

template <typename Done>
bool Spin(Done done)
{
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Lets the work a previous rewrite left queued (layout, painting, deferred deletes) end, so
// each rewrite starts from an idle window as a user's would.
void Settle()
{
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 50) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

QCoro::Task<> OpenAndNote(MainWindow* window, QString path, bool* finished)
{
    QStringList paths;
    paths.append(path);
    co_await window->OpenPathsAsync(paths, std::nullopt, std::nullopt);
    *finished = true;
}

void BM_VerifiedRead1MiB(benchmark::State& state)
{
    const QString path = g_files->filePath(QStringLiteral("read.txt"));
    Replace(path, Text(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(DocumentFiles::Read(path, std::nullopt, {}));
}
BENCHMARK(BM_VerifiedRead1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenameSeenByFolderWatch(benchmark::State& state)
{
    const QString path = g_files->filePath(QStringLiteral("seen.txt"));
    Replace(path, Text(0));
    int seen = 0;
    std::unique_ptr<Platform::DirectoryWatch> watch = Platform::DirectoryWatcher::Watch(path, [&seen](bool) { ++seen; });
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString staged = Stage(path, Text(++variant));
        Settle();
        const int before = seen;
        Rename(staged, path);
        state.ResumeTiming();
        if (!Spin([&] { return seen != before; }))
            state.SkipWithError("the rename was not seen");
    }
}
BENCHMARK(BM_RenameSeenByFolderWatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_OutsideRewriteShown1MiB(benchmark::State& state)
{
    const QString path = g_files->filePath(QStringLiteral("watched.txt"));
    Replace(path, Text(0));
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1080, 700);
    window->show();
    bool opened = false;
    window->Run([window, path, &opened] { return OpenAndNote(window, path, &opened); });
    Spin([&] { return opened; });
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    // The first check after the watch started settles.
    Spin([&] { return TabFile(*tab).DiskSnapshot.has_value(); });
    PaintWatch painted(tab);
    int variant = 0;
    // The median beside the mean: one rewrite delayed by the rest of the machine moves the
    // mean of ten by milliseconds.
    std::vector<double> times;
    std::vector<double> renames;
    for (auto _ : state) {
        const QByteArray bytes = Text(++variant);
        const QString expected = QString::fromUtf8(bytes.left(bytes.indexOf('\n') + 1));
        const QString staged = Stage(path, bytes);
        Settle();
        painted.Expect(tab->Document.get());
        const auto renaming = std::chrono::steady_clock::now();
        Rename(staged, path);
        const auto renamed = std::chrono::steady_clock::now();
        renames.push_back(std::chrono::duration<double, std::milli>(renamed - renaming).count());
        // The end of the frame showing the new document is the sign; its text (a 1 MiB
        // copy) is checked afterwards.
        const bool shown = Spin([&] { return painted.Painted().has_value(); });
        if (!shown || !tab->Document || !tab->Document->Text().startsWith(expected)) {
            state.SkipWithError("the rewrite did not show");
            break;
        }
        const double seconds = std::chrono::duration<double>(*painted.Painted() - renamed).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000);
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::sort(renames.begin(), renames.end());
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["rename_ms"] = renames[renames.size() / 2];
    }
    delete window;
}
BENCHMARK(BM_OutsideRewriteShown1MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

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
