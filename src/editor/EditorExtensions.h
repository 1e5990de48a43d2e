#pragma once

// The one entry through which the main window gives an editor tab's editor the program's
// editor extensions (several carets with their gestures and paste, so far) and takes them
// away again when the editor is unloaded.

#include <QString>

#include <functional>

namespace Velkaris::TextEdit {
class TextEditor;
class TextEditorOptions;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

// Attaches the extensions to `editor`; `report` shows a message in the window's status
// line. Returns the action that detaches them (harmless once the editor is gone).
std::function<void()> AttachEditorExtensions(TextEdit::TextEditor& editor, std::function<void(const QString&)> report);

// Clipboard text as the editor takes it: CR LF, then a lone CR, become LF; when the options
// turn tabs into spaces, every tab becomes IndentationSize spaces (at least one).
QString NormalizePastedText(QString text, const TextEdit::TextEditorOptions& options);

} // namespace Velkaris::Demo::Editor
