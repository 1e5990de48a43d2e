#pragma once

// The one entry through which the main window gives an editor tab's editor the program's
// editor extensions and takes them away again when the editor is unloaded. In order: the
// grouped line-number margin, drag auto-scroll, several carets with their gestures, the
// viewport scroll bar beside the text, cut-line on Ctrl+X without a selection, and the
// program's paste (one at a time, normalised, same text over the selection only moves the
// caret).

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace Velkaris::TextEdit {
class TextEditor;
class TextEditorOptions;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

// What the window lends the extensions.
struct EditorExtensionHost
{
    // Shows a message in the window's status line.
    std::function<void(const QString&)> Report;
    // Runs an asynchronous command through the window's command guard (which reports its
    // user errors); empty: the command runs detached and its user errors go to Report.
    std::function<void(std::function<QCoro::Task<>()>)> Run;
    // Whether the editor may be edited now (empty: always).
    std::function<bool()> CanEdit;
};

// Attaches the extensions to `editor`. Returns the action that detaches them (harmless
// once the editor is gone).
std::function<void()> AttachEditorExtensions(TextEdit::TextEditor& editor, EditorExtensionHost host);
std::function<void()> AttachEditorExtensions(TextEdit::TextEditor& editor, std::function<void(const QString&)> report);

// Clipboard text as the editor takes it: CR LF, then a lone CR, become LF; when the options
// turn tabs into spaces, every tab becomes IndentationSize spaces (at least one).
QString NormalizePastedText(QString text, const TextEdit::TextEditorOptions& options);

} // namespace Velkaris::Demo::Editor
