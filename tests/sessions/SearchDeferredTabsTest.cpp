#include "SessionsTestSupport.h"
#include "common/ScopedBudget.h"

#include "tabs/SearchPanel.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

class SearchDeferredTabsTest : public SessionsTest
{
protected:
    // A busy machine can hold a search's thread past the text operations' time budget, and the
    // panel then rightly says its results are incomplete: these tests check full results.
    const ScopedBudget m_unhurried;
};

TEST_F(SearchDeferredTabsTest, OnlyAnExplicitSearchOfEveryTabLoadsATabNotLoadedYet)
{
    const QString file = WriteText(QStringLiteral("later.txt"), "the needle on disk\n");
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
    MainWindow* window = MakeWindow();
    window->SetClock([&now] { return now; });
    Wait(window->OpenPathsAsync({file}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab && tab->Editor);
    window->AddUntitledTab(QStringLiteral("a needle in front"), true);
    // Unloaded as idle: the tab waits, deferred, until something needs its content.
    now = now.addSecs(6 * 60);
    Wait(SessionsOf(window).Idle().UnloadIdleEditorsAsync());
    ASSERT_TRUE(tab->DeferredTab.has_value());

    Demo::SearchPanel& search = Demo::DocumentTabs::Of(*window)->Search();
    search.OpenSearchPanel(false);
    search.AllTabsToggle->setChecked(true);
    search.FindBox->setText(QStringLiteral("needle"));
    Wait(search.FindMatchesAsync(false, true));
    EXPECT_EQ(search.SearchStatus->text(), QStringLiteral("Найдено 1 · результаты неполные"));
    EXPECT_TRUE(tab->DeferredTab.has_value());

    Wait(search.FindAsync());
    EXPECT_EQ(search.SearchStatus->text(), QStringLiteral("Найдено 2"));
    EXPECT_FALSE(tab->DeferredTab.has_value());
    ASSERT_TRUE(tab->Editor);
    EXPECT_EQ(search.SearchResults->count(), 2);
    delete window;
}

} // namespace
} // namespace Velkaris::Testing
