#pragma once

// The program's clipboard rules for editors:
// - BindPaste takes over pasting in one editor: the paste command and Ctrl+V read the
//   clipboard one paste at a time and hand the text to the caller's paste handler only when
//   the editor may still be edited and still shows the document it showed when asked;
// - PasteText inserts pasted text unless the selection already holds exactly that text
//   (then the caret only moves to the selection's end: no edit, no undo step);
// - CutLineAsync cuts the caret's line when nothing is selected: the line goes to the
//   clipboard with LF breaks and leaves the document only if nothing changed meanwhile.
//
// UI thread only.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

// Where the clipboard operations read and write plain text. The application's clipboard
// unless a test installs its own (EditorClipboard::SetAccess).
class ClipboardAccess
{
public:
    virtual ~ClipboardAccess() = default;
    // Whether there is a clipboard at all.
    virtual bool Available() const = 0;
    // The plain text on the clipboard, none when it holds no text.
    virtual QCoro::Task<std::optional<QString>> ReadTextAsync() = 0;
    virtual QCoro::Task<> WriteTextAsync(QString text) = 0;
};

class EditorClipboard
{
public:
    EditorClipboard() = delete;

    using Operation = std::function<QCoro::Task<>()>;
    // Starts an operation (the window runs it through its command guard).
    using Runner = std::function<void(Operation)>;

    // Takes over the paste command and Ctrl+V of `editor`. `canEdit`: may the editor be
    // edited now; `paste`: receives the clipboard text. Returns the action that gives
    // pasting back to the control (harmless once the editor is gone).
    static std::function<void()> BindPaste(TextEdit::TextEditor& editor, std::function<bool()> canEdit,
                                           std::function<void(const QString&)> paste, Runner runner);
    // Inserts `text` as typed, unless a simple selection already holds exactly `text`.
    static void PasteText(TextEdit::TextEditor& editor, const QString& text);
    // Whether the document's range [start, end) holds exactly `text` (ordinal), read in
    // pieces without copying the document's text.
    static bool MatchesSelection(const TextEdit::TextDocument& document, int start, int end, const QString& text);
    // Cuts the caret's line (nothing selected, one caret). When the line reached the
    // clipboard but the document, caret or editability changed while it was written, the
    // line stays and the task fails with an invalid-operation error saying so.
    static QCoro::Task<> CutLineAsync(TextEdit::TextEditor* editor, std::function<bool()> canEdit);

    // The clipboard the operations use; null restores the application's.
    static void SetAccess(std::shared_ptr<ClipboardAccess> access);
    static ClipboardAccess& Access();

    // The letter key of a key event as on a Latin layout (Qt::Key_A .. Qt::Key_Z), whatever
    // layout is active; 0 for keys that are no letter there.
    static int LatinLetterKey(const QKeyEvent& event);
};

} // namespace Velkaris::Demo::Editor
