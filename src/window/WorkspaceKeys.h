#pragma once

#include <Qt>

#include <cstdint>
#include <functional>

namespace Velkaris::Demo::WorkspaceKeys {

// What a key press of the window does; None leaves the key to the focused control.
enum class Command : std::int32_t {
    None = 0,
    Handled,          // consumed by the check itself (a cancelled drag, a closed log search)
    CloseWindow,
    NextMatch,
    PreviousMatch,
    CloseSearchPanel,
    ResetTextSize,
    GrowText,
    ShrinkText,
    Find,
    GoToLine,
    Replace,
    FormatJson,
    NewTab,
    Open,
    Save,
    SaveAs,
    RestoreClosedTab,
    CloseTab,
};

struct Press
{
    int Key = 0;
    Qt::KeyboardModifiers Modifiers;
    // The X11 key code of the physical key (0: unknown).
    quint32 ScanCode = 0;
};

// The window's state the precedence list asks about, in the order it asks. The callbacks run
// only when their step is reached, since two of them act when they answer yes.
struct Context
{
    std::function<bool()> CancelTabDrag;
    bool SearchPanelVisible = false;
    std::function<bool()> FocusedEditorHasSeveralCarets;
    std::function<bool()> CloseLogSearch;
};

// The Latin key a press stands for: the key itself when it is a Latin letter, a digit, "+",
// "=" or "-", else the key the physical position has on a US layout (so Ctrl+S saves while a
// Cyrillic layout is active, and Ctrl+Shift+0 still means the 0 key). Other keys stay as they are.
int LatinKey(int key, quint32 scanCode);

// The decision of the precedence list for one key press.
Command Resolve(const Press& press, const Context& context);

} // namespace Velkaris::Demo::WorkspaceKeys
