// The update dialog's release history: building 200 entries whose notes have 40 Markdown
// lines (the first entry expanded and rendered, the others titled only) and laying them out,
// beside the same number of plain labels made from the same text in the same run.
#include "BenchSupport.h"

#include "ui/ApplicationStyleSheet.h"
#include "window/ReleaseNotes.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

using namespace Velkaris::Demo;

// Turns the same 200 generated releases into child widgets of an unshown panel, once as history
// items and once as plain labels. Each benchmark makes the releases before its loop, so generating
// the strings is not timed. An iteration then builds a fresh panel, fills its column layout,
// settles it and destroys it, so both results include the teardown.
std::vector<Update::ReleaseNotes> Releases()
{
    std::vector<Update::ReleaseNotes> releases;
    for (int r = 0; r < 200; ++r) {
        QString body = QStringLiteral("## Что нового\n");
        for (int line = 0; line < 39; ++line) {
            switch (line % 4) {
            case 0:
                body += QStringLiteral("- **Журналы** открываются быстрее: `tail -f` для файла %1.\n").arg(line);
                break;
            case 1:
                body += QStringLiteral("%1. Исправлен поиск, см. [выпуск](https://github.com/x).\n").arg(line);
                break;
            case 2:
                body += QStringLiteral("Обычный абзац с пояснением к изменению номер %1,\n").arg(line);
                break;
            default:
                body += QStringLiteral("### Раздел %1\n").arg(line);
                break;
            }
        }
        // Counts down from 1.200.0 at r = 0 to 1.1.0 at r = 199, so the entry shown expanded has
        // the highest version.
        const QString version = QStringLiteral("1.%1.0").arg(200 - r);
        releases.push_back({version, QStringLiteral("https://github.com/Tolvek/Velkaris/releases/tag/v") + version, body});
    }
    return releases;
}

// Forces layout work that Qt would otherwise put off, so that it falls inside the timed iteration.
// The panel must already have a layout.
void Settle(QWidget& panel)
{
    panel.layout()->activate();
    benchmark::DoNotOptimize(panel.sizeHint());
    QCoreApplication::processEvents();
}

void BM_HistoryOf200Releases(benchmark::State& state)
{
    const std::vector<Update::ReleaseNotes> releases = Releases();
    const auto before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        auto panel = std::make_unique<QWidget>();
        // The panel owns the layout and becomes the parent of the widgets added to it, so
        // destroying the panel frees them all.
        auto* layout = new QVBoxLayout(panel.get());
        layout->setSpacing(4);
        for (std::size_t i = 0; i < releases.size(); ++i)
            layout->addWidget(ReleaseNotesView::BuildReleaseHistoryItem(releases[i], i == 0));
        Settle(*panel);
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_HistoryOf200Releases)->Unit(benchmark::kMillisecond);

// Baseline: one plain label per release holding its whole text.
void BM_PlainLabelPerRelease(benchmark::State& state)
{
    const std::vector<Update::ReleaseNotes> releases = Releases();
    const auto before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        auto panel = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(panel.get());
        layout->setSpacing(4);
        for (const Update::ReleaseNotes& notes : releases) {
            auto* label = new QLabel(notes.Version + u'\n' + *notes.Body);
            label->setWordWrap(true);
            layout->addWidget(label);
        }
        Settle(*panel);
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_PlainLabelPerRelease)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    ApplicationStyleSheet::Install(app);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
