// Typing into a 10 MiB JSON document with the background JSON check on, beside the same
// typing with the check off in the same run. A 16 ms probe timer on the UI thread records
// its longest gap while the user types (the check must never hold the UI thread up), and
// each keystroke is timed from the key event to the editor's repaint.
#include "BenchSupport.h"
#include "WindowBenchSupport.h"

#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

using namespace Velkaris::Demo;
namespace TextEdit = Velkaris::TextEdit;

std::shared_ptr<MainWindow::WorkspaceSession> g_session;

// About 10 MiB of indented JSON: an array of small objects, one member per line.
const QString& JsonText()
{
    static const QString text = Velkaris::Bench::IndentedJsonArray(qsizetype(10) * 1024 * 1024);
    return text;
}

void SpinFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

void BM_TypingIntoLargeJson(benchmark::State& state)
{
    const bool checkOn = state.range(0) != 0;
    auto* window = new MainWindow({}, g_session, std::nullopt, std::nullopt, false, false);
    window->resize(1080, 700);
    window->show();
    SpinFor(100);
    MainWindow::WorkTab* tab = window->AddUntitledTab(JsonText(), true);
    DocumentContentFor(*tab).Json.ValidationDisabled = !checkOn;
    TextEdit::TextEditor* editor = tab->Editor;
    editor->Select(2, 0); // inside the first line of the array, where an edit breaks the JSON
    SpinFor(1500);        // the first check (or none) settles

    // The first edits of a fresh document pay for one-time work (undo history, first
    // layout): typed and taken back before anything is measured.
    const auto typeKey = [editor](bool letter) {
        QKeyEvent press(QEvent::KeyPress, letter ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        letter ? QStringLiteral("a") : QString());
        QKeyEvent release(QEvent::KeyRelease, letter ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                          letter ? QStringLiteral("a") : QString());
        QApplication::sendEvent(editor->TextArea(), &press);
        QApplication::sendEvent(editor->TextArea(), &release);
    };
    for (int warm = 0; warm < 4; ++warm) {
        typeKey(warm % 2 == 0);
        editor->repaint();
        SpinFor(30);
    }
    SpinFor(700);

    // The probe: the longest time between two of its ticks while the keys are typed.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(16);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    double totalKey = 0;
    double longestKey = 0;
    int keys = 0;
    for (auto _ : state) {
        sinceTick.start();
        probe.start();
        double iterationKeys = 0;
        // Bursts of quick keys, each followed by a pause long enough for a check to run.
        for (int key = 0; key < 24; ++key) {
            QElapsedTimer keyClock;
            keyClock.start();
            typeKey(key % 2 == 0);
            editor->repaint();
            const double elapsed = double(keyClock.nsecsElapsed()) / 1e6;
            iterationKeys += elapsed;
            longestKey = std::max(longestKey, elapsed);
            ++keys;
            SpinFor(key % 6 == 5 ? 450 : 60);
        }
        probe.stop();
        totalKey += iterationKeys;
        state.SetIterationTime(iterationKeys / 1000.0);
    }
    if (editor->Document()->TextLength() != JsonText().size())
        state.SkipWithError("the typed keys did not reach the editor");
    state.counters["probe_longest_gap_ms"] = double(longestGap);
    state.counters["key_to_repaint_mean_ms"] = keys ? totalKey / keys : 0;
    state.counters["key_to_repaint_max_ms"] = longestKey;
    delete window;
    SpinFor(50);
}
BENCHMARK(BM_TypingIntoLargeJson)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return Velkaris::Bench::RunWindowBenchmarks(argc, argv, g_session, [] {
        DocumentTabs::Install();
    });
}
