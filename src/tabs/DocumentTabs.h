#pragma once

#include "storage/RecentFileEntry.h"
#include "tabs/EditorAttachment.h"
#include "tabs/FileWatching.h"
#include "tabs/LogMode.h"
#include "tabs/OpenPipeline.h"
#include "tabs/RecoveryTabs.h"
#include "tabs/TabReload.h"
#include "tabs/TabSaving.h"
#include "window/DocumentTabsPort.h"

#include <memory>
#include <vector>

namespace Velkaris::Demo {

// The document tabs of one main window: the open pipeline, the editor wiring, the log mode,
// saving, reloading, file watching and recovery tabs, composed here and reached by the window through its tab operations.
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
    TabSaving& Saving() { return m_saving; }
    TabReload& Reload() { return m_reload; }
    FileWatching& Watching() { return m_watching; }
    RecoveryTabs& Recovery() { return m_recovery; }
    // The window's copy of the recent-file list (the history keeps it current).
    std::vector<RecentFileEntry> RecentFiles;

    QCoro::Task<> OpenPathsAsync(QStringList paths, std::optional<bool> asLog,
                                 std::optional<TextEncodingKind> encoding) override;
    void AttachEditor(MainWindow::WorkTab* tab, std::shared_ptr<TextEdit::TextDocument> document, bool reset) override;
    std::shared_ptr<TextEdit::TextDocument> DetachEditor(MainWindow::WorkTab* tab) override;
    void ReleaseTab(MainWindow::WorkTab* tab) override;
    QCoro::Task<> SaveAsync(bool saveAs) override;
    void ReloadActive(std::optional<TextEncodingKind> encoding) override;
    void AutoRefreshChanged(MainWindow::WorkTab* tab) override;

    // Whether the tab is still the window's tab under its id.
    bool IsCurrentTab(const MainWindow::WorkTab* tab) const;

private:
    MainWindow& m_window;
    FileWatching m_watching;
    EditorAttachment m_editors;
    LogMode m_logs;
    OpenPipeline m_open;
    RecoveryTabs m_recovery;
    TabReload m_reload;
    TabSaving m_saving;
};

} // namespace Velkaris::Demo
