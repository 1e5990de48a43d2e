// The main menu in the title bar: "Файл", "Инструменты" and "Поиск" from one table, then the
// theme menu. No item is ever disabled: a command that cannot run now says so itself.

#include "window/MainWindowMenus.h"

#include "window/FileAssociationsDialog.h"
#include "window/MainWindow.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <utility>

namespace Velkaris::Demo {

namespace {

// Holds an entry's place in the tools menu. AddToolsMenuEntry compares these values to keep the
// menu sorted, whatever order the entries arrive in.
constexpr char MenusPositionProperty[] = "velkarisToolsPosition";
// Records on the action which command it stands for. The click itself uses the value captured in
// AddMenuRow, not this property.
constexpr char MenusCommandProperty[] = "velkarisMenuCommand";

// Builds a row for one clickable command. The gesture is mere text in the row and binds no key;
// the shortcut itself comes from WorkspaceKeys, so a change there must be repeated in the table.
MenuRow MenusCommand(const char* text, const char* name, MenuCommand command, const char* gesture = "")
{
    MenuRow row;
    row.Kind = MenuRowKind::Command;
    row.Text = QString::fromUtf8(text);
    row.Gesture = QString::fromUtf8(gesture);
    row.Name = QString::fromUtf8(name);
    row.Command = command;
    return row;
}

// Builds a submenu row that owns its child rows; AddMenuRow walks them recursively, so groups may
// be nested.
MenuRow MenusGroup(const char* text, const char* name, std::vector<MenuRow> items)
{
    MenuRow row;
    row.Kind = MenuRowKind::Group;
    row.Text = QString::fromUtf8(text);
    row.Name = QString::fromUtf8(name);
    row.Items = std::move(items);
    return row;
}

// For rows whose menu or action is a window member made in BuildMenus. The kind picks that member,
// and the text and name given here do not reach it, so a new label has to be changed in both
// places.
MenuRow MenusOwn(MenuRowKind kind, const char* text, const char* name)
{
    MenuRow row;
    row.Kind = kind;
    row.Text = QString::fromUtf8(text);
    row.Name = QString::fromUtf8(name);
    return row;
}

MenuRow MenusSeparator()
{
    MenuRow row;
    row.Kind = MenuRowKind::Separator;
    return row;
}

// Gives a row a fixed place in the tools menu. A position above 0 makes AddMenuRow send the entry
// through AddToolsMenuEntry instead of appending it.
MenuRow MenusAt(int position, MenuRow row)
{
    row.Position = position;
    return row;
}

// Marks a place whose entry is put in by another part of the window. AddMenuRow creates nothing
// for it; the row documents which position is taken.
MenuRow MenusProvided(int position, const char* text)
{
    MenuRow row;
    row.Kind = MenuRowKind::Provided;
    row.Text = QString::fromUtf8(text);
    row.Position = position;
    return row;
}

} // namespace

// The table is built on the first call and then shared, so the returned reference stays valid and
// BuildMenus can walk it twice. Rows without a position appear in the order written; the tools
// rows are placed by number. The ampersand in a header marks the letter that opens the menu with
// Alt.
const std::vector<MenuTable>& MainMenuTables()
{
    using C = MenuCommand;
    static const std::vector<MenuTable> tables = {
        {QStringLiteral("&Файл"),
         QStringLiteral("FileMenu"),
         {
             MenusCommand("Новая вкладка", "NewTabCommand", C::NewTab, "Ctrl+N"),
             MenusCommand("Новое окно", "NewWindowCommand", C::NewWindow),
             MenusCommand("Открыть…", "OpenCommand", C::Open, "Ctrl+O"),
             MenusCommand("Открыть как лог…", "OpenAsLogCommand", C::OpenAsLog),
             MenusCommand("Открыть в Windows-1251…", "OpenWindows1251Command", C::OpenWindows1251),
             MenusCommand("Открыть лог в Windows-1251…", "OpenLogWindows1251Command", C::OpenLogWindows1251),
             MenusGroup("Перечитать в кодировке", "ReloadEncodingMenu",
                        {
                            MenusCommand("Автоопределение", "ReloadDetectedCommand", C::ReloadDetected),
                            MenusCommand("UTF-8", "ReloadUtf8Command", C::ReloadUtf8),
                            MenusCommand("UTF-16 LE", "ReloadUtf16LeCommand", C::ReloadUtf16LittleEndian),
                            MenusCommand("UTF-16 BE", "ReloadUtf16BeCommand", C::ReloadUtf16BigEndian),
                            MenusCommand("Windows-1251", "ReloadWindows1251Command", C::ReloadWindows1251),
                        }),
             MenusSeparator(),
             MenusCommand("Сохранить", "SaveCommand", C::Save, "Ctrl+S"),
             MenusCommand("Сохранить как…", "SaveAsCommand", C::SaveAs, "Ctrl+Shift+S"),
             MenusCommand("Закрыть вкладку", "CloseTabCommand", C::CloseTab, "Ctrl+W"),
             MenusCommand("Восстановить вкладку", "RestoreClosedTabCommand", C::RestoreClosedTab, "Ctrl+Shift+T"),
             MenusOwn(MenuRowKind::RecentFiles, "Недавние файлы", "RecentFilesMenu"),
             MenusOwn(MenuRowKind::ClosedFiles, "Закрытые файлы", "ClosedFilesMenu"),
             MenusSeparator(),
             MenusCommand("Настроить открытие файлов в Linux…", "FileAssociationsCommand", C::FileAssociations),
             MenusCommand("Выход", "ExitCommand", C::Exit),
         }},
        {QStringLiteral("&Инструменты"),
         QStringLiteral("ToolsMenu"),
         {
             MenusProvided(1, "Терминал"),
             MenusAt(2, MenusGroup("Редактор и просмотр", "EditorViewMenu",
                                   {
                                       MenusCommand("Перейти к строке…", "GoToLineCommand", C::GoToLine, "Ctrl+G"),
                                       MenusOwn(MenuRowKind::WrapItem, "Перенос строк", "WrapMenuItem"),
                                       MenusGroup("Масштаб текста", "TextSizeMenu",
                                                  {
                                                      MenusCommand("Увеличить", "GrowTextCommand", C::GrowText),
                                                      MenusCommand("Уменьшить", "ShrinkTextCommand", C::ShrinkText),
                                                      MenusCommand("Сбросить", "ResetTextSizeCommand", C::ResetTextSize),
                                                  }),
                                   })),
             MenusProvided(3, "Форматирование и данные"),
             MenusProvided(4, "Шифрование"),
             MenusProvided(5, "История и черновики"),
             MenusProvided(6, "Удалить с диска"),
             MenusProvided(7, "Обновления"),
             MenusProvided(8, "Поиск процессов"),
             MenusProvided(9, "Прокси-чекер…"),
             MenusAt(10, MenusSeparator()),
             MenusAt(11, MenusCommand("Настройки…", "SettingsCommand", C::Settings)),
         }},
        {QStringLiteral("&Поиск"),
         QStringLiteral("SearchMenu"),
         {
             MenusCommand("Найти", "FindCommand", C::Find, "Ctrl+F"),
             MenusCommand("Заменить", "ReplaceCommand", C::Replace, "Ctrl+H"),
             MenusCommand("Следующее совпадение", "NextMatchCommand", C::NextMatch, "F3"),
             MenusCommand("Предыдущее совпадение", "PreviousMatchCommand", C::PreviousMatch, "Shift+F3"),
         }},
    };
    return tables;
}

// Makes the shared members first, then fills the menus from the table, adds the theme menu and
// finally puts the bar in order. The members must exist before the loop, because AddMenuRow
// dereferences them for their rows.
void MainWindow::BuildMenus()
{
    m_recentFilesMenu = new QMenu(QStringLiteral("Недавние файлы"), this);
    m_recentFilesMenu->setObjectName(QStringLiteral("RecentFilesMenu"));
    m_closedFilesMenu = new QMenu(QStringLiteral("Закрытые файлы"), this);
    m_closedFilesMenu->setObjectName(QStringLiteral("ClosedFilesMenu"));
    m_wrapMenuItem = new QAction(QStringLiteral("Перенос строк"), this);
    m_wrapMenuItem->setCheckable(true);
    // Starts from the window's current wrap state, so the mark is right before the first click.
    m_wrapMenuItem->setChecked(m_wordWrap);
    m_wrapMenuItem->setObjectName(QStringLiteral("WrapMenuItem"));
    // The command decides the mark: the window's wrap, not the click, sets it.
    connect(m_wrapMenuItem, &QAction::triggered, this, [this] {
        // Qt has already flipped the mark of a checkable action when this runs. Setting it again
        // from m_wordWrap puts it right if the toggle did not take effect.
        ToggleWrap();
        m_wrapMenuItem->setChecked(m_wordWrap);
    });
    for (const MenuTable& table : MainMenuTables()) {
        QMenu* menu = nullptr;
        // The tools menu may already exist with entries in it, so it is fetched through ToolsMenu;
        // a new one here would leave two menus of the same name.
        if (table.Name == QStringLiteral("ToolsMenu")) {
            menu = ToolsMenu();
        } else {
            menu = new QMenu(table.Header, TopMenu);
            // The ordering loop at the end finds the menu by this name among the direct children
            // of TopMenu, so both the name and the parent matter.
            menu->setObjectName(table.Name);
            TopMenu->addMenu(menu);
        }
        for (const MenuRow& row : table.Rows)
            AddMenuRow(menu, row);
    }
    // Added before the ordering loop, which inserts each menu in front of the theme menu.
    // Inserting an action the bar already has moves it: from tools, file, search, theme the three
    // moves end in file, tools, search, theme.
    TopMenu->addMenu(BuildThemeMenu());
    // Parts of the window that put entries into "Инструменты" before the menus were built
    // made it first: the bar keeps the table's order whatever came first.
    for (const MenuTable& table : MainMenuTables())
        if (auto* menu = TopMenu->findChild<QMenu*>(table.Name, Qt::FindDirectChildrenOnly))
            TopMenu->insertAction(ThemeMenu() ? ThemeMenu()->menuAction() : nullptr, menu->menuAction());
}

// Turns one table row into an action and places it. The switch makes or fetches the action; the
// code after it chooses between the sorted tools menu and a plain append to the given menu.
void MainWindow::AddMenuRow(QMenu* menu, const MenuRow& row)
{
    QAction* entry = nullptr;
    switch (row.Kind) {
    case MenuRowKind::Provided:
        // Returns before the placement code, which would otherwise use a null entry.
        return;
    case MenuRowKind::Separator:
        entry = new QAction(menu);
        entry->setSeparator(true);
        break;
    case MenuRowKind::RecentFiles:
        // The menu belongs to the window and is reached through its action, so code that refills
        // m_recentFilesMenu has no need to touch this entry.
        entry = m_recentFilesMenu->menuAction();
        break;
    case MenuRowKind::ClosedFiles:
        entry = m_closedFilesMenu->menuAction();
        break;
    case MenuRowKind::WrapItem:
        entry = m_wrapMenuItem;
        break;
    case MenuRowKind::Group: {
        auto* group = new QMenu(row.Text, menu);
        group->setObjectName(row.Name);
        // The children go into the new group, not into the outer menu. They should have no
        // position, since a positioned row goes to the tools menu whatever its parent.
        for (const MenuRow& item : row.Items)
            AddMenuRow(group, item);
        entry = group->menuAction();
        break;
    }
    case MenuRowKind::Command: {
        // A guarded pointer: it turns null when the window is destroyed, and a late trigger then
        // does nothing.
        QPointer<MainWindow> self(this);
        const MenuCommand command = row.Command;
        entry = Command(row.Header(), [self, command] {
            if (self)
                self->RunMenuCommand(command);
        }, menu);
        entry->setObjectName(row.Name);
        entry->setProperty(MenusCommandProperty, static_cast<int>(command));
        break;
    }
    }
    // Positions start at 1, and 0 means "append here". The settings row has 11, so it lands behind
    // the separator at 10 even when other parts add entries later.
    if (row.Position > 0) {
        entry->setProperty(MenusPositionProperty, row.Position);
        AddToolsMenuEntry(row.Position, entry);
        return;
    }
    menu->addAction(entry);
}

// Carries out a menu command through the same methods RunKeyCommand uses for its shortcuts, so a
// command offered in both places must be kept alike in the two switches.
void MainWindow::RunMenuCommand(MenuCommand command)
{
    using C = MenuCommand;
    switch (command) {
    case C::None:
        return;
    case C::NewTab:
        AddUntitledTab(QString(), true);
        return;
    case C::NewWindow: {
        // Copied at the click, so the new window gets the workspace current at that moment.
        const QString workspace = m_workspaceId;
        Run([this, workspace] { return OpenWorkspaceWindowAsync(workspace); });
        return;
    }
    case C::Open:
    case C::OpenAsLog:
    case C::OpenWindows1251:
    case C::OpenLogWindows1251: {
        // Four commands reduce to two independent choices, log or text and forced or open
        // encoding. OpenLogWindows1251 gives true with Windows1251; OpenAsLog gives true with no
        // encoding.
        const bool asLog = command == C::OpenAsLog || command == C::OpenLogWindows1251;
        const std::optional<TextEncodingKind> encoding =
            command == C::OpenWindows1251 || command == C::OpenLogWindows1251
                ? std::optional<TextEncodingKind>(TextEncodingKind::Windows1251)
                : std::nullopt;
        Run([this, asLog, encoding] { return OpenDialogAsync(asLog, encoding); });
        return;
    }
    case C::ReloadDetected:
        // No value stands for automatic detection; the other reload commands name their encoding.
        ReloadActive(std::nullopt);
        return;
    case C::ReloadUtf8:
        ReloadActive(TextEncodingKind::Utf8);
        return;
    case C::ReloadUtf16LittleEndian:
        ReloadActive(TextEncodingKind::Utf16LittleEndian);
        return;
    case C::ReloadUtf16BigEndian:
        ReloadActive(TextEncodingKind::Utf16BigEndian);
        return;
    case C::ReloadWindows1251:
        ReloadActive(TextEncodingKind::Windows1251);
        return;
    case C::Save:
    case C::SaveAs: {
        const bool saveAs = command == C::SaveAs;
        Run([this, saveAs] { return SaveAsync(saveAs); });
        return;
    }
    case C::CloseTab:
        CloseActive();
        return;
    case C::RestoreClosedTab:
        Run([this] { return RestoreLastClosedAsync(); });
        return;
    case C::FileAssociations: {
        // The task holds a guarded pointer and tests it before use, because the dialog needs a
        // living window as its parent argument.
        QPointer<MainWindow> self(this);
        Run([self]() -> QCoro::Task<> {
            if (self)
                co_await FileAssociationsDialog::RegisterAssociationsAsync(self.data());
        });
        return;
    }
    case C::Exit:
        // The window's closing handler decides what happens to its tabs and session.
        close();
        return;
    case C::GoToLine:
        Run([this] { return GoToLineAsync(); });
        return;
    case C::GrowText:
        ResizeText(1);
        return;
    case C::ShrinkText:
        ResizeText(-1);
        return;
    case C::ResetTextSize:
        // Passes the distance back to the reset size, since ResizeText expects a change; at the
        // reset size that is 0.
        ResizeText(ResetFontSize - m_fontSize);
        return;
    case C::Settings:
        Run([this] { return ShowSettingsAsync(); });
        return;
    case C::Find:
        OpenSearchPanel(false);
        return;
    case C::Replace:
        OpenSearchPanel(true);
        return;
    case C::NextMatch:
    case C::PreviousMatch: {
        const bool backward = command == C::PreviousMatch;
        Run([this, backward] { return NavigateSearchAsync(backward); });
        return;
    }
    }
}

// Finds the tools menu or makes it, so it can be called before or after BuildMenus and gives the
// same menu each time. Null means there is no menu bar yet.
QMenu* MainWindow::ToolsMenu()
{
    if (!TopMenu)
        return nullptr;
    // Only direct children are searched, so a deeper submenu with the same name cannot be taken
    // for it.
    if (auto* existing = TopMenu->findChild<QMenu*>(QStringLiteral("ToolsMenu"), Qt::FindDirectChildrenOnly))
        return existing;
    auto* menu = new QMenu(QStringLiteral("&Инструменты"), TopMenu);
    // Both the search above and BuildMenus look for this exact name; a different one would lead to
    // a second tools menu.
    menu->setObjectName(QStringLiteral("ToolsMenu"));
    // "Тема" stays the last menu.
    if (QMenu* theme = ThemeMenu())
        TopMenu->insertMenu(theme->menuAction(), menu);
    else
        TopMenu->addMenu(menu);
    return menu;
}

// Inserts an entry by position, so parts of the window may add theirs in any order. With entries
// at 2, 10 and 11, a new one at 5 goes in front of 10.
void MainWindow::AddToolsMenuEntry(int position, QAction* entry)
{
    QMenu* menu = ToolsMenu();
    // Without a menu bar the entry is dropped silently and not kept for later, so callers must
    // wait until TopMenu exists.
    if (!menu || !entry)
        return;
    // Stored on the action itself so that later insertions can compare against it.
    entry->setProperty(MenusPositionProperty, position);
    // Stays null when no entry has a higher position, and insertAction then appends at the end.
    QAction* before = nullptr;
    for (QAction* existing : menu->actions()) {
        // The comparison is strict, so entries with equal positions keep the order in which they
        // were added. An action without the property reads as 0 and is passed over for any
        // position from 0 up.
        if (existing->property(MenusPositionProperty).toInt() > position) {
            before = existing;
            break;
        }
    }
    menu->insertAction(before, entry);
}

} // namespace Velkaris::Demo
