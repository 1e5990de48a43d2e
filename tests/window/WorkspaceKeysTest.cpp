// The window's shortcuts: the precedence list as one table, the same table again with a
// Cyrillic layout active (the keys match by their Latin position), and the keys reaching the
// window's commands.

#include "WindowTestSupport.h"

#include "window/WorkspaceKeys.h"
#include "window/WorkspaceSession.h"

#include <QKeyEvent>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
namespace Keys = Demo::WorkspaceKeys;
using Keys::Command;

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;

// The X11 key codes of the keys the table uses.
quint32 ScanOf(int latin)
{
    // An X11 key code names a place on the keyboard, whatever letter the layout puts there: the N
    // key carries 57 under both layouts. F3, F4 and Escape are not listed and get 0, so their
    // cases have to be decided by the key code alone.
    switch (latin) {
    case Qt::Key_0: return 19;
    case Qt::Key_Minus: return 20;
    case Qt::Key_Equal: return 21;
    case Qt::Key_T: return 28;
    case Qt::Key_O: return 32;
    case Qt::Key_S: return 39;
    case Qt::Key_F: return 41;
    case Qt::Key_G: return 42;
    case Qt::Key_H: return 43;
    case Qt::Key_J: return 44;
    case Qt::Key_X: return 53;
    case Qt::Key_C: return 54;
    case Qt::Key_V: return 55;
    case Qt::Key_N: return 57;
    case Qt::Key_Z: return 52;
    case Qt::Key_Y: return 29;
    case Qt::Key_W: return 25;
    default: return 0;
    }
}

// What the same physical key gives under the Russian layout (upper case, as the key code).
int CyrillicOf(int latin)
{
    // Qt reports a Cyrillic letter by its upper-case Unicode value, so the S key arrives as 0x042B
    // while its scan code stays 39. F3, F4 and Escape also take the default branch.
    switch (latin) {
    case Qt::Key_T: return 0x0415; // Е
    case Qt::Key_O: return 0x0429; // Щ
    case Qt::Key_S: return 0x042B; // Ы
    case Qt::Key_F: return 0x0410; // А
    case Qt::Key_G: return 0x041F; // П
    case Qt::Key_H: return 0x0420; // Р
    case Qt::Key_J: return 0x041E; // О
    case Qt::Key_X: return 0x0427; // Ч
    case Qt::Key_C: return 0x0421; // С
    case Qt::Key_V: return 0x041C; // М
    case Qt::Key_N: return 0x0422; // Т
    case Qt::Key_Z: return 0x042F; // Я
    case Qt::Key_Y: return 0x041D; // Н
    case Qt::Key_W: return 0x0426; // Ц
    default: return latin;       // digits, minus and equals are the same keys
    }
}

// One key press, the state of the window when it comes, and the command expected. A row that stops
// after the modifiers means no drag, panel, extra carets or log search, and expects None.
struct KeyCase
{
    const char* Name;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    bool DragRunning = false;
    bool PanelVisible = false;
    bool SeveralCarets = false;
    bool LogSearchOpen = false;
    Command Expected = Command::None;
};

// The Escape rows pin the order by setting competing states at once. With a drag, the panel and a
// log search all present the answer is Handled, not CloseSearchPanel, so the drag comes before the
// panel. Without the drag it is CloseSearchPanel, so the panel comes before the log search. With
// several carets it is None although a log search is open. A new row about order needs its rivals
// set too, or it proves nothing.
const KeyCase KeyCases[] = {
    {"Alt+F4 closes the window", Qt::Key_F4, Alt, false, false, false, false, Command::CloseWindow},
    {"Alt+Shift+F4 is not handled", Qt::Key_F4, Alt | Shift},
    {"Ctrl+Alt+F4 is not handled", Qt::Key_F4, Alt | Ctrl},
    {"Escape cancels a drag first", Qt::Key_Escape, {}, true, true, false, true, Command::Handled},
    {"F3 goes forward", Qt::Key_F3, {}, false, false, false, false, Command::NextMatch},
    {"Shift+F3 goes back", Qt::Key_F3, Shift, false, false, false, false, Command::PreviousMatch},
    {"Ctrl+F3 goes forward", Qt::Key_F3, Ctrl, false, false, false, false, Command::NextMatch},
    {"Ctrl+Shift+F3 goes back", Qt::Key_F3, Ctrl | Shift, false, false, false, false, Command::PreviousMatch},
    {"Escape closes the panel over one caret", Qt::Key_Escape, {}, false, true, false, true, Command::CloseSearchPanel},
    {"Escape leaves several carets to the editor", Qt::Key_Escape, {}, false, true, true, true, Command::None},
    {"Escape closes a log search without the panel", Qt::Key_Escape, {}, false, false, false, true, Command::Handled},
    {"Escape alone is left to the control", Qt::Key_Escape, {}},
    {"Ctrl+0 resets the size", Qt::Key_0, Ctrl, false, false, false, false, Command::ResetTextSize},
    {"Ctrl+Shift+0 resets the size", Qt::Key_0, Ctrl | Shift, false, false, false, false, Command::ResetTextSize},
    {"Ctrl+= grows", Qt::Key_Equal, Ctrl, false, false, false, false, Command::GrowText},
    {"Ctrl+- shrinks", Qt::Key_Minus, Ctrl, false, false, false, false, Command::ShrinkText},
    {"Ctrl+F finds", Qt::Key_F, Ctrl, false, false, false, false, Command::Find},
    {"Ctrl+G goes to a line", Qt::Key_G, Ctrl, false, false, false, false, Command::GoToLine},
    {"Ctrl+H replaces", Qt::Key_H, Ctrl | Shift, false, false, false, false, Command::Replace},
    {"Ctrl+Shift+J formats JSON", Qt::Key_J, Ctrl | Shift, false, false, false, false, Command::FormatJson},
    {"Ctrl+J is not handled", Qt::Key_J, Ctrl},
    {"Ctrl+N opens a tab", Qt::Key_N, Ctrl, false, false, false, false, Command::NewTab},
    {"Ctrl+Shift+N opens a tab", Qt::Key_N, Ctrl | Shift, false, false, false, false, Command::NewTab},
    {"Ctrl+O opens", Qt::Key_O, Ctrl, false, false, false, false, Command::Open},
    {"Ctrl+S saves", Qt::Key_S, Ctrl, false, false, false, false, Command::Save},
    {"Ctrl+Shift+S saves as", Qt::Key_S, Ctrl | Shift, false, false, false, false, Command::SaveAs},
    {"Ctrl+Alt+S is not handled", Qt::Key_S, Ctrl | Alt},
    {"Ctrl+Shift+T reopens a closed tab", Qt::Key_T, Ctrl | Shift, false, false, false, false,
     Command::RestoreClosedTab},
    {"Ctrl+T is not handled", Qt::Key_T, Ctrl},
    {"Ctrl+W closes the tab", Qt::Key_W, Ctrl | Shift, false, false, false, false, Command::CloseTab},
    {"Ctrl+X is the editor's", Qt::Key_X, Ctrl},
    {"Ctrl+C is the editor's", Qt::Key_C, Ctrl},
    {"Ctrl+V is the editor's", Qt::Key_V, Ctrl},
    {"Ctrl+Z is the editor's", Qt::Key_Z, Ctrl},
    {"Ctrl+Y is the editor's", Qt::Key_Y, Ctrl},
    {"S without Control is typing", Qt::Key_S, Shift},
};

// Key and scan code are arguments, not read from the case, so one row can be pressed under another
// layout; the row supplies the modifiers and the state. The callbacks refer to locals, so the
// context must not be used after this function returns.
Command ResolveCase(const KeyCase& c, int key, quint32 scan, bool* dragAsked = nullptr)
{
    Keys::Context context;
    bool drag = c.DragRunning;
    context.CancelTabDrag = [&] {
        if (dragAsked)
            *dragAsked = true;
        // A drag can be cancelled once: the first call returns true and clears the flag, a second
        // would return false. The log search below works the same way.
        return std::exchange(drag, false);
    };
    context.SearchPanelVisible = c.PanelVisible;
    context.FocusedEditorHasSeveralCarets = [&] { return c.SeveralCarets; };
    bool logSearch = c.LogSearchOpen;
    context.CloseLogSearch = [&] { return std::exchange(logSearch, false); };
    return Keys::Resolve(Keys::Press{key, c.Modifiers, scan}, context);
}

TEST(WorkspaceKeysTest, ThePrecedenceListDecidesEachKey)
{
    for (const KeyCase& c : KeyCases)
        EXPECT_EQ(ResolveCase(c, c.Key, ScanOf(c.Key)), c.Expected) << c.Name;
}

TEST(WorkspaceKeysTest, TheSameKeysMatchByTheirLatinPositionUnderACyrillicLayout)
{
    // For letters the key code and the position now disagree: Ctrl+O comes as 0x0429 with 32 and
    // must still give Open, while Ctrl+C comes as 0x0421 with 54 and must still give None.
    for (const KeyCase& c : KeyCases)
        EXPECT_EQ(ResolveCase(c, CyrillicOf(c.Key), ScanOf(c.Key)), c.Expected) << c.Name << " (Russian layout)";
}

TEST(WorkspaceKeysTest, ShiftedAndKeypadKeysMeanTheirPlainKeys)
{
    struct Row
    {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        quint32 Scan;
        Command Expected;
    };
    // Shift changes the key code but not the position: = becomes + and both carry 21. Keypad plus
    // and minus carry 86 and 82, yet must still size the text, while keypad 0 at 90 must not reset
    // it. Qt's letter codes are upper case, so 's' (0x73) has to count as Key_S (0x53). The last
    // row has the Cyrillic letter of the S key but scan code 0, which leaves no position to find S
    // by.
    const Row rows[] = {
        {"Ctrl+Shift+= gives +", Qt::Key_Plus, Ctrl | Shift, 21, Command::GrowText},
        {"Ctrl+Shift+0 gives )", Qt::Key_ParenRight, Ctrl | Shift, 19, Command::ResetTextSize},
        {"Ctrl+Shift+- gives _", Qt::Key_Underscore, Ctrl | Shift, 20, Command::ShrinkText},
        {"keypad plus", Qt::Key_Plus, Ctrl | Qt::KeypadModifier, 86, Command::GrowText},
        {"keypad minus", Qt::Key_Minus, Ctrl | Qt::KeypadModifier, 82, Command::ShrinkText},
        {"keypad 0 is not the 0 key", Qt::Key_0, Ctrl | Qt::KeypadModifier, 90, Command::None},
        {"a lower-case letter", 's', Ctrl, 39, Command::Save},
        {"Meta is ignored", Qt::Key_N, Ctrl | Qt::MetaModifier, 57, Command::NewTab},
        {"an unknown key code keeps its key", 0x042B, Ctrl, 0, Command::None},
    };
    Keys::Context none;
    for (const Row& row : rows)
        EXPECT_EQ(Keys::Resolve(Keys::Press{row.Key, row.Modifiers, row.Scan}, none), row.Expected) << row.Name;
}

TEST(WorkspaceKeysTest, AnEscapeAsksForADragOnlyBeforeAnythingElse)
{
    // F3 must not end a running drag; an Escape that found no drag goes on down the list.
    bool asked = false;
    // The flag is not cleared between the two presses, so F3 has to come first; after the Escape
    // it would already be true.
    EXPECT_EQ(ResolveCase({"F3", Qt::Key_F3, {}, true}, Qt::Key_F3, 0, &asked), Command::NextMatch);
    EXPECT_FALSE(asked);
    EXPECT_EQ(ResolveCase({"Escape", Qt::Key_Escape, {}, false, true}, Qt::Key_Escape, 0, &asked),
              Command::CloseSearchPanel);
    EXPECT_TRUE(asked);
}

class WorkspaceKeysWindowTest : public WindowTest
{
protected:
    static bool Press(MainWindow& window, int key, Qt::KeyboardModifiers modifiers, quint32 scan)
    {
        // The scan code is the one native value filled in, as matching by position needs it. The
        // event goes straight to the handler, so focus and event delivery play no part; the result
        // tells whether the window took the key.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, scan, 0, 0);
        return window.OnWorkspaceKey(nullptr, &event);
    }
};

TEST_F(WorkspaceKeysWindowTest, KeysUnderARussianLayoutRunTheWindowsCommands)
{
    MainWindow* window = MakeWindow();
    window->Session()->SettingsLoaded = true;
    const std::size_t before = window->TabsById().size();
    EXPECT_TRUE(Press(*window, 0x0422, Ctrl, 57)); // Ctrl+Т, the N key
    EXPECT_EQ(window->TabsById().size(), before + 1);

    // Ctrl+0 at 12 changes nothing; at 20 it returns to 12.
    EXPECT_TRUE(Press(*window, Qt::Key_0, Ctrl, 19));
    EXPECT_EQ(window->FontSize(), 12.0);
    // Eight presses take 12 to 20, which gives the next reset a changed size to undo.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(Press(*window, Qt::Key_Equal, Ctrl, 21));
    EXPECT_EQ(window->FontSize(), 20.0);
    EXPECT_TRUE(Press(*window, Qt::Key_ParenRight, Ctrl | Shift, 19));
    EXPECT_EQ(window->FontSize(), 12.0);

    // Ctrl+W closes the tab active when the key came.
    EXPECT_TRUE(Press(*window, 0x0426, Ctrl, 25));
    // The count is waited for here, as the close may need the event loop to finish; the new tab
    // above is expected at once.
    EXPECT_TRUE(ProcessEventsUntil([&] { return window->TabsById().size() == before; }));

    // A key the window does not have stays with the control.
    EXPECT_FALSE(Press(*window, 0x0421, Ctrl, 54)); // Ctrl+С, the C key
}

} // namespace
} // namespace Velkaris::Testing
