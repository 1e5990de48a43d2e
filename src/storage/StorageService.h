#pragma once

#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "platform/OneSlotSemaphore.h"
#include "storage/ProfileFiles.h"
#include "storage/RecentFilesStore.h"
#include "storage/SessionCheckpointStore.h"
#include "storage/SettingsStore.h"
#include "storage/ShellHistoryStore.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace Velkaris::Demo::Platform {
class JsonValue;
}

namespace Velkaris::Demo {

class DraftArchiveService;
struct DraftArchiveEntry;
class DraftTextReader;
struct RecentFileEntry;
struct SessionState;
struct SessionTab;
struct UserSettings;

// The store of one data root: the folder of the profile that holds one workspace and
// window's session checkpoints, drafts, draft archive, settings, recent files and shell
// histories. Constructing a store creates its folders; it holds no open files.
//
// A facade over narrow stores, each with its own header: SettingsStore, RecentFilesStore,
// ShellHistoryStore, SessionCheckpointStore (checkpoints, drafts, closed-tab history and
// pruning) and DraftArchiveService, reached through Settings(), RecentFiles(),
// ShellHistories(), Sessions() and DraftArchive(). The operations below forward to them and
// are described there; profile files are read and written through storage/ProfileFiles.h
// and the old edition is read by storage/LegacyProfileImport.h.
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
    bool LegacyImportDisabled() const { return m_legacyImportDisabled; }

    // The narrow stores of this data root.
    SettingsStore& Settings() { return m_settings; }
    RecentFilesStore& RecentFiles() { return m_recentFiles; }
    ShellHistoryStore& ShellHistories() { return m_shellHistories; }
    SessionCheckpointStore& Sessions() { return m_sessions; }
    const SessionCheckpointStore& Sessions() const { return m_sessions; }

    // Serialise settings writes, recent-file updates and shell-history updates of this store.
    Platform::OneSlotSemaphore& SettingsLock() { return m_settings.Lock(); }
    Platform::OneSlotSemaphore& RecentFilesLock() { return m_recentFiles.Lock(); }
    Platform::OneSlotSemaphore& ShellHistoryLock() { return m_shellHistories.Lock(); }

    // --- Profile files (storage/ProfileFiles.h) ------------------------------------------------

    static void AtomicWriteAsync(const QString& target, const QByteArray& bytes, const std::stop_token& token)
    {
        ProfileFiles::AtomicWriteAsync(target, bytes, token);
    }
    template <class R>
    static void WriteJsonAsync(const QString& target, const R& value, const Platform::JsonTypeInfo<R>& description,
                               const std::stop_token& token)
    {
        ProfileFiles::WriteJsonAsync(target, value, description, token);
    }
    template <class T>
    static void WriteJsonAsync(const QString& target, const T& value, const std::stop_token& token)
    {
        ProfileFiles::WriteJsonAsync(target, value, token);
    }
    static QByteArray ReadAllBytes(const QString& path, const std::stop_token& token)
    {
        return ProfileFiles::ReadAllBytes(path, token);
    }
    template <class R>
    static std::optional<R> ReadJsonAsync(const QString& path, const Platform::JsonTypeInfo<R>& description,
                                          const std::stop_token& token)
    {
        return ProfileFiles::ReadJsonAsync(path, description, token);
    }
    template <class T>
    static std::optional<T> ReadJsonAsync(const QString& path, const std::stop_token& token)
    {
        return ProfileFiles::ReadJsonAsync<T>(path, token);
    }

    // --- Settings (SettingsStore) -------------------------------------------------------------

    // The data root's "settings.json"; while it is missing and old-edition import is on, the
    // old edition's file in the profile base; else the defaults. Always normalised; never
    // writes. A corrupt file is the invalid-data error "Файл настроек повреждён." (data
    // root; no fallback then) or "Файл настроек Velkaris повреждён." (old edition), with the
    // JSON error as its inner error.
    UserSettings LoadSettingsAsync(const std::stop_token& token) const;
    // Normalises and writes "settings.json" atomically under the settings lock; returns the
    // record as written.
    UserSettings SaveSettingsAsync(const UserSettings& settings, const std::stop_token& token);

    // --- Recent files and shell histories (RecentFilesStore, ShellHistoryStore) -----------------

    // The most recent entries can hold at most this many files; a shell history this many commands.
    static constexpr int RecentFilesCap = RecentFilesStore::Cap;
    static constexpr int ShellHistoryCap = ShellHistoryStore::Cap;
    static constexpr int ShellCommandMaxLength = ShellHistoryStore::CommandMaxLength;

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

    // --- Old edition (storage/LegacyProfileImport.h) -------------------------------------------

    // None while old-edition import is off.
    std::optional<SessionState> LoadLegacySessionAsync(const std::stop_token& token) const;
    static std::vector<RecentFileEntry> ReadLegacyRecentAsync(const QString& path, const std::stop_token& token);
    static bool VerifyLegacyDraftsAsync(const QString& checkpointFolder, const Platform::JsonValue& root,
                                        std::string_view arrayName, const QString& filePrefix,
                                        const std::stop_token& token);

    // --- Session checkpoints and drafts (SessionCheckpointStore) -------------------------------
    // Each forwards to the operation of the same name there (StorageServiceSessions.cpp).

    bool HasSessionCheckpoint() const;
    static void EnsureNoReparsePoints(const QString& path, const QString& root);
    Platform::ByteRangeLock AcquireSessionLock() const;

    // Checkpoints.
    static std::optional<QString> ReadPointerText(const QString& path, const std::stop_token& token);
    using FileSignature = SessionCheckpointStore::FileSignature;
    using SessionCallback = SessionCheckpointStore::SessionCallback;
    QString LatestPointerPath() const;
    QString PreviousPointerPath() const;
    std::optional<SessionState> LoadSessionAsync(const std::stop_token& token, const SessionCallback& callback = {});
    std::optional<SessionState> ReadCheckpointAsync(const QString& pointerPath, const std::stop_token& token) const;
    std::optional<QString> FindCheckpointManifestAsync(const QString& pointerPath, const std::stop_token& token) const;
    static std::optional<SessionState> ReadSessionManifestAsync(const QString& manifestPath, const std::stop_token& token);
    SessionState RecoverOmittedDraftsAsync(const SessionState& loaded, const SessionState& failedLatest,
                                           const std::stop_token& token) const;
    void CacheSession(const std::optional<SessionState>& session, bool cachedFromLatest, bool unavailable);
    static FileSignature GetFileSignature(const QString& path);
    bool CachedFilesAreUnchanged() const;
    bool HasCommittedDraft(std::int64_t tabId, const QString& sha256) const;
    bool HasFallbackDraft(std::int64_t tabId, const std::optional<QString>& draftRef) const;
    SessionTab ResolveCurrentDraftAsync(const SessionTab& tab, const std::stop_token& token);
    bool SessionUnavailable() const;
    const std::optional<SessionState>& CachedSession() const;
    bool CachedFromLatest() const;
    const std::optional<SessionState>& FallbackSession() const;
    void InvalidateSessionCache();
    bool HasDamagedChain() const;
    QString CopyDamagedPointersAsideAsync(const std::stop_token& token);
    std::set<QString> FinishSetAsideAsync(const std::stop_token& token);
    std::optional<QString> TakeSetAsideNotice();

    // Drafts.
    static constexpr auto DraftLoadLimit = SessionCheckpointStore::DraftLoadLimit;
    static constexpr auto DraftRunLength = SessionCheckpointStore::DraftRunLength;
    QString ResolveAnyDraftReference(const QString& reference) const;
    QString ResolveCheckpointReference(const QString& reference) const;
    std::optional<QString> GetDraftPath(const SessionTab& tab) const;
    std::int64_t GetDraftLength(const SessionTab& tab) const;
    std::optional<QString> LoadDraftAsync(const SessionTab& tab, const std::stop_token& token, bool unlimited = false) const;
    bool IsValidDraftAsync(const SessionTab& tab, const std::stop_token& token, bool throwReadFailures) const;
    static bool HasPrimaryDraft(const SessionTab& tab);
    static bool IsInvalidCheckpointException(const std::exception& error);
    static bool IsCheckpointReadFailure(const std::exception& error);
    static std::int32_t CountDraftBreaks(QStringView run, bool previousEndedWithCr);
    std::optional<SessionState> ValidateSessionDraftsAsync(const SessionState& state, bool allowRepair,
                                                           const std::stop_token& token) const;
    using DraftStreamResult = SessionCheckpointStore::DraftStreamResult;
    using DraftReaderFactory = SessionCheckpointStore::DraftReaderFactory;
    static DraftStreamResult WriteDraftStreamAsync(const QString& draftsDirectory, std::int64_t tabId,
                                                   const DraftReaderFactory& openReader, bool countLines,
                                                   const std::stop_token& token);
    std::optional<SessionTab> TryPreserveDraftAsync(const SessionTab& tab, const std::stop_token& token) const;

    // Session save, closed-tab history, draft preservation and pruning.
    using DraftReaderMap = SessionCheckpointStore::DraftReaderMap;
    static constexpr auto ClosedBookmarkLimit = SessionCheckpointStore::ClosedBookmarkLimit;
    SessionState SaveSessionWithDraftReadersAsync(const std::optional<SessionState>& state,
                                                  const DraftReaderMap& readers, const std::stop_token& token,
                                                  bool keepClosedTabs = false);
    static std::int32_t TrimClosedBookmarks(std::vector<SessionTab>& closedTabs, const DraftReaderMap* readers = nullptr);
    void RemoveHistoryFromPreviousCheckpointAsync(std::int64_t tabId, bool includeOpenTabs, const std::stop_token& token);
    std::vector<SessionTab> RemoveTabHistoryAsync(const std::set<std::int64_t>& tabIds,
                                                  const std::function<bool(const SessionTab&)>& selectClosed,
                                                  const std::stop_token& token);
    SessionTab SaveClosedDraftAsync(const SessionTab& tab, const QString& text, const std::stop_token& token);
    SessionTab SaveClosedDraftAsync(const SessionTab& tab, const DraftReaderFactory& openReader,
                                    const std::stop_token& token);
    SessionTab AdoptEditedDraft(const SessionTab& tab, const QString& path, const QString& sha256);
    std::pair<QString, QString> MoveToStableDraftAsync(const QString& temporaryPath, std::int64_t tabId,
                                                       const QString& sha256, const std::stop_token& token) const;
    SessionTab PreserveDraftReferenceAsync(const SessionTab& tab, const std::optional<SessionTab>& previous,
                                           const std::stop_token& token) const;
    void EnsureBackupDraftAsync(const SessionTab& tab, const std::stop_token& token);
    void PruneUnreferencedDraftsAsync(const QString& latestPointer, const QString& previousPointer,
                                      const std::stop_token& token, const std::set<std::int64_t>* tabIds = nullptr,
                                      std::optional<std::int64_t> spareSinceTicks = std::nullopt);
    static std::int64_t FileClockNowTicks();
    static std::int64_t ChangedTicks(const QString& path);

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
    bool m_legacyImportDisabled;
    SettingsStore m_settings;
    RecentFilesStore m_recentFiles;
    ShellHistoryStore m_shellHistories;
    SessionCheckpointStore m_sessions;
    mutable std::mutex m_draftArchiveMutex;
    std::shared_ptr<DraftArchiveService> m_draftArchive;
};

} // namespace Velkaris::Demo
