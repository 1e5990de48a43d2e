/*
 * Exercises a window's history menus (recent files, closed files, ghost tabs) and the recent-file
 * record behind them. Some tests put entries into the closed-tab list or hand recent files to the
 * menus object, ask for a fill and compare the action texts and ids with what went in. Others open
 * or close real files through the window and then read the list, the status text or the restored
 * view. Opening, closing and recording end later than the call that starts them, so their outcome
 * is checked after Wait or after running events until a condition holds.
 */
#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "sessions/HistoryMenus.h"
#include "storage/RecentFileEntry.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>

#include <atomic>
#include <memory>

namespace Velkaris::Testing {
namespace {

using Demo::HistoryMenus;
using Demo::MainWindow;
using Demo::RecentFileEntry;
using Demo::SessionTab;

// Texts come in menu order and raw: an ampersand in a file name is doubled, because Qt takes a
// single one as the mark of a shortcut letter.
QStringList MenuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* item : menu->actions())
        texts.append(item->text());
    return texts;
}

class HistoryMenusTest : public SessionsTest
{
};

// The moment of the work is passed as an absolute time, not as an age, so the table holds ages and
// the loop subtracts them from now. An absent age stays absent.
TEST(DescribeWork, LinesAndTimeSinceTheWork)
{
    // A fixed moment in milliseconds, so ages under a day give the same text whatever the
    // machine's clock says.
    const std::int64_t now = 1'765'000'000'000;
    constexpr std::int64_t second = 1000;
    constexpr std::int64_t minute = 60 * second;
    constexpr std::int64_t hour = 60 * minute;
    struct Case
    {
        std::optional<std::int64_t> lines;
        // Time between the work and now. A negative value puts the work in the future, as after a
        // clock change.
        std::optional<std::int64_t> ago;
        QString expected;
    };
    // Each part brings its own leading separator, so two parts simply join and no parts give an
    // empty string. Ages are cut down to whole units: 59 min 59 s is 59 minutes, 61 min is 1 hour.
    // Work dated five minutes ahead of now reads as just done, not as a negative age.
    const Case cases[] = {
        {std::nullopt, std::nullopt, QString()},
        {1234567, std::nullopt, QStringLiteral(" · 1.234.567 строк")},
        {1, std::nullopt, QStringLiteral(" · 1 строк")},
        {std::nullopt, 30 * second, QStringLiteral(" · только что")},
        {std::nullopt, -5 * minute, QStringLiteral(" · только что")},
        {std::nullopt, 59 * minute + 59 * second, QStringLiteral(" · 59 мин назад")},
        {std::nullopt, 61 * minute, QStringLiteral(" · 1 ч назад")},
        {12, 23 * hour + 59 * minute, QStringLiteral(" · 12 строк · 23 ч назад")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryMenus::DescribeWork(c.lines, c.ago ? std::optional<std::int64_t>(now - *c.ago) : std::nullopt, now),
                  c.expected);
    // From a day on, the local date and time.
    const QString dayOld = HistoryMenus::DescribeWork(std::nullopt, now - 24 * hour, now);
    // The digits depend on the machine's time zone, so the shape alone is matched. The comma after
    // the year is optional and the hour may have one digit.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ · \\d\\d\\.\\d\\d\\.\\d{4},? \\d{1,2}:\\d\\d$")).match(dayOld).hasMatch())
        << dayOld.toStdString();
}

TEST_F(HistoryMenusTest, TheMenusListTheHistory)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    // The menus are dereferenced below, so a missing one has to end the test here.
    ASSERT_NE(history.RecentFilesMenu(), nullptr);
    ASSERT_NE(history.ClosedFilesMenu(), nullptr);
    ASSERT_NE(history.GhostTabsMenu(), nullptr);

    // No recent files: "Вся история" alone.
    history.RefreshHistoryMenus();
    EXPECT_EQ(MenuTexts(history.RecentFilesMenu()), QStringList{QStringLiteral("Вся история")});

    // Twenty: the first sixteen, in list order, then "Вся история".
    std::vector<RecentFileEntry> files;
    // Line counts run from 1, so the entry with index 15 shows 16 lines. The ampersand in the name
    // checks that the menu doubles it.
    for (int i = 0; i < 20; ++i) {
        RecentFileEntry entry;
        entry.Path = QStringLiteral("/data/file%1 & co.txt").arg(i);
        entry.LineCount = i + 1;
        files.push_back(entry);
    }
    history.SetRecentFiles(files);
    history.RefreshHistoryMenus();
    const QStringList recent = MenuTexts(history.RecentFilesMenu());
    // Sixteen files and the closing history item make 17, which puts the last listed file at index
    // 15. The size is asserted because that index is read next.
    ASSERT_EQ(recent.size(), 17);
    EXPECT_EQ(recent.front(), QStringLiteral("file0 && co.txt · 1 строк"));
    EXPECT_EQ(recent[15], QStringLiteral("file15 && co.txt · 16 строк"));
    EXPECT_EQ(recent.back(), QStringLiteral("Вся история"));

    // "Закрытые файлы": every entry with a path, however many; untitled ones go to the ghosts.
    for (int i = 0; i < 150; ++i) {
        SessionTab entry;
        entry.Id = 1000 + i;
        entry.Path = QStringLiteral("/data/closed%1.txt").arg(i);
        window->ClosedTabs()->push_back(entry);
    }
    // An entry with a name and no path is a ghost tab. It goes to the front of the list, so a
    // closed-files menu that took it in would show it first and count 151 items.
    SessionTab ghost;
    ghost.Id = 5;
    ghost.UntitledName = QStringLiteral("ghost tab");
    ghost.LineCount = 3;
    window->ClosedTabs()->insert(window->ClosedTabs()->begin(), ghost);
    history.PopulateClosedFilesMenu(history.ClosedFilesMenu());
    const QStringList closed = MenuTexts(history.ClosedFilesMenu());
    ASSERT_EQ(closed.size(), 150);
    EXPECT_EQ(closed.front(), QStringLiteral("closed0.txt"));
    EXPECT_EQ(closed.back(), QStringLiteral("closed149.txt"));

    // "Призрачные вкладки": only "Вся история" while closed, filled when it opens, with the
    // line count as the setting says.
    QMenu* ghosts = history.GhostTabsMenu();
    EXPECT_EQ(MenuTexts(ghosts), QStringList{QStringLiteral("Вся история")});
    history.PopulateClosedDraftsMenu(ghosts);
    EXPECT_EQ(MenuTexts(ghosts), (QStringList{QStringLiteral("ghost tab · 3 строк"), QStringLiteral("Вся история")}));
    // The setting is changed between two fills of the same menu: the second fill has to read it
    // again and replace the earlier items, not add to them.
    window->Session()->Settings.ShowDraftLineCount = false;
    history.PopulateClosedDraftsMenu(ghosts);
    EXPECT_EQ(MenuTexts(ghosts), (QStringList{QStringLiteral("ghost tab"), QStringLiteral("Вся история")}));
    // Resetting drops the filled entries and leaves the fixed item, the same state as before the
    // first fill.
    history.ResetClosedDraftsMenu(ghosts);
    EXPECT_EQ(MenuTexts(ghosts), QStringList{QStringLiteral("Вся история")});
}

// One menu is filled repeatedly while the list behind it changes. Texts and ids are both compared,
// because an action carried over from an earlier fill could show the right name and still hold
// another entry's id.
TEST_F(HistoryMenusTest, EachFillOfClosedFilesNamesTheListAsItStandsNow)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    QMenu* menu = history.ClosedFilesMenu();
    auto closedEntry = [](std::int64_t id, const QString& name) {
        SessionTab entry;
        entry.Id = id;
        entry.Path = QStringLiteral("/data/") + name;
        return entry;
    };
    // The id stored as an action's data ties the item to its closed entry; it is read back in menu
    // order.
    auto ids = [menu] {
        QList<qlonglong> result;
        for (const QAction* item : menu->actions())
            result.append(item->data().toLongLong());
        return result;
    };
    // One round: the whole closed list, and the texts the menu must show after being filled from
    // it.
    struct Fill
    {
        std::vector<std::pair<std::int64_t, QString>> entries;
        QStringList texts;
    };
    // The rounds share one menu, so their order matters: three items, three with places changed,
    // one, two, none. Shorter rounds after longer ones show that surplus items go away, and the
    // empty round must leave nothing at all.
    const Fill fills[] = {
        {{{1, QStringLiteral("a.txt")}, {2, QStringLiteral("b.txt")}, {3, QStringLiteral("c.txt")}},
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}},
        // A newly closed file in front, one reopened from the middle.
        {{{4, QStringLiteral("d.txt")}, {1, QStringLiteral("a.txt")}, {3, QStringLiteral("c.txt")}},
         {QStringLiteral("d.txt"), QStringLiteral("a.txt"), QStringLiteral("c.txt")}},
        {{{3, QStringLiteral("c.txt")}}, {QStringLiteral("c.txt")}},
        {{{5, QStringLiteral("e & f.txt")}, {6, QStringLiteral("g.txt")}}, {QStringLiteral("e && f.txt"), QStringLiteral("g.txt")}},
        {{}, {}},
    };
    for (const Fill& fill : fills) {
        QList<qlonglong> expectedIds;
        // The list is replaced as a whole, while the menu keeps its actions from the round before;
        // dealing with those is the fill's task.
        window->ClosedTabs()->clear();
        for (const auto& [id, name] : fill.entries) {
            window->ClosedTabs()->push_back(closedEntry(id, name));
            expectedIds.append(id);
        }
        history.PopulateClosedFilesMenu(menu);
        EXPECT_EQ(MenuTexts(menu), fill.texts);
        EXPECT_EQ(ids(), expectedIds);
    }

    // The item now in second place reopens its own entry, not the one it named before.
    window->ClosedTabs()->clear();
    window->ClosedTabs()->push_back(closedEntry(1, QStringLiteral("a.txt")));
    window->ClosedTabs()->push_back(closedEntry(2, QStringLiteral("b.txt")));
    history.PopulateClosedFilesMenu(menu);
    // The b.txt entry gets a real file, so that reopening it can succeed. With another entry put
    // in front, the list becomes 7, 1, 2 and b.txt moves from index 1 to index 2, where the
    // earlier fill had no item.
    const QString b = WriteText(QStringLiteral("b.txt"), "bee\n");
    (*window->ClosedTabs())[1].Path = b;
    window->ClosedTabs()->insert(window->ClosedTabs()->begin(), closedEntry(7, QStringLiteral("front.txt")));
    history.PopulateClosedFilesMenu(menu);
    // Index 2 is triggered next, so the count has to be asserted first.
    ASSERT_EQ(menu->actions().size(), 3);
    menu->actions()[2]->trigger();
    // The reopening is recognised by its result, a tab with b.txt's path, since the trigger gives
    // nothing to wait on.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        for (const auto& [id, tab] : window->TabsById())
            if (tab->Path == b)
                return true;
        return false;
    }));
}

// The key event goes straight to the open menu. The entry with id 72 has to leave the closed list
// while its neighbour, id 71, stays.
TEST_F(HistoryMenusTest, TheDeleteKeyForgetsTheHighlightedEntry)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    SessionTab kept;
    kept.Id = 71;
    kept.Path = QStringLiteral("/data/kept.txt");
    SessionTab forgotten;
    forgotten.Id = 72;
    forgotten.Path = QStringLiteral("/data/forgotten.txt");
    *window->ClosedTabs() = {kept, forgotten};
    QMenu* menu = history.ClosedFilesMenu();
    // No fill is called by the test before this: both actions have to be in the menu by the time
    // popup returns.
    menu->popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_EQ(menu->actions().size(), 2);
    // The key works on the highlighted item, so the second one is highlighted by hand instead of
    // by moving the mouse.
    menu->setActiveAction(menu->actions()[1]);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &press);
    // The removal may come after the key event returns, so events run until the list is down to
    // one entry.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->ClosedTabs()->size() == 1; }));
    EXPECT_EQ(window->ClosedTabs()->front().Id, 71);
    menu->hide();
    // This fill is made from the shortened list and shows that the forgotten entry does not come
    // back.
    history.PopulateClosedFilesMenu(menu);
    EXPECT_EQ(MenuTexts(menu), QStringList{QStringLiteral("kept.txt")});
}

// A file opened in one window has to appear in the menu of another one without a refresh being
// called there.
TEST_F(HistoryMenusTest, EveryWindowShowsTheSameRecentFiles)
{
    MainWindow* first = MakeWindow();
    // The second window is given the first one's session, which is what ties their recent files
    // together.
    MainWindow* second = MakeWindow(true, first->Session());
    const QString path = WriteText(QStringLiteral("shared.txt"), "one\ntwo\n");
    Wait(first->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    const QStringList texts = MenuTexts(SessionsOf(second).History().RecentFilesMenu());
    ASSERT_EQ(texts.size(), 2);
    // The text ends with a line break, so it counts as three lines: "one", "two" and an empty last
    // one. Comparing the start alone leaves room for the time that may follow the count.
    EXPECT_TRUE(texts.front().startsWith(QStringLiteral("shared.txt · 3 строк"))) << texts.front().toStdString();
}

TEST_F(HistoryMenusTest, RecordingMovesAFileToTheFrontAndSkipsTabsWithoutAFile)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    const QString a = WriteText(QStringLiteral("a.txt"), "a\n");
    const QString b = WriteText(QStringLiteral("b.txt"), "b\n");
    Wait(window->OpenPathsAsync({a}, std::nullopt, std::nullopt));
    Wait(window->OpenPathsAsync({b}, std::nullopt, std::nullopt));
    // Two openings give two entries, with the file opened last in front.
    ASSERT_EQ(history.RecentFiles().size(), 2u);
    EXPECT_EQ(history.RecentFiles().front().Path, b);

    // Closing the first file's tab records it again, at the front.
    MainWindow::WorkTab* aTab = nullptr;
    for (const auto& [id, tab] : window->TabsById())
        if (tab->Path == a)
            aTab = tab.get();
    ASSERT_TRUE(Wait(window->TryCloseTabAsync(aTab)));
    // The size stays at two: recording a known path moves its entry and does not add a second one.
    ASSERT_EQ(history.RecentFiles().size(), 2u);
    EXPECT_EQ(history.RecentFiles().front().Path, a);
    // The new order has to reach the session's store too, not just the list the menus hold.
    EXPECT_EQ(window->Session()->DefaultStore().RecentFiles().Get({}).front().Path, a);

    // Untitled tabs and paged drafts are never recorded.
    int writes = 0;
    history.RecentWriter = [&writes](const RecentFileEntry&, const std::stop_token&) {
        ++writes;
        return std::vector<RecentFileEntry>{};
    };
    MainWindow::WorkTab* untitled = window->AddUntitledTab(QStringLiteral("x"), true);
    EXPECT_EQ(Wait(history.RecordRecentAsync(untitled)), std::nullopt);
    // This tab does have a path, so the lack of one cannot be what keeps it out. The paged draft
    // set on its log content is what marks it as a draft.
    MainWindow::WorkTab* paged = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
    paged->Path = QStringLiteral("/data/draft.txt");
    Demo::DocumentContentFor(*paged).Log.PagedDraft = SessionTab{};
    EXPECT_EQ(Wait(history.RecordRecentAsync(paged)), std::nullopt);
    EXPECT_EQ(writes, 0);
}

// The file itself can be read and the list's writer alone fails, so the test separates trouble
// with the record from trouble with the opening.
TEST_F(HistoryMenusTest, AFailedRecordingIsReportedAndTheTabStays)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    history.RecentWriter = [](const RecentFileEntry&, const std::stop_token&) -> std::vector<RecentFileEntry> {
        Demo::Platform::ThrowError(Demo::Platform::ErrorKind::AccessDenied, QStringLiteral("Нет доступа."));
    };
    const QString path = WriteText(QStringLiteral("a.txt"), "a\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    // The status is a fixed sentence, a space and the thrown error's own message.
    EXPECT_EQ(window->StatusText(), QStringLiteral("Не удалось обновить список недавних файлов. Нет доступа."));
    ASSERT_EQ(window->TabsById().size(), 1u);
    // An editor in the tab shows that the file was loaded in spite of the failed record.
    EXPECT_TRUE(window->TabsById().begin()->second->Editor);
    EXPECT_TRUE(history.RecentFiles().empty());
}

TEST_F(HistoryMenusTest, ARecentFileReopensWithItsSelection)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    const QString path = WriteText(QStringLiteral("a.txt"), "alpha beta\n");
    RecentFileEntry entry;
    entry.Path = path;
    // The word "beta" starts at offset 6, after "alpha" and a space, and is 4 characters long.
    entry.SelectionStart = 6;
    entry.SelectionLength = 4;
    Wait(history.OpenRecentAsync(entry));
    ASSERT_EQ(window->TabsById().size(), 1u);
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    ASSERT_TRUE(tab->Editor);
    // The caret stands at the end of the restored selection: 6 + 4 = 10.
    EXPECT_EQ(tab->Editor->TextArea()->Caret().Offset(), 10);
}

// The log is opened three times: to obtain a state that belongs to this file, to restore a changed
// copy of that state, and to restore it again with paged editing on.
TEST_F(HistoryMenusTest, ARecentLogReopensAtItsPlaceWithItsSearchAndAPagedOneReopensPaged)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    QByteArray bytes;
    for (int line = 0; line < 2000; ++line)
        bytes += QByteArrayLiteral("2026-12-14 10:00:00 INFO line ") + QByteArray::number(line) + '\n';
    const QString path = WriteText(QStringLiteral("app.log"), bytes);
    const std::int64_t offset = bytes.indexOf("INFO line 1500\n") - 20;

    // The place is kept only for the file it was taken in: the first opening records which one.
    RecentFileEntry log;
    log.Path = path;
    log.ViewAsLog = true;
    Wait(history.OpenRecentAsync(log));
    ASSERT_EQ(window->TabsById().size(), 1u);
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    ASSERT_TRUE(tab->IsLog());
    auto view = Demo::TabLogView(*tab);
    // The state is captured after the first load, when the view has read the file it describes.
    ASSERT_TRUE(ProcessEventsUntil([&] { return view->FirstLoadFinished(); }));
    log.Log = view->CaptureState();
    // The tab is removed before the next opening, so the reopening cannot land on a tab that is
    // already there and the count of one below means the new tab.
    window->RemoveTab(tab);

    // The captured state is changed, not built anew, so what it holds about the file stays with
    // it. Place, refresh and search get values that the next view can take from this entry alone.
    log.Log->Offset = offset;
    log.Log->AutoRefresh = false;
    log.Log->SearchVisible = true;
    log.Log->SearchText = QStringLiteral("line 1500");
    Wait(history.OpenRecentAsync(log));
    ASSERT_EQ(window->TabsById().size(), 1u);
    tab = window->TabsById().begin()->second.get();
    ASSERT_TRUE(tab->IsLog());
    view = Demo::TabLogView(*tab);
    ASSERT_TRUE(ProcessEventsUntil([&] { return view->FirstLoadFinished(); }));
    // The values are read back from the view, not from the entry, so they show what the reopening
    // really applied.
    const Demo::Logs::LogTabState state = view->CaptureState();
    EXPECT_EQ(state.Offset, offset);
    EXPECT_FALSE(state.AutoRefresh);
    EXPECT_TRUE(state.SearchVisible);
    EXPECT_EQ(state.SearchText, QStringLiteral("line 1500"));
    EXPECT_FALSE(view->EditLoadedPages());
    window->RemoveTab(tab);

    // The copy differs from the entry just used in this one flag, so paged editing in the next
    // view can be put down to it.
    RecentFileEntry paged = log;
    paged.Log->EditPages = true;
    Wait(history.OpenRecentAsync(paged));
    ASSERT_EQ(window->TabsById().size(), 1u);
    tab = window->TabsById().begin()->second.get();
    const auto pagedView = Demo::TabLogView(*tab);
    ASSERT_TRUE(pagedView);
    ASSERT_TRUE(ProcessEventsUntil([&] { return pagedView->FirstLoadFinished(); }));
    EXPECT_TRUE(pagedView->EditLoadedPages());
}

} // namespace
} // namespace Velkaris::Testing

namespace Velkaris::Testing {
namespace {

// A log's first page is read on the pool; the recent-file record (a write and the menus'
// rebuild) waits until that page is in, so it takes nothing from it. A log that follows its
// end shows that: its place is the last page's start, known only once the page is read.
TEST_F(HistoryMenusTest, ALogIsRecordedOnceItsFirstPageIsIn)
{
    MainWindow* window = MakeWindow();
    HistoryMenus& history = SessionsOf(window).History();
    QByteArray bytes;
    for (int line = 0; line < 2000; ++line)
        bytes += QByteArrayLiteral("2026-12-14 10:00:00 INFO line ") + QByteArray::number(line) + '\n';
    const QString path = WriteText(QStringLiteral("tail.log"), bytes);
    // The writer stores on a pool thread while this thread reads, hence the atomic, and shared
    // ownership keeps the value alive for as long as the writer exists. -1 means no write yet; -2
    // means an entry recorded without a log state.
    auto recordedOffset = std::make_shared<std::atomic<std::int64_t>>(-1);
    // The list a writer returns is taken in as the recent list, so returning the entry lets the
    // test see when that has happened.
    history.RecentWriter = [recordedOffset](const RecentFileEntry& entry, const std::stop_token&) {
        recordedOffset->store(entry.Log ? entry.Log->Offset : -2);
        return std::vector<RecentFileEntry>{entry};
    };

    RecentFileEntry log;
    log.Path = path;
    log.ViewAsLog = true;
    // The state gives no place of its own and just asks to follow the end, so the offset recorded
    // later has to come from the page that was read.
    log.Log = Demo::Logs::LogTabState{};
    log.Log->FollowEnd = true;
    log.Log->AutoRefresh = false;
    Wait(history.OpenRecentAsync(log));
    ASSERT_EQ(window->TabsById().size(), 1u);
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    const auto view = Demo::TabLogView(*tab);
    ASSERT_TRUE(view);
    // The writer runs on the pool; the list is taken in on the UI thread after it.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return view->FirstLoadFinished() && recordedOffset->load() != -1 && !history.RecentFiles().empty();
    }));
    const std::int64_t lastPage = view->CaptureState().Offset;
    // An offset above zero shows that the file is longer than one page. If the last page started
    // at 0, a record made too early could match it by chance.
    EXPECT_GT(lastPage, 0);
    EXPECT_EQ(recordedOffset->load(), lastPage);
    ASSERT_EQ(history.RecentFiles().size(), 1u);
    EXPECT_EQ(history.RecentFiles().front().Path, path);
}

TEST_F(HistoryMenusTest, TheArchivedSwitchShowsTheStoredValueAfterAFailedSave)
{
    MainWindow* window = MakeWindow();
    // The session is given a known start by hand: settings count as loaded and archived drafts are
    // hidden. The refresh comes afterwards, so that the menu item's mark follows the setting.
    window->Session()->SettingsLoaded = true;
    window->Session()->Settings.ShowArchivedDrafts = false;
    SessionsOf(window).History().RefreshHistoryMenus();
    auto* item = window->findChild<QAction*>(QStringLiteral("ShowArchivedDraftsCommand"));
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->isChecked());

    // A folder where the settings file goes: the save cannot replace it.
    const QString settings = window->Store().DataRoot() + QStringLiteral("/settings.json");
    ASSERT_TRUE(QDir().mkpath(settings + QStringLiteral("/blocked")));
    // Triggering a checkable action flips its mark at once, before the save has ended. After a
    // failed save the mark therefore has to be put back.
    item->trigger();
    // A status text marks the end of the failed save, so the setting and the mark are read after
    // it and not while the save is still running.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->StatusText().isEmpty(); })) << "the failure is reported";
    EXPECT_FALSE(window->Session()->Settings.ShowArchivedDrafts);
    EXPECT_FALSE(item->isChecked()) << "the mark shows what is stored";

    // Once the file can be written the switch works.
    ASSERT_TRUE(QDir(settings).removeRecursively());
    item->trigger();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Session()->Settings.ShowArchivedDrafts; }));
    // The mark is awaited separately, as it may follow the setting a little later.
    EXPECT_TRUE(ProcessEventsUntil([&] { return item->isChecked(); }));
}

} // namespace
} // namespace Velkaris::Testing
