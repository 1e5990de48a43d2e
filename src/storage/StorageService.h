#pragma once

#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "platform/OneSlotSemaphore.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo {

// The store of one data root: the folder of the profile that holds one workspace and
// window's session checkpoints, drafts, draft archive, settings, recent files and shell
// histories. Constructing a store creates its folders; it holds no open files.
//
// The profile base is VELKARIS_PROFILE_DIR when that is set (an absolute path), else
// $XDG_DATA_HOME/Velkaris (default ~/.local/share/Velkaris). Data roots:
//   ("default", "primary")               base/zeth-demo
//   (workspace, "primary")               <workspace folder>/windows/primary/zeth-demo
//   (workspace, "window:" + 32 hex)      <workspace folder>/windows/<32 lower-case hex>/zeth-demo
// where the workspace folder comes from WorkspaceCatalogStore::GetWorkspaceDirectory.
//
// Blocking operations take a std::stop_token and run on the pool (Platform::RunOnPool);
// their "…Async" names are kept.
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
    const QString& DraftsDirectory() const { return m_draftsDirectory; }
    const QString& VersionsDirectory() const { return m_versionsDirectory; }
    bool LegacyImportDisabled() const { return m_legacyImportDisabled; }

    // Serialise settings writes, recent-file updates and shell-history updates of this store.
    Platform::OneSlotSemaphore& SettingsLock() { return m_settingsLock; }
    Platform::OneSlotSemaphore& RecentFilesLock() { return m_recentFilesLock; }
    Platform::OneSlotSemaphore& ShellHistoryLock() { return m_shellHistoryLock; }

    // True when the session folder holds "latest.json" or "previous.json".
    bool HasSessionCheckpoint() const;

    // Refuses a path, taken from stored data, that leaves `root` or runs through a symbolic
    // link or mount point at or below it (invalid-data errors "Ссылка на черновик вышла за
    // пределы хранилища." and "Ссылка на черновик проходит через символьную ссылку.").
    // Both are made absolute and cleaned first, so ".." cannot step out. Steps that do
    // not exist are passed over; folders above the root are not examined.
    static void EnsureNoReparsePoints(const QString& path, const QString& root);

    // Takes session/session.lock (byte 0, never waits). Held until the returned lock is
    // destroyed; a holder elsewhere gives the lock-violation error at once.
    Platform::ByteRangeLock AcquireSessionLock() const;

    // Replaces the target's content atomically through a pending file beside it (see
    // Platform::AtomicWriteFile): any failure or cancellation leaves the old target whole
    // and no ".pending" file.
    static void AtomicWriteAsync(const QString& target, const QByteArray& bytes, const std::stop_token& token);

    // Serialises a record with its description and stores it atomically. A serialiser
    // error (NaN, too deep) writes nothing.
    template <class R>
    static void WriteJsonAsync(const QString& target, const R& value, const Platform::JsonTypeInfo<R>& description,
                               const std::stop_token& token)
    {
        AtomicWriteAsync(target, Platform::SerializeJson(value, description), token);
    }
    // The same for roots that are not records (lists of records, lists of strings).
    template <class T>
    static void WriteJsonAsync(const QString& target, const T& value, const std::stop_token& token)
    {
        AtomicWriteAsync(target, Platform::SerializeJson(value), token);
    }

    // Reads a whole profile file (regular files only; a missing one is the file-not-found
    // error), checking the token between reads.
    static QByteArray ReadAllBytes(const QString& path, const std::stop_token& token);

    // Reads one JSON document with a record's description: no value for a root `null`;
    // a document that breaks the profile's JSON rules is a JSON error naming the path.
    template <class R>
    static std::optional<R> ReadJsonAsync(const QString& path, const Platform::JsonTypeInfo<R>& description,
                                          const std::stop_token& token)
    {
        return Platform::DeserializeJson(ReadAllBytes(path, token), description);
    }
    // The same for roots that are not records.
    template <class T>
    static std::optional<T> ReadJsonAsync(const QString& path, const std::stop_token& token)
    {
        return Platform::DeserializeJson<T>(ReadAllBytes(path, token));
    }

private:
    QString m_profileBase;
    QString m_dataRoot;
    QString m_sessionDirectory;
    QString m_draftsDirectory;
    QString m_versionsDirectory;
    bool m_legacyImportDisabled;
    Platform::OneSlotSemaphore m_settingsLock;
    Platform::OneSlotSemaphore m_recentFilesLock;
    Platform::OneSlotSemaphore m_shellHistoryLock;
};

} // namespace Velkaris::Demo
