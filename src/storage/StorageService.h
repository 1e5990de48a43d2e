#pragma once

#include "storage/RecentFilesStore.h"
#include "storage/SessionCheckpointStore.h"
#include "storage/SettingsStore.h"
#include "storage/ShellHistoryStore.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Velkaris::Demo {

class DraftArchiveService;
struct DraftArchiveEntry;

// The store of one data root: the folder of the profile that holds one workspace and
// window's session checkpoints, drafts, draft archive, settings, recent files and shell
// histories. Constructing a store creates its folders; it holds no open files.
//
// It only composes: it owns the narrow stores of the data root, each with its own header,
// and hands them out: SettingsStore, RecentFilesStore, ShellHistoryStore,
// SessionCheckpointStore (checkpoints, drafts, closed-tab history and pruning) and
// DraftArchiveService, through Settings(), RecentFiles(), ShellHistories(), Sessions() and
// DraftArchive(). Callers use the store they need; profile files are read and written
// through storage/ProfileFiles.h and the old edition is read by storage/LegacyProfileImport.h.
//
// The profile base is VELKARIS_PROFILE_DIR when that is set (an absolute path), else
// $XDG_DATA_HOME/Velkaris (default ~/.local/share/Velkaris). Data roots:
//   ("default", "primary")               base/zeth-demo
//   (workspace, "primary")               <workspace folder>/windows/primary/zeth-demo
//   (workspace, "window:" + 32 hex)      <workspace folder>/windows/<32 lower-case hex>/zeth-demo
// where the workspace folder comes from WorkspaceCatalogStore::GetWorkspaceDirectory.
class StorageService
{
public:
    // Creates, in this order, the data root, the session, drafts and versions folders
    // (0700; existing folders are no error). Without a data root the store is the default
    // one, profile base/zeth-demo.
    StorageService(const QString& profileBaseDirectory, bool legacyImportDisabled,
                   const std::optional<QString>& dataRoot = std::nullopt);
    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;

    // The store of the default data root; its old-edition import is off exactly when
    // VELKARIS_PROFILE_DIR is set.
    static std::unique_ptr<StorageService> OpenDefault();
    // The store of a workspace and window pair (old-edition import off).
    static std::unique_ptr<StorageService> OpenWorkspace(const QString& profileBaseDirectory,
                                                         const QString& workspaceId, const QString& windowId);

    // The profile base from the environment; creates nothing. Errors: a VELKARIS_PROFILE_DIR
    // that is not absolute ("VELKARIS_PROFILE_DIR должен содержать абсолютный путь."), no
    // data folder ("Папка LOCALAPPDATA недоступна."), both input/output errors.
    static QString GetProfileBaseDirectory();
    // The same rules on given values (for callers and tests that do not use the process
    // environment): override = VELKARIS_PROFILE_DIR, blank counts as unset.
    static QString ResolveProfileBase(const QString& overrideDirectory, const QString& xdgDataHome, const QString& home);
    // Whether VELKARIS_PROFILE_DIR is set (not blank).
    static bool IsProfileOverridden();

    // The data root of a pair (see above); creates nothing. A bad window id is the
    // invalid-data error "Идентификатор окна некорректен.", a bad workspace id
    // "Идентификатор рабочего пространства некорректен.". Ids compare case-sensitively.
    static QString WorkspaceRootDirectory(const QString& profileBaseDirectory, const QString& workspaceId,
                                          const QString& windowId);

    const QString& ProfileBaseDirectory() const { return m_profileBase; }
    const QString& DataRoot() const { return m_dataRoot; }
    const QString& SessionDirectory() const { return m_sessionDirectory; }

    // The narrow stores of this data root.
    SettingsStore& Settings() { return m_settings; }
    RecentFilesStore& RecentFiles() { return m_recentFiles; }
    ShellHistoryStore& ShellHistories() { return m_shellHistories; }
    SessionCheckpointStore& Sessions() { return m_sessions; }
    const SessionCheckpointStore& Sessions() const { return m_sessions; }

    // --- Draft archive (DraftArchiveStorage.cpp; storage/DraftArchive.h) ---------------------
    // The store's draft archive (data root/"drafts-archive"), created on the first call and
    // kept for the store's life.
    DraftArchiveService& DraftArchive();
    // The archive's last listed entries, read without touching the disk; empty while the
    // archive has not been created.
    std::shared_ptr<const std::vector<DraftArchiveEntry>> ArchivedHistory() const;

private:
    QString m_profileBase;
    QString m_dataRoot;
    QString m_sessionDirectory;
    QString m_draftsDirectory;
    QString m_versionsDirectory;
    SettingsStore m_settings;
    RecentFilesStore m_recentFiles;
    ShellHistoryStore m_shellHistories;
    SessionCheckpointStore m_sessions;
    mutable std::mutex m_draftArchiveMutex;
    std::shared_ptr<DraftArchiveService> m_draftArchive;
};

} // namespace Velkaris::Demo
