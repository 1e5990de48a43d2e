#pragma once

#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "platform/OneSlotSemaphore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace Velkaris::Demo::Platform {
class JsonValue;
}

namespace Velkaris::Demo {

struct RecentFileEntry;
struct RecentFilesCache;
struct SessionState;
struct UserSettings;
enum class ShellKind : std::int32_t;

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

    // --- Settings (StorageServiceSettings.cpp; storage/UserSettings.h) ---------------------

    // The data root's "settings.json"; while it is missing and old-edition import is on, the
    // old edition's file in the profile base; else the defaults. Always normalised; never
    // writes. A corrupt file is the invalid-data error "Файл настроек повреждён." (data
    // root; no fallback then) or "Файл настроек Velkaris повреждён." (old edition), with the
    // JSON error as its inner error.
    UserSettings LoadSettingsAsync(const std::stop_token& token) const;
    // Normalises and writes "settings.json" atomically under the settings lock.
    void SaveSettingsAsync(const UserSettings& settings, const std::stop_token& token);

    // --- Recent files and shell histories (StorageServiceRecent.cpp) -----------------------

    // The most recent entries can hold at most this many files; a shell history this many commands.
    static constexpr int RecentFilesCap = 10'000;
    static constexpr int ShellHistoryCap = 100;
    static constexpr int ShellCommandMaxLength = 16'384;

    // The data root's "recent-files.json" as stored (entries without a usable path are
    // dropped); while it is missing and old-edition import is on, the old edition's list;
    // else empty. Takes no lock, writes nothing.
    std::vector<RecentFileEntry> GetRecentFilesAsync(const std::stop_token& token) const;
    // Under the recent-files lock: reads the list, removes the path's entries (paths compare
    // case-sensitively), puts a copy of the entry stamped with the current time first (the
    // list then keeps its first 10,000 entries) and always rewrites the file atomically.
    // Returns the list as written. A read failure writes nothing.
    std::vector<RecentFileEntry> UpdateRecentAsync(const QString& path, const std::optional<RecentFileEntry>& entry,
                                                   const std::stop_token& token);
    void AddRecentAsync(const RecentFileEntry& entry, const std::stop_token& token);
    // The shell's history, newest first: blank entries and ones longer than 16,384 characters
    // dropped, at most 100; a missing file is an empty history.
    std::vector<QString> LoadShellHistoryAsync(ShellKind kind, const std::stop_token& token) const;
    // Under the shell-history lock: puts the command first unless it repeats the newest
    // entry exactly (then nothing is written), keeps 100, rewrites the file atomically.
    std::vector<QString> RecordShellCommandAsync(ShellKind kind, const QString& command, const std::stop_token& token);
    QString ShellHistoryPath(ShellKind kind) const;

    // --- Old edition (LegacyProfileImport.cpp) ---------------------------------------------
    // The old edition kept its files directly in the profile base. They are only ever read,
    // and only by stores whose old-edition import is on.

    // The newest old checkpoint (profile base/session/checkpoint-*) whose manifest is of
    // version 1 and whose drafts all verify, as a session whose drafts are "legacy/"
    // references; none when there is none. Unreadable checkpoints are passed over; denied
    // access and cancellation are passed on.
    std::optional<SessionState> LoadLegacySessionAsync(const std::stop_token& token) const;
    // The old recent-files list at `path`: its first 10,000 elements, those without a
    // usable path skipped. A root that is not an array gives an empty list.
    static std::vector<RecentFileEntry> ReadLegacyRecentAsync(const QString& path, const std::stop_token& token);
    // Whether every draft entry of the manifest's array matches its file (checkpoint folder/
    // prefix + index + ".txt"): exact length, then SHA-256 when given, else CRC-32 when
    // given. True when the array is absent. File errors are passed on.
    static bool VerifyLegacyDraftsAsync(const QString& checkpointFolder, const Platform::JsonValue& root,
                                        std::string_view arrayName, const QString& filePrefix,
                                        const std::stop_token& token);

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
    // The recent-files list last read or written, with the file bytes it came from
    // (StorageServiceRecent.cpp).
    std::shared_ptr<RecentFilesCache> m_recentFilesCache = MakeRecentFilesCache();
    static std::shared_ptr<RecentFilesCache> MakeRecentFilesCache();
};

} // namespace Velkaris::Demo
