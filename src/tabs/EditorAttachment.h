#pragma once

#include "window/MainWindow.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {
class DocumentAddOns;
class DocumentMinimap;
} // namespace Velkaris::Demo::Editor

namespace Velkaris::Demo {

class DocumentTabs;

// Gives a tab an editor over a text document and takes it away again: everything the
// attachment wires is recorded in the tab's clean-up list (`Disposers`) and undone by
// DetachEditor. One document may be shown by tabs of several windows, each with its own
// editor and wiring.
class EditorAttachment
{
public:
    using View = std::pair<MainWindow*, MainWindow::WorkTab*>;

    // Both out of line: the prepared editors' type is only declared here.
    explicit EditorAttachment(DocumentTabs& tabs);
    ~EditorAttachment();
    EditorAttachment(const EditorAttachment&) = delete;
    EditorAttachment& operator=(const EditorAttachment&) = delete;

    // Builds a document from the text, marks it as the file's content and attaches it.
    void AttachEditor(MainWindow::WorkTab* tab, const QString& text);
    void AttachEditor(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document, bool reset);
    std::shared_ptr<TextEdit::TextDocument> DetachEditor(MainWindow::WorkTab* tab);
    // Gives the tab's editor another document in place, as a file read again from disk: the
    // editor, its extensions and its place in the window stay; what belongs to the document
    // (format, saved point, JSON and log colouring, folding, minimap) is wired anew and the
    // tab counts as saved. False when the tab has no editor placed by AttachEditor.
    bool ReplaceDocument(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document);
    // Makes, ahead of the tab's next AttachEditor, the editor control it will use (still
    // without a document) with its extensions, in its grid, styled, so that a load can build
    // them while its file is read on the pool. AttachEditor takes them; `DropPreparedEditor`
    // detaches and deletes what was not taken.
    void PrepareEditor(const MainWindow::WorkTab* tab);
    void DropPreparedEditor(std::int64_t tabId);
    // Makes the tab's prepared editor its content now, under `cover` (on top), neither
    // painting nor taking focus: the grid's first show and layout then happen while the file
    // is read, and the attach only takes the cover away. Without a prepared editor the cover
    // itself becomes the content.
    void ShowPreparedEditorUnder(MainWindow::WorkTab* tab, QWidget* cover);

    // The text as the editor takes it from the clipboard: LF breaks only, and tabs as spaces
    // when the editor indents with spaces.
    static QString NormalizePaste(TextEdit::TextEditor& editor, const QString& text);

    // The JSON error bar above the tab's editor, made on first use; null for an editor that
    // AttachEditor did not place (it has no room for the bar).
    QWidget* EnsureJsonBar(MainWindow::WorkTab* tab);
    // Whether the tab's editor was placed by AttachEditor, with a row for the JSON bar.
    static bool HasJsonBarRow(const MainWindow::WorkTab* tab);
    // Finds the tab again by its id, null once the tab or its window is gone.
    static std::function<MainWindow::WorkTab*()> TabFinder(MainWindow& window, std::int64_t id);

    // Editor tabs of every open window of the session that show this path's file: opened by
    // this path, or by another that symbolic links lead to the same file.
    std::vector<View> FileViews(const QString& path) const;
    // The tabs showing the same document as this tab (the tab itself when it has no path).
    std::vector<View> DocumentViews(MainWindow::WorkTab* tab) const;
    // A tab (of any window) with an editor showing the path's file in that encoding, the one a new
    // tab of the path would share; null when there is none.
    MainWindow::WorkTab* ShareSource(const QString& path, TextEncodingKind encoding,
                                     const MainWindow::WorkTab* except = nullptr) const;
    // Shows the document another window already has open for the tab's file in the same
    // encoding; false when there is none. A given text that differs from that document is
    // never dropped: the tab is then not shared.
    bool TryShareFileEditor(MainWindow::WorkTab* tab, TextEncodingKind encoding, const std::optional<QString>& text);

private:
    static inline const QString EditorGridName = QStringLiteral("EditorGrid");

    // What an editor wires to the document it shows, undone before it shows another one.
    struct DocumentWiring
    {
        std::vector<std::function<void()>> Cleanup;
        std::shared_ptr<Editor::DocumentAddOns> AddOns;
        void Undo()
        {
            std::vector<std::function<void()>> actions = std::exchange(Cleanup, {});
            for (auto& action : actions)
                if (action)
                    action();
            AddOns.reset();
        }
    };
    // `minimap`: one released by the editor's previous document, kept in place.
    void WireDocument(MainWindow::WorkTab* tab, TextEdit::TextEditor& editor, DocumentWiring& wiring,
                      Editor::DocumentMinimap* minimap = nullptr);

    void UpdateDirtyState(MainWindow::WorkTab* tab, TextEdit::TextEditor* editor);
    // An editor control styled for this window, without a document, with its extensions
    // (their clean-up in `extensions`), in the tab grid that holds it.
    struct Prepared
    {
        std::unique_ptr<QWidget> Grid;
        // Once ShowPreparedEditorUnder made the grid the tab's content, the tab owns it and
        // deletes it with its content; here it is only watched, with the cover on it.
        QPointer<QWidget> Placed;
        QPointer<QWidget> Cover;
        TextEdit::TextEditor* Editor = nullptr;
        std::function<void()> Extensions;
        Prepared() = default;
        Prepared(Prepared&& other) noexcept { *this = std::move(other); }
        Prepared& operator=(Prepared&& other) noexcept;
        ~Prepared() { Reset(); }
        void Reset();
    };
    Prepared MakeEditor(std::int64_t tabId) const;
    Prepared MakePolishedEditor(std::int64_t tabId) const;
    // A new editor control styled for this window, without a document.
    TextEdit::TextEditor* MakeBareEditor() const;
    // The window's editor font, size and wrap.
    void ApplyWindowAppearance(TextEdit::TextEditor& editor) const;

    DocumentTabs& m_tabs;
    // Editors made by PrepareEditor, by tab id.
    std::map<std::int64_t, Prepared> m_prepared;
};

} // namespace Velkaris::Demo
