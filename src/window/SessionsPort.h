#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>
#include <vector>

class QCloseEvent;

namespace Velkaris::Demo {

// What the sessions work (a library above the window) does for one window: checkpoints,
// the window's size per workspace and the window's close. The program installs it with
// MainWindow::SetSessionsFactory before its first window; the window forwards here.
class SessionsPort
{
public:
    virtual ~SessionsPort() = default;

    // Called once by the window's constructor, after its layout set the first size.
    virtual void InitializeWindowSizeTracking() = 0;
    // The tick's save and every immediate save after a change the checkpoint holds.
    virtual QCoro::Task<> SaveSessionAsync() = 0;
    // The window's close event: ignores it and starts the close, or lets a finished close pass.
    virtual void OnWindowClosing(QCloseEvent* event) = 0;
    // The files of the tabs of workspace views the window keeps cached while it shows another
    // workspace (what must not be deleted under them).
    virtual QStringList CachedTabPaths() const = 0;
    // The tabs of the cached workspace views (loaded, kept while another workspace shows).
    virtual std::vector<MainWindow::WorkTab*> CachedWorkspaceTabs() const = 0;
    // The storages of the cached workspace views.
    virtual std::vector<const StorageService*> CachedWorkspaceStorages() const = 0;
    // Rebuilds the drop-down of the title bar's workspace button.
    virtual void PopulateWorkspaceMenu() = 0;
    // A further window of the workspace ("Новое окно"): the catalogue records it, so the next
    // start reopens it with its tabs, and its session starts as a copy of this window's.
    virtual QCoro::Task<> OpenWorkspaceWindowAsync(QString workspaceId) = 0;
    // The opening flow's restore of the window's last session checkpoint.
    virtual QCoro::Task<> RestoreSessionAsync() = 0;
    // Loads a deferred tab's content (a no-op for any other tab).
    virtual QCoro::Task<> ActivateDeferredCoreAsync(TabRef tab, bool evenDuringSwitch,
                                                    bool takeFocus) = 0;
    // Starts the window's minute tick that unloads idle tabs (once per window).
    virtual void EnsureIdleUnloadTimer() = 0;
    // The file history: a closing tab goes into the closed-tab list, a tab's file into the
    // recent files (none, or the status line's message of a failure); the window's history
    // menus are rebuilt; the newest closed tab comes back.
    virtual QCoro::Task<> RememberClosedAsync(TabRef tab, bool keepUnsaved, bool noTrim) = 0;
    virtual QCoro::Task<std::optional<QString>> RecordRecentAsync(TabRef tab) = 0;
    virtual void RefreshHistoryMenusLocal() = 0;
    virtual QCoro::Task<> RestoreLastClosedAsync() = 0;
    // Before a restart for an update: hands the drafts of a closing secondary window back to
    // its workspace's primary storage, except for the storages the next start reopens.
    virtual QCoro::Task<> PreserveDetachedDraftsOnCloseAsync(std::vector<const StorageService*> keep) = 0;
    // The tab as a checkpoint records it; none when it cannot be recorded.
    virtual std::optional<SessionTab> CaptureTabRecord(const MainWindow::WorkTab& tab) const = 0;
    // Shows a stored draft in the tab's log view: read-only, or edited page by page when the
    // record's log mode is off.
    virtual void AttachPagedDraftEditor(MainWindow::WorkTab* tab, const SessionTab& entry, const QString& draftPath,
                                        std::optional<std::int64_t> caret, bool focus) = 0;
    // Fills the home page the window has just shown (its sections of the file history).
    virtual QCoro::Task<> FillHomeAsync() = 0;
    // Archives the drafts of closed tabs and drops expired archived drafts by the shared
    // settings current now (the settings dialog runs it after changing either duration).
    virtual QCoro::Task<> ArchiveClosedDraftsAsync() = 0;
    // Removes a path from the recent files (every window's copy follows).
    virtual QCoro::Task<> ForgetRecentFileAsync(QString path) = 0;
    // "Зашифровать копию вкладки…": a new ".vke" copy of the active tab, then the plain text's
    // views and history go.
    virtual QCoro::Task<> EncryptActiveTabAsync() = 0;
    // "Сохранить копию…" of a tab that edits a stored draft page by page: the draft's current
    // file copied to a file the user picks (refused while a page edit is unsaved).
    virtual QCoro::Task<> SaveCurrentDraftCopyAsync(TabRef tab) = 0;
};

} // namespace Velkaris::Demo
