// The tab header menu: colours, pinning and closing in batches.

#include "FakeTabContent.h"
#include "WindowTestSupport.h"

#include "storage/StorageService.h"
#include "window/DocumentTabItem.h"
#include "window/SessionsPort.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using WorkTab = MainWindow::WorkTab;
using Target = MainWindow::TabCloseTarget;
using Demo::SessionTab;

// Counts the window's session saves.
class CountingSessions : public FakeSessions
{
public:
    // Holds a reference to the fixture's counter, so the count outlives the window and adds up
    // over the windows a test makes.
    CountingSessions(MainWindow& window, int& saves) : FakeSessions(window), m_saves(saves) {}
    // Finishes without suspending and writes nothing, so a test can read the count as soon as the
    // save has been called.
    QCoro::Task<> SaveSessionAsync() override
    {
        ++m_saves;
        co_return;
    }

private:
    int& m_saves;
};

// Fixture whose windows report their session saves to m_saves. A test calls MakeTabs first, since
// the other helpers work on its window or tabs, and OpenMenu before it reads a tab's menu items.
class TabMenuTest : public WindowTest
{
protected:
    TabMenuTest()
    {
        // The factory has to be in place before MakeTabs builds a window, hence the constructor.
        // It captures this, which ties it to the fixture's lifetime.
        MainWindow::SetSessionsFactory(
            [this](MainWindow& window) { return std::make_shared<CountingSessions>(window, m_saves); });
    }
    // The factory is static and would otherwise outlive the fixture it points to.
    ~TabMenuTest() override { MainWindow::SetSessionsFactory(nullptr); }

    // A window with `count` clean untitled tabs; the last is selected.
    std::vector<WorkTab*> MakeTabs(int count)
    {
        // Overwrites the pointer to an earlier window, so tests that loop over cases delete theirs
        // before calling again.
        m_window = MakeWindow();
        std::vector<WorkTab*> tabs;
        for (int i = 0; i < count; ++i)
            tabs.push_back(m_window->AddUntitledTab(QString(), true));
        return tabs;
    }

    // Ids in the order the tabs are shown, so comparing the result checks both which tabs remain
    // and their order.
    std::vector<std::int64_t> OpenIds() const
    {
        std::vector<std::int64_t> ids;
        for (WorkTab* tab : m_window->TabsInVisualOrder())
            ids.push_back(tab->Id);
        return ids;
    }

    // Stands in for a right click: the signal is emitted by hand, so whatever listens to it runs
    // without a popup on screen. Calling it again refreshes the check marks after a change.
    void OpenMenu(WorkTab* tab)
    {
        // Has to come first, as the next line dereferences tab->Menu.
        m_window->EnsureTabMenu(tab);
        Q_EMIT tab->Menu->aboutToShow();
    }

    // Finds an entry by its exact visible text, the reset entry included, and gives null when
    // there is none.
    static QAction* ColorItem(WorkTab* tab, const QString& name)
    {
        for (QAction* item : tab->ColorMenu->actions())
            if (item->text() == name)
                return item;
        return nullptr;
    }

    // The reset entry counts too: an untinted tab yields just that one, a tinted tab just its
    // colour.
    static QStringList CheckedColors(WorkTab* tab)
    {
        QStringList checked;
        for (QAction* item : tab->ColorMenu->actions())
            if (item->isChecked())
                checked << item->text();
        return checked;
    }

    int m_saves = 0;
    MainWindow* m_window = nullptr;
};

TEST_F(TabMenuTest, MenuHasColourCloseBatchAndPinAboveTheTabsOwnCommands)
{
    std::vector<WorkTab*> tabs = MakeTabs(1);
    OpenMenu(tabs[0]);
    const QList<QAction*> items = tabs[0]->Menu->actions();
    ASSERT_GE(items.size(), 5);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Применить цвет к вкладке"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Закрыть"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("Закрытие вкладок"));
    EXPECT_EQ(items[3]->text(), QStringLiteral("Закрепить вкладку"));
    EXPECT_TRUE(items[4]->isSeparator());
    EXPECT_EQ(items[5], tabs[0]->MenuCommands[0]);
    // A second opening must not append the entries again. Indices 0 to 15 are the colours, 16 the
    // separator and 17 the reset.
    OpenMenu(tabs[0]);
    ASSERT_EQ(tabs[0]->ColorMenu->actions().size(), 18); // sixteen colours, a separator, the reset
    EXPECT_EQ(tabs[0]->ColorMenu->actions()[0]->text(), QStringLiteral("Синий"));
    EXPECT_EQ(tabs[0]->ColorMenu->actions()[15]->text(), QStringLiteral("Белый"));
    EXPECT_EQ(tabs[0]->ColorMenu->actions()[17]->text(), QStringLiteral("Сбросить цвет"));
}

TEST_F(TabMenuTest, BatchModesAreEnabledByWhatTheyWouldClose)
{
    struct Case
    {
        const char* name;
        int count;
        int index;
        std::vector<bool> enabled; // Other, Unpinned, Left, Right, Unchanged
    };
    // No tab here is pinned or changed, so only position matters. The first of three has nothing
    // on its left; a lone tab has no others and no neighbours, yet Unpinned and Unchanged stay
    // enabled because they would close the tab itself.
    const Case cases[] = {
        {"first of three", 3, 0, {true, true, false, true, true}},
        {"middle of three", 3, 1, {true, true, true, true, true}},
        {"last of three", 3, 2, {true, true, true, false, true}},
        {"the only tab", 1, 0, {false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WorkTab*> tabs = MakeTabs(c.count);
        WorkTab* tab = tabs[std::size_t(c.index)];
        OpenMenu(tab);
        ASSERT_EQ(tab->BatchItems.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(tab->BatchItems[i]->isEnabled(), c.enabled[i]) << tab->BatchItems[i]->text().toStdString();
        // The submenu stays reachable even for a lone tab, as two of its modes still apply.
        EXPECT_TRUE(tab->BatchMenu->menuAction()->isEnabled());
        delete m_window;
    }
}

TEST_F(TabMenuTest, BatchCloseClosesWhatTheModeNames)
{
    struct Case
    {
        const char* name;
        Target target;
        int from;
        std::vector<int> pinned;
        std::vector<int> kept;
    };
    // The numbers are positions among four tabs. With 0 and 3 pinned, Unpinned started from 1
    // closes 1 and 2, so the starting tab gets no exemption; Left from 2 closes 0 and 1.
    const Case cases[] = {
        {"all but this one", Target::Other, 1, {}, {1}},
        {"all but pinned, the current unpinned one too", Target::Unpinned, 1, {0, 3}, {0, 3}},
        {"left", Target::Left, 2, {}, {2, 3}},
        {"right", Target::Right, 1, {}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WorkTab*> tabs = MakeTabs(4);
        for (int i : c.pinned)
            tabs[std::size_t(i)]->SetPinned(true);
        // Ids are copied before the close, so the check needs no pointer to a closed tab.
        std::vector<std::int64_t> expected;
        for (int i : c.kept)
            expected.push_back(tabs[std::size_t(i)]->Id);
        Wait(m_window->CloseTabBatchAsync(tabs[std::size_t(c.from)], c.target));
        EXPECT_EQ(OpenIds(), expected);
        EXPECT_FALSE(m_window->IsBatchClosing());
        delete m_window;
    }
}

TEST_F(TabMenuTest, CancelledQuestionStopsTheBatchAfterTheTabsClosedSoFar)
{
    std::vector<WorkTab*> tabs = MakeTabs(4);
    // Right of tab 0 lie 1, 2 and 3. Tab 1 is clean and closes, tab 2 raises the question, and
    // Cancel leaves both 2 and 3 open.
    tabs[2]->Dirty = true;
    const std::int64_t first = tabs[0]->Id;
    const std::int64_t dirty = tabs[2]->Id;
    const std::int64_t last = tabs[3]->Id;
    bool done = false;
    // Started with Run instead of Wait, because the batch stays suspended until the click made
    // further down in this same function.
    m_window->Run([&]() -> QCoro::Task<> {
        co_await m_window->CloseTabBatchAsync(tabs[0], Target::Right);
        done = true;
    });
    QDialog* question = nullptr;
    // The predicate also stores the dialog: findChild gives null until it exists, and the
    // assertion ends the test before a null pointer could be used.
    ASSERT_TRUE(ProcessEventsUntil([&] { return (question = m_window->findChild<QDialog*>(QStringLiteral("CloseUnsavedDialog"))); }));
    EXPECT_TRUE(m_window->IsBatchClosing());
    question->findChild<QPushButton*>(QStringLiteral("CloseUnsavedCancel"))->click();
    // The flag is set after the batch returns, so the ids below are the final state.
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
    EXPECT_EQ(OpenIds(), (std::vector<std::int64_t>{first, dirty, last}));
    EXPECT_FALSE(m_window->IsBatchClosing());
}

TEST_F(TabMenuTest, UnchangedClosesTheSelectedTabLastAndKeepsChangedOnes)
{
    std::vector<WorkTab*> tabs = MakeTabs(6);
    // Selecting a tab in the middle makes "selected last" differ from plain visual order.
    m_window->Select(tabs[1]);
    tabs[3]->Dirty = true;
    // Saved untitled tabs: one whose draft holds text is changed; one whose draft is known to
    // be empty is not, and neither is one without a draft.
    SessionTab withText;
    withText.Id = tabs[4]->Id;
    withText.DraftRef = QStringLiteral("standalone/session-text.txt");
    withText.DraftSha256 = QStringLiteral("0123456789ABCDEF");
    // No draft file is written for this tab, so its reference and digest alone must mark it as
    // changed.
    tabs[4]->DeferredTab = withText;
    const QString emptyName = QStringLiteral("session-%1-%2.txt").arg(tabs[5]->Id).arg(MainWindow::EmptyDigest());
    ASSERT_TRUE(QDir().mkpath(m_window->SessionStorage().DataRoot() + QStringLiteral("/drafts")));
    // The file lies under drafts, while the reference to the same name below starts with
    // standalone/.
    WriteFileBytes(m_window->SessionStorage().DataRoot() + QStringLiteral("/drafts/") + emptyName, QByteArray());
    SessionTab knownEmpty;
    knownEmpty.Id = tabs[5]->Id;
    knownEmpty.DraftRef = QStringLiteral("standalone/") + emptyName;
    // Lower-cased, so the tab must still count as empty if the letter case differs from that of
    // EmptyDigest().
    knownEmpty.DraftSha256 = MainWindow::EmptyDigest().toLower();
    tabs[5]->DeferredTab = knownEmpty;
    SessionTab noDraft;
    noDraft.Id = tabs[2]->Id;
    tabs[2]->DeferredTab = noDraft;
    std::vector<std::int64_t> ids;
    for (WorkTab* tab : tabs)
        ids.push_back(tab->Id);
    std::vector<std::int64_t> closedOrder;
    std::vector<QMetaObject::Connection> watching;
    // The destruction of the header items gives the closing order. The id is captured by value, so
    // the handler does not touch the tab.
    for (WorkTab* tab : tabs)
        watching.push_back(QObject::connect(tab->Item, &QObject::destroyed,
                                            [&closedOrder, id = tab->Id] { closedOrder.push_back(id); }));
    Wait(m_window->CloseTabBatchAsync(tabs[0], Target::Unchanged));
    // The items of the two kept tabs outlive this function, and their handlers would write to a
    // closedOrder that no longer exists.
    for (const QMetaObject::Connection& connection : watching)
        QObject::disconnect(connection);
    // The unchanged tabs 0, 2 and 5 go in visual order, then the selected tab 1; the dirty tab 3
    // and tab 4 with its draft text stay.
    EXPECT_EQ(closedOrder, (std::vector<std::int64_t>{ids[0], ids[2], ids[5], ids[1]}));
    EXPECT_EQ(OpenIds(), (std::vector<std::int64_t>{ids[3], ids[4]}));
}

TEST_F(TabMenuTest, ColourChangesSaveOnlyWhenTheyChangeSomething)
{
    std::vector<WorkTab*> tabs = MakeTabs(2);
    WorkTab* tab = tabs[0];
    OpenMenu(tab);
    EXPECT_EQ(CheckedColors(tab), QStringList{QStringLiteral("Сбросить цвет")});

    // "Сбросить цвет" on an untinted tab does nothing.
    ColorItem(tab, QStringLiteral("Сбросить цвет"))->trigger();
    // Gives a save that was merely queued the chance to run, so that zero means none was
    // requested.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_saves, 0);

    ColorItem(tab, QStringLiteral("Мятный"))->trigger();
    // Triggering the item does not wait for the change to finish, unlike the direct calls below.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_saves == 1; }));
    EXPECT_EQ(MainWindow::TabColorHex(*tab), QStringLiteral("#78DCB0"));
    EXPECT_EQ(tab->Item->Tint(), QColor(0x78, 0xDC, 0xB0));
    EXPECT_TRUE(tab->Item->property("tinted").toBool());
    OpenMenu(tab);
    EXPECT_EQ(CheckedColors(tab), QStringList{QStringLiteral("Мятный")});

    // The current colour again saves nothing.
    Wait(m_window->ChangeTabColorAsync(tab, QColor(QStringLiteral("#78DCB0"))));
    EXPECT_EQ(m_saves, 1);

    // An empty optional removes the tint, which is a real change and so brings the second save.
    Wait(m_window->ChangeTabColorAsync(tab, std::nullopt));
    EXPECT_EQ(m_saves, 2);
    EXPECT_FALSE(MainWindow::TabColorHex(*tab));
    EXPECT_FALSE(tab->Item->property("tinted").toBool());
}

TEST_F(TabMenuTest, ToolTabIsTintedWithoutASaveAndCannotBePinned)
{
    std::vector<WorkTab*> tabs = MakeTabs(1);
    WorkTab* tool = tabs[0];
    auto* view = new QWidget();
    // Set before the menu opens, as the pin item's visibility is checked right after.
    FakeContentOf(*tool).Tool = true;
    tool->Item->SetContent(view);
    OpenMenu(tool);
    EXPECT_FALSE(tool->PinItem->isVisible());
    EXPECT_TRUE(tool->ColorMenu->menuAction()->isEnabled());
    Wait(m_window->ChangeTabColorAsync(tool, QColor(QStringLiteral("#F18A83"))));
    EXPECT_EQ(MainWindow::TabColorHex(*tool), QStringLiteral("#F18A83"));
    EXPECT_EQ(m_saves, 0);
    // Calls the toggle directly, past the hidden menu item, to show that the operation itself
    // refuses a tool tab.
    Wait(m_window->ToggleTabPinAsync(tool));
    EXPECT_FALSE(tool->IsPinned);
    EXPECT_EQ(m_saves, 0);
}

TEST_F(TabMenuTest, UnknownTargetIsAnArgumentError)
{
    std::vector<WorkTab*> tabs = MakeTabs(1);
    // The cast forces a value outside the named targets; an exception of whatever type passes.
    EXPECT_ANY_THROW(MainWindow::TabCloseTargets({tabs[0]}, tabs[0], static_cast<Target>(9)));
}

} // namespace
} // namespace Velkaris::Testing
