/*
 * Creates the actions menu of the log view and brings the buttons, menu entries and refresh
 * indicator in line with a snapshot of the view's state. MakeActionsMenu fills the menu pointers
 * of LogViewControls, and Refresh later dereferences them and the toolbar pointers without a null
 * check, so every control it touches must exist before the first refresh. Refresh keeps nothing
 * between calls: each text, visibility and enabled flag it sets is worked out afresh from the
 * LogControlState passed in.
 */
#include "logs/LogViewButtons.h"

#include "logs/LogActionsButton.h"
#include "logs/LogViewControls.h"
#include "ui/StyleClasses.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace Velkaris::Demo::Logs {

void LogViewButtons::MakeActionsMenu(LogViewControls& ui, QWidget* owner)
{
    // Created without a text, because Refresh picks one by index state; until the first refresh
    // the entry is blank.
    ui.IndexButton = new QAction(owner);
    ui.IndexButton->setObjectName(QStringLiteral("LogIndex"));
    ui.WrapToggle = new QAction(QStringLiteral("Перенос строк"), owner);
    ui.WrapToggle->setObjectName(QStringLiteral("LogWrap"));
    ui.WrapToggle->setCheckable(true);
    ui.HideBeginningButton = new QAction(QStringLiteral("Скрыть начало"), owner);
    ui.HideBeginningButton->setObjectName(QStringLiteral("LogHideBeginning"));
    ui.ShowWholeFileButton = new QAction(QStringLiteral("Показать весь файл"), owner);
    ui.ShowWholeFileButton->setObjectName(QStringLiteral("LogShowWholeFile"));
    ui.TrimButton = new QAction(QStringLiteral("Удалить начало…"), owner);
    ui.TrimButton->setObjectName(QStringLiteral("LogTrim"));

    ui.ActionsMenu = new QMenu(owner);
    ui.ActionsMenu->setObjectName(QStringLiteral("LogActionsMenu"));
    // The order of this list is the order of the entries in the menu, and all five actions must
    // exist by now.
    for (QAction* action : {ui.IndexButton, ui.WrapToggle, ui.HideBeginningButton, ui.ShowWholeFileButton, ui.TrimButton})
        ui.ActionsMenu->addAction(action);
    ui.ActionsMenu->setTitle(QStringLiteral("Действия"));
    ui.ActionsButton = new LogActionsButton(ui.ActionsMenu);
    ui.ActionsButton->setObjectName(QStringLiteral("LogActions"));
    ui.ActionsButton->setText(QStringLiteral("Действия ▾"));
    ui.ActionsButton->setAccessibleName(QStringLiteral("Действия"));
    ui.ActionsButton->setFocusPolicy(Qt::StrongFocus);
    StyleClasses::Add(ui.ActionsButton, StyleClass::FocusQuiet);
}

// Taking `ui` as const protects only the pointers; the widgets behind them are changed here.
void LogViewButtons::Refresh(const LogViewControls& ui, const LogControlState& state)
{
    // Either flag alone switches the tooltip. Further down the two are used apart: EditPages hides
    // the entries for the file's beginning, while PageEditOpen only disables them.
    const bool editing = state.EditPages || state.PageEditOpen;
    // The button keeps its short text (and with it its accessible name); the tooltip says
    // what it does in this mode.
    ui.FollowEndToggle->setToolTip(editing ? QStringLiteral("В конец файла") : QStringLiteral("Конец — следить за новыми строками"));
    ui.LevelsButton->setEnabled(state.LevelsApply && state.Free);

    ui.AutoRefreshButton->setText(state.Following ? QStringLiteral("Пауза") : QStringLiteral("Продолжить"));
    ui.AutoRefreshButton->setEnabled(!state.ConsoleEnded);
    ui.AutoRefreshButton->setVisible(!state.DraftCopy);
    // The first matching case wins. With ConsoleEnded and Following both true, the indicator
    // reports the disconnected source, while the button beside it still reads "Пауза" but is
    // disabled.
    if (state.DraftCopy)
        ui.RefreshIndicator->setText(QString());
    else if (state.ConsoleEnded)
        ui.RefreshIndicator->setText(QStringLiteral("● Источник отключён"));
    else
        ui.RefreshIndicator->setText(state.Following ? QStringLiteral("● Обновляется") : QStringLiteral("● На паузе"));

    if (!state.IndexPaused)
        ui.IndexButton->setText(QStringLiteral("Индексирование"));
    else
        ui.IndexButton->setText(state.IndexWaitsForOptIn ? QStringLiteral("Индексировать весь файл") : QStringLiteral("Продолжить индекс"));
    // Waiting for opt-in counts only while the index is paused. With IndexPaused false and
    // IndexWaitsForOptIn true, the entry keeps the ordinary text and tooltip.
    ui.IndexButton->setToolTip(state.IndexPaused && state.IndexWaitsForOptIn
                                   ? QStringLiteral("Большой файл не индексируется автоматически. Нажмите, чтобы начать полный проход.")
                                   : QStringLiteral("Построить индекс строк для навигации по файлу."));
    // Does not depend on Free, so indexing can be paused or resumed while a page loads or is
    // saved.
    ui.IndexButton->setEnabled(true);
    ui.StopIndexButton->setVisible(state.IndexRunning);

    // Free is false during a page load and also during a page save. The follow toggle below tests
    // Loading instead, so a save alone does not disable it.
    ui.BackButton->setEnabled(state.Free && state.CanGoBack);
    ui.NextButton->setEnabled(state.Free && state.PageShown && state.MoreAfterPage);
    ui.StartButton->setEnabled(state.Free && state.PageShown);
    // Pressed while a load runs, the toggle can still be let go.
    ui.FollowEndToggle->setEnabled(state.PageShown && (!state.Loading || ui.FollowEndToggle->isChecked()));
    ui.PercentButton->setEnabled(state.Free && state.FileHasBytes);
    ui.SearchButton->setEnabled(state.Free);
    ui.TimeButton->setEnabled(state.Free);

    // The beginning is hidden and trimmed only in the file's own view, never a draft's or
    // edited pages'; a console's output is not trimmed at all.
    const bool ownFile = !state.DraftCopy && !state.EditPages;
    const bool noEdit = !state.PageEditOpen;
    ui.ShowWholeFileButton->setVisible(ownFile);
    ui.HideBeginningButton->setVisible(ownFile);
    ui.TrimButton->setVisible(ownFile && !state.ConsoleSource);
    ui.HideBeginningButton->setEnabled(state.Free && noEdit && state.PageShown && state.PageHasRows);
    // Both entries need a hidden beginning to act on. On a free page with rows and nothing hidden,
    // only hiding is enabled; once something is hidden, these two become available as well.
    ui.ShowWholeFileButton->setEnabled(state.Free && noEdit && state.BeginningHidden);
    ui.TrimButton->setEnabled(state.Free && noEdit && state.BeginningHidden);
    // Tied to the running trim alone, so it stays usable when Free is false or the trim entry
    // itself is hidden.
    ui.CancelTrimButton->setVisible(state.TrimRunning);
    ui.CancelTrimButton->setEnabled(state.TrimRunning);

    // setChecked emits toggled when the value changes, so a slot connected to that signal runs
    // inside this refresh; triggered is not emitted.
    ui.WrapToggle->setChecked(state.WordWrap);
}

} // namespace Velkaris::Demo::Logs
