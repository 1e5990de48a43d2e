// The window's keyboard shortcuts: one precedence list, seen before the focused control (the
// application's event filter tunnels every key press here first).

#include "window/WorkspaceKeys.h"

#include "editor/MultiCaretEditing.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "window/DocumentTabsPort.h"
#include "window/MainWindow.h"
#include "window/WindowWidgets.h"

#include <QApplication>
#include <QKeyEvent>

#include <array>
#include <utility>

namespace Velkaris::Demo {

namespace WorkspaceKeys {

namespace {

// Tells whether a key is already one the Control table can name, so LatinKey keeps it as it is.
// Digits, plus, equals and minus count as well as letters, because the text size shortcuts use
// them.
bool KeysIsLatin(int key)
{
    return (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Plus ||
           key == Qt::Key_Equal || key == Qt::Key_Minus;
}

// X11 key codes of the main block, as a US layout labels them.
int KeysLatinOfScanCode(quint32 code)
{
    static constexpr std::array<char, 62> keys = {
        // 0..9
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 10..21: the digit row, minus and equals
        '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=',
        // 22..23
        0, 0,
        // 24..33: the top letter row
        'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P',
        // 34..37
        0, 0, 0, 0,
        // 38..46: the home row
        'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L',
        // 47..51
        0, 0, 0, 0, 0,
        // 52..58: the bottom row
        'Z', 'X', 'C', 'V', 'B', 'N', 'M',
        // 59..61
        0, 0, 0};
    // The two keypad keys lie past the end of the array, so they are tested before the range check
    // turns them into 0.
    if (code == 82)
        return Qt::Key_Minus; // keypad minus
    if (code == 86)
        return Qt::Key_Plus; // keypad plus
    // 0 means "no Latin key here"; LatinKey relies on it being false in its condition.
    if (code >= keys.size() || keys[code] == 0)
        return 0;
    // The characters can be returned as key values because Qt numbers these keys by their ASCII
    // codes: 'S' equals Qt::Key_S.
    return keys[code];
}

// Any ignores Shift, Held demands it and NotHeld forbids it. The last two let one letter carry two
// commands, as S does for Save and SaveAs.
enum class KeysShift { Any, Held, NotHeld };

struct KeysControlRow
{
    // Compared with the result of LatinKey, so it must be an upper-case letter, a digit, plus,
    // equals or minus; another value would match only if the layout itself sent that key.
    int Key;
    KeysShift Shift;
    Command Run;
};

// Every Control shortcut of the window; keys missing here (Ctrl+X, C, V, Z, Y among them)
// belong to the focused control.
constexpr std::array<KeysControlRow, 14> KeysControlRows = {{
    {Qt::Key_0, KeysShift::Any, Command::ResetTextSize},
    {Qt::Key_Plus, KeysShift::Any, Command::GrowText},
    {Qt::Key_Equal, KeysShift::Any, Command::GrowText},
    {Qt::Key_Minus, KeysShift::Any, Command::ShrinkText},
    {Qt::Key_F, KeysShift::Any, Command::Find},
    {Qt::Key_G, KeysShift::Any, Command::GoToLine},
    {Qt::Key_H, KeysShift::Any, Command::Replace},
    {Qt::Key_J, KeysShift::Held, Command::FormatJson},
    {Qt::Key_N, KeysShift::Any, Command::NewTab},
    {Qt::Key_O, KeysShift::Any, Command::Open},
    {Qt::Key_S, KeysShift::NotHeld, Command::Save},
    {Qt::Key_S, KeysShift::Held, Command::SaveAs},
    {Qt::Key_T, KeysShift::Held, Command::RestoreClosedTab},
    {Qt::Key_W, KeysShift::Any, Command::CloseTab},
}};

} // namespace

// Tries the layout's own key first and the physical place second, so a Latin layout that moves its
// letters keeps its own labels. With Ctrl+Shift+0 on a US layout the key arrives as a parenthesis,
// code 19 gives '0', and the reset still works.
int LatinKey(int key, quint32 scanCode)
{
    // Lower-case codes are raised first, since the Latin test and the table know upper case only.
    if (key >= 'a' && key <= 'z')
        key -= 'a' - 'A';
    if (KeysIsLatin(key))
        return key;
    if (const int physical = KeysLatinOfScanCode(scanCode))
        return physical;
    // Neither way gave a Latin key; the key goes back unchanged and normally finds no row in the
    // table.
    return key;
}

// Decides what a press means without running the command, although the Escape callbacks may act
// while it asks them. The order of the tests is the precedence. None leaves the press to the
// focused control, while Handled says that a callback has already done the work and the press must
// stop here.
Command Resolve(const Press& press, const Context& context)
{
    // Drops the keypad and other flags so that the exact comparison for Alt+F4 is not upset by
    // them. The keypad test further down therefore has to read press.Modifiers.
    const Qt::KeyboardModifiers modifiers =
        press.Modifiers & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    // An exact match: Alt+Shift+F4 does not close the window.
    if (press.Key == Qt::Key_F4 && modifiers == Qt::AltModifier)
        return Command::CloseWindow;
    const bool escape = press.Key == Qt::Key_Escape;
    // A tab drag outranks the panel and the log search, so one Escape ends the drag and leaves
    // both open.
    if (escape && context.CancelTabDrag && context.CancelTabDrag())
        return Command::Handled;
    // Stands before the Control test because F3 works without Control; modifiers other than Shift
    // make no difference to it.
    if (press.Key == Qt::Key_F3)
        return shift ? Command::PreviousMatch : Command::NextMatch;
    // While the panel is visible both outcomes return, so Escape does not reach the log search
    // below.
    if (escape && context.SearchPanelVisible) {
        // Several carets collapse first (the editor's own Escape); the next Escape closes.
        if (context.FocusedEditorHasSeveralCarets && context.FocusedEditorHasSeveralCarets())
            return Command::None;
        return Command::CloseSearchPanel;
    }
    if (escape && context.CloseLogSearch && context.CloseLogSearch())
        return Command::Handled;
    // Past this point a shortcut needs Control without Alt; plain typing and Ctrl+Alt combinations
    // go to the focused control.
    if (!modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::AltModifier))
        return Command::None;
    int key = LatinKey(press.Key, press.ScanCode);
    // The keypad's own 0 is not the 0 key; its plus and minus are.
    if (key == Qt::Key_0 && press.Modifiers.testFlag(Qt::KeypadModifier))
        return Command::None;
    for (const KeysControlRow& row : KeysControlRows) {
        if (row.Key != key)
            continue;
        // A row with the wrong Shift state is skipped, not treated as the answer, so the search
        // can reach a second row for the same key. Ctrl+Shift+S passes over Save and stops at
        // SaveAs; Ctrl+T finds no row and ends as None.
        if ((row.Shift == KeysShift::Held && !shift) || (row.Shift == KeysShift::NotHeld && shift))
            continue;
        return row.Run;
    }
    return Command::None;
}

} // namespace WorkspaceKeys

// The result tells the caller whether the press was consumed: true means the focused control
// should not see it.
bool MainWindow::TunnelKeyPressed(QWidget* target, QKeyEvent* event)
{
    return OnWorkspaceKey(target, event);
}

// Packs the window's state into a Context, lets Resolve choose and then runs the choice. The
// target widget is ignored; the caret test asks the application for the focused widget instead.
bool MainWindow::OnWorkspaceKey(QWidget*, QKeyEvent* event)
{
    using WorkspaceKeys::Command;
    WorkspaceKeys::Context context;
    // The flag is read and cleared in one step, so it swallows a single Escape. When it was set,
    // CancelAnyTabDrag is not called, yet the press still counts as handled.
    context.CancelTabDrag = [this] { return std::exchange(m_swallowEscapePress, false) || CancelAnyTabDrag(); };
    context.SearchPanelVisible = PanelHost && PanelHost->isVisible();
    context.FocusedEditorHasSeveralCarets = [this] {
        WorkTab* tab = ActiveTab();
        if (!tab || !tab->Editor)
            return false;
        QWidget* focused = QApplication::focusWidget();
        // Focus may sit on a child inside the editor, so descendants count too. Carets in an
        // editor without focus must not hold back the closing of the panel.
        const bool within = focused && (focused == tab->Editor || tab->Editor->isAncestorOf(focused));
        return within && Editor::MultiCaretEditing::Count(*tab->Editor->TextArea()) > 1;
    };
    context.CloseLogSearch = [this] {
        WorkTab* tab = ActiveTab();
        return tab && DocumentTabs().CloseLogSearch(tab);
    };
    const WorkspaceKeys::Press press{event->key(), event->modifiers(), event->nativeScanCode()};
    const Command command = WorkspaceKeys::Resolve(press, context);
    // Another key ends the wait for that Escape; otherwise a later, unrelated Escape would be
    // swallowed.
    if (event->key() != Qt::Key_Escape)
        m_swallowEscapePress = false;
    // The event is left untouched here, which is how Ctrl+C or Ctrl+Z gets to the focused control.
    if (command == Command::None)
        return false;
    // Handled comes this way too: RunKeyCommand does nothing for it, but the press is still
    // accepted and consumed.
    event->accept();
    RunKeyCommand(command);
    return true;
}

void MainWindow::RunKeyCommand(WorkspaceKeys::Command command)
{
    using WorkspaceKeys::Command;
    switch (command) {
    case Command::None:
    case Command::Handled:
        return;
    case Command::CloseWindow:
        // The window's closing handler decides, as for the caption button.
        close();
        return;
    case Command::NextMatch:
    case Command::PreviousMatch: {
        const bool backward = command == Command::PreviousMatch;
        // The direction is captured by value, so the task does not depend on this call's locals.
        Run([this, backward] { return NavigateSearchAsync(backward); });
        return;
    }
    case Command::CloseSearchPanel:
        CloseSearchPanel();
        return;
    case Command::ResetTextSize:
        // ResizeText takes a change, not a size. With a reset size of 14 and a current size of 17
        // the argument would be -3.
        ResizeText(ResetFontSize - m_fontSize);
        return;
    case Command::GrowText:
        ResizeText(1);
        return;
    case Command::ShrinkText:
        ResizeText(-1);
        return;
    case Command::Find:
        OpenSearchPanel(false);
        return;
    case Command::Replace:
        OpenSearchPanel(true);
        return;
    case Command::GoToLine:
        Run([this] { return GoToLineAsync(); });
        return;
    case Command::FormatJson:
        Run([this] { return FormatJsonAsync(); });
        return;
    case Command::NewTab:
        AddUntitledTab(QString(), true);
        return;
    case Command::Open:
        // The arguments mean "not as a log" and "no encoding chosen", the same as the plain open
        // command in the menu.
        Run([this] { return OpenDialogAsync(false, std::nullopt); });
        return;
    case Command::Save:
    case Command::SaveAs: {
        const bool saveAs = command == Command::SaveAs;
        Run([this, saveAs] { return SaveAsync(saveAs); });
        return;
    }
    case Command::RestoreClosedTab:
        Run([this] { return RestoreLastClosedAsync(); });
        return;
    case Command::CloseTab:
        CloseActive();
        return;
    }
}

// Null while the home page is shown, even if the active group still has a selected tab. Callers
// must test the result.
MainWindow::WorkTab* MainWindow::ActiveTab() const
{
    return m_homeShown ? nullptr : SelectedIn(m_activeGroup);
}

void MainWindow::CloseActive()
{
    // The tab active now, not when the guarded close starts.
    WorkTab* tab = ActiveTab();
    if (!tab)
        return;
    // The id is carried instead of the pointer, because the tab may be gone by the time the task
    // looks for it.
    const std::int64_t id = tab->Id;
    Run([this, id]() -> QCoro::Task<> {
        // A batch close already under way deals with the tabs itself, so a single close steps
        // aside.
        if (IsBatchClosing())
            co_return;
        auto found = m_tabsById.find(id);
        if (found == m_tabsById.end())
            co_return;
        co_await TryCloseTabAsync(found->second.get());
    });
}

void MainWindow::OpenSearchPanel(bool replace)
{
    DocumentTabs().OpenSearchPanel(replace);
}

QCoro::Task<> MainWindow::NavigateSearchAsync(bool backward)
{
    // The shared pointer lives in the coroutine's frame and keeps the port alive until the awaited
    // step ends, even if the window lets go of it meanwhile.
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> step = keep->NavigateSearchAsync(backward);
    co_await std::move(step);
}

QCoro::Task<> MainWindow::GoToLineAsync()
{
    // Held across the await for the same reason as in NavigateSearchAsync.
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> step = keep->GoToLineAsync();
    co_await std::move(step);
}

QCoro::Task<> MainWindow::FormatJsonAsync()
{
    // Keeps the port alive until formatting has finished.
    const std::shared_ptr<DocumentTabsPort> keep = KeepDocumentTabs();
    QCoro::Task<> step = keep->FormatJsonAsync();
    co_await std::move(step);
}

} // namespace Velkaris::Demo
