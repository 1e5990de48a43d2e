/*
 * Drives a real main window through closing and opening tabs and checks what the user is left
 * with: the selected tab, the question asked, the closed-tab history, the status line and the
 * keyboard focus. Some tests put a stub into a hook of the window's tab services (CloseQuestion,
 * ClosedHistory, BeforeAttach), start a window coroutine and then compare the window's state. Wait
 * runs a coroutine to its end, while Run lets the test go on and act in the middle, as the dialog
 * and focus tests need. The last test covers how a text range is clamped before it is selected.
 */
#include "ConsoleLikeContent.h"
#include "TabsTestSupport.h"

#include "tabs/DocumentContent.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"

#include <QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::TabClosing;

// Stands in for the close dialog: counts the question and answers at once. The hook's lambda calls
// this function instead of being a coroutine itself, because a coroutine copies its parameters
// into its own frame, while a lambda's captures stay in a closure that may be gone by the time it
// resumes. The counter must outlive the task.
QCoro::Task<bool> AnswerOnClose(int* asked, bool answer)
{
    ++*asked;
    co_return answer;
}

// History stub: counts a tab handed over and keeps nothing of it.
QCoro::Task<> Remember(int* count)
{
    ++*count;
    co_return;
}

class TabClosingTest : public TabsTest
{
protected:
    // Three file tabs a.txt, b.txt and c.txt, in that order.
    std::vector<MainWindow::WorkTab*> OpenThree(MainWindow* window)
    {
        QStringList paths;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            paths.append(WriteText(QString::fromLatin1(name), QByteArray(name) + "\n"));
        // One call opens the whole list, and callers rely on the tabs standing in list order:
        // index 0 is a.txt, 1 is b.txt, 2 is c.txt.
        Wait(window->OpenPathsAsync(paths, std::nullopt, std::nullopt));
        std::vector<MainWindow::WorkTab*> tabs = window->TabsInVisualOrder();
        // A fatal ASSERT needs a function returning void, so callers repeat this check with
        // ASSERT_EQ before they index the vector.
        EXPECT_EQ(tabs.size(), 3u);
        return tabs;
    }

    static QString Selected(MainWindow* window)
    {
        // With nothing selected the result is an empty string, so a comparison with a file name
        // fails instead of dereferencing null.
        MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
        return tab ? tab->Header()->TitleLabel()->Text() : QString();
    }
};

TEST_F(TabClosingTest, ClosingAsksRefusesOrClosesAndSelectsTheRightNeighbour)
{
    struct Case
    {
        const char* Name;
        int Selected;                                          // index of the selected tab
        int Closing;                                           // index of the tab asked to close
        std::function<void(MainWindow::WorkTab*)> Prepare;     // on the closing tab
        std::optional<bool> Answer;                                   // none: no question is expected
        // Expected result of the close; it also decides whether the tab must be gone from the map
        // and counted by the history.
        bool Closed;
        QString SelectedAfter;
        QString Status;                                        // empty: unchanged
        bool History = true;                                   // a closed-tab history keeps texts
    };
    const auto edit = [](MainWindow::WorkTab* tab) { tab->Editor->Document()->Insert(0, QStringLiteral("x")); };
    // The path goes before the edit, which leaves a tab with unsaved text and no file behind it.
    const auto untitle = [edit](MainWindow::WorkTab* tab) {
        tab->Path.reset();
        edit(tab);
    };
    // Closing the selected tab 1 selects 0. Closing the selected tab 0 finds nothing on its left,
    // so the former 1 is selected. Closing 0 while 2 is selected leaves c.txt selected. Of the
    // refusals, the saving one moves the selection from 2 to the refused tab 0 and sets the
    // status; the busy and mounting ones leave the status as it was.
    const std::vector<Case> cases{
        {"clean, left neighbour selected", 1, 1, nullptr, std::nullopt, true, QStringLiteral("a.txt"), QString()},
        {"first of three selects the former second", 0, 0, nullptr, std::nullopt, true, QStringLiteral("b.txt"),
         QString()},
        {"an unselected tab leaves the selection", 2, 0, nullptr, std::nullopt, true, QStringLiteral("c.txt"), QString()},
        {"dirty file tab, answered Закрыть", 1, 1, edit, true, true, QStringLiteral("a.txt"), QString()},
        {"dirty file tab, answered Отмена", 1, 1, edit, false, false, QStringLiteral("b.txt"), QString()},
        {"dirty untitled tab is not asked about", 1, 1, untitle, std::nullopt, true, QStringLiteral("a.txt"), QString()},
        {"saving tab is refused and selected", 2, 0, [](MainWindow::WorkTab* tab) { DocumentContentFor(*tab).Saving = true; },
         std::nullopt, false, QStringLiteral("a.txt"), TabClosing::SavingRefusal},
        {"busy tab is refused silently", 1, 1, [](MainWindow::WorkTab* tab) { tab->IsBusy = true; }, std::nullopt,
         false, QStringLiteral("b.txt"), QString()},
        {"mounting tab is refused silently", 1, 1, [](MainWindow::WorkTab* tab) { DocumentContentFor(*tab).Mounting = true; },
         std::nullopt, false, QStringLiteral("b.txt"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A window for each row, deleted at the end of the pass, keeps tabs, hooks and status from
        // leaking into the next row.
        MainWindow* window = MakeWindow();
        std::vector<MainWindow::WorkTab*> tabs = OpenThree(window);
        ASSERT_EQ(tabs.size(), 3u);
        window->Select(tabs[std::size_t(c.Selected)]);
        MainWindow::WorkTab* closing = tabs[std::size_t(c.Closing)];
        if (c.Prepare)
            c.Prepare(closing);
        // Copied now because a successful close takes the tab out of the map that owns it; after
        // that the pointer must not be followed.
        const std::int64_t id = closing->Id;
        const bool busyBefore = closing->IsBusy;
        // A known text, so that an unexpected message shows up as a change.
        window->SetStatus(QStringLiteral("before"));
        int asked = 0;
        // Rows without an answer still get a stub, one that says no: an unexpected question then
        // makes asked 1 and fails the row, instead of leaving it waiting on a real dialog.
        const bool answer = c.Answer.value_or(false);
        TabsOf(window).Closing().CloseQuestion = [&asked, answer](QString) { return AnswerOnClose(&asked, answer); };
        int remembered = 0;
        if (c.History)
            TabsOf(window).ClosedHistory = [&remembered](Demo::TabRef) { return Remember(&remembered); };
        const bool closed = Wait(window->TryCloseTabAsync(closing));
        EXPECT_EQ(closed, c.Closed);
        // Looks at whether an answer is present, not at its value: the row answered false still
        // expects one question.
        EXPECT_EQ(asked, c.Answer ? 1 : 0);
        EXPECT_EQ(window->TabsById().contains(id), !c.Closed);
        EXPECT_EQ(remembered, c.Closed ? 1 : 0);
        EXPECT_EQ(Selected(window), c.SelectedAfter);
        // Only a tab that was not closed may be looked into here, as the pointer is dead
        // otherwise.
        if (!c.Closed) {
            EXPECT_EQ(window->StatusText(), c.Status.isEmpty() ? QStringLiteral("before") : c.Status);
            // A refused or cancelled close leaves the tab as usable as it was.
            EXPECT_EQ(closing->IsBusy, busyBefore);
            EXPECT_TRUE(closing->Editor && closing->Editor->isEnabled());
        }
        EXPECT_FALSE(window->IsCloseQuestionOpen());
        delete window;
    }
}

// The tab has text but no file, so it closes without a question, and no stub for one is set. With
// no tab left the window title is the bare application name, without a tab title in front.
TEST_F(TabClosingTest, ClosingTheLastTabShowsTheHomePage)
{
    MainWindow* window = MakeWindow();
    int remembered = 0;
    TabsOf(window).ClosedHistory = [&remembered](Demo::TabRef) { return Remember(&remembered); };
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("kept by the history"), true);
    EXPECT_TRUE(Wait(window->TryCloseTabAsync(tab)));
    EXPECT_TRUE(window->TabsById().empty());
    EXPECT_TRUE(window->HomeShown());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velkaris"));
}

// Any tab is held while its close runs, whatever it shows: a console's closes as a text's does.
TEST_F(TabClosingTest, ATabOfOtherContentClosesToo)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* text = window->AddUntitledTab(QStringLiteral("text"), true);
    MainWindow::WorkTab* console = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
    // Puts in content other than a text document after the tab has been added, so the close has to
    // work without relying on a document.
    console->Content = std::make_unique<ConsoleLikeContent>();
    console->IsSpecial = true;
    const std::int64_t id = console->Id;
    EXPECT_TRUE(Wait(window->TryCloseTabAsync(console)));
    EXPECT_FALSE(window->TabsById().contains(id));
    EXPECT_TRUE(window->Owns(*text));
}

// The real question: cancel first and default, so Escape and Enter keep the tab; "Закрыть"
// closes it.
TEST_F(TabClosingTest, TheQuestionKeepsTheTabOnEscapeAndEnterAndClosesOnClose)
{
    MainWindow* window = MakeWindow();
    std::vector<MainWindow::WorkTab*> tabs = OpenThree(window);
    ASSERT_EQ(tabs.size(), 3u);
    MainWindow::WorkTab* tab = tabs[1];
    window->Select(tab);
    tab->Editor->Document()->Insert(0, QStringLiteral("x"));
    enum class Reply { Escape, Enter, Close };
    // Close comes last because it ends the tab. The two replies before it must leave the tab open
    // and still modified, or the next pass would get no question.
    for (const Reply reply : {Reply::Escape, Reply::Enter, Reply::Close}) {
        SCOPED_TRACE(int(reply));
        std::optional<bool> result;
        // Run and not Wait: the close cannot finish before the dialog is answered, and it is this
        // function that answers it. Until then result stays empty.
        window->Run([&]() -> QCoro::Task<> { result = co_await window->TryCloseTabAsync(tab); });
        QDialog* dialog = nullptr;
        // Finding the dialog by name is not enough, since it can exist while it is not shown; a
        // key or click belongs to a visible one.
        ASSERT_TRUE(ProcessEventsUntil([&] {
            dialog = window->findChild<QDialog*>(QStringLiteral("CloseUnsavedDialog"));
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Закрыть без сохранения?"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("CloseUnsavedText"))->text(),
                  QStringLiteral("Вкладка «b.txt» содержит несохранённый текст."));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("CloseUnsavedCancel"));
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("CloseUnsavedConfirm"));
        ASSERT_TRUE(cancel && close);
        // A widget's own x() is relative to its parent, so both positions are mapped into the
        // dialog before they are compared.
        EXPECT_LT(cancel->mapTo(dialog, QPoint()).x(), close->mapTo(dialog, QPoint()).x());
        EXPECT_TRUE(cancel->isDefault());
        EXPECT_TRUE(window->IsCloseQuestionOpen());
        // The text stays locked while the question is open, so the answer is about the text the
        // user was asked about.
        EXPECT_FALSE(tab->Editor->isEnabled());
        switch (reply) {
        case Reply::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Reply::Enter:
            // Even with the focus on the destructive button.
            close->setFocus();
            // Push buttons in a QDialog are auto-default, so Return on a focused one would
            // normally press it. The expected result is still false: the tab stays.
            QTest::keyClick(close, Qt::Key_Return);
            break;
        case Reply::Close:
            close->click();
            break;
        }
        ASSERT_TRUE(ProcessEventsUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, reply == Reply::Close);
        EXPECT_FALSE(window->IsCloseQuestionOpen());
        if (reply != Reply::Close) {
            EXPECT_TRUE(tab->Editor->isEnabled());
            EXPECT_FALSE(tab->IsBusy);
        }
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window->TabsById().size(), 2u);
}

// Holds a load back by looking at the flag every 10 ms. The event loop runs in between, so the
// test can click and switch windows meanwhile. The flag belongs to the caller and must outlive the
// task; if it is already true, the task ends without waiting.
QCoro::Task<> Hold(bool* release)
{
    while (!*release)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
}

// A load that ends after the user moved the focus elsewhere leaves it there; without such a
// move the loaded editor takes the focus, also in a window the window manager activates only
// later (a new window restoring its tabs): the editor has the focus once it is active.
TEST_F(TabClosingTest, AFocusRequestNeverTakesTheFocusBackFromWhereTheUserMovedIt)
{
    enum class Meanwhile { Nothing, ClickElsewhere, AnotherWindowActive };
    for (const Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::ClickElsewhere, Meanwhile::AnotherWindowActive}) {
        SCOPED_TRACE(int(meanwhile));
        MainWindow* window = MakeWindow();
        window->activateWindow();
        // The application has a focus widget only in its active window, so a click or a focus
        // check before this point would prove nothing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* box = new QLineEdit(window->StatusBar);
        box->setObjectName(QStringLiteral("OtherBox"));
        box->show();
        QLineEdit other;
        bool release = false;
        // Stops the open part-way: the tab is already in the map, which the test waits for below,
        // while done is still false. The user's move is made in that gap.
        TabsOf(window).Open().BeforeAttach = [&release] { return Hold(&release); };
        const QStringList paths(WriteText(QStringLiteral("slow.txt"), "slow\n"));
        bool done = false;
        window->Run([&]() -> QCoro::Task<> {
            co_await window->OpenPathsAsync(paths, std::nullopt, std::nullopt);
            done = true;
        });
        ASSERT_TRUE(ProcessEventsUntil([&] { return !window->TabsById().empty(); }));
        if (meanwhile == Meanwhile::ClickElsewhere)
            QTest::mouseClick(box, Qt::LeftButton);
        if (meanwhile == Meanwhile::AnotherWindowActive) {
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        }
        release = true;
        ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
        MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
        ASSERT_TRUE(tab->Editor);
        if (meanwhile == Meanwhile::AnotherWindowActive) {
            // The window's own focusWidget names the child that gets the focus once the window is
            // active. QApplication::focusWidget cannot show that yet, because the other window is
            // the active one.
            ASSERT_TRUE(ProcessEventsUntil([&] { return window->focusWidget() && tab->Editor->isAncestorOf(window->focusWidget()); }));
            // The load may choose the focus inside its own window but must not bring that window
            // to the front.
            EXPECT_EQ(QApplication::activeWindow(), &other);
            other.hide();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        }
        // The window system moves the focus on its own turn: wait for where it should be.
        const auto focusedRightly = [&] {
            QWidget* focused = QApplication::focusWidget();
            return meanwhile == Meanwhile::ClickElsewhere ? focused == box : focused && tab->Editor->isAncestorOf(focused);
        };
        // The result is not used: the expectations below repeat the check and name the class of
        // the widget that has the focus instead.
        ProcessEventsUntil(focusedRightly, 10000);
        QWidget* focused = QApplication::focusWidget();
        if (meanwhile == Meanwhile::ClickElsewhere)
            EXPECT_EQ(focused, box);
        else
            EXPECT_TRUE(focused && tab->Editor->isAncestorOf(focused)) << (focused ? focused->metaObject()->className() : "none");
        delete window;
    }
}

TEST_F(TabClosingTest, SelectTextClampsTheRangeIntoTheText)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("0123456789"), true);
    struct Case
    {
        int Start, Length, SelectionStart, SelectionLength;
    };
    for (const Case& c : {Case{2, 3, 2, 3}, Case{25, 4, 10, 0}, Case{-5, 2, 0, 2}, Case{8, 40, 8, 2}}) {
        // The text has 10 characters. Start 25 becomes 10, where no room is left, so the length is
        // 0. Start -5 becomes 0 and the length stays 2. Start 8 with length 40 is cut to the 2
        // characters that remain.
        TabsOf(window).Closing().SelectText(tab, c.Start, c.Length, false);
        // The caret stands at the end of the selection: start 2 and length 3 put it at 5.
        EXPECT_EQ(tab->Editor->TextArea()->Caret().Offset(), c.SelectionStart + c.SelectionLength) << c.Start;
        EXPECT_EQ(tab->Editor->TextArea()->Selection()->Length(), c.SelectionLength) << c.Start;
    }
}

} // namespace
} // namespace Velkaris::Testing
