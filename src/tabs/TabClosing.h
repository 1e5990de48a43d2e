#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>

namespace Velkaris::TextEdit {
class TextEditor;
}

namespace Velkaris::Demo {

class DocumentTabs;

// Closing one tab with the question and refusals closing needs, and giving the keyboard
// focus back after asynchronous work without taking it from wherever the user moved it.
class TabClosing
{
public:
    using FocusRequest = std::function<void(MainWindow::WorkTab*)>;

    static inline const QString SavingRefusal =
        QStringLiteral("Завершите сохранение или отмените правки страницы перед закрытием.");
    static inline const QString DraftLoadingRefusal =
        QStringLiteral("Дождитесь восстановления черновика и повторите закрытие.");

    explicit TabClosing(DocumentTabs& tabs) : m_tabs(tabs) {}

    QCoro::Task<bool> TryCloseTabAsync(TabRef tab);
    // Remembers the focused element now; the action queues the editor focus of a tab later.
    FocusRequest CaptureEditorFocusRequest();
    void QueueEditorFocus(MainWindow::WorkTab* tab, QWidget* previous);
    void QueueTabFocus(MainWindow::WorkTab* tab, QWidget* previous, std::function<QWidget*(MainWindow::WorkTab*)> chooser);
    // Selects a range of the tab's text (clamped to it), shown; focused when asked.
    void SelectText(MainWindow::WorkTab* tab, int start, int length, bool focus, TextEdit::TextEditor* editor = nullptr);

    // Replaces the unsaved-text question (tests answer it): true closes.
    std::function<QCoro::Task<bool>(QString fileName)> CloseQuestion;

private:
    QCoro::Task<bool> AskCloseUnsavedAsync(QString fileName);
    QCoro::Task<bool> CloseCoreAsync(TabRef tab, FocusRequest& focus);
    // The tab while the window is open (not closing) and the tab one of its tabs; else null.
    MainWindow::WorkTab* StillOpen(const TabRef& ref) const;

    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
