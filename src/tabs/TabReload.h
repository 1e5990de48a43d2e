#pragma once

#include "documents/LoadedDocument.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
}

namespace Velkaris::Demo {

class DocumentTabs;

// Reading a tab's file again, detected or in a named encoding. A re-read never overwrites
// unsaved text: it is refused while the tab is modified and dropped when the text changes
// while the file is read.
class TabReload
{
public:
    explicit TabReload(DocumentTabs& tabs) : m_tabs(tabs) {}

    static inline const QString SaveFirstMessage = QStringLiteral("Сначала сохраните изменения.");
    static inline const QString PageEditsMessage = QStringLiteral("Сохраните или отмените правки страницы.");
    static inline const QString ChangedMessage = QStringLiteral("Перечитывание отменено: документ изменён.");
    static inline const QString ReloadedMessage = QStringLiteral("Файл перечитан.");

    // The active tab's file again, through the command guard.
    void ReloadActive(std::optional<TextEncodingKind> encoding);
    QCoro::Task<> ReloadAsync(TabRef tab, std::optional<TextEncodingKind> encoding);
    // Waits for the read and puts its text in when nothing changed meanwhile.
    QCoro::Task<> ApplyEditorReloadAsync(TabRef tab, TextEdit::TextEditor* editor,
                                         QCoro::Task<LoadedDocument> read, bool autoDetect);
    // Puts a file's text into the tab and the views of its document; preserve first moves
    // the current text into a recovery tab. `built`, when given, is the loaded text already
    // made a document (on the pool, owned by the UI thread); else it is built here.
    void ReplaceEditorFromDisk(MainWindow::WorkTab* tab, TextEdit::TextEditor* editor, const LoadedDocument& loaded,
                               std::optional<TextEncodingKind> readEncoding, std::optional<QString> diskStatus,
                               bool preserve, std::shared_ptr<TextEdit::TextDocument> built = nullptr);

private:
    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
