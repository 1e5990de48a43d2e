#pragma once

#include "sessions/CheckpointSaving.h"
#include "sessions/ClosedTabs.h"
#include "sessions/DeferredTabs.h"
#include "sessions/DetachedDrafts.h"
#include "sessions/DraftArchiving.h"
#include "sessions/EncryptTab.h"
#include "sessions/HistoryForgetting.h"
#include "sessions/HistoryMenus.h"
#include "sessions/HistoryPreview.h"
#include "sessions/HomePage.h"
#include "sessions/IdleUnloading.h"
#include "sessions/SessionRestore.h"
#include "sessions/SessionCapture.h"
#include "sessions/WindowClosing.h"
#include "sessions/VersionsPanel.h"
#include "sessions/WindowSize.h"
#include "sessions/WorkspaceDialogs.h"
#include "sessions/WorkspaceSwitching.h"
#include "window/SessionsPort.h"

#include <map>

namespace Velkaris::Demo {

// The sessions work of one main window: checkpoints, the window size per workspace, the
// window's close, the restore at opening, deferred tabs, idle unloading, closed tabs, recent
// files and the history menus with their previews and forgetting, composed here and reached
// by the window through its session operations.
class WindowSessions final : public SessionsPort
{
public:
    explicit WindowSessions(MainWindow& window);
    ~WindowSessions() override;
    WindowSessions(const WindowSessions&) = delete;
    WindowSessions& operator=(const WindowSessions&) = delete;

    // Makes every new main window of the process use the sessions work.
    static void Install();
    // The sessions work of a window (none when the window runs without it).
    static WindowSessions* Of(const MainWindow& window);

    MainWindow& Window() const { return m_window; }
    CheckpointSaving& Checkpoints() { return m_checkpoints; }
    WindowSize& Size() { return m_size; }
    WindowClosing& Closing() { return m_closing; }
    SessionRestore& Restore() { return m_restore; }
    DeferredTabs& Deferred() { return m_deferred; }
    IdleUnloading& Idle() { return m_idle; }
    ClosedTabs& Closed() { return m_closed; }
    HistoryMenus& History() { return m_history; }
    HistoryPreview& Preview() { return *m_preview; }
    HistoryForgetting& Forgetting() { return m_forgetting; }
    DraftArchiving& Archive() { return m_archive; }
    HomePage& Home() { return m_home; }
    VersionsPanel& Versions() { return m_versions; }
    WorkspaceSwitching& Switching() { return *m_switching; }
    WorkspaceDialogs& Dialogs() { return m_dialogs; }
    EncryptTab& Encryption() { return m_encryption; }
    DetachedDrafts& Detached() { return m_detached; }

    // Views of workspaces this window showed earlier and keeps loaded, by workspace id.
    std::map<QString, SessionCapture::WorkspaceViewState> WorkspaceViews;

    void InitializeWindowSizeTracking() override;
    QCoro::Task<> SaveSessionAsync() override;
    void OnWindowClosing(QCloseEvent* event) override;
    QStringList CachedTabPaths() const override;
    QCoro::Task<> RestoreSessionAsync() override;
    QCoro::Task<> ActivateDeferredCoreAsync(TabRef tab, bool evenDuringSwitch, bool takeFocus) override;
    void EnsureIdleUnloadTimer() override;
    QCoro::Task<> RememberClosedAsync(TabRef tab, bool keepUnsaved, bool noTrim) override;
    QCoro::Task<std::optional<QString>> RecordRecentAsync(TabRef tab) override;
    void RefreshHistoryMenusLocal() override;
    QCoro::Task<> RestoreLastClosedAsync() override;
    std::optional<SessionTab> CaptureTabRecord(const MainWindow::WorkTab& tab) const override;
    void AttachPagedDraftEditor(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath,
                                std::optional<std::int64_t> caret, bool focus) override;
    QCoro::Task<> FillHomeAsync() override;
    QCoro::Task<> ArchiveClosedDraftsAsync() override { return m_archive.ArchiveClosedDraftsAsync(); }
    std::vector<MainWindow::WorkTab*> CachedWorkspaceTabs() const override;
    std::vector<const StorageService*> CachedWorkspaceStorages() const override;
    void PopulateWorkspaceMenu() override;
    QCoro::Task<> OpenWorkspaceWindowAsync(QString workspaceId) override;
    QCoro::Task<> ForgetRecentFileAsync(QString path) override;
    QCoro::Task<> EncryptActiveTabAsync() override;
    QCoro::Task<> SaveCurrentDraftCopyAsync(TabRef tab) override;
    QCoro::Task<> PreserveDetachedDraftsOnCloseAsync(std::vector<const StorageService*> keep) override;

private:
    MainWindow& m_window;
    WindowSize m_size;
    CheckpointSaving m_checkpoints;
    WindowClosing m_closing;
    DeferredTabs m_deferred;
    SessionRestore m_restore;
    IdleUnloading m_idle;
    ClosedTabs m_closed;
    HistoryMenus m_history;
    // A child of the window: its card goes with the window.
    QPointer<HistoryPreview> m_preview;
    HistoryForgetting m_forgetting;
    DraftArchiving m_archive;
    HomePage m_home;
    VersionsPanel m_versions;
    std::unique_ptr<WorkspaceSwitching> m_switching;
    WorkspaceDialogs m_dialogs;
    EncryptTab m_encryption;
    DetachedDrafts m_detached;
};

} // namespace Velkaris::Demo
