#include "../window/WindowTestSupport.h"

#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "platform/Errors.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "tools/ProxyCheckerTab.h"
#include "tools/ProxyCheckerView.h"
#include "tools/ToolTabContent.h"
#include "tools/ToolTabs.h"
#include "window/MainWindow.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <type_traits>

namespace Velkaris::Testing {
namespace {

using Demo::Tools::ProxyCheckEndpoints;
using Demo::Tools::ProxyCheckerView;
using Demo::Tools::ProxyCheckResult;
using Demo::Tools::ProxyCheckStatus;
using Demo::Tools::ProxyProtocol;
namespace Checker = Demo::Tools::ProxyChecker;

// Stands in for the checker: records the request, reports what the test pushes, and ends
// when the test releases it (or fails it), or as cancelled when the view stops it.
class ScriptedProxyRunner
{
public:
    ProxyCheckerView::Runner Make()
    {
        return [this](const ProxyCheckerView::CheckRequest& request, const Checker::ResultCallback& report,
                      std::stop_token token) {
            std::unique_lock lock(m_mutex);
            m_request = request;
            m_report = report;
            m_changed.notify_all();
            m_changed.wait(lock, token, [&] { return m_end != End::Running; });
            const End end = m_end;
            m_end = End::Running;
            if (token.stop_requested())
                Demo::Platform::ThrowCancelled();
            if (end == End::Fail)
                Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InvalidOperation, QStringLiteral("сбой"));
        };
    }

    ProxyCheckerView::CheckRequest WaitStarted()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_request.has_value(); });
        return m_request.value_or(ProxyCheckerView::CheckRequest {});
    }

    void Push(const ProxyCheckResult& result)
    {
        Checker::ResultCallback report;
        {
            std::lock_guard lock(m_mutex);
            report = m_report;
        }
        report(result);
    }

    void Finish(bool fail = false)
    {
        std::lock_guard lock(m_mutex);
        m_end = fail ? End::Fail : End::Done;
        m_request.reset();
        m_changed.notify_all();
    }

private:
    enum class End { Running, Done, Fail };
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::optional<ProxyCheckerView::CheckRequest> m_request;
    Checker::ResultCallback m_report;
    End m_end = End::Running;
};

ProxyCheckResult ProxyWorking(int line, std::int64_t delay, const QString& text)
{
    ProxyCheckResult result;
    result.LineNumber = line;
    result.Address = QStringLiteral("h%1:1").arg(line);
    result.Protocol = ProxyProtocol::Http;
    result.Status = ProxyCheckStatus::Working;
    result.DelayMilliseconds = delay;
    result.ProxyText = text;
    return result;
}

ProxyCheckResult ProxyFailing(int line, ProxyCheckStatus status = ProxyCheckStatus::Failed)
{
    ProxyCheckResult result;
    result.LineNumber = line;
    result.Address = QStringLiteral("h%1:1").arg(line);
    result.Protocol = ProxyProtocol::Http;
    result.Status = status;
    result.Message = QStringLiteral("Ошибка подключения");
    return result;
}

// A control of the view as the user finds it: by its accessible name, its object name or
// the start of its text.
template <typename T>
T* Control(const QWidget* view, const QString& key)
{
    for (T* widget : view->findChildren<T*>()) {
        if (widget->accessibleName() == key || widget->objectName() == key)
            return widget;
        if constexpr (std::is_base_of_v<QAbstractButton, T>) {
            if (widget->text().startsWith(key))
                return widget;
        }
    }
    ADD_FAILURE() << "no control " << key.toStdString();
    return nullptr;
}

QPushButton* Button(const QWidget* view, const QString& text)
{
    return Control<QPushButton>(view, text);
}

// The filter buttons by mode: all, working, failed.
QPushButton* FilterButton(const QWidget* view, int mode)
{
    static const QString texts[] = {QStringLiteral("Все "), QStringLiteral("Работают "), QStringLiteral("Ошибки ")};
    return Button(view, texts[mode]);
}

struct ProxyViewFixture
{
    ProxyViewFixture()
    {
        endpoints.ProbeAddress = QStringLiteral("https://probe.example");
        endpoints.RegionAddress = QStringLiteral("https://geo.example");
        view = std::make_unique<ProxyCheckerView>(endpoints);
        view->SetRunner(runner.Make());
        view->resize(900, 500);
    }

    void Type(const QString& text) { view->Input()->Document()->SetText(text); }

    // Whether a label of the view, not hidden, reads `text` (what the user sees).
    bool ShowsLabel(const QString& text) const
    {
        for (const QLabel* label : view->findChildren<QLabel*>()) {
            if (label->text() == text && !label->isHidden())
                return true;
        }
        return false;
    }

    // One drain has a time budget, so a busy machine may need several for what was pushed.
    void DrainAll()
    {
        while (view->DrainQueue() > 0) {
        }
    }

    bool WaitEnded()
    {
        return ProcessEventsUntil([&] { return !view->IsRunning(); }, 10'000);
    }

    std::vector<int> VisibleLines() const
    {
        std::vector<int> lines;
        for (const auto& result : view->VisibleResults())
            lines.push_back(result.LineNumber);
        return lines;
    }

    ProxyCheckEndpoints endpoints;
    ScriptedProxyRunner runner;
    std::unique_ptr<ProxyCheckerView> view;
};

QString ProxyLines(int count)
{
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("h%1:1\n").arg(i);
    return text;
}

TEST(ProxyCheckerView, StartsOnlyWithAddressesAndHandsTheSettingsOver)
{
    ProxyViewFixture f;
    EXPECT_EQ(f.view->StatusText(), QStringLiteral("Проверка через probe.example"));
    EXPECT_EQ(f.view->EmptyText(), QStringLiteral("Здесь появятся результаты"));
    EXPECT_TRUE(f.ShowsLabel(QStringLiteral("Здесь появятся результаты")));
    EXPECT_FALSE(Button(f.view.get(), QStringLiteral("Проверить"))->isEnabled());
    EXPECT_FALSE(f.view->StopButton()->isEnabled());

    f.Type(QStringLiteral("  \n\t\r\n"));
    EXPECT_TRUE(Button(f.view.get(), QStringLiteral("Проверить"))->isEnabled());
    f.view->Start();
    EXPECT_EQ(f.view->StatusText(), QStringLiteral("Добавьте хотя бы один адрес"));
    EXPECT_FALSE(f.view->IsRunning());

    // Three lines at parallelism 8 run three at a time; an emptied time-out box means 5 s.
    f.Type(QStringLiteral("a:1\n\nb:2\nc:3"));
    Control<QComboBox>(f.view.get(), QStringLiteral("Без схемы"))->setCurrentIndex(2);
    Control<QSpinBox>(f.view.get(), QStringLiteral("Тайм-аут, с"))->findChild<QLineEdit*>()->clear();
    Control<QCheckBox>(f.view.get(), QStringLiteral("Проверять регион"))->setChecked(true);
    f.view->Start();
    const auto request = f.runner.WaitStarted();
    EXPECT_EQ(request.Parallelism, 3);
    EXPECT_EQ(request.Timeout, std::chrono::milliseconds(5'000));
    EXPECT_EQ(request.Protocol, ProxyProtocol::Socks5);
    EXPECT_TRUE(request.LookUpRegion);
    EXPECT_EQ(request.Text, QStringLiteral("a:1\n\nb:2\nc:3"));
    EXPECT_EQ(f.view->StatusText(), QStringLiteral("Проверено 0 из 3"));
    EXPECT_FALSE(Button(f.view.get(), QStringLiteral("Проверить"))->isEnabled());
    EXPECT_TRUE(f.view->StopButton()->isEnabled());
    EXPECT_FALSE(Control<QSpinBox>(f.view.get(), QStringLiteral("Параллельно"))->isEnabled());
    EXPECT_TRUE(f.view->Input()->IsReadOnly());
    EXPECT_EQ(f.view->EmptyText(), QStringLiteral("Нет результатов"));
    for (int line : {1, 3, 4})
        f.runner.Push(ProxyWorking(line, 10, QStringLiteral("http://h:1")));
    f.runner.Finish();
    ASSERT_TRUE(f.WaitEnded());
    EXPECT_EQ(f.view->StatusText(), QStringLiteral("Проверено 3 из 3"));
    EXPECT_TRUE(Button(f.view.get(), QStringLiteral("Проверить"))->isEnabled());
    EXPECT_FALSE(f.view->Input()->IsReadOnly());
}

TEST(ProxyCheckerView, DrainsAtMostABatchPerTickAndEverythingAtTheEnd)
{
    ProxyViewFixture f;
    f.Type(ProxyLines(1'300));
    f.view->Start();
    f.runner.WaitStarted();
    EXPECT_EQ(f.view->DrainTimer()->interval(), 80);
    EXPECT_TRUE(f.view->DrainTimer()->isActive());
    // The timer's own ticks are kept out of the counting.
    f.view->DrainTimer()->stop();
    for (int line = 1; line <= 1'300; ++line)
        f.runner.Push(ProxyFailing(line));
    int drains = 0;
    int shown = 0;
    while (shown < 1'300) {
        const int taken = f.view->DrainQueue();
        ASSERT_GT(taken, 0);
        EXPECT_LE(taken, ProxyCheckerView::DrainBatch);
        shown += taken;
        ++drains;
        EXPECT_EQ(f.view->StatusText(), QStringLiteral("Проверено %1 из 1300").arg(shown));
    }
    EXPECT_GE(drains, 3);
    EXPECT_EQ(f.view->DrainQueue(), 0);

    // What is queued when the check ends is shown before it counts as ended.
    f.view->DrainTimer()->start();
    f.runner.Push(ProxyWorking(1'301, 5, QStringLiteral("http://late:1")));
    f.runner.Finish();
    ASSERT_TRUE(f.WaitEnded());
    EXPECT_EQ(f.view->Results().size(), 1'301u);
    EXPECT_EQ(FilterButton(f.view.get(), 0)->text(), QStringLiteral("Все 1301"));
    EXPECT_EQ(FilterButton(f.view.get(), 1)->text(), QStringLiteral("Работают 1"));
    EXPECT_EQ(FilterButton(f.view.get(), 2)->text(), QStringLiteral("Ошибки 1300"));
}

TEST(ProxyCheckerView, FiltersSortsByDelayAndCopiesWorkingInLineOrder)
{
    ProxyViewFixture f;
    f.Type(ProxyLines(9));
    f.view->Start();
    f.runner.WaitStarted();
    // Arrival order differs from line order.
    f.runner.Push(ProxyWorking(5, 30, QStringLiteral("http://u:p@e:5")));
    f.runner.Push(ProxyFailing(2));
    f.runner.Push(ProxyWorking(1, 10, QStringLiteral("socks5://a:1")));
    f.runner.Push(ProxyFailing(3, ProxyCheckStatus::Timeout));
    f.runner.Push(ProxyWorking(4, 30, QStringLiteral("http://d:4")));
    f.DrainAll();
    EXPECT_EQ(f.VisibleLines(), (std::vector<int> {5, 2, 1, 3, 4}));

    FilterButton(f.view.get(), 1)->click();
    EXPECT_EQ(f.VisibleLines(), (std::vector<int> {5, 1, 4}));
    FilterButton(f.view.get(), 2)->click();
    EXPECT_EQ(f.VisibleLines(), (std::vector<int> {2, 3}));
    EXPECT_EQ(FilterButton(f.view.get(), 2)->text(), QStringLiteral("Ошибки 2"));

    FilterButton(f.view.get(), 0)->click();
    Button(f.view.get(), QStringLiteral("Задержка"))->click();
    EXPECT_EQ(Button(f.view.get(), QStringLiteral("Задержка"))->text(), QStringLiteral("Задержка ↑"));
    EXPECT_EQ(f.VisibleLines(), (std::vector<int> {1, 5, 4, 2, 3}));
    Button(f.view.get(), QStringLiteral("Задержка"))->click();
    EXPECT_EQ(Button(f.view.get(), QStringLiteral("Задержка"))->text(), QStringLiteral("Задержка ↓"));
    EXPECT_EQ(f.VisibleLines(), (std::vector<int> {5, 4, 1, 2, 3}));

    // New results land in place: a working one between the delays, an equal delay after its
    // equals, a failure at the end; under the "Работают" filter failures only count.
    Button(f.view.get(), QStringLiteral("Задержка"))->click(); // ascending again
    FilterButton(f.view.get(), 1)->click();
    f.runner.Push(ProxyWorking(6, 20, QStringLiteral("http://f:6")));
    f.runner.Push(ProxyFailing(7));
    f.runner.Push(ProxyWorking(8, 10, QStringLiteral("http://g:8")));
    f.DrainAll();
    EXPECT_EQ(f.VisibleLines(), (std::vector<int> {1, 8, 6, 5, 4}));
    EXPECT_EQ(FilterButton(f.view.get(), 2)->text(), QStringLiteral("Ошибки 3"));
    FilterButton(f.view.get(), 0)->click();
    f.runner.Push(ProxyFailing(9));
    f.runner.Push(ProxyWorking(10, 25, QStringLiteral("http://j:10")));
    f.DrainAll();
    EXPECT_EQ(f.VisibleLines(), (std::vector<int> {1, 8, 6, 10, 5, 4, 2, 3, 7, 9}));

    FilterButton(f.view.get(), 2)->click();
    ASSERT_TRUE(f.view->CopyButton()->isEnabled());
    f.view->CopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("socks5://a:1\r\nhttp://d:4\r\nhttp://u:p@e:5\r\nhttp://f:6\r\nhttp://g:8\r\nhttp://j:10"));
    f.runner.Finish();
    ASSERT_TRUE(f.WaitEnded());
}

TEST(ProxyCheckerView, ARowSaysWhenItsLineCarriedCredentials)
{
    ProxyViewFixture f;
    f.Type(ProxyLines(2));
    f.view->Start();
    f.runner.WaitStarted();
    // One proxy listed twice, with and without credentials: two rows that must not look alike.
    ProxyCheckResult with = ProxyWorking(1, 10, QStringLiteral("http://ann:secret@h:1"));
    with.Address = QStringLiteral("h:1");
    with.WithCredential = true;
    ProxyCheckResult without = ProxyWorking(2, 10, QStringLiteral("http://h:1"));
    without.Address = QStringLiteral("h:1");
    f.runner.Push(with);
    f.runner.Push(without);
    f.DrainAll();
    QAbstractItemModel* model = Control<QListView>(f.view.get(), QStringLiteral("Результаты проверки"))->model();
    ASSERT_EQ(model->rowCount(), 2);
    const QString first = model->data(model->index(0, 0), Qt::DisplayRole).toString();
    const QString second = model->data(model->index(1, 0), Qt::DisplayRole).toString();
    EXPECT_TRUE(first.startsWith(QStringLiteral("h:1 (с логином) · "))) << first.toStdString();
    EXPECT_TRUE(second.startsWith(QStringLiteral("h:1 · "))) << second.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("ann")) || first.contains(QStringLiteral("secret")));
    f.runner.Finish();
    ASSERT_TRUE(f.WaitEnded());
}

TEST(ProxyCheckerView, StoppedAndInterruptedChecksSayHowFarTheyGot)
{
    for (const bool stop : {true, false}) {
        ProxyViewFixture f;
        f.Type(ProxyLines(4));
        f.view->Start();
        f.runner.WaitStarted();
        f.view->DrainTimer()->stop();
        f.runner.Push(ProxyWorking(1, 3, QStringLiteral("http://h1:1")));
        f.runner.Push(ProxyFailing(2));
        if (stop) {
            f.view->Stop();
            EXPECT_FALSE(f.view->StopButton()->isEnabled());
        } else {
            f.runner.Finish(true);
        }
        ASSERT_TRUE(f.WaitEnded());
        // The queued results are still shown.
        EXPECT_EQ(f.view->Results().size(), 2u);
        EXPECT_EQ(f.view->StatusText(),
                  stop ? QStringLiteral("Остановлено · 2 из 4") : QStringLiteral("Проверка прервана · 2 из 4"));
        EXPECT_TRUE(Button(f.view.get(), QStringLiteral("Проверить"))->isEnabled());
    }
}

TEST(ProxyCheckerView, DisposingDuringACheckStopsItAndChangesNothingAfterwards)
{
    ProxyViewFixture f;
    f.Type(ProxyLines(2));
    bool ended = false;
    QObject::connect(f.view.get(), &ProxyCheckerView::CheckEnded, [&] { ended = true; });
    f.view->Start();
    f.runner.WaitStarted();
    f.runner.Push(ProxyWorking(1, 3, QStringLiteral("http://h1:1")));
    f.view->Dispose();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ended; }));
    EXPECT_FALSE(f.view->IsRunning());
    EXPECT_EQ(f.view->StatusText(), QStringLiteral("Проверено 0 из 2"));
    EXPECT_TRUE(f.view->Results().empty());

    // A view deleted while its check runs: the check is stopped and lets go quietly.
    ProxyViewFixture g;
    g.Type(ProxyLines(2));
    g.view->Start();
    g.runner.WaitStarted();
    g.view.reset();
    ProcessEventsUntil([] { return false; }, 200);
}

// --- The tool tab -------------------------------------------------------------------------------

class ProxyCheckerTabTest : public WindowTest
{
};

TEST_F(ProxyCheckerTabTest, TheMenuCommandOpensOneTransientTabPerWindow)
{
    Demo::MainWindow* window = MakeWindow();
    Demo::Tools::AddProxyCheckerCommand(*window);
    Demo::Tools::AddProxyCheckerCommand(*window);
    QAction* command = nullptr;
    int commands = 0;
    for (QAction* action : window->ToolsMenu()->actions())
        if (action->text() == QStringLiteral("Прокси-чекер…")) {
            command = action;
            ++commands;
        }
    ASSERT_TRUE(command);
    EXPECT_EQ(commands, 1);

    command->trigger();
    auto* view = qobject_cast<ProxyCheckerView*>(
        Demo::Tools::FindToolView(*window, ProxyCheckerView::staticMetaObject));
    ASSERT_TRUE(view);
    Demo::MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab);
    EXPECT_EQ(Demo::Tools::ToolViewOf(*tab), view);
    EXPECT_TRUE(tab->IsTool());
    EXPECT_TRUE(tab->IsSpecial);
    EXPECT_EQ(tab->CustomTitle, QStringLiteral("Прокси-чекер"));
    const std::size_t tabs = window->TabsById().size();

    // A second time selects the same tab, even from another tab.
    window->AddUntitledTab(QString(), true);
    EXPECT_NE(window->SelectedIn(window->ActiveGroup()), tab);
    EXPECT_EQ(Demo::Tools::ShowProxyChecker(*window), view);
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), tab);
    EXPECT_EQ(window->TabsById().size(), tabs + 1);

    // Another window gets its own.
    Demo::MainWindow* other = MakeWindow(true, window->Session());
    ProxyCheckerView* second = Demo::Tools::ShowProxyChecker(*other);
    ASSERT_TRUE(second);
    EXPECT_NE(second, view);
}

TEST_F(ProxyCheckerTabTest, AWindowStillOpeningOnlySaysSo)
{
    Demo::MainWindow* window = MakeWindow(false);
    ASSERT_FALSE(window->IsOpened());
    EXPECT_EQ(Demo::Tools::ShowProxyChecker(*window), nullptr);
    EXPECT_EQ(window->StatusText(), QStringLiteral("Дождитесь открытия рабочего пространства."));
    EXPECT_TRUE(window->TabsById().empty() ||
                !Demo::Tools::FindToolView(*window, ProxyCheckerView::staticMetaObject));
}

} // namespace
} // namespace Velkaris::Testing
