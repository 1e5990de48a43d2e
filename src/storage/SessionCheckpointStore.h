#pragma once

#include "platform/FileSystem.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

namespace Velkaris::Demo {

class DraftTextReader;
struct SessionState;
struct SessionTab;

// The session of one data root: the chain of checkpoints in its session folder, the drafts
// they reference in its drafts folder, and while old-edition import is on, the old
// edition's session in the profile base as a last resort. StorageService holds one and
// forwards its session and draft operations here. Constructing it creates nothing.
//
// The session folder holds a chain of checkpoint folders ("checkpoint-" + ticks + "-" + id,
// each with its manifest.json) published by the pointer files "latest.json" and
// "previous.json". Loading takes no lock. The cache below is plain state: operations of one
// store that use it (loading, saving, history removal, the draft queries) must not overlap.
class SessionCheckpointStore
{
public:
    SessionCheckpointStore(QString sessionDirectory, QString draftsDirectory, QString profileBase,
                           bool legacyImportDisabled);
    SessionCheckpointStore(const SessionCheckpointStore&) = delete;
    SessionCheckpointStore& operator=(const SessionCheckpointStore&) = delete;

    const QString& SessionDirectory() const { return m_sessionDirectory; }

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

    // --- Checkpoints (SessionCheckpoints.cpp) ---------------------------------------------------

    // The trimmed text of a session pointer file ("latest.json", "previous.json"), a leading
    // byte-order mark skipped; none when the file is missing.
    static std::optional<QString> ReadPointerText(const QString& path, const std::stop_token& token);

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
    std::optional<SessionState> LoadSession(const std::stop_token& token, const SessionCallback& callback = {});
    // One checkpoint through a pointer file; none when the pointer or its manifest is missing
    // or invalid. Read failures (other than "not found") and cancellation are raised.
    std::optional<SessionState> ReadCheckpoint(const QString& pointerPath, const std::stop_token& token) const;
    // The manifest a pointer file names: none when the file is missing or its trimmed text
    // is not a bare "checkpoint-" folder name. Read errors are raised.
    std::optional<QString> FindCheckpointManifest(const QString& pointerPath, const std::stop_token& token) const;
    // One manifest; none for a `null` document or one without "tabs". Errors are raised.
    static std::optional<SessionState> ReadSessionManifest(const QString& manifestPath, const std::stop_token& token);
    // A copy of `loaded` whose closed tabs end with every tab of `failedLatest` (open, then
    // closed) whose id `loaded` lacks and whose draft is still intact.
    SessionState RecoverOmittedDrafts(const SessionState& loaded, const SessionState& failedLatest,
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
    SessionTab ResolveCurrentDraft(const SessionTab& tab, const std::stop_token& token);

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
    // CopyDamagedPointersAside copies the pointer files unchanged into a new
    // "session/damaged-" + UTC ticks in lower-case hex (with hard links to the drafts the
    // named checkpoints use in its "drafts" subfolder) and changes nothing in the session
    // folder; the new pointers are published; FinishSetAside then moves the checkpoint
    // folders the copies name into that folder. Nothing is deleted.
    //
    // Without a damaged chain the copy is the invalid-operation error "Сохранённый сеанс не
    // повреждён.". Returns the new folder.
    QString CopyDamagedPointersAside(const std::stop_token& token);
    // Moves every checkpoint folder that the pointer copies of a "damaged-" folder name, and
    // no live pointer file names, into that folder; every save runs it, so a set-aside that
    // was cut short is finished by the next save. A folder that cannot be moved stays, and
    // its name (lower case) is returned: it must not be deleted as unnamed. A pointer copy
    // that cannot be read is raised.
    std::set<QString> FinishSetAside(const std::stop_token& token);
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
    std::optional<QString> LoadDraft(const SessionTab& tab, const std::stop_token& token, bool unlimited = false) const;
    // Whether the draft can be used as recorded. Invalid-checkpoint errors give false, except
    // read failures when `throwReadFailures` is set.
    bool IsValidDraft(const SessionTab& tab, const std::stop_token& token, bool throwReadFailures) const;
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
    std::optional<SessionState> ValidateSessionDrafts(const SessionState& state, bool allowRepair,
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
    static DraftStreamResult WriteDraftStream(const QString& draftsDirectory, std::int64_t tabId,
                                              const DraftReaderFactory& openReader, bool countLines,
                                              const std::stop_token& token);
    // The tab with its draft under its own stable name ("standalone/session-<id>-<hash>.txt",
    // copied there when needed); none when the draft is gone, refused or not the recorded one.
    std::optional<SessionTab> TryPreserveDraft(const SessionTab& tab, const std::stop_token& token) const;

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
    // CopyDamagedPointersAside); "previous.json" then names the new checkpoint too. Until
    // "latest.json" names the new checkpoint every failure removes it again and leaves the
    // pointer files as they were; later failures propagate with the new checkpoint committed.
    // Returns the state as written. No state is the argument error "state".
    SessionState SaveSessionWithDraftReaders(const std::optional<SessionState>& state,
                                             const DraftReaderMap& readers, const std::stop_token& token,
                                             bool keepClosedTabs = false);

    // Removes, in place, the closed tabs without a draft and without a reader beyond the first
    // 100 such entries; returns how many went.
    static std::int32_t TrimClosedBookmarks(std::vector<SessionTab>& closedTabs, const DraftReaderMap* readers = nullptr);
    // Removes a tab (closed entries, and open ones when `includeOpenTabs`) from the checkpoint
    // "previous.json" names, rewriting its manifest in place; no previous checkpoint is no
    // change. Under the session lock.
    void RemoveHistoryFromPreviousCheckpoint(std::int64_t tabId, bool includeOpenTabs, const std::stop_token& token);
    // Removes the tabs from both checkpoints (open tabs by id, closed ones the predicate
    // selects, their layout places and detached-draft entries) and deletes their draft
    // files. Returns the removed tabs that had a draft hash, latest checkpoint first. Under
    // the session lock; refused while the session is unavailable.
    std::vector<SessionTab> RemoveTabHistory(const std::set<std::int64_t>& tabIds,
                                             const std::function<bool(const SessionTab&)>& selectClosed,
                                             const std::stop_token& token);

    // Writes the text as the tab's closed draft "closed-<id>-<hash>.txt" and returns the tab
    // pointing at it, with its line count.
    SessionTab SaveClosedDraft(const SessionTab& tab, const QString& text, const std::stop_token& token);
    SessionTab SaveClosedDraft(const SessionTab& tab, const DraftReaderFactory& openReader,
                               const std::stop_token& token);
    // Moves a draft file written elsewhere to the tab's closed-draft name; returns the tab
    // pointing at it.
    SessionTab AdoptEditedDraft(const SessionTab& tab, const QString& path, const QString& sha256);
    // Moves a freshly written draft to "session-<id>-<hash>.txt"; returns (reference, hash).
    std::pair<QString, QString> MoveToStableDraft(const QString& temporaryPath, std::int64_t tabId,
                                                  const QString& sha256, const std::stop_token& token) const;
    // The tab with a draft that survives this save: unchanged when it already shares its
    // previous primary draft, else its own draft or the previous one preserved; the
    // invalid-data error "Не удалось сохранить черновик из текущей или резервной контрольной
    // точки." when neither is intact.
    SessionTab PreserveDraftReference(const SessionTab& tab, const std::optional<SessionTab>& previous,
                                      const std::stop_token& token) const;
    // Makes sure "<draft>.bak" is a verified copy of the tab's primary draft (skipped when its
    // signature is the one last verified).
    void EnsureBackupDraft(const SessionTab& tab, const std::stop_token& token);
    // Deletes the "session-" and "closed-" files of the drafts folder that neither checkpoint
    // references (".bak" copies only of the previous checkpoint's primary drafts are kept).
    // With `tabIds` only drafts of those tabs, and every error propagates. Nothing is deleted
    // while the session is unavailable. "closed-" files written or moved to their name at or
    // after `spareSinceTicks` (UTC ticks, see ChangedTicks) stay: a tab closed while the
    // caller ran may not be in any checkpoint yet.
    void PruneUnreferencedDrafts(const QString& latestPointer, const QString& previousPointer,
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
    void PruneDrafts(const QString& latestPointer, const QString& previousPointer, const KnownManifests& known,
                     const std::stop_token& token, const std::set<std::int64_t>* tabIds,
                     std::optional<std::int64_t> spareSinceTicks);
    // Gives the status-line notice of a finished set-aside once.
    void NoteSetAside(const QString& folder);

    // The old edition's session, when old-edition import is on (LegacyProfileImport).
    std::optional<SessionState> LoadLegacySession(const std::stop_token& token) const;

    QString m_sessionDirectory;
    QString m_draftsDirectory;
    QString m_profileBase;
    bool m_legacyImportDisabled;
    struct SessionCache;
    static std::shared_ptr<SessionCache> NewSessionCache();
    std::shared_ptr<SessionCache> m_sessionCache = NewSessionCache();
    struct DraftBackups;
    static std::shared_ptr<DraftBackups> NewDraftBackups();
    std::shared_ptr<DraftBackups> m_draftBackups = NewDraftBackups();
};

} // namespace Velkaris::Demo
