// The toolbar under the title bar: seventeen buttons that run the window's commands and
// follow the state of the editor the user works in, without ever taking its focus.

#include "window/MainWindowToolbar.h"

#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/Event.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPushButton>

#include <array>
#include <utility>

namespace Velkaris::Demo {

namespace {

// A toolbar button: never focused (a click leaves the caret and selection where they are),
// its icon a stroked path in the theme's toolbar colour, dimmed while disabled.
class ToolbarIconButton final : public QPushButton
{
public:
    // The name becomes the suffix of the object name, and the tooltip without its shortcut serves
    // as the accessible name, so a screen reader is not given the key combination as part of the
    // name.
    ToolbarIconButton(const QString& name, const QString& toolTip, const QString& geometry,
                  const std::optional<QString>& gesture, QWidget* parent)
        : QPushButton(parent)
    {
        StyleClasses::Add(this, StyleClass::FocusIcon);
        setFixedSize(28, 26);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("Toolbar") + name);
        setAccessibleName(toolTip);
        setToolTip(gesture ? toolTip + QStringLiteral(" (") + *gesture + u')' : toolTip);
        // Shows the tooltips even while the window is inactive.
        setAttribute(Qt::WA_AlwaysShowToolTips, true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* glyph = new PathGlyph(geometry, QSize(16, 16), [] { return FocusTheme::State().Toolbar.Color(); },
                                    1.35, true, this);
        layout->addWidget(glyph, 0, Qt::AlignCenter);
        m_dim = new QGraphicsOpacityEffect(this);
        m_dim->setOpacity(0.4);
        // The effect starts switched off because a new button is enabled; changeEvent turns it on
        // and off from then on.
        m_dim->setEnabled(false);
        setGraphicsEffect(m_dim);
    }

protected:
    // Qt sends EnabledChange also when a parent is disabled, so the dimming follows the effective
    // state and not just direct setEnabled calls.
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            m_dim->setEnabled(!isEnabled());
        QPushButton::changeEvent(event);
    }

private:
    QGraphicsOpacityEffect* m_dim = nullptr;
};

} // namespace

// The order is the order on the panel, and the last field puts a divider after the button.
// BuildToolbar files each button under its id, and the refresh methods use those slots without a
// null check, so an id they use must keep its entry here.
const std::vector<ToolbarEntry>& ToolbarEntries()
{
    using B = ToolbarButtonId;
    static const std::vector<ToolbarEntry> entries = {
        {B::New, QStringLiteral("New"), QStringLiteral("Новая вкладка"), QStringLiteral("Ctrl+N"),
         QStringLiteral("M 3,1 H 9 L 13,5 V 15 H 3 Z M 9,1 V 5 H 13 M 5.5,10 H 10.5 M 8,7.5 V 12.5"), false},
        {B::Open, QStringLiteral("Open"), QStringLiteral("Открыть…"), QStringLiteral("Ctrl+O"),
         QStringLiteral("M 1,13 V 3 H 6 L 8,5 H 14 V 7 M 1,13 L 4,7 H 15 L 12,13 Z"), false},
        {B::Save, QStringLiteral("Save"), QStringLiteral("Сохранить"), QStringLiteral("Ctrl+S"),
         QStringLiteral("M 2,1.5 H 11 L 14,4.5 V 14.5 H 2 Z M 5,1.5 V 6 H 11 V 1.5 M 5,14.5 V 9 H 11 V 14.5"), false},
        {B::SaveAs, QStringLiteral("SaveAs"), QStringLiteral("Сохранить как…"), QStringLiteral("Ctrl+Shift+S"),
         QStringLiteral("M 11,8 V 4 L 8,1 H 1.5 V 13 H 6 M 4,1 V 5 H 8 V 1 M 4,13 V 8 H 7 M 7,14.5 L 8,11.5 L 12.5,7 "
                        "L 15,9.5 L 10.5,14 Z"),
         false},
        {B::Close, QStringLiteral("Close"), QStringLiteral("Закрыть вкладку"), QStringLiteral("Ctrl+W"),
         QStringLiteral("M 2,3 H 14 V 13 H 2 Z M 6,6 L 10,10 M 10,6 L 6,10"), true},
        {B::Cut, QStringLiteral("Cut"), QStringLiteral("Вырезать выделение"), QStringLiteral("Ctrl+X"),
         QStringLiteral("M 2.5,3.5 A 2,2 0 1 1 6.5,3.5 A 2,2 0 1 1 2.5,3.5 M 2.5,12.5 A 2,2 0 1 1 6.5,12.5 A 2,2 0 1 1 "
                        "2.5,12.5 M 6,5 L 14,14 M 6,11 L 14,2"),
         false},
        {B::Copy, QStringLiteral("Copy"), QStringLiteral("Копировать"), QStringLiteral("Ctrl+C"),
         QStringLiteral("M 5.5,1.5 H 14 V 11 H 5.5 Z M 3,5 H 2 V 14.5 H 11 V 13"), false},
        {B::Paste, QStringLiteral("Paste"), QStringLiteral("Вставить"), QStringLiteral("Ctrl+V"),
         QStringLiteral("M 5,3 H 3 V 14.5 H 13 V 3 H 11 M 5,1.5 H 11 V 5 H 5 Z M 5.5,8 H 10.5 M 5.5,11 H 10.5"), true},
        {B::Undo, QStringLiteral("Undo"), QStringLiteral("Отменить действие"), QStringLiteral("Ctrl+Z"),
         QStringLiteral("M 6,2.5 L 2,6 L 6,9.5 M 2,6 H 9.5 A 4,4 0 0 1 9.5,14 H 7"), false},
        {B::Redo, QStringLiteral("Redo"), QStringLiteral("Повторить действие"), QStringLiteral("Ctrl+Y"),
         QStringLiteral("M 10,2.5 L 14,6 L 10,9.5 M 14,6 H 6.5 A 4,4 0 0 0 6.5,14 H 9"), true},
        {B::Find, QStringLiteral("Find"), QStringLiteral("Найти"), QStringLiteral("Ctrl+F"),
         QStringLiteral("M 1.5,6.5 A 5,5 0 1 1 11.5,6.5 A 5,5 0 1 1 1.5,6.5 M 10,10 L 14.5,14.5"), false},
        {B::Replace, QStringLiteral("Replace"), QStringLiteral("Заменить"), QStringLiteral("Ctrl+H"),
         QStringLiteral("M 2,5 H 13 L 10,2 M 13,5 L 10,8 M 14,11 H 3 L 6,8 M 3,11 L 6,14"), true},
        {B::ZoomIn, QStringLiteral("ZoomIn"), QStringLiteral("Увеличить текст"), QStringLiteral("Ctrl++"),
         QStringLiteral("M 1.5,6.5 A 5,5 0 1 1 11.5,6.5 A 5,5 0 1 1 1.5,6.5 M 10,10 L 14.5,14.5 M 4,6.5 H 9 M 6.5,4 V 9"),
         false},
        {B::ZoomOut, QStringLiteral("ZoomOut"), QStringLiteral("Уменьшить текст"), QStringLiteral("Ctrl+-"),
         QStringLiteral("M 1.5,6.5 A 5,5 0 1 1 11.5,6.5 A 5,5 0 1 1 1.5,6.5 M 10,10 L 14.5,14.5 M 4,6.5 H 9"), false},
        {B::WordWrap, QStringLiteral("WordWrap"), QStringLiteral("Перенос строк"), std::nullopt,
         QStringLiteral("M 2,2 H 14 M 2,6 H 11.5 A 2.5,2.5 0 0 1 11.5,11 H 7 M 9.5,8.5 L 7,11 L 9.5,13.5 M 2,11 H 4"), true},
        {B::SplitAcross, QStringLiteral("SplitAcross"), QStringLiteral("Разделить слева и справа"), std::nullopt,
         QStringLiteral("M 1.5,2.5 H 14.5 V 13.5 H 1.5 Z M 8,2.5 V 13.5"), false},
        {B::SplitBelow, QStringLiteral("SplitBelow"), QStringLiteral("Разделить сверху и снизу"), std::nullopt,
         QStringLiteral("M 1.5,2.5 H 14.5 V 13.5 H 1.5 Z M 1.5,8 H 14.5"), false},
    };
    return entries;
}

// Works out the buttons that depend on the kind of tab, as opposed to the editing buttons, which
// depend on the editor's live state. The tab may be null.
ToolbarEnabledState ToolbarDocumentState(const MainWindow::WorkTab* tab, bool homeShown)
{
    ToolbarEnabledState state;
    const bool documentEditor = tab && tab->Editor && !tab->IsTool();
    state.SaveAs = documentEditor;
    // Saving is also offered for content that edits pages without a document editor, while Save As
    // is not.
    state.Save = documentEditor || (tab && tab->Content && tab->Content->EditsPages());
    state.Close = tab && !tab->IsMounting();
    // Without a tab the search button stays enabled; only a tool tab turns it off.
    state.Find = !tab || !tab->IsTool();
    state.Replace = documentEditor;
    state.Split = !homeShown;
    return state;
}

// A missing, hidden or disabled editor gives the default state. Otherwise copying needs a
// selection, pasting needs a writable editor, and cutting needs both.
ToolbarEditingState ToolbarEditingStateOf(const TextEdit::TextEditor* surface)
{
    ToolbarEditingState state;
    if (!surface || !surface->isVisible() || !surface->isEnabled())
        return state;
    const bool writable = !surface->IsReadOnly();
    const std::shared_ptr<TextEdit::Selection>& selection = surface->TextArea()->Selection();
    state.Copy = selection && !selection->IsEmpty();
    state.Cut = writable && state.Copy;
    state.Paste = writable;
    TextEdit::TextDocument* document = surface->Document();
    // A read-only editor offers no undo or redo, even if its document has a history.
    state.Undo = writable && document && document->UndoStack().CanUndo();
    state.Redo = writable && document && document->UndoStack().CanRedo();
    return state;
}

// What the toolbar keeps for its window's lifetime.
struct MainWindow::ToolbarState
{
    QWidget* Panel = nullptr;
    std::array<QPushButton*, ToolbarButtonCount> Buttons{};
    QPointer<TextEdit::TextEditor> Surface;
    TextEdit::EventConnections SurfaceEvents;
    TextEdit::EventConnections HistoryEvents;
    // How often the editing buttons were worked out (for the upkeep's measurement).
    std::int64_t EditingUpdates = 0;

    // Does no range check, and gives null for a slot that BuildToolbar has not filled.
    QPushButton* Button(ToolbarButtonId id) const { return Buttons[static_cast<std::size_t>(id)]; }
};

// Gives null until the toolbar has been built, which happens the first time it is to be shown.
QPushButton* MainWindow::ToolbarButton(ToolbarButtonId id) const
{
    return m_toolbar ? m_toolbar->Button(id) : nullptr;
}

std::int64_t MainWindow::ToolbarEditingUpdates() const
{
    return m_toolbar ? m_toolbar->EditingUpdates : 0;
}

// The single place that decides which editor the toolbar acts on: the refresh, UseEditor and the
// focus after a close all ask it, so the buttons' states and the commands refer to the same
// editor.
TextEdit::TextEditor* MainWindow::ToolbarEditor(WorkTab* tab) const
{
    // Log views and console views bring their own editors with their own work; until then the
    // document editor is the one the editing commands act on.
    if (!tab || tab->IsTool())
        return nullptr;
    return tab->Editor.data();
}

// Creates the panel, connects a command to each button and stores the result in m_toolbar. The
// panel has no parent yet; the caller puts it into a layout, which gives it one. Enabled states
// are not set here, so a ToolbarRefresh has to follow.
QWidget* MainWindow::BuildToolbar()
{
    auto state = std::make_shared<ToolbarState>();
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("ToolbarPanel"));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    state->Panel = panel;
    QPointer<MainWindow> self(this);
    // Wraps a command that is a coroutine and starts it through Run. The window is held weakly and
    // checked at the click.
    auto guarded = [self](std::function<QCoro::Task<>(MainWindow&)> command) {
        return [self, command = std::move(command)] {
            if (self)
                self->Run([self, command] { return command(*self); });
        };
    };
    // The counterpart for commands that finish within the click; these are called without Run.
    auto direct = [self](std::function<void(MainWindow&)> command) {
        return [self, command = std::move(command)] {
            if (self)
                command(*self);
        };
    };
    using B = ToolbarButtonId;
    // Covers each id with a case and has no default branch, so the compiler can warn when a new id
    // is left out. Cut goes through CutSelection, while the other editing commands call the editor
    // directly. Only Copy is allowed on a read-only editor.
    auto actionOf = [&](B id) -> std::function<void()> {
        switch (id) {
        case B::New:
            return direct([](MainWindow& w) { w.AddUntitledTab(QString(), true); });
        case B::Open:
            return guarded([](MainWindow& w) { return w.OpenDialogAsync(false, std::nullopt); });
        case B::Save:
            return guarded([](MainWindow& w) { return w.SaveAsync(false); });
        case B::SaveAs:
            return guarded([](MainWindow& w) { return w.SaveAsync(true); });
        case B::Close:
            return guarded([](MainWindow& w) { return w.CloseFromToolbarAsync(); });
        case B::Cut:
            return direct([](MainWindow& w) { w.UseEditor([](TextEdit::TextEditor& e) { CutSelection(e); }, false); });
        case B::Copy:
            return direct([](MainWindow& w) { w.UseEditor([](TextEdit::TextEditor& e) { e.Copy(); }, true); });
        case B::Paste:
            return direct([](MainWindow& w) { w.UseEditor([](TextEdit::TextEditor& e) { e.Paste(); }, false); });
        case B::Undo:
            return direct([](MainWindow& w) { w.UseEditor([](TextEdit::TextEditor& e) { e.Undo(); }, false); });
        case B::Redo:
            return direct([](MainWindow& w) { w.UseEditor([](TextEdit::TextEditor& e) { e.Redo(); }, false); });
        case B::Find:
            return direct([](MainWindow& w) { w.OpenSearchPanel(false); });
        case B::Replace:
            return direct([](MainWindow& w) { w.OpenSearchPanel(true); });
        case B::ZoomIn:
            return direct([](MainWindow& w) { w.ResizeText(1); });
        case B::ZoomOut:
            return direct([](MainWindow& w) { w.ResizeText(-1); });
        case B::WordWrap:
            return direct([](MainWindow& w) { w.ToggleWrap(); });
        case B::SplitAcross:
            return direct([](MainWindow& w) { w.SplitGroup(w.ActiveGroup(), 0); });
        case B::SplitBelow:
            return direct([](MainWindow& w) { w.SplitGroup(w.ActiveGroup(), 1); });
        }
        return {};
    };
    for (const ToolbarEntry& entry : ToolbarEntries()) {
        auto* button = new ToolbarIconButton(entry.Name, entry.ToolTip, entry.Geometry, entry.Gesture, panel);
        const std::function<void()> action = actionOf(entry.Id);
        if (entry.Id == B::WordWrap) {
            button->setCheckable(true);
            // Takes the state from the menu item, because the toolbar may be built long after the
            // wrap mode was set.
            button->setChecked(m_wrapMenuItem && m_wrapMenuItem->isChecked());
            // The button shows the window's wrap; only the command changes it.
            connect(button, &QPushButton::clicked, button, [button, action, self] {
                action();
                if (self && self->m_wrapMenuItem)
                    button->setChecked(self->m_wrapMenuItem->isChecked());
            });
            if (m_wrapMenuItem)
                connect(m_wrapMenuItem, &QAction::changed, button,
                        [button, item = m_wrapMenuItem] { button->setChecked(item->isChecked()); });
        } else {
            connect(button, &QPushButton::clicked, button, [action] { action(); });
        }
        state->Buttons[static_cast<std::size_t>(entry.Id)] = button;
        layout->addWidget(button);
        if (entry.DividerAfter) {
            auto* divider = new ThemedBox(panel);
            divider->setObjectName(QStringLiteral("ToolbarDivider"));
            divider->setFixedSize(1, 16);
            divider->SetBackground([] { return FocusTheme::State().Border.Color(); });
            // The layout's own spacing of 2 counts towards the wanted gap of 3, so only 3 - 2 = 1
            // pixel is added on each side of the divider.
            layout->addSpacing(3 - layout->spacing());
            layout->addWidget(divider, 0, Qt::AlignVCenter);
            layout->addSpacing(3 - layout->spacing());
        }
    }
    layout->addStretch(1);
    m_toolbar = std::move(state);
    // A closed window passes null, which makes ToolbarRefresh let go of the editor and drop its
    // subscriptions.
    connect(this, &MainWindow::Closed, panel, [self] {
        if (self)
            self->ToolbarRefresh(nullptr);
    });
    return panel;
}

// Brings the whole toolbar in line with the given tab. Subscriptions are renewed only when the
// editor differs from the observed one, so repeated calls for the same tab just set the enabled
// states. Null means no tab.
void MainWindow::ToolbarRefresh(WorkTab* tab)
{
    ToolbarState* state = m_toolbar.get();
    if (!state)
        return;
    TextEdit::TextEditor* surface = m_isClosed ? nullptr : ToolbarEditor(tab);
    if (surface != state->Surface.data()) {
        // The old editor's subscriptions go first; otherwise changes in a tab no longer active
        // would keep updating the buttons.
        state->SurfaceEvents.Clear();
        state->Surface = surface;
        if (surface) {
            QPointer<MainWindow> self(this);
            auto update = [self] {
                if (self)
                    self->UpdateToolbarEditingButtons();
            };
            // A new document brings its own undo stack, so the history subscriptions must move to
            // it before the buttons are worked out.
            state->SurfaceEvents += (surface->DocumentChanged().Add([self] {
                if (self) {
                    self->ObserveToolbarHistory();
                    self->UpdateToolbarEditingButtons();
                }
            }));
            state->SurfaceEvents += (surface->IsReadOnlyChanged().Add(update));
            state->SurfaceEvents += (surface->IsEnabledChanged().Add(update));
            state->SurfaceEvents += (surface->IsVisibleChanged().Add(update));
            state->SurfaceEvents += (surface->TextArea()->SelectionChanged().Add(update));
        }
        // Also needed when there is no editor now: it clears the subscriptions to the previous
        // document's history.
        ObserveToolbarHistory();
    }
    const ToolbarEnabledState document = ToolbarDocumentState(m_isClosed ? nullptr : tab, m_homeShown);
    using B = ToolbarButtonId;
    state->Button(B::SaveAs)->setEnabled(document.SaveAs);
    state->Button(B::Save)->setEnabled(document.Save);
    state->Button(B::Close)->setEnabled(document.Close);
    state->Button(B::Find)->setEnabled(document.Find);
    state->Button(B::Replace)->setEnabled(document.Replace);
    state->Button(B::SplitAcross)->setEnabled(document.Split);
    state->Button(B::SplitBelow)->setEnabled(document.Split);
    UpdateToolbarEditingButtons();
}

// The cheap entry point for state changes: a toolbar that is hidden or not built yet costs
// nothing. What it misses while hidden is made up by ApplyToolbarVisibility when the toolbar is
// shown.
void MainWindow::RefreshToolbar()
{
    if (m_toolbar && ToolbarHost && ToolbarHost->isVisible())
        ToolbarRefresh(ActiveTab());
}

// Kept apart from the editor's subscriptions because the document can be replaced while the editor
// stays. The old ones are cleared before the document is checked, so an editor without a document
// leaves none behind.
void MainWindow::ObserveToolbarHistory()
{
    ToolbarState* state = m_toolbar.get();
    if (!state)
        return;
    state->HistoryEvents.Clear();
    TextEdit::TextEditor* surface = state->Surface.data();
    TextEdit::TextDocument* document = surface ? surface->Document() : nullptr;
    if (!document)
        return;
    QPointer<MainWindow> self(this);
    auto update = [self] {
        if (self)
            self->UpdateToolbarEditingButtons();
    };
    state->HistoryEvents += (document->UndoStack().CanUndoChanged().Add(update));
    state->HistoryEvents += (document->UndoStack().CanRedoChanged().Add(update));
}

// Runs for each change of selection, history, read-only state or visibility of the observed
// editor, so it sets just the five editing buttons and leaves those that depend on the tab alone.
void MainWindow::UpdateToolbarEditingButtons()
{
    ToolbarState* state = m_toolbar.get();
    if (!state)
        return;
    ++state->EditingUpdates;
    const ToolbarEditingState editing = ToolbarEditingStateOf(state->Surface.data());
    using B = ToolbarButtonId;
    state->Button(B::Copy)->setEnabled(editing.Copy);
    state->Button(B::Cut)->setEnabled(editing.Cut);
    state->Button(B::Paste)->setEnabled(editing.Paste);
    state->Button(B::Undo)->setEnabled(editing.Undo);
    state->Button(B::Redo)->setEnabled(editing.Redo);
}

// Applies the setting and builds the toolbar the first time it is wanted. Once built, it is only
// hidden and shown again, never rebuilt.
void MainWindow::ApplyToolbarVisibility()
{
    if (!ToolbarHost)
        return;
    const bool show = m_session->Settings.ShowToolbar;
    ToolbarHost->setVisible(show);
    if (show && !m_toolbar) {
        auto* layout = new QHBoxLayout(ToolbarHost);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(BuildToolbar());
    }
    // Calls ToolbarRefresh directly, because RefreshToolbar would skip a host that is not on
    // screen yet, as before the window is first shown. When hiding, null releases the editor, so
    // typing and selecting no longer cause updates.
    if (m_toolbar)
        ToolbarRefresh(show ? ActiveTab() : nullptr);
}

// Runs an editing command on the active tab's editor, or does nothing. The conditions are checked
// here as well as in the button states, so a command that arrives with outdated states cannot
// touch a loading or closing tab.
void MainWindow::UseEditor(const std::function<void(TextEdit::TextEditor&)>& action, bool readOnlyAllowed)
{
    if (m_isClosing || m_switchingWorkspace)
        return;
    WorkTab* tab = ActiveTab();
    if (!tab || tab->IsLoading() || tab->IsClosing())
        return;
    TextEdit::TextEditor* editor = ToolbarEditor(tab);
    if (!editor || !editor->isVisible() || !editor->isEnabled())
        return;
    // Commands that change text pass false and stop here on a read-only editor; copying passes
    // true.
    if (editor->IsReadOnly() && !readOnlyAllowed)
        return;
    // The buttons take no focus, but it may be elsewhere, such as in a search field. It is moved
    // to the text first, so the user can go on typing after the command.
    editor->TextArea()->setFocus(Qt::OtherFocusReason);
    action(*editor);
}

void MainWindow::CutSelection(TextEdit::TextEditor& editor)
{
    // The editor's own Cut takes the whole line when nothing is selected; a toolbar click
    // with nothing selected must not remove text the user did not mark.
    const std::shared_ptr<TextEdit::Selection>& selection = editor.TextArea()->Selection();
    if (!selection || selection->IsEmpty())
        return;
    editor.Cut();
}

// Closes the active tab, then arranges the focus for the tab that becomes active. Nothing is done
// about focus if the close was refused or no tab is left.
QCoro::Task<> MainWindow::CloseFromToolbarAsync()
{
    WorkTab* tab = ActiveTab();
    if (!tab)
        co_return;
    // Noted before the close, which may move the focus or delete the widget; the weak pointer then
    // turns null.
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (IsBatchClosing())
        co_return;
    // The tab object may be gone after the await, so its id is kept to find out whether it was
    // really closed.
    const std::int64_t id = tab->Id;
    QPointer<MainWindow> self(this);
    QCoro::Task<bool> close = TryCloseTabAsync(tab);
    co_await std::move(close);
    // An id that is still in the map means the tab stayed open, so the focus is left as it is.
    if (!self || m_tabsById.contains(id))
        co_return;
    WorkTab* next = ActiveTab();
    if (!next)
        co_return;
    // The choice of widget is a callback that looks at the target when it is called: the text area
    // if it is visible then, otherwise the tab's item.
    QueueTabFocus(next, focused.data(), [self](WorkTab* target) -> QWidget* {
        if (!self)
            return nullptr;
        if (TextEdit::TextEditor* editor = self->ToolbarEditor(target); editor && editor->TextArea()->isVisible())
            return editor->TextArea();
        return target->Item.data();
    });
}

} // namespace Velkaris::Demo
