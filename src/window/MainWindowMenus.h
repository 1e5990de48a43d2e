#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace Velkaris::Demo {

// What a main-menu command runs.
enum class MenuCommand : std::int32_t {
    None = 0,
    NewTab,
    NewWindow,
    Open,
    OpenAsLog,
    OpenWindows1251,
    OpenLogWindows1251,
    ReloadDetected,
    ReloadUtf8,
    ReloadUtf16LittleEndian,
    ReloadUtf16BigEndian,
    ReloadWindows1251,
    Save,
    SaveAs,
    CloseTab,
    RestoreClosedTab,
    FileAssociations,
    Exit,
    GoToLine,
    GrowText,
    ShrinkText,
    ResetTextSize,
    Settings,
    Find,
    Replace,
    NextMatch,
    PreviousMatch,
};

enum class MenuRowKind : std::int32_t {
    Command,
    Group,
    Separator,
    // The window's own submenus and check item, kept as fields.
    RecentFiles,
    ClosedFiles,
    WrapItem,
    // An entry another part of the program puts at this position with AddToolsMenuEntry.
    Provided,
};

struct MenuRow
{
    MenuRowKind Kind = MenuRowKind::Command;
    QString Text;
    // The gesture shown after the text (the key itself goes through the window's key path).
    QString Gesture;
    QString Name;
    MenuCommand Command = MenuCommand::None;
    // The row's place in the "Инструменты" display order (0 elsewhere).
    int Position = 0;
    std::vector<MenuRow> Items;

    // The item's text as the menu shows it.
    QString Header() const { return Gesture.isEmpty() ? Text : Text + u'\t' + Gesture; }
};

struct MenuTable
{
    QString Header;
    QString Name;
    std::vector<MenuRow> Rows;
};

// "_Файл", "_Инструменты" and "_Поиск", in order; "_Тема" follows them.
const std::vector<MenuTable>& MainMenuTables();

} // namespace Velkaris::Demo
