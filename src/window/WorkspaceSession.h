#pragma once

#include "window/MainWindow.h"

#include <QList>
#include <QSet>

namespace Velkaris::Demo {

class AsyncSlot;
class StorageService;
class WorkspaceCatalogStore;
struct WorkspaceCatalog;

// What all main windows of the process share. Created by the first window; every window
// appends itself when constructed and removes itself after it closed.
class MainWindow::WorkspaceSession
{
public:
    // Opens the default store of the profile and the workspace catalogue beside it.
    WorkspaceSession();
    ~WorkspaceSession();
    WorkspaceSession(const WorkspaceSession&) = delete;
    WorkspaceSession& operator=(const WorkspaceSession&) = delete;

    StorageService& DefaultStore() const { return *m_defaultStore; }
    WorkspaceCatalogStore& CatalogStore() const { return *m_catalogStore; }
    // The last loaded catalogue; none until loaded.
    std::shared_ptr<WorkspaceCatalog> Catalog;
    UserSettings Settings;
    QList<QPointer<MainWindow>> Windows;

    AsyncSlot& SessionSaveSlot() const { return *m_sessionSave; }
    AsyncSlot& WorkspaceWorkSlot() const { return *m_workspaceWork; }
    AsyncSlot& WindowCloseSlot() const { return *m_windowClose; }
    AsyncSlot& SettingsSlot() const { return *m_settings; }
    AsyncSlot& EditorAttachSlot() const { return *m_editorAttach; }

    // The hourly update check of the session; none once no window is left.
    QPointer<QTimer> AutomaticUpdateTimer;
    // At most one tab drag of the application (arrives with tab drag and drop).
    QObject* TabDrag = nullptr;
    std::optional<int> GlassPreview;
    int GlassPreviewGeneration = 0;
    bool SettingsLoaded = false;
    // Storage keys whose session failed to load; their saves are refused.
    QSet<QString> UnavailableSessions;
    std::int64_t IdCounter = 0;

    // The closed tabs (newest first) of a storage, shared by every window on it.
    std::shared_ptr<std::vector<SessionTab>> GetClosedTabs(const StorageService& storage);
    // The store of a workspace and window key: the default store for "default" with the key
    // "primary" or the sharing flag; otherwise one cached store per pair.
    StorageService& GetStorage(const QString& workspaceId, const QString& windowKey, bool sharesPrimaryStorage);
    // Registers a store under another window key (a torn-out tab's window keeps its source's store).
    void ShareSession(const QString& windowKey, StorageService& storage);

private:
    std::unique_ptr<StorageService> m_defaultStore;
    std::unique_ptr<WorkspaceCatalogStore> m_catalogStore;
    std::map<QString, std::shared_ptr<std::vector<SessionTab>>> m_closedTabs;
    std::map<QString, std::unique_ptr<StorageService>> m_stores;
    std::map<QString, StorageService*> m_shared;
    std::unique_ptr<AsyncSlot> m_sessionSave;
    std::unique_ptr<AsyncSlot> m_workspaceWork;
    std::unique_ptr<AsyncSlot> m_windowClose;
    std::unique_ptr<AsyncSlot> m_settings;
    std::unique_ptr<AsyncSlot> m_editorAttach;
};

} // namespace Velkaris::Demo
