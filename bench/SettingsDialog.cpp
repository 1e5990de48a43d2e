// Opening the settings dialog up to its first paint, beside a plain dialog holding the same
// controls (a section list, six pages of check boxes, text boxes, combo boxes and labels, two
// buttons), shown and painted the same way in the same run.
#include "BenchSupport.h"

#include "ui/ApplicationStyleSheet.h"
#include "window/SettingsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

using namespace Velkaris::Demo;

// Waits until a widget of the dialog's window was painted.
class FirstPaint : public QObject
{
public:
    // A filter on the application object sees the events of all widgets in its thread, so a paint
    // of any child is noticed without a filter on each.
    explicit FirstPaint(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    void Wait()
    {
        // There is no time limit: this returns only after a matching paint, so the dialog must
        // already be shown or be about to be shown by a pending event.
        while (!m_painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Child widgets count as well, because window() leads from each to its top-level dialog;
        // paints in other windows are ignored. The filter runs before the widget handles the
        // event, but Wait looks at the flag only after processEvents returns, when that paint has
        // been carried out.
        if (event->type() == QEvent::Paint)
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == m_window)
                m_painted = true;
        // Returning true would swallow the event and the widget would not be painted.
        return false;
    }

private:
    // Used only for comparison, not owned; the dialog has to live until the wait is over.
    QWidget* m_window;
    bool m_painted = false;
};

void ShowAndPaint(QDialog* dialog)
{
    // Installed before show(), so a paint delivered during show() is not missed, and removed on
    // return, so the filter does not slow the rest of the round.
    FirstPaint painted(dialog);
    dialog->show();
    painted.Wait();
}

SettingsDialog::Inputs BenchInputs()
{
    SettingsDialog::Inputs inputs;
    inputs.Snapshot.WordWrap = true;
    inputs.Snapshot.FontSize = 12.0;
    for (int i = 0; i < 3; ++i) {
        WorkspaceEntry entry;
        // The ids are "default", then 32 times "b" and 32 times "c". The first one matches
        // WindowWorkspaceId below, so the window's workspace is among the entries.
        entry.Id = i == 0 ? QStringLiteral("default") : QString(32, QChar(u'a' + i));
        entry.Name = QStringLiteral("Пространство %1").arg(i);
        inputs.Workspaces.push_back(entry);
    }
    inputs.WindowWorkspaceId = QStringLiteral("default");
    return inputs;
}

void BM_SettingsDialogToFirstPaint(benchmark::State& state)
{
    const SettingsDialog::Inputs inputs = BenchInputs();
    {
        // Warm-up: fonts, the style and its caches.
        std::unique_ptr<QDialog> first(SettingsDialog::Create(inputs, nullptr)->Window());
        ShowAndPaint(first.get());
    }
    // Taken after the warm-up, so the page faults of first-time loading are left out.
    const auto before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::unique_ptr<QDialog> dialog(SettingsDialog::Create(inputs, nullptr)->Window());
        ShowAndPaint(dialog.get());
        state.PauseTiming();
        // Destroying the dialog and handling the events this leaves behind happen with the clock
        // stopped; otherwise the next round's Wait would process them within its time.
        dialog.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_SettingsDialogToFirstPaint)->Unit(benchmark::kMillisecond);

// Baseline: the same controls in plain Qt widgets, all pages but the first hidden.
QDialog* PlainDialog()
{
    // The caller owns the dialog. Widgets placed in its layouts become its descendants, so
    // deleting the dialog frees them all.
    auto* dialog = new QDialog();
    dialog->setWindowTitle(QStringLiteral("Настройки"));
    auto* root = new QVBoxLayout(dialog);
    auto* body = new QHBoxLayout();
    auto* sections = new QListWidget();
    sections->setFixedWidth(192);
    sections->addItems({QStringLiteral("Редактор"), QStringLiteral("Вкладки"), QStringLiteral("Файлы и версии"),
                        QStringLiteral("Рабочие пространства"), QStringLiteral("Черновики и архив"),
                        QStringLiteral("Обновления")});
    body->addWidget(sections);
    auto* pages = new QWidget();
    auto* pagesLayout = new QVBoxLayout(pages);
    // Per page: check boxes, labelled text boxes, labelled combo boxes, notes.
    const int counts[6][4] = {{2, 1, 0, 0}, {3, 1, 0, 0}, {0, 2, 1, 0}, {1, 1, 2, 1}, {1, 3, 4, 1}, {1, 0, 0, 0}};
    for (int page = 0; page < 6; ++page) {
        auto* panel = new QWidget();
        auto* rows = new QVBoxLayout(panel);
        rows->addWidget(new QLabel(QStringLiteral("Раздел %1").arg(page)));
        for (int i = 0; i < counts[page][0]; ++i)
            rows->addWidget(new QCheckBox(QStringLiteral("Флажок настройки %1").arg(i)));
        // Text boxes come first, then combo boxes, in one run of rows. Page 4 has 3 + 4 = 7 rows:
        // 0 to 2 get a text box and 3 to 6 a combo box.
        for (int i = 0; i < counts[page][1] + counts[page][2]; ++i) {
            auto* row = new QHBoxLayout();
            auto* label = new QLabel(QStringLiteral("Подпись строки настройки %1").arg(i));
            label->setWordWrap(true);
            row->addWidget(label, 1);
            if (i < counts[page][1]) {
                row->addWidget(new QLineEdit(QStringLiteral("10")));
            } else {
                auto* combo = new QComboBox();
                combo->addItems({QStringLiteral("Один"), QStringLiteral("Два"), QStringLiteral("Три")});
                row->addWidget(combo);
            }
            rows->addLayout(row);
        }
        for (int i = 0; i < counts[page][3]; ++i) {
            auto* note = new QLabel(QStringLiteral("Пояснение к разделу, которое переносится на следующую строку."));
            note->setWordWrap(true);
            rows->addWidget(note);
        }
        rows->addStretch(1);
        // A page hidden explicitly stays hidden when the dialog is shown, and the layout gives it
        // no room, so it costs its construction but no painting.
        panel->setVisible(page == 0);
        pagesLayout->addWidget(panel);
    }
    auto* viewer = new QScrollArea();
    // Lets the pages follow the width of the viewport, so the word-wrapped labels wrap instead of
    // forcing a horizontal scroll bar.
    viewer->setWidgetResizable(true);
    viewer->setWidget(pages);
    body->addWidget(viewer, 1);
    root->addLayout(body, 1);
    auto* footer = new QHBoxLayout();
    auto* message = new QLabel();
    // Hidden, the label takes no room in the footer but is still built.
    message->hide();
    footer->addWidget(message, 1);
    footer->addWidget(new QPushButton(QStringLiteral("Отмена")));
    footer->addWidget(new QPushButton(QStringLiteral("Сохранить")));
    root->addLayout(footer);
    dialog->resize(690, 454);
    return dialog;
}

void BM_PlainDialogToFirstPaint(benchmark::State& state)
{
    {
        // This benchmark has its own warm-up, so it gives a comparable figure when it is run alone
        // through a filter.
        std::unique_ptr<QDialog> first(PlainDialog());
        ShowAndPaint(first.get());
    }
    const auto before = Velkaris::Bench::CurrentPageFaults();
    for (auto _ : state) {
        std::unique_ptr<QDialog> dialog(PlainDialog());
        ShowAndPaint(dialog.get());
        state.PauseTiming();
        dialog.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    Velkaris::Bench::ReportPageFaults(state, before);
}
BENCHMARK(BM_PlainDialogToFirstPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the default has to be set
    // before that.
    Velkaris::Bench::DefaultToOffscreen();
    QApplication app(argc, argv);
    // Runs before either benchmark builds a widget, so both dialogs are measured under the same
    // application setup.
    ApplicationStyleSheet::Install(app);
    return Velkaris::Bench::RunBenchmarks(argc, argv);
}
