#pragma once

class QObject;
class QWidget;

namespace Velkaris::Demo::LogEditorPalettes {

// Log editors carry a palette of their own (editor surface, and a selection that follows
// their focus); the application palette does not reach them, so the style keeps a list of
// them and recolours them after a theme switch and at each focus change.
// Register installs `focusWatcher` as the editor's event filter; Unregister removes it.
void Register(QWidget* editor, QObject* focusWatcher);
void Unregister(QWidget* editor, QObject* focusWatcher);
void Apply(QWidget* editor);
void RefreshAll();

} // namespace Velkaris::Demo::LogEditorPalettes
