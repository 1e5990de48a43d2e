// Continuous scrolling, the minimap and level bands of the log view, each beside a baseline
// of the same run:
// - an anchored scroll load (240 kept rows plus 80 new ones), from the wheel event to the
//   repaint of the view, beside one plain page load (read, apply, repaint) at the same place;
// - a repaint of a full page with its level bands and the minimap, beside the same plain
//   page load;
// - the minimap's samples of a 4 GiB log, beside 32 plain 131-byte preads at the same places.
// Inputs: VELKARIS_BENCH_LOG_DIR with four/typical.log (4 GiB) when present; otherwise a
// typical head made sparse to 4 GiB under /tmp. The scrolling runs over a 16 MiB typical log
// made under /tmp. Everything made is deleted at exit.

#include "BenchSupport.h"
#include "LogGenerator.h"

#include "logs/LogLevelBands.h"
#include "logs/LogMinimap.h"
#include "logs/LogView.h"
#include "logs/engine/LogDataReader.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
namespace TextEdit = Velkaris::TextEdit;

char s_scrollBenchFolder[64] = {};

struct ScrollInputs
{
    std::string scroll;
    std::string fourGiB;

    static const ScrollInputs& Get()
    {
        static const ScrollInputs inputs = Make();
        return inputs;
    }

private:
    static ScrollInputs Make()
    {
        ScrollInputs inputs;
        char owned[] = "/tmp/velkaris-scrollbench-XXXXXX";
        if (::mkdtemp(owned) == nullptr)
            std::abort();
        std::memcpy(s_scrollBenchFolder, owned, sizeof(owned));
        std::atexit([] { std::filesystem::remove_all(s_scrollBenchFolder); });
        inputs.scroll = std::string(owned) + "/scroll.log";
        Write(inputs.scroll, 16ull << 20);
        std::string folder;
        if (const char* given = std::getenv("VELKARIS_BENCH_LOG_DIR"); given != nullptr && *given != 0)
            folder = given;
        inputs.fourGiB = folder + "/four/typical.log";
        if (folder.empty() || ::access(inputs.fourGiB.c_str(), R_OK) != 0) {
            inputs.fourGiB = std::string(owned) + "/four.log";
            Write(inputs.fourGiB, 64ull << 20);
            if (::truncate(inputs.fourGiB.c_str(), 4ll << 30) != 0)
                std::abort();
        }
        return inputs;
    }
    static void Write(const std::string& path, std::uint64_t size)
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr)
            std::abort();
        Velkaris::Bench::LogGenerator::Generate("typical", size, out);
        std::fclose(out);
    }
};

void ScrollBenchWait(const std::function<bool()>& done)
{
    QCoreApplication::processEvents();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(20);
    }
    QCoreApplication::processEvents();
}

// A shown view over the scrolling log.
struct ScrollBenchView
{
    ScrollBenchView()
        : view(QString::fromStdString(ScrollInputs::Get().scroll), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               nullptr)
    {
        view.TailTimer()->stop();
        view.FirstFrameShown = [] {};
        view.resize(1000, 700);
        view.show();
        Idle();
    }
    void Idle()
    {
        ScrollBenchWait([&] { return view.FirstLoadFinished() && !view.IsBusy() && !view.MinimapLoading(); });
    }
    TextEdit::ScrollViewer* Viewer() const { return view.LogText()->ScrollViewer(); }
    void ToBottom()
    {
        Viewer()->SetOffset(QPointF(0, Viewer()->ScrollBarMaximum().y()));
        QCoreApplication::processEvents();
    }
    void WheelDown()
    {
        QWidget* presenter = Viewer()->ContentPresenter();
        const QPointF local(presenter->width() / 2.0, presenter->height() / 2.0);
        QWheelEvent wheel(local, presenter->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(presenter, &wheel);
    }
    LogView view;
};

// One plain page load at an offset, read, applied and repainted.
void BM_Baseline_PlainPageLoad(benchmark::State& state)
{
    ScrollBenchView bench;
    std::int64_t offset = 1 << 20;
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        bench.view.LoadPageAsync(FileOffset(offset), false, LogView::PagePosition::Bottom, LogView::PageByteBudget);
        bench.Idle();
        bench.view.repaint();
        offset = offset == (1 << 20) ? (2 << 20) : (1 << 20);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["rows"] = double(bench.view.CurrentPage()->RowList().size());
}
BENCHMARK(BM_Baseline_PlainPageLoad)->Unit(benchmark::kMillisecond);

// The steady state of a long selection scrolled with the wheel: the last 240 rows selected,
// the wheel turned at the bottom, the block read and shown with the text in place.
void BM_View_AnchoredScrollLoad(benchmark::State& state)
{
    ScrollBenchView bench;
    std::size_t rows = 0;
    auto prepare = [&] {
        const LogPage& page = *bench.view.CurrentPage();
        const std::vector<LogRow>& list = page.RowList();
        const std::size_t first = list.size() > 240 ? list.size() - 240 : 0;
        int position = 0;
        for (std::size_t i = 0; i < first; ++i)
            position += int(list[i].Text.size()) + (list[i + 1].StartsWithinLine ? 0 : 2);
        const int length = bench.view.LogText()->Document()->TextLength();
        bench.view.LogText()->Select(position, length - position);
        bench.ToBottom();
    };
    // Grow the block to 320 rows first.
    for (int i = 0; i < 6; ++i) {
        prepare();
        bench.WheelDown();
        bench.Idle();
    }
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        bench.WheelDown();
        bench.Idle();
        bench.view.repaint();
        rows = bench.view.CurrentPage()->RowList().size();
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_View_AnchoredScrollLoad)->Unit(benchmark::kMillisecond);

// The page text with its bands and the minimap, painted once more as they stand.
void BM_View_RepaintPageBandsAndMinimap(benchmark::State& state)
{
    ScrollBenchView bench;
    QImage text(bench.view.LogText()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage strip(bench.view.Minimap()->size(), QImage::Format_ARGB32_Premultiplied);
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        bench.view.LogText()->render(&text);
        QPainter painter(&strip);
        bench.view.Minimap()->Render(painter);
    }
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["bands"] = double(bench.view.LevelBands()->LastPainted().size());
}
BENCHMARK(BM_View_RepaintPageBandsAndMinimap)->Unit(benchmark::kMillisecond);

void BM_MinimapSamples4GiB(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(ScrollInputs::Get().fourGiB));
    const LogDataReader reader(file.Get(), TextEncodingKind::Utf8);
    const FileOffset end = FileOffset::AtLength(reader.Length());
    std::vector<int> widths = reader.ReadMinimapWidths(FileOffset(0), end, {});
    const auto faults = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state)
        widths = reader.ReadMinimapWidths(FileOffset(0), end, {});
    Velkaris::Bench::ReportPageFaults(state, faults);
    state.counters["samples"] = double(widths.size());
}
BENCHMARK(BM_MinimapSamples4GiB)->Unit(benchmark::kMicrosecond);

void BM_Baseline_32Preads131Bytes4GiB(benchmark::State& state)
{
    Platform::UniqueFd file = LogDataReader::Open(QString::fromStdString(ScrollInputs::Get().fourGiB));
    const std::int64_t length = std::int64_t(std::filesystem::file_size(ScrollInputs::Get().fourGiB));
    char buffer[131];
    std::int64_t read = 0;
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i)
            read += ::pread(file.Get(), buffer, sizeof(buffer), length / 32 * i);
    }
    benchmark::DoNotOptimize(read);
}
BENCHMARK(BM_Baseline_32Preads131Bytes4GiB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
