#pragma once

#include "window/MainWindow.h"

#include <QPointF>

#include <memory>
#include <optional>
#include <utility>

namespace Velkaris::TextEdit {
class TextDocument;
}

namespace Velkaris::Demo {

class DocumentTabs;

// Where an editor stands in its text: the caret, the selection and the scroll position.
struct EditorViewState
{
    int CaretOffset = 0;
    int SelectionStart = 0;
    int SelectionLength = 0;
    QPointF ScrollOffset;
};

// Recovery tabs: local text that must leave its tab (the file changed on disk under unsaved
// edits, a log-mode switch, a page edit) moves into a new untitled tab beside it, marked
// unsaved, so that it is never dropped.
class RecoveryTabs
{
public:
    explicit RecoveryTabs(DocumentTabs& tabs) : m_tabs(tabs) {}

    static inline const QString WorkspaceClosedMessage = QStringLiteral("Рабочее пространство исходной вкладки закрыто.");

    // The tabs and the storage the tab lives in; none when the window no longer holds it.
    std::optional<std::pair<const std::map<std::int64_t, std::unique_ptr<MainWindow::WorkTab>>*, StorageService*>>
    FindTabWorkspace(const MainWindow::WorkTab* tab) const;
    // A new untitled tab in the source tab's group, not selected.
    MainWindow::WorkTab* AddRecoveryTab(MainWindow::WorkTab* tab);
    // A recovery tab showing the document, in the source's format, unsaved.
    MainWindow::WorkTab* AddExternalDraft(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document);
    // Moves the tab's text, with its view, into a recovery tab; the tab is left without an
    // editor. The recovery tab comes first, so a refusal leaves the text where it was.
    MainWindow::WorkTab* PreserveEditorDraft(MainWindow::WorkTab* tab, const EditorViewState& view);
    // Keeps the text of a page that could not stay in its paged view.
    void PreservePageDraft(MainWindow::WorkTab* tab, const QString& text);
    // Writes a page's text too large for the editor beside its recovery tab (filled by the
    // page-edit work; until then it keeps nothing more).
    QCoro::Task<> PersistRecoveredPageAsync(MainWindow::WorkTab* tab, QString text);

    static EditorViewState CaptureEditorView(const MainWindow::WorkTab* tab);
    static void RestoreEditorView(MainWindow::WorkTab* tab, const EditorViewState& view);

private:
    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
