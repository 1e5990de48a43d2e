/*
 * Checks the home page, whose sections list recent files, closed files and ghost tabs as rows.
 * Tests fill the closed-tab list, the recent-file store or real closed drafts, show the page and
 * then read a section's panel: its rows, summary, page label and buttons. Sizes on disk arrive
 * later than the rows, so checks on them run events until the expected text is there. The helpers
 * that format sizes, totals and work details are also checked directly with fixed values.
 */
#include "SessionsTestSupport.h"

#include "platform/FileSystem.h"
#include "sessions/HomePage.h"
#include "storage/RecentFileEntry.h"
#include "window/WorkspaceSession.h"

#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::HistoryKind;
using Demo::HistoryPanel;
using Demo::HomePage;
using Demo::MainWindow;
using Demo::SessionTab;

class HomePageTest : public SessionsTest
{
protected:
    // Goes through the row widgets in layout order. A plain label, such as the message of an empty
    // list, gives its text; an entry's row gives the accessible name of its main button.
    static QStringList Rows(const HistoryPanel* panel)
    {
        QStringList titles;
        QLayout* layout = panel->Rows->layout();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* row = layout->itemAt(i)->widget();
            if (auto* label = qobject_cast<QLabel*>(row))
                titles.append(label->text());
            else if (auto* main = row->findChild<QPushButton*>(QStringLiteral("HomeRow")))
                titles.append(main->accessibleName());
        }
        return titles;
    }
    // Closed file tabs named n0.txt …, newest first.
    static void AddClosedFiles(MainWindow* window, const QStringList& names)
    {
        for (const QString& name : names) {
            SessionTab tab;
            tab.Id = window->NextId();
            tab.Path = QStringLiteral("/nowhere/") + name;
            window->ClosedTabs()->push_back(tab);
        }
    }
    // Writes straight to the session's store, without opening a file, so the path need not exist.
    // The line count is always 3, whatever the file holds.
    void AddRecent(MainWindow* window, const QString& path)
    {
        Demo::RecentFileEntry entry;
        entry.Path = path;
        entry.LineCount = 3;
        std::stop_source never;
        window->Session()->DefaultStore().RecentFiles().Add(entry, never.get_token());
    }
    // Closes a real untitled tab, so the entry refers to a draft saved on disk, and returns a copy
    // of that entry. If none is found, the test is marked as failed and an empty entry is
    // returned.
    static SessionTab CloseDraft(MainWindow* window, const QString& text)
    {
        MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
        // The id is kept before closing, since the tab may be gone afterwards, and is used to find
        // the closed entry.
        const std::int64_t id = tab->Id;
        EXPECT_TRUE(Wait(window->TryCloseTabAsync(tab)));
        for (const SessionTab& entry : *window->ClosedTabs())
            if (entry.Id == id)
                return entry;
        ADD_FAILURE() << "no closed entry";
        return {};
    }
    static HomePage& Home(MainWindow* window) { return SessionsOf(window).Home(); }
};

TEST_F(HomePageTest, SizesUseBinaryUnitsUpToPebibytes)
{
    struct Case
    {
        std::int64_t Bytes;
        QString Expected;
    };
    // Fractions use a comma, and whole values drop it. Pebibytes are the last unit, so 2048 of
    // them are not turned into a larger one; that value is 2^61 and still fits a signed 64-bit
    // number.
    const std::vector<Case> cases = {
        {0, QStringLiteral("0 Б")},
        {1023, QStringLiteral("1023 Б")},
        {1024, QStringLiteral("1 КиБ")},
        {1536, QStringLiteral("1,5 КиБ")},
        {(std::int64_t(3) << 50) / 2, QStringLiteral("1,5 ПиБ")},
        {std::int64_t(2048) << 50, QStringLiteral("2048 ПиБ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HomePage::FormatHistorySize(c.Bytes), c.Expected) << c.Bytes;
}

TEST_F(HomePageTest, SectionsPageByEight)
{
    struct Case
    {
        int Count;
        int Rows;
        bool Navigation;
        QString Label;
    };
    // Eight rows fill a page exactly; the ninth brings a second page and the navigation. An empty
    // section has one row, its message, and still counts as page 1 of 1.
    const std::vector<Case> cases = {{0, 1, false, "1 из 1"}, {8, 8, false, "1 из 1"}, {9, 8, true, "1 из 2"}};
    for (const Case& c : cases) {
        // A new window for each case, so the closed list holds just that case's files.
        MainWindow* window = MakeWindow();
        QStringList names;
        for (int i = 0; i < c.Count; ++i)
            names.append(QStringLiteral("n%1.txt").arg(i));
        AddClosedFiles(window, names);
        Wait(window->ShowHomeAsync());
        const HistoryPanel* panel = Home(window).Panel(HistoryKind::Closed);
        ASSERT_NE(panel, nullptr);
        const QStringList rows = Rows(panel);
        EXPECT_EQ(rows.size(), c.Rows) << c.Count;
        if (c.Count == 0) {
            EXPECT_EQ(rows, QStringList{HomePage::EmptyListText});
        }
        EXPECT_EQ(panel->Summary->text(), QString::number(c.Count));
        // isHidden tells the navigation's own state, whether or not the page around it is on
        // screen.
        EXPECT_EQ(!panel->Navigation->isHidden(), c.Navigation) << c.Count;
        EXPECT_EQ(panel->PageLabel->text(), c.Label) << c.Count;
        EXPECT_FALSE(panel->Back->isEnabled()) << c.Count;
        EXPECT_EQ(panel->Next->isEnabled(), c.Navigation) << c.Count;
        EXPECT_EQ(window->StatusText(), HomePage::TitleText);
    }
}

TEST_F(HomePageTest, ASearchNarrowsEverySectionAndPagesBackToTheFirst)
{
    MainWindow* window = MakeWindow();
    QStringList names;
    // Every fourth name starts with "match": indices 0, 4, 8, 12 and 16, five in all.
    for (int i = 0; i < 20; ++i)
        names.append(i % 4 == 0 ? QStringLiteral("match%1.txt").arg(i) : QStringLiteral("other%1.txt").arg(i));
    AddClosedFiles(window, names);
    AddRecent(window, m_files.Path() + QStringLiteral("/Server.LOG"));
    AddRecent(window, m_files.Path() + QStringLiteral("/plain.txt"));
    AddClosedFiles(window, {QStringLiteral("b.txt")});
    CloseDraft(window, QStringLiteral("log notes"));
    Wait(window->ShowHomeAsync());
    HomePage& home = Home(window);
    const HistoryPanel* closed = home.Panel(HistoryKind::Closed);

    // With b.txt there are 21 closed files, in pages of 8, 8 and 5, so two clicks reach the last
    // page. Page counts from 0, the label from 1.
    closed->Next->click();
    closed->Next->click();
    EXPECT_EQ(closed->Page, 2);
    EXPECT_EQ(closed->PageLabel->text(), QStringLiteral("3 из 3"));

    home.SearchBox()->setText(QStringLiteral("match"));
    EXPECT_EQ(closed->Page, 0);
    EXPECT_EQ(Rows(closed).size(), 5);
    EXPECT_TRUE(closed->Navigation->isHidden());
    // Clearing the search brings back all three pages but not the page that was open before it.
    home.SearchBox()->clear();
    EXPECT_EQ(closed->Page, 0);
    EXPECT_EQ(closed->PageLabel->text(), QStringLiteral("1 из 3"));

    // Paths in any letter case; an untitled draft only by its name and only as a ghost tab.
    home.SearchBox()->setText(QStringLiteral("  LOG  "));
    EXPECT_EQ(Rows(home.Panel(HistoryKind::Recent)), QStringList{QStringLiteral("Server.LOG")});
    EXPECT_EQ(Rows(closed), QStringList{HomePage::EmptyListText});
    EXPECT_EQ(Rows(home.Panel(HistoryKind::Drafts)), QStringList{QStringLiteral("log notes")});
}

TEST_F(HomePageTest, GhostTotalCountsEachDraftFileOnce)
{
    MainWindow* window = MakeWindow();
    const SessionTab draft = CloseDraft(window, QStringLiteral("shared draft text"));
    // The twin has its own id but the same draft reference, so two rows stand for one file on
    // disk.
    SessionTab twin = draft;
    twin.Id = window->NextId();
    window->ClosedTabs()->push_back(twin);
    const std::int64_t length =
        Demo::Platform::StatPath(*window->SessionStorage().Sessions().GetDraftPath(draft)).length;
    // With an empty file, counting it once or twice would give the same total.
    ASSERT_GT(length, 0);
    Wait(window->ShowHomeAsync());
    const HistoryPanel* drafts = Home(window).Panel(HistoryKind::Drafts);
    const QString expected =
        QStringLiteral("2  ·  Всего ") + HomePage::FormatHistorySize(length) + QStringLiteral(" на диске");
    // The summary counts both rows but adds the file's length once. The size is measured after the
    // page is shown, hence the wait.
    EXPECT_TRUE(ProcessEventsUntil([&] { return drafts->Summary->text() == expected; })) << drafts->Summary->text().toStdString();

    struct Case
    {
        const char* Name;
        std::vector<std::optional<std::int64_t>> Sizes;
        std::int64_t Archived;
        std::optional<QString> Expected;
    };
    // The row count is 2 in each case. An unknown size adds nothing when another is known; with no
    // known size and nothing archived there is no text at all. Archived rows are given as a
    // number, and the size then covers the rest.
    const std::vector<Case> cases = {
        {"unknown and nothing known", {std::nullopt}, 0, std::nullopt},
        {"unknown counted as nothing", {std::nullopt, 2048}, 0, QStringLiteral("2  ·  Всего 2 КиБ на диске")},
        {"with archived rows", {1536}, 1, QStringLiteral("2  ·  В архиве: 1  ·  Вне архива: 1,5 КиБ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HomePage::GhostSummary(c.Sizes, 2, c.Archived), c.Expected) << c.Name;
}

TEST_F(HomePageTest, HeaderButtonsAndCollapsedSectionsFollowTheWindow)
{
    MainWindow* window = MakeWindow();
    // The button is looked up afresh on each call, because showing the page again may change its
    // widgets.
    auto hasBack = [window] {
        return window->HomePageWidget()->findChild<QPushButton*>(QStringLiteral("HomeBackToTabs")) != nullptr;
    };
    Wait(window->ShowHomeAsync());
    EXPECT_FALSE(hasBack());
    QPushButton* header = nullptr;
    // Section headers share one object name, so the wanted one is told apart by its accessible
    // name.
    for (QPushButton* button : window->HomePageWidget()->findChildren<QPushButton*>(QStringLiteral("HomeSectionHeader")))
        if (button->accessibleName() == QStringLiteral("Закрытые файлы"))
            header = button;
    ASSERT_NE(header, nullptr);
    header->click();
    EXPECT_TRUE(Home(window).CollapsedSections().contains(HistoryKind::Closed));

    // With a tab open there is something to go back to, so the next showing must have the button.
    // The section collapsed earlier has to stay collapsed.
    window->AddUntitledTab(QStringLiteral("x"), true);
    Wait(window->ShowHomeAsync());
    EXPECT_TRUE(hasBack());
    const HistoryPanel* closed = Home(window).Panel(HistoryKind::Closed);
    EXPECT_TRUE(closed->Rows->isHidden() || !closed->Rows->parentWidget()->isVisible());
    EXPECT_TRUE(Home(window).CollapsedSections().contains(HistoryKind::Closed));
    // The section's own state, not the page's: a queued tab selection may cover the page.
    EXPECT_FALSE(Home(window).Panel(HistoryKind::Recent)->Rows->parentWidget()->isHidden());
}

TEST_F(HomePageTest, RelativeTimesAreRewrittenWithoutMeasuringAgain)
{
    MainWindow* window = MakeWindow();
    AddRecent(window, WriteText(QStringLiteral("recent.txt"), "one\ntwo\nthree\n"));
    // The page's clock runs 30 seconds ahead, so the entry just added is about half a minute old,
    // still under a minute.
    std::int64_t now = QDateTime::currentMSecsSinceEpoch() + 30'000;
    // The clock reads this variable by reference, so changing it moves the page's time without
    // waiting.
    Home(window).Clock = [&now] { return now; };
    Wait(window->ShowHomeAsync());
    auto* details = window->HomePageWidget()->findChild<QLabel*>(QStringLiteral("HomeRowDetails"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->text(), QStringLiteral("3 строк · только что"));
    const int measured = Home(window).SizesMeasured();
    auto* size = window->HomePageWidget()->findChild<QLabel*>(QStringLiteral("HomeRowSize"));
    // The file's text is 4 + 4 + 6 = 14 bytes.
    EXPECT_TRUE(ProcessEventsUntil([&] { return size->text() == QStringLiteral("14 Б"); }));

    // The entry is now about 90 seconds old, which is cut down to one minute. The same label is
    // read again below, so the refresh has to rewrite it in place, and the measuring count must
    // not move.
    now += 60'000;
    window->HomeRefresh();
    EXPECT_EQ(details->text(), QStringLiteral("3 строк · 1 мин назад"));
    EXPECT_EQ(Home(window).SizesMeasured(), measured);

    struct Case
    {
        std::optional<std::int64_t> Lines;
        std::optional<std::int64_t> Worked;
        QString Expected;
    };
    // A missing part takes its separator with it. Unlike the menus' text, this one has no
    // separator in front, and without either part it is empty.
    for (const Case& c : std::vector<Case>{{std::nullopt, now, QStringLiteral("только что")},
                                           {7, std::nullopt, QStringLiteral("7 строк")},
                                           {std::nullopt, std::nullopt, QString()}})
        EXPECT_EQ(HomePage::WorkDetailsText(c.Lines, c.Worked, now), c.Expected);
}

} // namespace
} // namespace Velkaris::Testing
