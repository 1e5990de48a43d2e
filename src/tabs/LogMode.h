#pragma once

#include "storage/LogTabState.h"
#include "window/MainWindow.h"

#include <optional>

namespace Velkaris::Demo {

class DocumentTabs;

// Log and paged-editor tabs: puts a log view into a tab.
class LogMode
{
public:
    explicit LogMode(DocumentTabs& tabs) : m_tabs(tabs) {}

    // Shows the file (or a console capture) in a new log view of the tab, replacing its
    // editor or previous view. Errors of opening the file reach the caller, which
    // removes the tab like after a failed load.
    void AttachLog(MainWindow::WorkTab* tab, const QString& path, std::optional<TextEncodingKind> encoding,
                   std::optional<Logs::LogTabState> state, std::optional<QString> title,
                   std::optional<std::int64_t> startOffset, bool preserve, QObject* console);
    // Closes the tab's log view, if any, and runs what is left on its clean-up list, which
    // belonged to that view.
    static void CloseLogView(MainWindow::WorkTab* tab);

private:
    DocumentTabs& m_tabs;
};

} // namespace Velkaris::Demo
