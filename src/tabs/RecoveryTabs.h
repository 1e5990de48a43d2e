#pragma once

#include "window/MainWindow.h"

#include <QPointF>

#include <functional>
#include <memory>
#include <set>
#include <stop_token>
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
    // Writes a page's text too large for the editor as a draft and shows it paged in the
    // recovery tab; a failed or cancelled write leaves the text in the tab's editor. While it
    // runs the tab and its window refuse to close.
    QCoro::Task<> PersistRecoveredPageAsync(TabRef tab, QString text);
    bool IsPersistingPage(const MainWindow::WorkTab* tab) const { return m_persisting.contains(tab->Id); }

    static inline const QString DraftWorkspaceClosedMessage = QStringLiteral("Рабочее пространство черновика закрыто.");
    static inline const QString PersistingText = QStringLiteral("Сохраняю черновик…");

    // Runs after the draft write, before the tab is looked at again (tests close the tab or
    // make the write fail there).
    std::function<QCoro::Task<>()> AfterPageDraftWrite;
    // Writes the draft instead of the storage (tests make it fail or wait).
    std::function<SessionTab(const SessionTab&, const QString&, std::stop_token)> WritePageDraft;

    static EditorViewState CaptureEditorView(const MainWindow::WorkTab* tab);
    static void RestoreEditorView(MainWindow::WorkTab* tab, const EditorViewState& view);

private:
    DocumentTabs& m_tabs;
    std::set<std::int64_t> m_persisting;
};

} // namespace Velkaris::Demo
