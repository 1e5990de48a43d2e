#pragma once

#include "window/MainWindow.h"

#include <cstdint>
#include <optional>

namespace Velkaris::TextEdit {
class TextEditor;
}

namespace Velkaris::Demo {

class DocumentTabs;

// What a tab shows of itself: its header (title, line count, marks, accessible name and
// tooltip) and, while it is the active tab, the window caption and the two texts of the
// status line. Every change of a tab's name, file, state or content ends in UpdateTab.
class TabHeader
{
public:
    explicit TabHeader(DocumentTabs& tabs) : m_tabs(tabs) {}

    void UpdateTab(MainWindow::WorkTab* tab);
    void UpdateStatus(MainWindow::WorkTab* tab);
    void UpdateEditorPosition(MainWindow::WorkTab* tab, TextEdit::TextEditor& editor);
    void UpdateLogPosition(MainWindow::WorkTab* tab);

    // "Строка 1.234 · Выделено 0 симв.", with " на странице" after the line for a page edit.
    static QString FormatCaretStatus(std::int64_t line, std::int32_t selection, bool onPage);
    // The highlighting the editor's text gets from the file name: none for JSON, for a text
    // without a path and for extensions the editor has no definition for.
    static void SetSyntax(TextEdit::TextEditor& editor, const std::optional<QString>& path);
    static QString EncodingName(TextEncodingKind kind);
    static QString LineEndingName(LineEndingKind kind);

    // The header's accessible name: the title, then ", закреплено", then ", изменено".
    static QString AccessibleName(const QString& title, bool pinned, bool dirty);

private:
    bool IsActive(MainWindow::WorkTab* tab) const;

    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
