#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

class QTextStream;

namespace Velkaris::Demo {

class DocumentTabs;

// Tabs without a file: their creation, the name their first text line gives them, the line
// count beside that name, and renaming any tab with a title of the user's own.
class UntitledTabs
{
public:
    // The name is read from at most this many characters of the first line.
    static constexpr int FirstLineLimit = 1'600;
    // The length of a paged draft's name (its text is not in an editor).
    static constexpr int DraftTitleLength = 10;

    explicit UntitledTabs(DocumentTabs& tabs) : m_tabs(tabs) {}

    MainWindow::WorkTab* AddUntitledTab(const QString& text, bool select);
    QString UntitledName(MainWindow::WorkTab* tab) const;
    void UpdateDraftLineCount(MainWindow::WorkTab* tab);
    QCoro::Task<> RenameTabAsync(TabRef tab);

    // The name of a first line: cut to FirstLineLimit characters, trimmed, at most `limit`
    // Unicode scalar values; "Без имени" when nothing is left.
    static QString NameOfFirstLine(QStringView firstLine, int limit);
    // The name of a text read up to its first CR or LF, at most DraftTitleLength long.
    static QString ReadUntitledTitle(QTextStream& reader);

private:
    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
