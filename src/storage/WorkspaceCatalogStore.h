#pragma once

#include "platform/FileSystem.h"
#include "platform/OneSlotSemaphore.h"
#include "storage/WorkspaceCatalog.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace Velkaris::Demo {

// The workspace catalogue of one profile base: the folder "workspaces" with the catalogue
// "index.json", its cross-process lock "index.lock", the move journal
// "pending-directory-move", one folder per workspace ("default" or the workspace's 32-digit
// id) and "deleted" with the folders of deleted workspaces.
//
// The store keeps no catalogue in memory. Every operation runs in one frame: its own
// argument checks, this store's semaphore, the lock file (an flock retried every 25 ms for
// up to 5 s), a fresh read and validation of "index.json" (finishing an interrupted folder
// move), the change, validation and an atomic write; the lock is closed and the semaphore
// released whatever happens. The store is always the innermost lock holder.
//
// Operations block; they take a std::stop_token last and run on the pool.
class WorkspaceCatalogStore
{
public:
    static constexpr const char* DefaultWorkspaceId = "default";
    static constexpr int MaxWorkspaces = 200;
    static constexpr int MaxNameLength = 80;

    // A blank profile base is an argument error naming "profileBaseDirectory". The base is
    // made absolute; nothing on disk is touched.
    explicit WorkspaceCatalogStore(const QString& profileBaseDirectory);
    WorkspaceCatalogStore(const WorkspaceCatalogStore&) = delete;
    WorkspaceCatalogStore& operator=(const WorkspaceCatalogStore&) = delete;

    const QString& ProfileBaseDirectory() const { return m_profileBase; }
    const QString& WorkspacesDirectory() const { return m_workspacesDirectory; }
    const QString& IndexPath() const { return m_indexPath; }
    const QString& PendingMovePath() const { return m_pendingMovePath; }
    QString LockPath() const;
    QString DeletedDirectory() const;

    // "default" (exactly) gives workspaces/default; 32 hex digits give workspaces/<id>
    // with the id unchanged; anything else is the invalid-data error
    // "Идентификатор рабочего пространства некорректен.". No lock, no disk access.
    QString GetWorkspaceDirectory(const QString& workspaceId) const;


    // --- Rules (pure) --------------------------------------------------------------------
    // The validated, normalised copy of a catalogue (new lists, the same assignment map),
    // or an invalid-data error. The argument is never changed.
    static WorkspaceCatalog Validate(const WorkspaceCatalog& catalog);
    // The entry with its symbol and colour through their rules.
    static WorkspaceEntry NormalizeAppearance(const WorkspaceEntry& entry);
    // The trimmed name, 1 to 80 UTF-16 units without control characters, or an argument
    // error naming "name".
    static QString ValidateName(const QString& name);
    // The same for a name read from the file: an invalid-data error carrying the argument
    // error.
    static QString ValidateStoredName(const QString& name);
    // One visible grapheme (emoji sequences included), returned unchanged; null passes.
    static QString ValidateSymbol(const QString& symbol);
    // "#RRGGBB" in either case, returned upper-cased; null passes.
    static QString ValidateColor(const QString& color);
    // General category Mn, Mc, Me or Cf.
    static bool IsNonVisibleRune(char32_t scalar);
    // The catalogue with the window key assigned to the workspace (a new key goes last) and
    // the workspace's LastUsedMs stamped; "Рабочее пространство не найдено." for an id the
    // list does not hold. What SetWindowWorkspace writes, for a caller that shows it first.
    static WorkspaceCatalog WithWindowWorkspace(const WorkspaceCatalog& catalog, const QString& workspaceId,
                                                const QString& windowKey, std::int64_t nowMs);

    // --- Operations ----------------------------------------------------------------------
    // The catalogue; on first use creates the folder, the lock file and the default file.
    WorkspaceCatalog Load(const std::stop_token& token);
    // A new workspace (new 32-digit id, trimmed name, LastUsedMs 0) appended to the list.
    // Theme, symbol and colour may be null.
    std::pair<WorkspaceEntry, WorkspaceCatalog> CreateWithCatalog(const QString& name, const QString& theme,
                                                                  const QString& symbol, const QString& color,
                                                                  const std::stop_token& token);
    // Writes only when the theme changes; returns the catalogue either way.
    WorkspaceCatalog SetTheme(const QString& workspaceId, const QString& theme, const std::stop_token& token);
    void Rename(const QString& workspaceId, const QString& name, const std::stop_token& token);
    // Assigns the window key to the workspace and stamps the workspace's LastUsedMs.
    void SetWindowWorkspace(const QString& workspaceId, const QString& windowKey, const std::stop_token& token);
    // Drops the window key's assignment; writes only when there was one.
    WorkspaceCatalog RemoveWindow(const QString& windowKey, const std::stop_token& token);

    // Moves the workspace's folder into "deleted" and records it in the history, keeping
    // the newest `retentionLimit` entries (-1: all; none: drop every entry of this id, as a
    // discard does); folders of dropped entries are erased. The retention limit is the
    // user's history limit setting, passed by the caller.
    WorkspaceCatalog DeleteCore(const QString& workspaceId, std::optional<int> retentionLimit,
                                const std::stop_token& token);
    // Deletion without a history entry: for a copy that could not be completed.
    WorkspaceCatalog DiscardIncompleteCopy(const QString& workspaceId);
    // Brings the newest history entry of the id back to the live list (renamed when its
    // name is taken) and its folder back from "deleted".
    WorkspaceCatalog RestoreDeleted(const QString& workspaceId, const std::stop_token& token);

    // --- Folder moves --------------------------------------------------------------------
    // Writes the journal naming the deleted folder, atomically.
    void WriteMoveMarker(const QString& deletedFolderName, const std::stop_token& token);
    // Finishes or undoes the move the journal names, following the catalogue; the
    // catalogue itself is never changed. Runs inside every load.
    void RecoverDirectoryMove(const WorkspaceCatalog& catalog, const std::stop_token& token);
    // Refuses a path outside the workspaces folder, or one with a symbolic link or mount
    // point on it (below the workspaces folder) or anywhere below it.
    void EnsureNoReparsePoints(const QString& path) const;
    // The name with " (восстановлено)" or " (восстановлено N)", at most 80 units, that no
    // live workspace uses (ignoring case).
    static QString CreateUniqueRestoredName(const WorkspaceCatalog& catalog, const QString& name);

    // --- Test seams ----------------------------------------------------------------------
    enum class MoveStep { JournalWritten, FolderMoved, CatalogWritten };
    // Called after each step of a deletion or restore that moves a folder.
    void SetMoveStepHook(std::function<void(MoveStep)> hook) { m_moveStepHook = std::move(hook); }
    // How long a busy lock file is retried (5 s).
    void SetLockTimeout(std::chrono::milliseconds timeout) { m_lockTimeout = timeout; }
    // Called when the lock file was found busy and is about to be tried again after a pause.
    void SetLockRetryHook(std::function<void()> hook) { m_lockRetryHook = std::move(hook); }
    // The clock of deletion times and last-use stamps (Unix ms, UTC).
    void SetClock(std::function<std::int64_t()> nowMs) { m_nowMs = std::move(nowMs); }

private:
    Platform::UniqueFd LockCatalog(const std::stop_token& token);
    WorkspaceCatalog LoadCore(const std::stop_token& token);
    void SaveCore(const WorkspaceCatalog& catalog, const std::stop_token& token);
    static void EnsureNameAvailable(const WorkspaceCatalog& catalog, const QString& name, const QString& exceptedId);
    std::int64_t NowMs() const;
    void Step(MoveStep step) const
    {
        if (m_moveStepHook)
            m_moveStepHook(step);
    }

    QString m_profileBase;
    QString m_workspacesDirectory;
    QString m_indexPath;
    QString m_pendingMovePath;
    Platform::OneSlotSemaphore m_semaphore;
    std::chrono::milliseconds m_lockTimeout{5000};
    std::function<void(MoveStep)> m_moveStepHook;
    std::function<void()> m_lockRetryHook;
    std::function<std::int64_t()> m_nowMs;
};

} // namespace Velkaris::Demo
