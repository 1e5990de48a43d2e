/*
 * Drives searching in log tabs from two sides: the window's search panel listing hits across all
 * tabs, and the panel's keys passed on to a log view's own search bar. Both tests start from
 * OpenLogBesideText, which leaves a text tab and a fully loaded log in one active window. Searches
 * and page moves run asynchronously, so a test waits for the log view to reach the expected state
 * and stop being busy before its next step. Log positions are byte offsets, computed from the
 * fixed line length.
 */
#include "common/ScopedBudget.h"
#include "TabsTestSupport.h"

#include "logs/LogView.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "tabs/SearchPanel.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SearchPanel;

class LogTabSearchTest : public TabsTest
{
protected:
    // A busy machine can hold a search's thread past the text operations' time budget, and the
    // panel then rightly says its results are incomplete: these tests check full results.
    const ScopedBudget m_unhurried;

    struct LogTab
    {
        MainWindow* Window;
        MainWindow::WorkTab* Tab;
        Demo::Logs::LogView* View;
        QString Path;
    };

    // A shown window with an untitled tab "foo one" and a log of 300 lines, "foo" on lines
    // 120 and 240 (17 bytes a line).
    LogTab OpenLogBesideText()
    {
        MainWindow* window = MakeWindow();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        window->AddUntitledTab(QStringLiteral("foo one"), true);
        QByteArray bytes;
        // Both endings are seven bytes, newline included, after a ten-byte prefix, so line n
        // starts at byte (n - 1) * 17. The two trailing spaces after "foo" keep the lengths equal
        // and come back in the result text.
        for (int i = 1; i <= 300; ++i)
            bytes += "line " + QByteArray::number(i).rightJustified(5, '0') + (i % 120 == 0 ? " foo  \n" : " plain\n");
        const QString path = WriteText(QStringLiteral("app.log"), bytes);
        Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
        MainWindow::WorkTab* tab = nullptr;
        for (const auto& entry : window->TabsById())
            if (entry.second->IsLog())
                tab = entry.second.get();
        EXPECT_NE(tab, nullptr);
        auto* view = qobject_cast<Demo::Logs::LogView*>(Demo::TabLogView(*tab)->Widget());
        EXPECT_TRUE(ProcessEventsUntil([&] { return view->FirstLoadFinished() && !view->IsBusy(); }, 20000));
        // With the tail timer stopped, its ticks cannot make the view busy or move it between a
        // test's steps.
        view->TailTimer()->stop();
        return {window, tab, view, path};
    }

    static void KeyTo(SearchPanel& search, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The event goes straight to the panel's handler, so which widget has the keyboard focus
        // plays no part in delivery.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        search.KeyPressed(&press);
    }
};

TEST_F(LogTabSearchTest, EveryTabSearchListsALogsHitsAndOpensOneOnlyWhileItsFileIsUnchanged)
{
    LogTab log = OpenLogBesideText();
    SearchPanel& search = TabsOf(log.Window).Search();
    search.OpenSearchPanel(false);
    search.AllTabsToggle->setChecked(true);
    {
        // Blocking the box's signals keeps the text change from starting a search of its own, so
        // the awaited FindAsync is the one being checked.
        const QSignalBlocker quiet(search.FindBox);
        search.FindBox->setText(QStringLiteral("foo"));
    }
    Wait(search.FindAsync());
    EXPECT_EQ(search.SearchStatus->text(), QStringLiteral("Найдено 3"));
    ASSERT_EQ(search.SearchResults->count(), 3);
    EXPECT_EQ(search.SearchResults->item(1)->text(), log.Tab->Title() + QStringLiteral(" · 120: line 00120 foo  "));

    // Opening a log result shows its line at the top of the page with the match selected.
    search.SearchResults->setCurrentRow(2);
    search.OpenSelectedResult();
    ASSERT_TRUE(ProcessEventsUntil([&] { return log.View->CurrentOffset() == Demo::Logs::FileOffset(239 * 17) && !log.View->IsBusy(); }, 10000));
    ASSERT_TRUE(ProcessEventsUntil([&] { return log.View->LogText()->TextArea()->Selection()->GetText() == QStringLiteral("foo"); }));

    // Another file at the path: the listed hit is refused.
    const QString staged = log.Path + QStringLiteral(".new");
    WriteText(QStringLiteral("app.log.new"), QByteArray("other\n"));
    // The rename puts a different file at the same path in one step, and the stopped tail timer
    // leaves the view on its old page.
    ASSERT_EQ(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(log.Path).constData()), 0);
    search.SearchResults->setCurrentRow(1);
    search.OpenSelectedResult();
    EXPECT_EQ(search.SearchStatus->text(), QStringLiteral("Файл изменился. Повторите поиск."));
    EXPECT_EQ(log.View->CurrentOffset(), Demo::Logs::FileOffset(239 * 17));
}

TEST_F(LogTabSearchTest, TheWindowsSearchKeysReachTheLogTabsOwnSearchBar)
{
    LogTab log = OpenLogBesideText();
    log.Window->Select(log.Tab);
    SearchPanel& search = TabsOf(log.Window).Search();
    KeyTo(search, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(log.View->SearchVisible());
    EXPECT_FALSE(search.IsOpen());
    log.View->findChild<QLineEdit*>(QStringLiteral("LogSearchText"))->setText(QStringLiteral("foo"));

    KeyTo(search, Qt::Key_F3);
    ASSERT_TRUE(ProcessEventsUntil([&] { return log.View->SelectedHit() == 0 && !log.View->IsBusy(); }, 10000));
    EXPECT_EQ(log.View->CurrentOffset(), Demo::Logs::FileOffset(119 * 17));
    KeyTo(search, Qt::Key_F3);
    ASSERT_TRUE(ProcessEventsUntil([&] { return log.View->SelectedHit() == 1 && !log.View->IsBusy(); }, 10000));
    EXPECT_EQ(log.View->CurrentOffset(), Demo::Logs::FileOffset(239 * 17));
    KeyTo(search, Qt::Key_F3, Qt::ShiftModifier);
    ASSERT_TRUE(ProcessEventsUntil([&] { return log.View->SelectedHit() == 0 && !log.View->IsBusy(); }, 10000));

    KeyTo(search, Qt::Key_Escape);
    EXPECT_FALSE(log.View->SearchVisible());
}

} // namespace
} // namespace Velkaris::Testing
