#pragma once

#include "platform/Record.h"
#include "storage/SessionRecords.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// The draft archive of one data root: closed untitled texts moved out of the closed-tab
// history into "drafts-archive", one zip per draft ("<id>.zip", one entry "draft.txt")
// and a JSON index ("index.json", newest first).
//
// Every change of the folder is ordered so that an interruption at any point leaves a
// state the next read of the index can settle: new zips are written under a ".tmp" name,
// verified and only then moved to their final name and listed; a removal first renames
// the zip to "<id>.zip.delete", then writes the index without the entry, then deletes the
// mark. Reading the index moves marks of still-listed entries back and deletes the marks
// of entries no longer listed. Temporary files ("*.tmp", "index.json.tmp-*") and unlisted
// zips are never removed by the archive itself.
//
// All operations are blocking and take a std::stop_token (run them on the pool); their
// "…Async" names are kept. Within the process every operation that reads or changes the
// index holds the folder's in-process slot (Platform::FolderSlot), shared by every archive
// object of the same folder. Between processes the profile's single-instance rule applies.

namespace Velkaris::Demo {

// One archived closed draft.
struct DraftArchiveEntry
{
    QString Id;                     // 32 hex digits (lower case for new entries); the zip's stem
    std::optional<SessionTab> Tab;  // the closed tab as archived; never has a Path
    std::int64_t ClosedAtMs = 0;    // Unix milliseconds
    std::int64_t Bytes = 0;         // length of the draft text
    QString Sha256;                 // 64 hex digits (upper case for new entries), compared ignoring case
    QString DisplayName;            // start of the draft's first line
    std::int64_t ArchivedAtMs = 0;  // Unix milliseconds; expiry counts from it
};

// The index file's root: entries newest first.
struct DraftArchiveIndex
{
    Platform::Shared<std::vector<DraftArchiveEntry>> Entries;
};

VELKARIS_DECLARE_RECORD(DraftArchiveEntry);
VELKARIS_DECLARE_RECORD(DraftArchiveIndex);

class DraftArchiveService
{
public:
    using EntryList = std::vector<DraftArchiveEntry>;

    // Creates "drafts-archive" and "drafts" below the data root (existing folders are no error).
    explicit DraftArchiveService(const QString& dataRoot);
    DraftArchiveService(const DraftArchiveService&) = delete;
    DraftArchiveService& operator=(const DraftArchiveService&) = delete;

    const QString& ArchiveDirectory() const { return m_archiveDirectory; }
    const QString& IndexPath() const { return m_indexPath; }

    // The entries of the last listing or successful index write of this object (empty at
    // first). A display cache: no operation decides anything from it.
    std::shared_ptr<const EntryList> LastListedEntries() const;

    // ==== Operations ===================================================================

    // The entries, newest first; also replaces the last listed entries.
    EntryList GetEntries(const std::stop_token& token);

    // Archives a closed tab (no Path, with DraftRef) whose draft is the file at draftPath;
    // returns the new entry, or the earlier entry of the same closed draft when its zip is
    // sound and the draft is unchanged. The draft file is only read.
    DraftArchiveEntry Archive(const SessionTab& tab, const QString& draftPath, const std::stop_token& token);

    // Extracts the entry's text into a new "closed-…" draft of the drafts folder and
    // returns the archived tab pointing at it. The entry stays in the archive.
    SessionTab Restore(const DraftArchiveEntry& entry, const std::stop_token& token);

    // The start of the entry's text (strict UTF-8 preview, "…" when longer). Takes no lock.
    QString ReadPreview(const DraftArchiveEntry& entry, const std::stop_token& token);

    // Removes the entry (by Id) and its zip. An unlisted entry is no error. With
    // strictDeletion a failure to delete the zip after the index no longer lists it is
    // raised; otherwise it is ignored (the next read of the index deletes the mark).
    void Remove(const DraftArchiveEntry& entry, const std::stop_token& token, bool strictDeletion);

    // Removes every entry archived at or before now minus the retention; returns how many
    // left the index. A retention below 1 prunes nothing and reads nothing.
    int PruneExpired(int retentionDays, const std::stop_token& token);

    // Copies a listed entry with its zip into another archive (which may be this one).
    // Holds at most one folder lock at a time. A null entry or destination is an
    // argument-null error naming "entry" or "destination".
    void CopyEntryTo(const DraftArchiveEntry* entry, DraftArchiveService* destination,
                     const std::stop_token& token);
    // Lists a copied entry whose verified zip is at copyPath (in this archive's folder).
    void CommitCopiedEntry(const DraftArchiveEntry& entry, const QString& copyPath, const std::stop_token& token);

    // ==== Helpers ======================================================================

    // archive folder/<id>.zip for exactly 32 hex digits; anything else is the invalid-data
    // error "Недопустимый идентификатор архива.".
    QString ArchivePath(const QString& id) const;
    // Years 1 to 9999 in Unix milliseconds, both ends included.
    static bool ValidTimestamp(std::int64_t milliseconds);

    // Does the zip's "draft.txt" hold exactly expectedLength bytes with this SHA-256? Stops
    // at the first read that crosses the length. A file that is not a readable zip raises
    // an invalid-data error; a zip without "draft.txt" is false.
    static bool VerifyArchiveFile(const QString& zipPath, std::int64_t expectedLength,
                                  const QString& expectedSha256, const std::stop_token& token);
    // The entry's zip exists and verifies; input/output, invalid-data and access errors give false.
    bool IsValidArchive(const DraftArchiveEntry& entry, const std::stop_token& token) const;
    // SHA-256 of a whole file, 64 upper-case hex digits.
    static QString HashFile(const QString& path, const std::stop_token& token);
    // Deletes a file, ignoring a missing file and input/output or access errors.
    static void TryDelete(const QString& path);

    // Writes the source file into a new one-entry zip ("draft.txt", Deflate at the default
    // level) created at destination, hashing in the same pass; the zip is on disk when this
    // returns. Returns (bytes, SHA-256 in upper-case hex).
    static std::pair<std::int64_t, QString> WriteArchive(const QString& source, const QString& destination,
                                                         const std::stop_token& token);
    // Extracts the zip's "draft.txt" into a new file at target, refusing at once (before
    // writing them) bytes beyond maxLength. Returns (bytes, SHA-256 in upper-case hex).
    static std::pair<std::int64_t, QString> ExtractAndVerify(const QString& zipPath, const QString& target,
                                                             std::int64_t maxLength, const std::stop_token& token);
    // The label of a draft: at most 40 UTF-16 code units of its first line (byte-order
    // mark detection, lenient decoding); the tab's UntitledName, else "Без имени", when empty.
    static QString ReadDisplayName(const QString& draftPath, const SessionTab& tab);
    // Copies a file into a new file, on disk when this returns.
    static void CopyFile(const QString& source, const QString& destination, const std::stop_token& token);
    // Id, times, length, hash (ignoring case), display name and the tab's JSON bytes agree.
    static bool SameArchiveContent(const DraftArchiveEntry& a, const DraftArchiveEntry& b);

    // The index in file order, after validation and recovery of interrupted removals. The
    // caller holds the folder lock.
    EntryList ReadIndex(const std::stop_token& token);
    // Replaces the index with the list (temporary file, flush, rename, folder sync). The
    // caller holds the folder lock. A failed folder sync is raised after the rename: the
    // index then already lists the new entries, but the caller must delete nothing.
    void WriteIndex(const EntryList& entries, const std::stop_token& token);
    void RecoverDeleteTransactions(const EntryList& entries);

    // The clock of new entries, restores and pruning (Unix milliseconds); tests replace it.
    void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

private:
    // The two halves of WriteIndex, for a caller that must know whether the rename
    // happened before the sync failed.
    void ReplaceIndex(const EntryList& entries, const std::stop_token& token);
    void SyncIndexFolder();
    std::int64_t NowMs() const;
    void SetLastListed(const EntryList& entries);

    QString m_archiveDirectory;
    QString m_draftsDirectory;
    QString m_indexPath;
    QString m_folderKey; // of the process-wide slot every archive object of the folder shares
    std::function<std::int64_t()> m_clock;
    mutable std::mutex m_lastListedMutex;
    std::shared_ptr<const EntryList> m_lastListed;
};

} // namespace Velkaris::Demo
