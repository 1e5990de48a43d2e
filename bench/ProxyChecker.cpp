// The proxy checker against a loopback proxy that answers the tunnelled probe at once: checks
// per second at the full parallelism, beside the same list one at a time, and the view's drain
// ticks while results pour in.

#include "BenchSupport.h"

#include "../tests/tools/ProxyFakes.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "tools/ProxyChecker.h"
#include "tools/ProxyCheckerView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <climits>
#include <thread>

namespace {

using namespace Velkaris;
using Demo::Tools::ProxyCheckEndpoints;
using Demo::Tools::ProxyCheckResult;
using Demo::Tools::ProxyProtocol;

constexpr int ProxyBenchLines = 10'000;

QString ProxyBenchList(const QString& endpoint, int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i)
        text += endpoint + u'\n';
    return text;
}

void RunChecks(benchmark::State& state, int parallelism)
{
    Testing::ConnectProxyOptions options;
    options.AnswerItself = true;
    Testing::FakeServer proxy(Testing::ConnectProxy(options));
    ProxyCheckEndpoints endpoints;
    endpoints.ProbeAddress = QStringLiteral("http://127.0.0.1:9");
    const QString text = ProxyBenchList(proxy.Endpoint(), ProxyBenchLines);
    std::atomic<int> working = 0;
    const Demo::Tools::ProxyChecker::ResultCallback report = [&](const ProxyCheckResult& result) {
        if (result.Status == Demo::Tools::ProxyCheckStatus::Working)
            ++working;
    };
    // Warm up: threads, the transport's first set-up.
    Demo::Tools::ProxyChecker::Check(ProxyBenchList(proxy.Endpoint(), 64), ProxyProtocol::Http,
                                     std::chrono::seconds(10), parallelism, report, {}, false, endpoints);
    const auto faults = Bench::CurrentPageFaults();
    working = 0;
    for (auto _ : state)
        Demo::Tools::ProxyChecker::Check(text, ProxyProtocol::Http, std::chrono::seconds(10), parallelism, report, {},
                                         false, endpoints);
    Bench::ReportPageFaults(state, faults);
    state.SetItemsProcessed(state.iterations() * ProxyBenchLines);
    state.counters["checks_per_s"] =
        benchmark::Counter(double(state.iterations() * ProxyBenchLines), benchmark::Counter::kIsRate);
    state.counters["working"] = double(working.load()) / double(state.iterations());
    state.counters["max_open_at_proxy"] = proxy.MaxOpen();
}

void BM_ProxyCheckFullParallelism(benchmark::State& state)
{
    RunChecks(state, INT_MAX);
}
BENCHMARK(BM_ProxyCheckFullParallelism)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Baseline: the same list, one check at a time.
void BM_ProxyCheckOneAtATime(benchmark::State& state)
{
    RunChecks(state, 1);
}
BENCHMARK(BM_ProxyCheckOneAtATime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The view's drain ticks while 10,000 results arrive at once, with the delay sort on (each
// result placed by binary search), timed tick by tick.
// One check of 10,000 results drained tick by tick; the time of each tick (the drain and the
// paint it causes).
std::vector<double> ProxyDrainTicks()
{
    std::vector<double> ticks;
    Demo::Tools::ProxyCheckerView view(ProxyCheckEndpoints {});
    view.resize(1000, 600);
    view.show();
    view.Input()->Document()->SetText(ProxyBenchList(QStringLiteral("h:1"), ProxyBenchLines));
    // The check reports everything at once, then waits until the ticks showed it all, so
    // every result goes through a timed tick.
    std::atomic<bool> shown = false;
    view.SetRunner([&shown](const auto&, const auto& report, std::stop_token) {
        for (int i = 1; i <= ProxyBenchLines; ++i) {
            ProxyCheckResult result;
            result.LineNumber = i;
            result.Address = QStringLiteral("10.0.%1.%2:8080").arg(i / 256).arg(i % 256);
            result.Protocol = ProxyProtocol::Http;
            result.Status = i % 3 ? Demo::Tools::ProxyCheckStatus::Working : Demo::Tools::ProxyCheckStatus::Failed;
            if (i % 3) {
                result.DelayMilliseconds = (i * 7919) % 900;
                result.ProxyText = QStringLiteral("http://") + result.Address;
            } else {
                result.Message = QStringLiteral("Ошибка подключения");
            }
            report(result);
        }
        while (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QApplication::processEvents();
    view.ToggleDelaySort();
    view.Start();
    view.DrainTimer()->stop();
    QElapsedTimer waiting;
    waiting.start();
    while (view.Results().size() < static_cast<std::size_t>(ProxyBenchLines) && waiting.elapsed() < 30'000) {
        QElapsedTimer tick;
        tick.start();
        const int taken = view.DrainQueue();
        view.repaint();
        if (taken > 0)
            ticks.push_back(tick.nsecsElapsed() / 1e6);
        QApplication::processEvents();
    }
    shown = true;
    while (view.IsRunning())
        QApplication::processEvents();
    return ticks;
}

// The view's drain ticks while 10,000 results arrive at once, with the delay sort on (each
// result placed by binary search). Beside them, the same view's plain repaint with nothing
// new: the part of a tick that is painting alone.
void BM_ProxyViewDrainTicks(benchmark::State& state)
{
    ProxyDrainTicks(); // warm-up: fonts, glyphs, first layouts
    const auto faults = Bench::CurrentPageFaults();
    double longest = 0;
    double total = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        for (double tick : ProxyDrainTicks()) {
            longest = std::max(longest, tick);
            total += tick;
            ++count;
        }
    }
    Bench::ReportPageFaults(state, faults);
    state.counters["longest_tick_ms"] = longest;
    state.counters["mean_tick_ms"] = count ? total / double(count) : 0;
    state.counters["ticks_per_iter"] = double(count) / double(state.iterations());
}
BENCHMARK(BM_ProxyViewDrainTicks)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Baseline: repainting the same view with its 10,000 rows and nothing new to drain.
void BM_ProxyViewRepaintBaseline(benchmark::State& state)
{
    Demo::Tools::ProxyCheckerView view(ProxyCheckEndpoints {});
    view.resize(1000, 600);
    view.show();
    view.Input()->Document()->SetText(ProxyBenchList(QStringLiteral("h:1"), ProxyBenchLines));
    QApplication::processEvents();
    view.repaint();
    for (auto _ : state) {
        // Something to paint, as after a drain: the view's whole area.
        view.update();
        view.repaint();
    }
}
BENCHMARK(BM_ProxyViewRepaintBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
