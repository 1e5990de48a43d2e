/*
 * Keeps a process-wide list of editor widgets and writes the live theme colours into each widget's
 * own palette. The palettes hold copies of those colours, so a theme switch shows in the editors
 * only after RefreshAll.
 */
#include "ui/LogEditorPalettes.h"

#include "ui/FocusTheme.h"

#include <QList>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace Velkaris::Demo::LogEditorPalettes {

namespace {

// QPointer turns null when its widget is destroyed, so an entry can be stale but never dangles.
QList<QPointer<QWidget>>& Editors()
{
    static QList<QPointer<QWidget>> editors;
    return editors;
}

} // namespace

void Register(QWidget* editor, QObject* focusWatcher)
{
    if (!Editors().contains(editor)) {
        Editors().append(editor);
        editor->installEventFilter(focusWatcher);
    }
    Apply(editor);
}

void Unregister(QWidget* editor, QObject* focusWatcher)
{
    if (Editors().removeAll(editor) > 0)
        editor->removeEventFilter(focusWatcher);
}

void Apply(QWidget* editor)
{
    auto& s = FocusTheme::State();
    QPalette palette = editor->palette();
    const QColor selection = editor->hasFocus() ? s.EditorSelection.Color() : s.InactiveEditorSelection.Color();
    // Both groups get equal colours, so window activation alone changes nothing; focus picks the
    // highlight.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, s.Editor.Color());
        palette.setColor(group, QPalette::Window, s.Editor.Color());
        palette.setColor(group, QPalette::Text, s.Text.Color());
        palette.setColor(group, QPalette::Highlight, selection);
        palette.setColor(group, QPalette::HighlightedText, s.Text.Color());
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, s.Editor.Color());
    editor->setPalette(palette);
}

void RefreshAll()
{
    auto& editors = Editors();
    // Drops destroyed editors first, because Apply dereferences its argument unchecked.
    editors.removeAll(nullptr);
    for (const QPointer<QWidget>& editor : editors)
        Apply(editor);
}

} // namespace Velkaris::Demo::LogEditorPalettes
