/*
 * Joins the parts of one window's sessions work and forwards the window's calls to them. The
 * window knows only the port interface; each override hands its arguments to the part that does
 * the work and returns that part's result or task. The parts hold a reference back to this object
 * and reach each other through its accessors, and the views of workspaces shown earlier are kept
 * here for them to share.
 */
#include "sessions/WindowSessions.h"

namespace Velkaris::Demo {

// Parts are built in the order the class declares them, and many receive this object before the
// later ones exist. Their constructors may keep the reference but must not call into parts
// declared after them. The encryption menu is installed in the body, once all parts are there.
WindowSessions::WindowSessions(MainWindow& window)
    : m_window(window), m_size(window), m_checkpoints(*this), m_closing(*this), m_deferred(*this), m_restore(*this),
      m_idle(*this), m_closed(*this), m_history(*this), m_preview(new HistoryPreview(&window)), m_forgetting(*this),
      m_archive(*this), m_home(*this), m_versions(*this),
      m_switching(std::make_unique<WorkspaceSwitching>(*this)), m_dialogs(*this), m_encryption(*this), m_detached(*this)
{
    InstallEncryptionMenu(window);
}

WindowSessions::~WindowSessions() = default;

// Has to run before a main window is created for that window to get this work. Shared ownership
// lets a running task keep the object after its window is gone.
void WindowSessions::Install()
{
    MainWindow::SetSessionsFactory([](MainWindow& window) { return std::make_shared<WindowSessions>(window); });
}

// Gives null both when the window has no sessions object and when it has one of another type.
WindowSessions* WindowSessions::Of(const MainWindow& window)
{
    return dynamic_cast<WindowSessions*>(window.Sessions());
}

QCoro::Task<> WindowSessions::ForgetRecentFileAsync(QString path)
{
    // The task is returned rather than awaited, so this is no coroutine itself. The path is moved
    // on, leaving no reference to a local that ends with this call.
    return m_forgetting.ForgetRecentFileAsync(std::move(path));
}

QCoro::Task<> WindowSessions::PreserveDetachedDraftsOnCloseAsync(std::vector<const StorageService*> keep)
{
    // The list arrives as a value even when it is empty, whereas the window's own close passes no
    // list at all to the same method.
    return m_detached.PreserveDetachedDraftsOnCloseAsync(std::move(keep));
}

QCoro::Task<> WindowSessions::OpenWorkspaceWindowAsync(QString workspaceId)
{
    return m_dialogs.OpenWorkspaceWindowAsync(std::move(workspaceId));
}

QCoro::Task<> WindowSessions::EncryptActiveTabAsync()
{
    return m_encryption.EncryptActiveTabAsync();
}

QCoro::Task<> WindowSessions::SaveCurrentDraftCopyAsync(TabRef tab)
{
    return m_closed.SaveCurrentDraftCopyAsync(tab);
}

void WindowSessions::InitializeWindowSizeTracking()
{
    m_size.InitializeWindowSizeTracking();
}

QCoro::Task<> WindowSessions::SaveSessionAsync()
{
    // The same arguments as a closing window uses when no other window shares its storage.
    return m_checkpoints.SaveWorkspaceSessionAsync(nullptr, std::nullopt);
}

void WindowSessions::OnWindowClosing(QCloseEvent* event)
{
    m_closing.Closing(event);
}

// Covers the kept workspace views only, not the tabs on show. Views without tabs and tabs without
// a path are skipped; a file open in two views is listed twice.
QStringList WindowSessions::CachedTabPaths() const
{
    QStringList paths;
    for (const auto& [id, view] : WorkspaceViews)
        if (view.Tabs)
            for (const auto& [tabId, tab] : *view.Tabs)
                if (tab && tab->Path && !tab->Path->isEmpty())
                    paths.append(*tab->Path);
    return paths;
}

QCoro::Task<> WindowSessions::RestoreSessionAsync()
{
    return m_restore.RestoreSessionAsync();
}

std::optional<SessionTab> WindowSessions::CaptureTabRecord(const MainWindow::WorkTab& tab) const
{
    // Word wrap is taken from the window, since the record needs it and the tab alone does not
    // supply it here.
    return SessionCapture::CaptureTab(tab, m_window.WordWrap());
}

void WindowSessions::AttachPagedDraftEditor(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath,
                                            std::optional<std::int64_t> caret, bool focus)
{
    m_deferred.AttachPagedDraftEditor(tab, saved, draftPath, caret, focus);
}

QCoro::Task<> WindowSessions::ActivateDeferredCoreAsync(TabRef tab, bool evenDuringSwitch, bool takeFocus)
{
    return m_deferred.ActivateDeferredCoreAsync(tab, evenDuringSwitch, takeFocus);
}

void WindowSessions::EnsureIdleUnloadTimer()
{
    m_idle.EnsureIdleUnloadTimer();
}

QCoro::Task<> WindowSessions::RememberClosedAsync(TabRef tab, bool keepUnsaved, bool noTrim)
{
    return m_closed.RememberClosedAsync(tab, keepUnsaved, noTrim);
}

QCoro::Task<std::optional<QString>> WindowSessions::RecordRecentAsync(TabRef tab)
{
    return m_history.RecordRecentAsync(tab);
}

// The home page is rebuilt along with the menus, so both follow the same history change.
void WindowSessions::RefreshHistoryMenusLocal()
{
    m_history.RefreshHistoryMenusLocal();
    m_home.Rebuild();
}

QCoro::Task<> WindowSessions::FillHomeAsync()
{
    return m_home.ShowHomeAsync();
}

std::vector<MainWindow::WorkTab*> WindowSessions::CachedWorkspaceTabs() const
{
    // The switching part is asked here, while the path list above reads the kept views directly.
    return m_switching->CachedTabs();
}

std::vector<const StorageService*> WindowSessions::CachedWorkspaceStorages() const
{
    return m_switching->CachedStorages();
}

void WindowSessions::PopulateWorkspaceMenu()
{
    m_dialogs.PopulateWorkspaceMenu();
}

QCoro::Task<> WindowSessions::RestoreLastClosedAsync()
{
    return m_closed.RestoreLastClosedAsync();
}

} // namespace Velkaris::Demo
