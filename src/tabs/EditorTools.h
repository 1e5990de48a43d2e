#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace Velkaris::Demo {

class DocumentTabs;
class StorageService;

// The window's text tools on the active tab's own editor: formatting JSON, switching the
// JSON check back on, shuffling lines, removing duplicate lines and going to a line; and
// what the tool dialogs share (bringing an open one to the front, opening a result in a new
// tab). The text work runs on the pool over immutable copies; the document changes on the
// UI thread only when nothing changed meanwhile, as one undo step.
class EditorTools
{
public:
    static inline const QString FormatChangedMessage = QStringLiteral("Текст изменился во время форматирования.");
    static inline const QString LinesChangedMessage =
        QStringLiteral("Текст, формат файла или выделение изменились во время обработки строк.");
    static inline const QString OneSelectionMessage = QStringLiteral("Оставьте одно выделение или снимите его.");
    static inline const QString DuplicatesUnsuitableMessage =
        QStringLiteral("Удаление дубликатов доступно в обычном редакторе.");
    static inline const QString ShuffleUnsuitableMessage =
        QStringLiteral("Перемешивание строк доступно в обычном редакторе.");
    static inline const QString NoDuplicatesMessage = QStringLiteral("Дубликаты строк не найдены.");
    static inline const QString NothingToShuffleMessage =
        QStringLiteral("Для перемешивания нужны хотя бы две разные непустые строки.");
    static inline const QString ResultOpenedMessage = QStringLiteral("Результат открыт в новой вкладке.");
    static inline const QString WindowChangedMessage =
        QStringLiteral("Окно закрывается или рабочее пространство сменилось. Повторите команду в нужном окне.");

    explicit EditorTools(DocumentTabs& tabs) : m_tabs(tabs) {}

    // Formats the selection (or, without one, the whole document) as JSON; the caret ends
    // at the range's start.
    QCoro::Task<> FormatJsonAsync();
    // Clears the tab's "check switched off" flag and checks it again.
    void EnableJson();
    // Removes repeated lines (keeping first occurrences) or shuffles the lines of the
    // selection's whole lines, or of the whole document without a selection.
    QCoro::Task<> FormatLinesAsync(bool removeDuplicates);
    // Asks for a line number and puts the caret at the start of that line.
    QCoro::Task<> GoToLineAsync();

    // Brings this window's tool dialog with that exact title to the front; false when none
    // is open.
    bool ActivateOpenTool(const QString& title);
    // Opens a tool's result as a new untitled tab, unless the window is closing or no longer
    // shows the storage the tool started with; returns what to tell the user.
    QString OpenToolResult(const QString& text, const StorageService* storage, bool focus);

    // A line number as the user may type it: white space around, a leading sign, "." as
    // group separators ("1.234"). None when it is no integer.
    static std::optional<std::int64_t> ParseLineNumber(const QString& text);

    // Runs on the UI thread after the pool work, before the checks (tests change the text
    // or the selection there).
    std::function<QCoro::Task<>()> AfterPoolWork;

private:
    // The active tab when it has an editor of its own; none otherwise.
    MainWindow::WorkTab* ActiveEditorTab() const;
    QCoro::Task<> RunAfterPoolWork();

    DocumentTabs& m_tabs;
};

// The group "Форматирование и данные" of the "Инструменты" menu, with the keys Ctrl+Shift+J
// and Ctrl+G on the window.
void InstallEditorToolsMenu(DocumentTabs& tabs);

} // namespace Velkaris::Demo
