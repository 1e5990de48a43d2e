// The main menu: the built menus against their one table (texts, order, gestures, what each
// command runs), the entries other parts of the program add keeping the table's order, and no
// item ever disabled.

#include "FakeTabContent.h"
#include "WindowTestSupport.h"

#include "window/MainWindowMenus.h"
#include "window/SessionsPort.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <random>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::MenuCommand;
using Demo::MenuRow;
using Demo::MenuRowKind;

// Records the workspaces the window asks the sessions work to open a further window on.
class WindowOpeningSessions : public FakeSessions
{
public:
    WindowOpeningSessions(MainWindow& window, QStringList& opened) : FakeSessions(window), m_opened(opened) {}
    // The co_return makes this a coroutine that finishes without suspending: the request is
    // recorded and no window is opened.
    QCoro::Task<> OpenWorkspaceWindowAsync(QString workspaceId) override
    {
        m_opened.append(workspaceId);
        co_return;
    }

private:
    // Refers to the test's own list, which must outlive the sessions object.
    QStringList& m_opened;
};

// Finds menus and actions by object name rather than by visible text, so a test can check the text
// separately. ExpectRows does the comparison of a built menu with its table, group by group.
class MainMenuTest : public WindowTest
{
protected:
    MainWindow* ShownWindow()
    {
        MainWindow* window = MakeWindow();
        window->Session()->SettingsLoaded = true;
        return window;
    }

    // Looks at the direct entries of the top menu and not inside groups. Returns null when no menu
    // has the name, so callers assert the result before using it.
    static QMenu* TopLevel(MainWindow& window, const QString& name)
    {
        for (QAction* action : window.TopMenu->actions())
            if (action->menu() && action->menu()->objectName() == name)
                return action->menu();
        return nullptr;
    }

    // Walks a built menu against its rows; provided rows expect the entry with that text.
    static void ExpectRows(QMenu* menu, const std::vector<MenuRow>& rows, const QString& path)
    {
        std::vector<const MenuRow*> expected;
        for (const MenuRow& row : rows)
            expected.push_back(&row);
        const QList<QAction*> actions = menu->actions();
        // The loop uses one index for both lists, so a different length has to stop the comparison
        // here. Inside a group this ends only the nested call, and the outer menu is still walked
        // to its end.
        ASSERT_EQ(actions.size(), qsizetype(expected.size())) << path.toStdString();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const MenuRow& row = *expected[std::size_t(i)];
            QAction* action = actions[i];
            // Positions in failure messages count from one: the third entry of "ToolsMenu" reads
            // "ToolsMenu/3", and a group adds its text to the path of its own entries.
            const std::string where = QString(path + u'/' + QString::number(i + 1)).toStdString();
            // Stands before the switch so that it covers separators and groups as well as
            // commands.
            EXPECT_TRUE(action->isEnabled()) << where;
            switch (row.Kind) {
            case MenuRowKind::Separator:
                EXPECT_TRUE(action->isSeparator()) << where;
                break;
            case MenuRowKind::Group:
                ASSERT_TRUE(action->menu()) << where;
                EXPECT_EQ(action->text(), row.Text) << where;
                ExpectRows(action->menu(), row.Items, path + u'/' + row.Text);
                break;
            case MenuRowKind::RecentFiles:
            case MenuRowKind::ClosedFiles:
                // The submenu must exist under its name, but the entries inside it are not
                // compared, because the row does not list them.
                ASSERT_TRUE(action->menu()) << where;
                EXPECT_EQ(action->menu()->objectName(), row.Name) << where;
                EXPECT_EQ(action->text(), row.Text) << where;
                break;
            case MenuRowKind::WrapItem:
            case MenuRowKind::Provided:
                // Only the text is compared here. The check mark of the wrap item is covered by
                // CommandsRunTheirOperations.
                EXPECT_EQ(action->text(), row.Text) << where;
                break;
            case MenuRowKind::Command:
                EXPECT_EQ(action->text(), row.Header()) << where;
                EXPECT_EQ(action->objectName(), row.Name) << where;
                EXPECT_TRUE(action->shortcut().isEmpty()) << where << ": the keys go through the window";
                // The action carries its command as an integer property, which ties the visible
                // entry to the enum value in the table.
                EXPECT_EQ(action->property("velkarisMenuCommand").toInt(), int(row.Command)) << where;
                break;
            }
        }
    }

    // Searches the window's whole object tree and returns the first match, or null. Several
    // callers trigger the result directly, so renaming a command's object crashes those tests
    // instead of failing an expectation.
    static QAction* Find(MainWindow& window, const QString& name)
    {
        for (QAction* action : window.findChildren<QAction*>())
            if (action->objectName() == name)
                return action;
        return nullptr;
    }
};

TEST_F(MainMenuTest, TheMenusAreTheTableAndProvidedEntriesKeepItsOrder)
{
    MainWindow* window = ShownWindow();
    // Entries of other parts of the program arrive in any order.
    std::vector<std::pair<int, QString>> provided;
    // Index 1 is the tools table, the one whose rows are filled through AddToolsMenuEntry.
    for (const MenuRow& row : Demo::MainMenuTables()[1].Rows)
        if (row.Kind == MenuRowKind::Provided)
            provided.emplace_back(row.Position, row.Text);
    // The fixed seed makes the arrival order the same in each run with the same standard library,
    // so a failure can be repeated.
    std::shuffle(provided.begin(), provided.end(), std::mt19937(7));
    // The window brings "Обновления" itself.
    QMenu* tools = TopLevel(*window, QStringLiteral("ToolsMenu"));
    ASSERT_TRUE(tools);
    for (const auto& [position, text] : provided) {
        // Read again in each round, since the previous round may have added an entry.
        const QList<QAction*> present = tools->actions();
        // A position that is already taken is skipped, or the menu would hold two entries for one
        // row and fail the size check in ExpectRows. An action without this property reads as 0.
        // The init capture is there because C++17 lambdas cannot capture a structured binding by
        // name.
        if (std::none_of(present.begin(), present.end(), [position = position](QAction* entry) {
                return entry->property("velkarisToolsPosition").toInt() == position;
            }))
            window->AddToolsMenuEntry(position, new QAction(text, window));
    }

    QStringList titles;
    for (QAction* action : window->TopMenu->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{"&Файл", "&Инструменты", "&Поиск", "&Тема"}));
    for (const Demo::MenuTable& table : Demo::MainMenuTables()) {
        QMenu* menu = TopLevel(*window, table.Name);
        ASSERT_TRUE(menu) << table.Name.toStdString();
        EXPECT_EQ(menu->title(), table.Header);
        // Runs after the loop above, because a provided row counts towards the expected size and
        // needs its entry in place.
        ExpectRows(menu, table.Rows, table.Name);
    }
}

TEST_F(MainMenuTest, TheTablesHoldThePlatformsTexts)
{
    // Spot checks of texts that differ from a plain reading of the commands.
    QStringList file;
    // Separators are shown as a dash, so the comparison fixes their places too. Header() joins
    // text and key with a tab where the command has a key, as in "Новая вкладка\tCtrl+N".
    for (const MenuRow& row : Demo::MainMenuTables()[0].Rows)
        file.append(row.Kind == MenuRowKind::Separator ? QStringLiteral("—") : row.Header());
    EXPECT_EQ(file, (QStringList{"Новая вкладка\tCtrl+N", "Новое окно", "Открыть…\tCtrl+O", "Открыть как лог…",
                                 "Открыть в Windows-1251…", "Открыть лог в Windows-1251…", "Перечитать в кодировке", "—",
                                 "Сохранить\tCtrl+S", "Сохранить как…\tCtrl+Shift+S", "Закрыть вкладку\tCtrl+W",
                                 "Восстановить вкладку\tCtrl+Shift+T", "Недавние файлы", "Закрытые файлы", "—",
                                 "Настроить открытие файлов в Linux…", "Выход"}));
    QStringList tools;
    for (const MenuRow& row : Demo::MainMenuTables()[1].Rows)
        tools.append(row.Kind == MenuRowKind::Separator ? QStringLiteral("—") : row.Header());
    EXPECT_EQ(tools, (QStringList{"Терминал", "Редактор и просмотр", "Форматирование и данные", "Шифрование",
                                  "История и черновики", "Удалить с диска", "Обновления", "Поиск процессов",
                                  "Прокси-чекер…", "—", "Настройки…"}));
}

TEST_F(MainMenuTest, CommandsRunTheirOperations)
{
    MainWindow* window = ShownWindow();
    // Kept for the close command further down, which has to bring the count back to this number.
    const std::size_t tabs = window->TabsById().size();
    Find(*window, QStringLiteral("NewTabCommand"))->trigger();
    EXPECT_EQ(window->TabsById().size(), tabs + 1);

    struct SizeCase
    {
        const char* Name;
        double Before;
        double After;
    };
    // The cases form a chain in which each starts from the size the last one left: 12, 13, 12, 11
    // and back to 12. They cannot be reordered or run alone.
    const SizeCase sizes[] = {{"GrowTextCommand", 12, 13}, {"ShrinkTextCommand", 13, 12}, {"ShrinkTextCommand", 12, 11},
                              {"ResetTextSizeCommand", 11, 12}};
    for (const SizeCase& c : sizes) {
        // Stops at the first broken link, since the later cases would fail only as a consequence.
        ASSERT_EQ(window->FontSize(), c.Before) << c.Name;
        Find(*window, QString::fromUtf8(c.Name))->trigger();
        EXPECT_EQ(window->FontSize(), c.After) << c.Name;
    }

    // The wrap item's mark is the window's wrap, whichever way it changes.
    QAction* wrap = window->WrapMenuItem();
    const bool wrapped = window->WordWrap();
    // First the change comes from the menu item, then from the window through ToggleWrap; the mark
    // must follow in both directions. The two toggles together restore the initial wrap.
    wrap->trigger();
    EXPECT_EQ(window->WordWrap(), !wrapped);
    EXPECT_EQ(wrap->isChecked(), window->WordWrap());
    window->ToggleWrap();
    EXPECT_EQ(wrap->isChecked(), window->WordWrap());

    Find(*window, QStringLiteral("CloseTabCommand"))->trigger();
    // Events are processed here because the tab need not be gone when trigger() returns.
    EXPECT_TRUE(ProcessEventsUntil([&] { return window->TabsById().size() == tabs; }));

    // Has to stay the last step, as it closes the window the others work on.
    Find(*window, QStringLiteral("ExitCommand"))->trigger();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !window->IsOpenWindow(); }));
}

// "Новое окно" is the sessions work's window of the workspace (the catalogue records it, so it
// comes back after a crash); the window never opens one of its own that nothing restores.
TEST_F(MainMenuTest, NewWindowIsTheSessionsWorksWindowOfTheWorkspace)
{
    QStringList opened;
    // Installed before the window is made, so that the window gets its sessions object from this
    // factory.
    MainWindow::SetSessionsFactory(
        [&opened](MainWindow& window) { return std::make_shared<WindowOpeningSessions>(window, opened); });
    // Removes the factory however the test ends. It is declared after the list the factory refers
    // to, so it is destroyed first and no factory is left holding a dead reference.
    struct FactoryReset
    {
        ~FactoryReset() { MainWindow::SetSessionsFactory(nullptr); }
    } reset;
    MainWindow* window = ShownWindow();
    const auto openWindows = [&] {
        // A QPointer becomes null once its window is destroyed, and a closed window can stay in
        // the list until then, so both are left out of the count.
        return std::count_if(window->Session()->Windows.begin(), window->Session()->Windows.end(),
                             [](const QPointer<MainWindow>& each) { return each && !each->IsClosed(); });
    };
    const auto before = openWindows();
    Find(*window, QStringLiteral("NewWindowCommand"))->trigger();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{window->WorkspaceId()});
    // An equal count before and after shows that the command only asked the sessions object and
    // created no window beside it.
    EXPECT_EQ(openWindows(), before);
}

// The commands the document tabs and the sessions work carry out reach the ports installed
// for the window, as the program's reach its real ones: the window keeps no body of its own.
TEST_F(MainMenuTest, PortCommandsReachTheInstalledPorts)
{
    MainWindow* window = ShownWindow();
    // Gives the save, search and go-to-line commands a document to act on.
    window->AddUntitledTab(QStringLiteral("text"), true);
    struct Case
    {
        const char* Command;
        const char* Call;
    };
    // Words after the method name stand for its arguments and tell apart commands that share a
    // method: SaveCommand expects "SaveAsync", SaveAsCommand "SaveAsync as".
    const Case cases[] = {
        {"NewWindowCommand", "OpenWorkspaceWindowAsync"},
        {"OpenCommand", "OpenDialogAsync"},
        {"OpenAsLogCommand", "OpenDialogAsync log"},
        {"OpenLogWindows1251Command", "OpenDialogAsync log encoding"},
        {"ReloadUtf8Command", "ReloadActive"},
        {"SaveCommand", "SaveAsync"},
        {"SaveAsCommand", "SaveAsync as"},
        {"RestoreClosedTabCommand", "RestoreLastClosedAsync"},
        {"GoToLineCommand", "GoToLineAsync"},
        {"FindCommand", "OpenSearchPanel"},
        {"ReplaceCommand", "OpenSearchPanel replace"},
        {"NextMatchCommand", "NavigateSearchAsync"},
        {"PreviousMatchCommand", "NavigateSearchAsync backward"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        // Without this, a call recorded for an earlier command could satisfy the wait of a later
        // one that shares its method.
        m_portCalls->Names.clear();
        QAction* command = Find(*window, QString::fromUtf8(c.Command));
        ASSERT_TRUE(command);
        command->trigger();
        const QString call = QString::fromUtf8(c.Call);
        // The call may arrive after trigger() returns, so the test waits for it. On failure the
        // calls that did arrive are printed.
        EXPECT_TRUE(ProcessEventsUntil([&] { return m_portCalls->Reached(call); }))
            << m_portCalls->Names.join(u',').toStdString();
    }
}

// The tab menu's own commands reach the ports too, "Сохранить копию…" of a stored draft's tab
// included.
TEST_F(MainMenuTest, TabMenuCommandsReachTheInstalledPorts)
{
    MainWindow* window = ShownWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("text"), true);
    // Makes the fake content count as a stored draft, the state in which the copy item is expected
    // to reach SaveCurrentDraftCopyAsync.
    Testing::FakeContentOf(*tab).StoredDraft = true;
    // The menu is asked for explicitly before tab->Menu is used on the next line.
    window->EnsureTabMenu(tab);
    // Sent by hand so that whatever the menu prepares on opening is done without a popup on the
    // screen.
    Q_EMIT tab->Menu->aboutToShow();
    struct Case
    {
        const char* Text;
        const char* Call;
    };
    const Case cases[] = {
        {"Переименовать вкладку…", "RenameTabAsync"},
        {"Фильтр по уровню…", "ShowLevelFilter"},
        {"Сохранить копию…", "SaveCurrentDraftCopyAsync"},
        {"Режим лога", "ToggleLogModeAsync"},
        {"Автообновление с диска", "AutoRefreshChanged"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.Text);
        SCOPED_TRACE(c.Text);
        m_portCalls->Names.clear();
        // These actions are looked up by visible text, so a changed label must be changed in the
        // cases too.
        const auto found = std::find_if(tab->MenuCommands.begin(), tab->MenuCommands.end(),
                                        [&text](QAction* action) { return action->text() == text; });
        // Guards the dereference below: an unknown label ends the test here.
        ASSERT_NE(found, tab->MenuCommands.end());
        (*found)->trigger();
        const QString call = QString::fromUtf8(c.Call);
        EXPECT_TRUE(ProcessEventsUntil([&] { return m_portCalls->Reached(call); }))
            << m_portCalls->Names.join(u',').toStdString();
    }
}

TEST_F(MainMenuTest, NoItemIsDisabledWhateverTheWindowShows)
{
    MainWindow* window = ShownWindow();
    // Waits until the switch has finished, so the checks see the settled state and not the one
    // before it.
    Wait(window->ShowHomeAsync());
    for (const Demo::MenuTable& table : Demo::MainMenuTables()) {
        QMenu* menu = TopLevel(*window, table.Name);
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu->menuAction()->isEnabled()) << table.Name.toStdString();
        // findChildren searches recursively, so actions that belong to nested groups are covered
        // too.
        for (QAction* action : menu->findChildren<QAction*>())
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        for (QMenu* group : menu->findChildren<QMenu*>())
            EXPECT_TRUE(group->menuAction()->isEnabled()) << group->title().toStdString();
    }
}

} // namespace
} // namespace Velkaris::Testing
