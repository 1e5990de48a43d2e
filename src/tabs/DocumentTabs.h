#pragma once

#include "storage/RecentFileEntry.h"
#include "tabs/EditorAttachment.h"
#include "tabs/EditorTools.h"
#include "tabs/EncryptedFiles.h"
#include "tabs/FileWatching.h"
#include "tabs/JsonCheck.h"
#include "tabs/LogMode.h"
#include "tabs/OpenPipeline.h"
#include "tabs/PageEdits.h"
#include "tabs/RecoveryTabs.h"
#include "tabs/SearchPanel.h"
#include "tabs/TabClosing.h"
#include "tabs/TabHeader.h"
#include "tabs/TabReload.h"
#include "tabs/TabSaving.h"
#include "tabs/UntitledTabs.h"
#include "window/DocumentTabsPort.h"

#include <map>
#include <memory>
#include <vector>

namespace Velkaris::Demo::Logs {
class EditorLogFilter;
}

namespace Velkaris::Demo {

// The document tabs of one main window: the open pipeline, the editor wiring, the log mode,
// the header and status line, untitled tabs, closing and focus, the JSON check, saving,
// reloading, file watching, recovery tabs and the text tools, composed here and reached by the window
// through its tab operations.
class DocumentTabs final : public DocumentTabsPort
{
public:
    explicit DocumentTabs(MainWindow& window);
    ~DocumentTabs() override;
    DocumentTabs(const DocumentTabs&) = delete;
    DocumentTabs& operator=(const DocumentTabs&) = delete;

    // Makes every new main window of the process use the document tabs.
    static void Install();
    // The document tabs of a window (none when the window runs without them).
    static DocumentTabs* Of(MainWindow& window);

    MainWindow& Window() const { return m_window; }
    OpenPipeline& Open() { return m_open; }
    EditorAttachment& Editors() { return m_editors; }
    LogMode& Logs() { return m_logs; }
    TabHeader& Header() { return m_header; }
    UntitledTabs& Untitled() { return m_untitled; }
    TabClosing& Closing() { return m_closing; }
    JsonCheck& Json() { return m_json; }
    TabSaving& Saving() { return m_saving; }
    TabReload& Reload() { return m_reload; }
    FileWatching& Watching() { return m_watching; }
    RecoveryTabs& Recovery() { return m_recovery; }
    EditorTools& Tools() { return m_tools; }
    EncryptedFiles& Encrypted() { return m_encrypted; }
    // The window's search panel, built on first use (a window that never searches never
    // builds its controls).
    SearchPanel& Search();
    bool SearchBuilt() const { return static_cast<bool>(m_search); }
    // Every attached editor: the search panel follows its edits.
    void EditorAttached(MainWindow::WorkTab* tab);
    // The window's copy of the recent-file list (the history keeps it current).
    std::vector<RecentFileEntry> RecentFiles;

    QCoro::Task<> OpenPathsAsync(QStringList paths, std::optional<bool> asLog,
                                 std::optional<TextEncodingKind> encoding) override;
    void AttachEditor(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document, bool reset) override;
    std::shared_ptr<TextEdit::TextDocument> DetachEditor(MainWindow::WorkTab* tab) override;
    void ReleaseTab(MainWindow::WorkTab* tab) override;
    MainWindow::WorkTab* AddUntitledTab(const QString& text, bool select) override;
    void UpdateTab(MainWindow::WorkTab* tab) override;
    void UpdateStatus(MainWindow::WorkTab* tab) override;
    QCoro::Task<bool> TryCloseTabAsync(TabRef tab) override;
    void QueueTabFocus(MainWindow::WorkTab* tab, QWidget* previous,
                       std::function<QWidget*(MainWindow::WorkTab*)> chooser) override;
    QCoro::Task<> RenameTabAsync(TabRef tab) override;
    QCoro::Task<> SaveAsync(bool saveAs) override;
    QCoro::Task<> OpenDialogAsync(bool asLog, std::optional<TextEncodingKind> encoding) override;
    void ReloadActive(std::optional<TextEncodingKind> encoding) override;
    void AutoRefreshChanged(MainWindow::WorkTab* tab, bool on) override;
    QCoro::Task<> ToggleLogModeAsync(TabRef tab) override;
    QCoro::Task<> DecryptTabFileAsync() override;
    PageEdits& Pages() { return m_pages; }
    void OpenSearchPanel(bool replace) override;
    QCoro::Task<> NavigateSearchAsync(bool backward) override;
    bool CloseLogSearch(MainWindow::WorkTab* tab) override;
    QCoro::Task<> GoToLineAsync() override;
    QCoro::Task<> FormatJsonAsync() override;
    bool CloseSearchPanel() override;
    void RefreshSearchForActiveTab() override;
    void ShowLevelFilter(MainWindow::WorkTab* tab) override;
    void ApplyTabTextAppearance(MainWindow::WorkTab* tab, const QString& family, double size, bool wordWrap,
                                bool wrapChanged) override;

    // Unsaved page edits of a paged view are resolved (false: the caller stops); a closing
    // tab is kept in the closed-tab history; the session is written at once after a change it
    // must not miss.
    QCoro::Task<bool> ResolvePendingPageAsync(TabRef tab);
    QCoro::Task<> RememberClosedAsync(TabRef tab, bool keepDraft, bool noTrim);
    QCoro::Task<> SaveWorkspaceSessionAsync();
    // What RememberClosedAsync runs instead of the sessions work (tests stand in for the
    // closed-tab history with it).
    std::function<QCoro::Task<>(TabRef)> ClosedHistory;

    // The tab while it is still one of this window's tabs (not closed, nor moved to another
    // window or a workspace switched away); else null.
    MainWindow::WorkTab* CurrentTab(const TabRef& ref) const;

private:
    MainWindow& m_window;
    FileWatching m_watching;
    EditorAttachment m_editors;
    LogMode m_logs;
    OpenPipeline m_open;
    TabHeader m_header;
    UntitledTabs m_untitled;
    TabClosing m_closing;
    JsonCheck m_json;
    RecoveryTabs m_recovery;
    TabReload m_reload;
    TabSaving m_saving;
    EditorTools m_tools;
    PageEdits m_pages;
    EncryptedFiles m_encrypted;
    // The open level filters of editor tabs, by tab id.
    std::map<std::int64_t, std::shared_ptr<Logs::EditorLogFilter>> m_editorLevelFilters;
    // Declared last: the panel's handlers reach every other piece. Built on first use.
    std::unique_ptr<SearchPanel> m_search;
};

} // namespace Velkaris::Demo
