#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace Velkaris::TextEdit {
class TextDocument;
}

namespace Velkaris::Demo {

// What the document tabs (a library above the window) do for one window: the window's tab
// operations forward here. The program installs them with MainWindow::SetDocumentTabsFactory
// before its first window.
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

    // A new untitled editor tab in the active group holding the text (unsaved when not
    // empty); selected and focused when asked.
    virtual MainWindow::WorkTab* AddUntitledTab(const QString& text, bool select) = 0;
    // The header of the tab and, for the active tab, the caption and the status line.
    virtual void UpdateTab(MainWindow::WorkTab* tab) = 0;
    virtual void UpdateStatus(MainWindow::WorkTab* tab) = 0;
    // Closes the tab with the questions and refusals closing needs; true when it closed.
    virtual QCoro::Task<bool> TryCloseTabAsync(TabRef tab) = 0;
    // Gives the chosen control the focus once pending layout ran, unless the user has
    // moved the focus elsewhere meanwhile.
    virtual void QueueTabFocus(MainWindow::WorkTab* tab, QWidget* previous,
                               std::function<QWidget*(MainWindow::WorkTab*)> chooser) = 0;
    virtual QCoro::Task<> RenameTabAsync(TabRef tab) = 0;
    // Saves the active tab (saveAs: under a name the user picks).
    virtual QCoro::Task<> SaveAsync(bool saveAs) = 0;
    // The open picker: the chosen files open through the pipeline (as logs, in an encoding).
    virtual QCoro::Task<> OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding) = 0;
    // Reads the active tab's file again (none: the encoding is detected).
    virtual void ReloadActive(std::optional<TextEncodingKind> encoding) = 0;
    // The tab's automatic refresh from disk was switched on or off; its content keeps the
    // choice (`TabContent::FollowsDisk`).
    virtual void AutoRefreshChanged(MainWindow::WorkTab* tab, bool on) = 0;
    // "Режим лога" of the tab's header menu.
    virtual QCoro::Task<> ToggleLogModeAsync(TabRef tab) = 0;
    // "Расшифровать файл…": the picker, the password and the read-only viewer.
    virtual QCoro::Task<> DecryptTabFileAsync() = 0;

    // The window's search panel: opening it (on the replace row), stepping to the next or
    // previous match, closing it (false when the document tabs hold no panel: the window's
    // panel host then just hides), and following a newly activated tab.
    virtual void OpenSearchPanel(bool replace) = 0;
    virtual QCoro::Task<> NavigateSearchAsync(bool backward) = 0;
    virtual bool CloseSearchPanel() = 0;
    // Closes the search bar of the tab's log view; true when one was open.
    virtual bool CloseLogSearch(MainWindow::WorkTab* tab) = 0;
    // The editor commands of the window's menu and keys that act on the active tab.
    virtual QCoro::Task<> GoToLineAsync() = 0;
    virtual QCoro::Task<> FormatJsonAsync() = 0;
    virtual void RefreshSearchForActiveTab() = 0;

    // The level filter of the tab: a log view's own panel, or an editor tab's filter.
    virtual void ShowLevelFilter(MainWindow::WorkTab* tab) = 0;
    // The tab's own text views beside its editor (a log view) take the window's font family,
    // size and wrap; without wrapChanged they keep a wrap mode of their own. Each such view
    // keeps its top line across a size change itself.
    virtual void ApplyTabTextAppearance(MainWindow::WorkTab* tab, const QString& family, double size,
                                        bool wordWrap, bool wrapChanged) = 0;
};

} // namespace Velkaris::Demo
