#pragma once

#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "platform/OneSlotSemaphore.h"
#include "storage/RecentFilesStore.h"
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
// A facade: settings, recent files, shell histories and the draft archive are narrow stores
// of their own (SettingsStore, RecentFilesStore, ShellHistoryStore, DraftArchiveService, each
// in its own header), reached through Settings(), RecentFiles(), ShellHistories() and
// DraftArchive(); the operations below that name them forward to them.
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

    // The narrow stores of this data root.
    SettingsStore& Settings() { return m_settings; }
    RecentFilesStore& RecentFiles() { return m_recentFiles; }
    ShellHistoryStore& ShellHistories() { return m_shellHistories; }

    // Serialise settings writes, recent-file updates and shell-history updates of this store.
    Platform::OneSlotSemaphore& SettingsLock() { return m_settings.Lock(); }
    Platform::OneSlotSemaphore& RecentFilesLock() { return m_recentFiles.Lock(); }
    Platform::OneSlotSemaphore& ShellHistoryLock() { return m_shellHistories.Lock(); }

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
    // The trimmed text of a session pointer file ("latest.json", "previous.json"), a leading
    // byte-order mark skipped; none when the file is missing.
    static std::optional<QString> ReadPointerText(const QString& path, const std::stop_token& token);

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

    // --- Session checkpoints (SessionCheckpoints.cpp) ----------------------------------------
    // The session folder holds a chain of checkpoint folders ("checkpoint-" + ticks + "-" +
    // id, each with its manifest.json) published by the pointer files "latest.json" and
    // "previous.json". Loading takes no lock. The cache below is plain state: operations of
    // one store that use it (loading, saving, history removal, the draft queries) must not
    // overlap.

    // (length, last-write ticks) of a file; (-1, -1) when it is missing or a folder.
    struct FileSignature
    {
        std::int64_t Length = -1;
        std::int64_t LastWriteTicks = -1;
        friend bool operator==(const FileSignature&, const FileSignature&) = default;
    };
    // Called with every checkpoint read, before its drafts are checked.
    using SessionCallback = std::function<void(const SessionState&)>;

    QString LatestPointerPath() const;
    QString PreviousPointerPath() const;

    // The newest checkpoint whose drafts are intact: "latest.json", else "previous.json"
    // (whose damaged primary drafts may be replaced by their ".bak" copies, and which then
    // also takes the intact drafts of a rejected latest checkpoint as closed tabs), else,
    // when no pointer file exists, the old edition's session. A checkpoint present but
    // unusable marks the store unavailable. Always ends by caching what it returns.
    std::optional<SessionState> LoadSessionAsync(const std::stop_token& token, const SessionCallback& callback = {});
    // One checkpoint through a pointer file; none when the pointer or its manifest is missing
    // or invalid. Read failures (other than "not found") and cancellation are raised.
    std::optional<SessionState> ReadCheckpointAsync(const QString& pointerPath, const std::stop_token& token) const;
    // The manifest a pointer file names: none when the file is missing or its trimmed text
    // is not a bare "checkpoint-" folder name. Read errors are raised.
    std::optional<QString> FindCheckpointManifestAsync(const QString& pointerPath, const std::stop_token& token) const;
    // One manifest; none for a `null` document or one without "tabs". Errors are raised.
    static std::optional<SessionState> ReadSessionManifestAsync(const QString& manifestPath, const std::stop_token& token);
    // A copy of `loaded` whose closed tabs end with every tab of `failedLatest` (open, then
    // closed) whose id `loaded` lacks and whose draft is still intact.
    SessionState RecoverOmittedDraftsAsync(const SessionState& loaded, const SessionState& failedLatest,
                                           const std::stop_token& token) const;
    // Remembers a loaded or saved session, with the pointer texts and the signatures of the
    // files it rests on (not when unavailable: the cache then stays invalid).
    void CacheSession(const std::optional<SessionState>& session, bool cachedFromLatest, bool unavailable);
    static FileSignature GetFileSignature(const QString& path);
    // Whether the pointer texts and every watched file are as they were when the cache was
    // taken (no hashing).
    bool CachedFilesAreUnchanged() const;
    bool HasCommittedDraft(std::int64_t tabId, const QString& sha256) const;
    bool HasFallbackDraft(std::int64_t tabId, const std::optional<QString>& draftRef) const;
    // The record that now describes the tab's draft, which a save may have moved; the
    // input/output error "Черновик больше не доступен в сохранённых контрольных точках."
    // when no checkpoint holds it any more.
    SessionTab ResolveCurrentDraftAsync(const SessionTab& tab, const std::stop_token& token);

    // A checkpoint existed but could not be used at the last load.
    bool SessionUnavailable() const;
    const std::optional<SessionState>& CachedSession() const;
    bool CachedFromLatest() const;
    const std::optional<SessionState>& FallbackSession() const;
    // Clears the cache's validity (after the history was changed outside a save).
    void InvalidateSessionCache();

    // Whether the chain cannot be saved over: unavailable, or pointer files exist and nothing
    // was loaded from them.
    bool HasDamagedChain() const;
    // Setting a damaged chain aside is part of the save, under the session lock, in an order
    // that leaves a loadable profile at every step: the new checkpoint is written and synced;
    // CopyDamagedPointersAsideAsync copies the pointer files unchanged into a new
    // "session/damaged-" + UTC ticks in lower-case hex (with hard links to the drafts the
    // named checkpoints use in its "drafts" subfolder) and changes nothing in the session
    // folder; the new pointers are published; FinishSetAsideAsync then moves the checkpoint
    // folders the copies name into that folder. Nothing is deleted.
    //
    // Without a damaged chain the copy is the invalid-operation error "Сохранённый сеанс не
    // повреждён.". Returns the new folder.
    QString CopyDamagedPointersAsideAsync(const std::stop_token& token);
    // Moves every checkpoint folder that the pointer copies of a "damaged-" folder name, and
    // no live pointer file names, into that folder; every save runs it, so a set-aside that
    // was cut short is finished by the next save. A folder that cannot be moved stays, and
    // its name (lower case) is returned: it must not be deleted as unnamed. A pointer copy
    // that cannot be read is raised.
    std::set<QString> FinishSetAsideAsync(const std::stop_token& token);
    // The status-line notice of the last set-aside, given once.
    std::optional<QString> TakeSetAsideNotice();

    // --- Drafts (DraftFiles.cpp; storage/DraftFiles.h) ---------------------------------------
    // A draft reference is "standalone/" + a file of the drafts folder, "legacy/" + an old
    // checkpoint folder + "/" + its draft file, or a path below the session folder with "/"
    // separators. Prefixes are case-sensitive. Backslashes and NUL are refused in every form.

    static constexpr std::int64_t DraftLoadLimit = 8 * 1024 * 1024;
    static constexpr int DraftRunLength = 32'768;

    // The full path a reference names, checked to stay inside its root without crossing a
    // symbolic link; invalid-data errors otherwise.
    QString ResolveAnyDraftReference(const QString& reference) const;
    QString ResolveCheckpointReference(const QString& reference) const;
    std::optional<QString> GetDraftPath(const SessionTab& tab) const;
    // 0 without a reference; a missing file is the file-not-found error.
    std::int64_t GetDraftLength(const SessionTab& tab) const;
    // The draft's text (strict UTF-8, checked against DraftSha256); at most 8 MiB unless
    // `unlimited`. None without a reference.
    std::optional<QString> LoadDraftAsync(const SessionTab& tab, const std::stop_token& token, bool unlimited = false) const;
    // Whether the draft can be used as recorded. Invalid-checkpoint errors give false, except
    // read failures when `throwReadFailures` is set.
    bool IsValidDraftAsync(const SessionTab& tab, const std::stop_token& token, bool throwReadFailures) const;
    // A "standalone/…txt" reference with a DraftSha256 (the record only).
    static bool HasPrimaryDraft(const SessionTab& tab);
    // The errors that make a checkpoint file count as damaged or missing.
    static bool IsInvalidCheckpointException(const std::exception& error);
    // Of those, the ones that are not "this file is not there": the store must not act on
    // what it could not read.
    static bool IsCheckpointReadFailure(const std::exception& error);
    // Line breaks in a run (CR, LF, CR LF each one); `previousEndedWithCr` joins a CR LF
    // split between runs.
    static std::int32_t CountDraftBreaks(QStringView run, bool previousEndedWithCr);

    // Checks every draft of the state (open tabs, then closed): the state itself when all
    // are intact; with `allowRepair`, a copy whose damaged primary drafts use their valid
    // ".bak" copies; none when any draft is unusable. Read failures are raised when repair
    // is off.
    std::optional<SessionState> ValidateSessionDraftsAsync(const SessionState& state, bool allowRepair,
                                                           const std::stop_token& token) const;

    struct DraftStreamResult
    {
        QString TempPath;
        QString Sha256; // 64 upper-case hex digits of the written bytes
        std::int64_t LineCount = 0;
    };
    using DraftReaderFactory = std::function<std::unique_ptr<DraftTextReader>()>;
    // Writes a tab's text to a new "draft-<id>-<32 hex>.tmp" in the drafts folder as UTF-8
    // (lone surrogates become U+FFFD), flushed to disk; the file is removed on any failure.
    static DraftStreamResult WriteDraftStreamAsync(const QString& draftsDirectory, std::int64_t tabId,
                                                   const DraftReaderFactory& openReader, bool countLines,
                                                   const std::stop_token& token);
    // The tab with its draft under its own stable name ("standalone/session-<id>-<hash>.txt",
    // copied there when needed); none when the draft is gone, refused or not the recorded one.
    std::optional<SessionTab> TryPreserveDraftAsync(const SessionTab& tab, const std::stop_token& token) const;

private:
    // Gives the status-line notice of a finished set-aside once.
    void NoteSetAside(const QString& folder);
    struct SessionCache;
    static std::shared_ptr<SessionCache> NewSessionCache();
    std::shared_ptr<SessionCache> m_sessionCache = NewSessionCache();
    // --- end of session checkpoints and drafts ------------------------------------------------

public:
    // --- Session save, closed-tab history, draft preservation and pruning ----------------------
    // (SessionCheckpointWriter.cpp, ClosedTabHistory.cpp, DraftPreservation.cpp)

    // Tab id -> the source of that tab's current text, for every tab whose text is written.
    using DraftReaderMap = std::map<std::int64_t, DraftReaderFactory>;
    // Closed tabs without a draft kept by a trim.
    static constexpr int ClosedBookmarkLimit = 100;

    // Writes the session as a new checkpoint and makes it the latest one: fresh drafts for the
    // tabs in `readers`, the other drafts kept (or copied to stable names), "manifest.json",
    // then "previous.json" and "latest.json" switched; then the checkpoints and drafts neither
    // pointer needs any more are removed. Holds "session.lock" throughout (a holder elsewhere
    // fails it at once). A damaged chain is set aside around the publication (see
    // CopyDamagedPointersAsideAsync); "previous.json" then names the new checkpoint too. Until
    // "latest.json" names the new checkpoint every failure removes it again and leaves the
    // pointer files as they were; later failures propagate with the new checkpoint committed.
    // Returns the state as written. No state is the argument error "state".
    SessionState SaveSessionWithDraftReadersAsync(const std::optional<SessionState>& state,
                                                  const DraftReaderMap& readers, const std::stop_token& token,
                                                  bool keepClosedTabs = false);

    // Removes, in place, the closed tabs without a draft and without a reader beyond the first
    // 100 such entries; returns how many went.
    static std::int32_t TrimClosedBookmarks(std::vector<SessionTab>& closedTabs, const DraftReaderMap* readers = nullptr);
    // Removes a tab (closed entries, and open ones when `includeOpenTabs`) from the checkpoint
    // "previous.json" names, rewriting its manifest in place; no previous checkpoint is no
    // change. Under the session lock.
    void RemoveHistoryFromPreviousCheckpointAsync(std::int64_t tabId, bool includeOpenTabs, const std::stop_token& token);
    // Removes the tabs from both checkpoints (open tabs by id, closed ones the predicate
    // selects, their layout places and detached-draft entries) and deletes their draft
    // files. Returns the removed tabs that had a draft hash, latest checkpoint first. Under
    // the session lock; refused while the session is unavailable.
    std::vector<SessionTab> RemoveTabHistoryAsync(const std::set<std::int64_t>& tabIds,
                                                  const std::function<bool(const SessionTab&)>& selectClosed,
                                                  const std::stop_token& token);

    // Writes the text as the tab's closed draft "closed-<id>-<hash>.txt" and returns the tab
    // pointing at it, with its line count.
    SessionTab SaveClosedDraftAsync(const SessionTab& tab, const QString& text, const std::stop_token& token);
    SessionTab SaveClosedDraftAsync(const SessionTab& tab, const DraftReaderFactory& openReader,
                                    const std::stop_token& token);
    // Moves a draft file written elsewhere to the tab's closed-draft name; returns the tab
    // pointing at it.
    SessionTab AdoptEditedDraft(const SessionTab& tab, const QString& path, const QString& sha256);
    // Moves a freshly written draft to "session-<id>-<hash>.txt"; returns (reference, hash).
    std::pair<QString, QString> MoveToStableDraftAsync(const QString& temporaryPath, std::int64_t tabId,
                                                       const QString& sha256, const std::stop_token& token) const;
    // The tab with a draft that survives this save: unchanged when it already shares its
    // previous primary draft, else its own draft or the previous one preserved; the
    // invalid-data error "Не удалось сохранить черновик из текущей или резервной контрольной
    // точки." when neither is intact.
    SessionTab PreserveDraftReferenceAsync(const SessionTab& tab, const std::optional<SessionTab>& previous,
                                           const std::stop_token& token) const;
    // Makes sure "<draft>.bak" is a verified copy of the tab's primary draft (skipped when its
    // signature is the one last verified).
    void EnsureBackupDraftAsync(const SessionTab& tab, const std::stop_token& token);
    // Deletes the "session-" and "closed-" files of the drafts folder that neither checkpoint
    // references (".bak" copies only of the previous checkpoint's primary drafts are kept).
    // With `tabIds` only drafts of those tabs, and every error propagates. Nothing is deleted
    // while the session is unavailable. "closed-" files written or moved to their name at or
    // after `spareSinceTicks` (UTC ticks, see ChangedTicks) stay: a tab closed while the
    // caller ran may not be in any checkpoint yet.
    void PruneUnreferencedDraftsAsync(const QString& latestPointer, const QString& previousPointer,
                                      const std::stop_token& token, const std::set<std::int64_t>* tabIds = nullptr,
                                      std::optional<std::int64_t> spareSinceTicks = std::nullopt);
    // The instant an operation starts, on the clock the file system stamps files with.
    static std::int64_t FileClockNowTicks();
    // When the file's content or name last changed (its write or change time, the later).
    static std::int64_t ChangedTicks(const QString& path);

private:
    // When the manifest "latest.json" names was last written (see ChangedTicks); the earliest
    // possible instant when there is none to read, so that a caller sparing what is newer
    // spares everything.
    std::int64_t LatestCheckpointTicks(const std::stop_token& token) const;
    // Checkpoint folder name -> its manifest as this store has just written or loaded it, so
    // the save's pruning need not read it back.
    using KnownManifests = std::map<QString, const SessionState*>;
    void PruneDraftsAsync(const QString& latestPointer, const QString& previousPointer, const KnownManifests& known,
                          const std::stop_token& token, const std::set<std::int64_t>* tabIds,
                          std::optional<std::int64_t> spareSinceTicks);
    struct DraftBackups;
    static std::shared_ptr<DraftBackups> NewDraftBackups();
    std::shared_ptr<DraftBackups> m_draftBackups = NewDraftBackups();
    // --- end of session save, history and pruning ------------------------------------------

public:
    // --- Draft archive (DraftArchiveStorage.cpp; storage/DraftArchive.h) ---------------------
    // The store's draft archive (data root/"drafts-archive"), created on the first call and
    // kept for the store's life.
    DraftArchiveService& DraftArchive();
    // The archive's last listed entries, read without touching the disk; empty while the
    // archive has not been created.
    std::shared_ptr<const std::vector<DraftArchiveEntry>> ArchivedHistory() const;

private:
    mutable std::mutex m_draftArchiveMutex;
    std::shared_ptr<DraftArchiveService> m_draftArchive;
    // --- end of draft archive ----------------------------------------------------------------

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
};

} // namespace Velkaris::Demo
