#pragma once

#include "update/UpdateService.h"
#include "window/MainWindow.h"

#include <QList>
#include <QSet>

#include <map>
#include <set>
#include <utility>

namespace Velkaris::Demo {

class AsyncSlot;
class StorageService;
class WorkspaceCatalogStore;
struct WorkspaceCatalog;

// The key of a storage in the per-storage maps: its data root without trailing separators.
QString StorageCacheKey(const StorageService& storage);

// What all main windows of the process share. Created by the first window; every window
// appends itself when constructed and removes itself after it closed. UI thread only.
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

    // The gates, in the only order in which they nest: window close, workspace, session save
    // (then the storages' own file locks). Settings and document gates are taken alone.
    AsyncSlot& WindowCloseGate() const { return *m_windowClose; }
    AsyncSlot& WorkspaceGate() const { return *m_workspaceWork; }
    AsyncSlot& SessionSaveGate() const { return *m_sessionSave; }
    AsyncSlot& SettingsGate() const { return *m_settings; }
    AsyncSlot& DocumentGate() const { return *m_editorAttach; }

    // The hourly update check of the session; none once no window is left.
    QPointer<QTimer> AutomaticUpdateTimer;
    // The newest release the last check that found one reported, and the version whose
    // notice the user dismissed.
    std::optional<Update::UpdateRelease> KnownRelease;
    std::optional<QString> DismissedUpdateVersion;
    // At most one tab drag of the application, so that a drag can end over another window.
    std::shared_ptr<MainWindow::TabDrag> ActiveTabDrag;
    // Bumped by every window activation; the newest is the window the window system raised last.
    std::uint64_t ActivationCounter = 0;
    // Where the drafts of a secondary window's storage return to: its workspace's primary
    // storage, and each source tab id's id there (none until assigned). Keyed by the storage
    // object; filled by the detached drafts of additional windows.
    struct DetachedDraftRecovery
    {
        StorageService* PrimaryStorage = nullptr;
        std::map<std::int64_t, std::optional<std::int64_t>> DestinationIds;
    };
    std::map<const StorageService*, DetachedDraftRecovery> DetachedDraftRecoveries;
    std::optional<int> GlassPreview;
    int GlassPreviewGeneration = 0;
    bool StartupUpdateCheckDone = false;
    bool UpdateCheckRunning = false;
    bool UpdateRunning = false;
    bool SettingsLoaded = false;
    // Storage keys whose session failed to load; their checkpoints are never overwritten.
    QSet<QString> UnavailableSessions;
    // Closed-tab entries being restored, archived or forgotten right now.
    std::set<std::int64_t> ClosedTabsInUse;
    // Fingerprint of the last checkpoint per storage key; none: unknown, write next time.
    // Kept in memory only, so its hash may change between runs.
    std::map<QString, std::optional<std::uint64_t>> CheckpointFingerprints;
    // The draft last written for an unsaved editor tab: that very document at that revision
    // is on disk as `Saved` (with its draft reference and hash).
    struct SavedLiveDraft
    {
        std::weak_ptr<TextEdit::TextDocument> Document;
        std::int64_t Revision = 0;
        SessionTab Saved;
    };
    using LiveDraftMap = std::map<std::int64_t, SavedLiveDraft>;
    // Per storage key: tab id -> its live draft, rebuilt by every successful checkpoint.
    LiveDraftMap& GetLiveDrafts(const QString& storageKey) { return m_liveDrafts[storageKey]; }
    // The last id handed out to a tab or group (ids are unique across all windows).
    std::int64_t IdCounter = 0;
    std::int64_t NextId() { return ++IdCounter; }

    // The closed tabs (newest first) of a storage, shared by every window on it.
    std::shared_ptr<std::vector<SessionTab>> GetClosedTabs(const StorageService& storage);
    // The store of a workspace and window key: the default store for "default" with the key
    // "primary" or the use-default flag; otherwise one cached store per pair.
    StorageService& GetStorage(const QString& workspaceId, const QString& windowKey, bool useDefault);
    // Lends a store to another pair (a torn-out tab's window works on its source's store).
    void ShareSession(const QString& workspaceId, const QString& windowKey, StorageService& storage);
    // Forgets a lent pair, only while it still maps to this very store.
    void ReleaseSharedSession(const QString& workspaceId, const QString& windowKey, const StorageService& storage);
    bool IsSharedSession(const QString& workspaceId, const QString& windowKey) const
    {
        return m_sharedSessions.count({workspaceId, windowKey}) != 0;
    }
    // Forgets a deleted workspace's pair: its store (kept alive, no longer handed out) and the
    // closed-tab list kept under its key.
    void ForgetStorage(const QString& workspaceId, const QString& windowKey);
    // The stores opened for pairs other than ("default", "primary").
    const std::map<std::pair<QString, QString>, StorageService*>& Storages() const { return m_storages; }

private:
    std::unique_ptr<StorageService> m_defaultStore;
    std::unique_ptr<WorkspaceCatalogStore> m_catalogStore;
    std::map<QString, std::shared_ptr<std::vector<SessionTab>>> m_closedTabs;
    std::map<QString, LiveDraftMap> m_liveDrafts;
    // Owned stores live as long as the session, even when a lent pair is forgotten.
    std::vector<std::unique_ptr<StorageService>> m_ownedStores;
    std::map<std::pair<QString, QString>, StorageService*> m_storages;
    std::set<std::pair<QString, QString>> m_sharedSessions;
    std::unique_ptr<AsyncSlot> m_sessionSave;
    std::unique_ptr<AsyncSlot> m_workspaceWork;
    std::unique_ptr<AsyncSlot> m_windowClose;
    std::unique_ptr<AsyncSlot> m_settings;
    std::unique_ptr<AsyncSlot> m_editorAttach;
};

} // namespace Velkaris::Demo
