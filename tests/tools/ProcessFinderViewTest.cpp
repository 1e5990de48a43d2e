/*
 * Drives the port finder and the window finder through their widgets, with callbacks supplied by
 * the tests in place of system lookups. A key press or click starts a lookup, the callback records
 * what it was asked, and the tests then read rows, status text and button states. Port lookups and
 * stops are coroutines, so those tests run the event loop until the view is no longer busy, while
 * window searches finish within the key press. The last test opens the tool as a tab in a real
 * main window.
 */
#include "WindowTestSupport.h"

#include "platform/Errors.h"
#include "tools/ProcessFinderView.h"
#include "tools/ToolTabs.h"
#include "window/WindowWidgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QCoroTimer>
#include <QMenu>
#include <QTest>

#include <chrono>

namespace Velkaris::Testing {
namespace {

using Demo::Tools::PortOwners::Match;
using Demo::Tools::PortOwnersView;
using Demo::Tools::ProcessFinderView;
using Demo::Tools::WindowFinder::WindowIdentity;

// The one pid goes into both the binding and the owner, so the two halves of a match agree.
Match FinderMatch(pid_t pid, const QString& name, bool canClose, const QString& protocol, const QString& address,
                  bool v6, int port, const QString& state)
{
    Match match;
    match.Bound.Protocol = protocol;
    match.Bound.Local = {address, port, v6};
    match.Bound.State = state;
    match.Bound.Pid = pid;
    match.Owner.Id = pid;
    match.Owner.Name = name;
    match.Owner.CanClose = canClose;
    return match;
}

// A port view whose lookups are the test's: it records the ports asked for and answers
// when released.
struct PortFixture
{
    // The callbacks capture this, so the fixture has to stay where it was built.
    PortFixture()
    {
        view.Find = [this](int port, std::stop_token) -> QCoro::Task<std::vector<Match>> {
            asked.push_back(port);
            // While hold is set the lookup waits in 5 ms steps for the view's released property.
            // co_await gives control back to the event loop, so a test can act in the middle of a
            // search.
            while (hold && !view.property("released").toBool())
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            // A copy: returning the member itself would hand it over.
            std::vector<Match> copy = answer;
            co_return copy;
        };
        view.Stop = [this](Match match, std::stop_token) -> QCoro::Task<> {
            // The request is recorded before the failure is thrown, so stopped counts attempts,
            // not successes. The exception surfaces where the task is awaited.
            stopped.push_back(match);
            if (stopFailure)
                throw Demo::Platform::Error(Demo::Platform::ErrorKind::InvalidOperation, *stopFailure);
            // With the answer emptied, a lookup made after a successful stop finds nothing on the
            // port, as if the owner were gone.
            answer.clear();
            co_return;
        };
        view.show();
    }
    void Search(const QString& text)
    {
        view.PortBox()->setText(text);
        QTest::keyClick(view.PortBox(), Qt::Key_Return);
    }
    bool Idle() { return ProcessEventsUntil([&] { return !view.IsBusy(); }); }

    PortOwnersView view;
    std::vector<int> asked;
    std::vector<Match> answer;
    std::vector<Match> stopped;
    std::optional<QString> stopFailure;
    bool hold = false;
};

// The port box: blanks around the digits are trimmed; 0, 65536, +80, 80a and an empty box
// are refused with one message and search nothing.
TEST(PortOwnersView, OnlyAPortFrom1To65535IsSearched)
{
    PortFixture f;
    for (const QString& bad : {QStringLiteral("0"), QStringLiteral("65536"), QStringLiteral("+80"), QStringLiteral("80a"),
                               QString(), QStringLiteral("   ")}) {
        SCOPED_TRACE(bad.toStdString());
        f.Search(bad);
        EXPECT_EQ(f.view.StatusLine()->text(), PortOwnersView::BadPortText);
    }
    EXPECT_TRUE(f.asked.empty());
    // asked holds exactly one 8080 afterwards, so the blanks were trimmed and the refused entries
    // left nothing behind. The lookup answers with no matches, which gives the not-found text.
    f.Search(QStringLiteral(" 8080 "));
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.asked, std::vector<int>{8080});
    EXPECT_EQ(f.view.StatusLine()->text(), QStringLiteral("Порт 8080 не найден в списке подключений."));
    f.Search(QStringLiteral("65535"));
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.asked.back(), 65535);
}

// Rows, the stop button, the confirmation with Escape and "Отмена", a confirmed stop and its
// status, a failed stop's message, and typing clearing the list.
TEST(PortOwnersView, AClosableOwnerIsEndedOnlyAfterTheConfirmation)
{
    PortFixture f;
    f.answer = {FinderMatch(41, QStringLiteral("python3"), true, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), false,
                            8765, QStringLiteral("LISTENING")),
                FinderMatch(0, QStringLiteral("Неизвестный процесс"), false, QStringLiteral("UDP"), QStringLiteral("::"),
                            true, 8765, QString())};
    // Copied now because a successful stop clears f.answer, and the owner is still compared after
    // that.
    const Match first = f.answer[0];
    f.Search(QStringLiteral("8765"));
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.view.StatusLine()->text(), QStringLiteral("Записей для порта 8765: 2."));
    ASSERT_EQ(f.view.Results()->count(), 2);
    EXPECT_EQ(f.view.Results()->item(0)->text(), f.answer[0].Owner.Label() +
                                                     QStringLiteral("   ·   TCP 127.0.0.1:8765   ·   LISTENING"));
    // An empty state leaves no gap in the row; the last part says instead that this owner cannot
    // be ended. The IPv6 address gets brackets before the port.
    EXPECT_EQ(f.view.Results()->item(1)->text(),
              f.answer[1].Owner.Label() + QStringLiteral("   ·   UDP [::]:8765   ·   Завершение недоступно"));
    EXPECT_FALSE(f.view.StopButton()->isEnabled());
    f.view.Results()->setCurrentRow(1);
    EXPECT_FALSE(f.view.StopButton()->isEnabled());
    f.view.Results()->setCurrentRow(0);
    ASSERT_TRUE(f.view.StopButton()->isEnabled());

    // Escape without a pending stop is not the view's.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // An event left unaccepted can travel on to the parent widgets, so the view must not swallow
    // Escape when it has nothing to cancel.
    QApplication::sendEvent(&f.view, &escape);
    EXPECT_FALSE(escape.isAccepted());

    f.view.StopButton()->click();
    EXPECT_TRUE(f.view.Confirmation()->isVisible());
    EXPECT_EQ(f.view.Question()->text(), QStringLiteral("Принудительно завершить ") + first.Owner.Label() +
                                             QStringLiteral("? Закроется весь процесс, а не только порт. Несохранённые "
                                                            "данные могут быть потеряны."));
    // While the question is open the list and the search are locked, so the owner named in it
    // cannot be swapped before the answer.
    EXPECT_FALSE(f.view.findChild<QPushButton*>(QStringLiteral("PortSearch"))->isEnabled() || f.view.PortBox()->isEnabled() ||
                 f.view.Results()->isEnabled() || f.view.StopButton()->isEnabled());
    QTest::keyClick(f.view.CancelButton(), Qt::Key_Escape);
    EXPECT_FALSE(f.view.Confirmation()->isVisible());
    EXPECT_TRUE(f.view.StopButton()->isEnabled());
    EXPECT_TRUE(f.stopped.empty());

    f.view.StopButton()->click();
    f.view.findChild<QPushButton*>(QStringLiteral("PortStopConfirm"))->click();
    ASSERT_TRUE(f.Idle());
    ASSERT_EQ(f.stopped.size(), 1u);
    EXPECT_EQ(f.stopped[0], first);
    EXPECT_EQ(f.view.StatusLine()->text(),
              QStringLiteral("Процесс с PID 41 завершён. Порт 8765 не найден в списке подключений."));

    // A stop that finds the binding gone says so and leaves the list empty.
    f.answer = {FinderMatch(42, QStringLiteral("nc"), true, QStringLiteral("TCP"), QStringLiteral("0.0.0.0"), false,
                            8765, QStringLiteral("LISTENING"))};
    f.Search(QStringLiteral("8765"));
    ASSERT_TRUE(f.Idle());
    f.view.Results()->setCurrentRow(0);
    f.stopFailure = Demo::Tools::PortOwners::GoneText;
    f.view.StopButton()->click();
    f.view.findChild<QPushButton*>(QStringLiteral("PortStopConfirm"))->click();
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.view.StatusLine()->text(), Demo::Tools::PortOwners::GoneText);
    // The failing stop threw before clearing f.answer, which still holds the match for pid 42. The
    // empty list is therefore the view's doing, and the search below can list that match again.
    EXPECT_EQ(f.view.Results()->count(), 0);

    // Typing empties the list and brings the first text back.
    f.stopFailure.reset();
    f.Search(QStringLiteral("8765"));
    ASSERT_TRUE(f.Idle());
    ASSERT_EQ(f.view.Results()->count(), 1);
    QTest::keyClick(f.view.PortBox(), Qt::Key_1);
    EXPECT_EQ(f.view.Results()->count(), 0);
    EXPECT_EQ(f.view.StatusLine()->text(), PortOwnersView::PromptText);
}

// A view disposed while it searches changes nothing when the search ends.
TEST(PortOwnersView, DisposingDuringASearchLeavesTheViewAsItWas)
{
    PortFixture f;
    // Has to be set before the search, or the lookup could answer before Dispose is called.
    f.hold = true;
    f.answer = {FinderMatch(41, QStringLiteral("python3"), true, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), false,
                            8765, QStringLiteral("LISTENING"))};
    f.Search(QStringLiteral("8765"));
    EXPECT_EQ(f.view.StatusLine()->text(), QStringLiteral("Поиск по порту 8765…"));
    f.view.Dispose();
    f.view.setProperty("released", true);
    // The condition is never true, so events run for the full 100 ms, many times the 5 ms step at
    // which the released lookup wakes and returns.
    ProcessEventsUntil([] { return false; }, 100);
    EXPECT_EQ(f.view.Results()->count(), 0);
    EXPECT_EQ(f.view.StatusLine()->text(), QStringLiteral("Поиск по порту 8765…"));
}

// The window tab: an empty query lists every window (one of no known process by its title),
// a number matches process ids only,
// titles match without regard to case; "Вывести окно" needs a selection; activation reports
// its outcome; the port box has the focus first.
TEST(ProcessFinderView, WindowsAreFoundByIdOrTitleAndBroughtForward)
{
    ProcessFinderView view;
    // The titles "Editor 99" and "Build 1234 log" hold digits that must not count: a query of 1234
    // has to find windows 11 and 13 by process id and leave out 14. Process id 0 marks a window
    // whose process is not known.
    const std::vector<WindowIdentity> windows{{11, 1234, QStringLiteral("Editor 99")},
                                              {12, 99, QStringLiteral("hello")},
                                              {13, 1234, QStringLiteral("Terminal")},
                                              {14, 7, QStringLiteral("Build 1234 log")},
                                              {15, 0, QStringLiteral("Remote hello")}};
    view.WindowsAvailable = [] { return true; };
    view.ListWindows = [&] { return windows; };
    std::vector<std::uint32_t> activated;
    bool accept = true;
    view.Activate = [&](const WindowIdentity& w) {
        activated.push_back(w.Handle);
        return accept;
    };
    // The window finder's controls, found as a user's tool finds them: by name.
    auto* const titleBox = view.findChild<QLineEdit*>(QStringLiteral("WindowTitleBox"));
    auto* const activate = view.findChild<QPushButton*>(QStringLiteral("WindowActivate"));
    ASSERT_TRUE(titleBox && activate);
    view.show();
    view.FocusInput();
    // focusWidget names the child that would get the focus and, unlike hasFocus, does not need an
    // active window.
    EXPECT_EQ(view.focusWidget(), view.Ports()->PortBox());
    view.Tabs()->setCurrentIndex(1);
    view.FocusInput();
    EXPECT_EQ(view.focusWidget(), titleBox);

    struct Case
    {
        QString Query;
        QStringList Rows;
    };
    const std::vector<Case> cases{
        {QString(), {QStringLiteral("1234 · Editor 99"), QStringLiteral("99 · hello"), QStringLiteral("1234 · Terminal"),
                     QStringLiteral("7 · Build 1234 log"), QStringLiteral("процесс неизвестен · Remote hello")}},
        {QStringLiteral(" 1234 "), {QStringLiteral("1234 · Editor 99"), QStringLiteral("1234 · Terminal")}},
        // A window of no known process is found by its title, never by a number.
        {QStringLiteral("HELLO"), {QStringLiteral("99 · hello"), QStringLiteral("процесс неизвестен · Remote hello")}},
        {QStringLiteral("0"), {}},
        {QStringLiteral("termin"), {QStringLiteral("1234 · Terminal")}},
        {QStringLiteral("nothing"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Query.toStdString());
        titleBox->setText(c.Query);
        QTest::keyClick(titleBox, Qt::Key_Return);
        // Rows are read right after the key press, with no wait in between, so the search has to
        // be finished by then.
        QStringList rows;
        for (int i = 0; i < view.Windows()->count(); ++i)
            rows.append(view.Windows()->item(i)->text());
        EXPECT_EQ(rows, c.Rows);
        EXPECT_EQ(view.StatusText()->text(), QStringLiteral("Окон найдено · ") + QString::number(c.Rows.size()));
        EXPECT_FALSE(activate->isEnabled());
    }

    titleBox->setText(QStringLiteral("1234"));
    view.FindButton()->click();
    // The query leaves windows 11 and 13, so row 1 is handle 13.
    view.Windows()->setCurrentRow(1);
    ASSERT_TRUE(activate->isEnabled());
    activate->click();
    EXPECT_EQ(activated, std::vector<std::uint32_t>{13});
    EXPECT_EQ(view.StatusText()->text(), ProcessFinderView::ActivatedText);
    accept = false;
    // accept is captured by reference and the row is still selected, so the second click reaches
    // the same callback and is refused.
    activate->click();
    EXPECT_EQ(view.StatusText()->text(), QStringLiteral("Система отклонила переключение либо окно было закрыто."));
    // clearSelection leaves the current row in place, so the button has to follow the selection,
    // not the current row.
    view.Windows()->clearSelection();
    EXPECT_FALSE(activate->isEnabled());

    view.WindowsAvailable = [] { return false; };
    // Availability is asked at search time, so the new answer counts at once and the rows of the
    // earlier search go.
    view.FindButton()->click();
    EXPECT_EQ(view.StatusText()->text(), QStringLiteral("Поиск окон доступен только в сеансе X11."));
    EXPECT_EQ(view.Windows()->count(), 0);
}

class ProcessFinderTabTest : public WindowTest
{
};

// "Поиск процессов" twice selects one tab; a window still opening only says so.
TEST_F(ProcessFinderTabTest, TheCommandTwiceSelectsOneTab)
{
    // false leaves the window in its opening state, where the command must return null and explain
    // itself in the status line.
    Demo::MainWindow* opening = MakeWindow(false);
    EXPECT_EQ(Demo::Tools::ShowProcessFinder(*opening), nullptr);
    EXPECT_EQ(opening->StatusText(), QStringLiteral("Дождитесь открытия рабочего пространства."));

    Demo::MainWindow* window = MakeWindow();
    Demo::Tools::AddProcessFinderCommand(*window);
    Demo::Tools::AddProcessFinderCommand(*window);
    int commands = 0;
    // The comparison adds 1 or 0, so the sum counts the entries. Adding the command twice must
    // leave one.
    for (QAction* action : window->ToolsMenu()->actions())
        commands += action->text() == QStringLiteral("Поиск процессов");
    EXPECT_EQ(commands, 1);
    ProcessFinderView* view = Demo::Tools::ShowProcessFinder(*window);
    ASSERT_TRUE(view);
    Demo::MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    EXPECT_EQ(tab->CustomTitle, QStringLiteral("Поиск процессов"));
    EXPECT_TRUE(tab->IsSpecial);
    // Another tab is selected first, so the second call has to come back to the finder. The tab
    // count is taken after this step.
    window->AddUntitledTab(QString(), true);
    const std::size_t tabs = window->TabsById().size();
    EXPECT_EQ(Demo::Tools::ShowProcessFinder(*window), view);
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), tab);
    EXPECT_EQ(window->TabsById().size(), tabs);
    // The posted focus step puts the focus into the port box.
    window->activateWindow();
    // hasFocus also needs the window to be active, so both the activation and the focus step have
    // to arrive through the event loop.
    EXPECT_TRUE(ProcessEventsUntil([&] { return view->Ports()->PortBox()->hasFocus(); }, 30000));
}

} // namespace
} // namespace Velkaris::Testing
