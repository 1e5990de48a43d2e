#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace Velkaris::TextEdit {
class TextDocument;
}

namespace Velkaris::Demo {

// What the document tabs (a library above the window) do for one window: the window's tab
// operations forward here once the program has installed them with
// MainWindow::SetDocumentTabsFactory.
class DocumentTabsPort
{
public:
    virtual ~DocumentTabsPort() = default;

    // Opens paths in order; asLog none decides by the file (extension, content, size).
    virtual QCoro::Task<> OpenPathsAsync(QStringList paths, std::optional<bool> asLog,
                                         std::optional<TextEncodingKind> encoding) = 0;
    // Gives the tab an editor over the document; reset marks the tab clean.
    virtual void AttachEditor(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document,
                              bool reset) = 0;
    // Undoes what AttachEditor wired and returns the document the editor showed (none
    // without an editor).
    virtual std::shared_ptr<TextEdit::TextDocument> DetachEditor(MainWindow::WorkTab* tab) = 0;
    // The tab leaves the window: its log view closes and its load is cancelled.
    virtual void ReleaseTab(MainWindow::WorkTab* tab) = 0;
    // Saves the active tab (saveAs: under a name the user picks).
    virtual QCoro::Task<> SaveAsync(bool saveAs) = 0;
    // Reads the active tab's file again (none: the encoding is detected).
    virtual void ReloadActive(std::optional<TextEncodingKind> encoding) = 0;
    // The tab's automatic refresh from disk was switched on or off.
    virtual void AutoRefreshChanged(MainWindow::WorkTab* tab) = 0;
};

} // namespace Velkaris::Demo
