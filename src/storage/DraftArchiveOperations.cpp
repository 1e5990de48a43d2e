/*
 * Moves closed drafts into, out of and between archives while keeping the zips and the index in
 * step. Apart from ReadPreview, which reads one zip without a lock, the operations take the folder
 * slot, load the list with ReadIndex and work on that copy until it is written back. Adding puts a
 * verified zip under its final name before the index mentions it; removing renames the zip to a
 * mark, writes the index and only then deletes the mark. CopyEntryTo works in two stages, first
 * under the source's slot and then, through CommitCopiedEntry, under the destination's.
 */
#include "storage/DraftArchive.h"
#include "storage/DraftArchiveZip.h"

#include "documents/DocumentFiles.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FolderSlots.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

constexpr std::int64_t MillisecondsPerDay = 86'400'000;

bool ArchivePathExists(const QString& path)
{
    return Platform::StatPath(path, false).Exists();
}

// Removes every entry with the id (ordinal); returns how many left.
std::size_t EraseById(DraftArchiveService::EntryList& entries, const QString& id)
{
    // ReadIndex refuses repeated ids, so at most one entry leaves a list that came from it.
    return std::erase_if(entries, [&](const DraftArchiveEntry& e) { return e.Id == id; });
}

// The result points into the list and is valid only until the list is changed or destroyed.
const DraftArchiveEntry* FindById(const DraftArchiveService::EntryList& entries, const QString& id)
{
    auto it = std::find_if(entries.begin(), entries.end(), [&](const DraftArchiveEntry& e) { return e.Id == id; });
    return it == entries.end() ? nullptr : &*it;
}

// Moves a deletion mark back to its zip; a failure leaves the mark for the next read of
// the index, which moves it back while the entry is listed.
void MoveMarkBack(const QString& mark, const QString& zipPath) noexcept
{
    // Callers are already handling a failed index write and rethrow it afterwards, so nothing
    // thrown here may take its place. The test covers an entry whose zip was absent and so got no
    // mark.
    try {
        if (ArchivePathExists(mark))
            Platform::MoveReplace(mark, zipPath);
    } catch (...) {
    }
}

bool IsClosedDraftTab(const std::optional<SessionTab>& tab)
{
    return tab && !tab->Path && tab->DraftRef;
}

// Lets PruneExpired tell a zip that vanished between the existence test and the rename from one
// that is merely locked.
bool IsMissingFileError(const Platform::Error& error)
{
    return error.Kind() == ErrorKind::FileNotFound || error.Kind() == ErrorKind::DirectoryNotFound;
}

} // namespace

// ---- Archiving -------------------------------------------------------------------------

DraftArchiveEntry DraftArchiveService::Archive(const SessionTab& tab, const QString& draftPath,
                                               const std::stop_token& token)
{
    if (tab.Path || !tab.DraftRef)
        Platform::ThrowError(ErrorKind::InvalidData,
                             QStringLiteral("Архивировать можно только закрытый черновик с сохранённым текстом."));

    // Declared outside the try block, so the cleanup in the handler still runs under the slot.
    const Platform::FolderSlot hold(m_folderKey, token);
    QString temporaryZip; // named while it may exist and is ours to delete
    QString finalZip;     // named between the move and the index write
    try {
        EntryList entries = ReadIndex(token);

        // The same closed draft archived before (same tab, same close time, same text).
        const DraftArchiveEntry* reusable = nullptr;
        // Without a close time an earlier entry cannot be recognised, so such a tab gets a new
        // entry. Without a recorded hash, the tab id and close time select the candidate and the
        // hash of the file decides below.
        if (tab.ClosedAtMs) {
            for (const DraftArchiveEntry& entry : entries) {
                if (entry.Tab && entry.Tab->Id == tab.Id && entry.ClosedAtMs == *tab.ClosedAtMs
                    && (!tab.DraftSha256 || Platform::HexEqualsIgnoreCase(*tab.DraftSha256, entry.Sha256))) {
                    reusable = &entry;
                    break;
                }
            }
        }
        // An entry whose zip is missing or damaged is not reused: the code goes on to write a new
        // zip, and the old entry is dropped as superseded.
        if (reusable && IsValidArchive(*reusable, token)) {
            // The draft file is hashed afresh, because the hash stored in the tab says nothing
            // about changes made to the file since. A difference is an error and does not create a
            // second version.
            if (Platform::HexEqualsIgnoreCase(HashFile(draftPath, token), reusable->Sha256))
                return *reusable;
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Сохранённый черновик изменился после архивации. Исходный текст оставлен в истории."));
        }

        const QString id = Platform::NewId32();
        temporaryZip = m_archiveDirectory + u'/' + id + QStringLiteral(".tmp");
        const QString zipPath = m_archiveDirectory + u'/' + id + QStringLiteral(".zip");
        const auto [bytes, sha256] = WriteArchive(draftPath, temporaryZip, token);
        // The hash comes from the bytes that went into the zip, so this catches a draft that no
        // longer matches its tab before the zip gets its final name.
        if (tab.DraftSha256 && !Platform::HexEqualsIgnoreCase(*tab.DraftSha256, sha256))
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Контрольная сумма черновика не совпала. Исходный текст сохранён."));

        DraftArchiveEntry created;
        created.Id = id;
        created.Tab = tab;
        // The current time fills in only the entry's field; the stored tab keeps its missing close
        // time.
        created.ClosedAtMs = tab.ClosedAtMs ? *tab.ClosedAtMs : NowMs();
        created.Bytes = bytes;
        created.Sha256 = sha256;
        created.DisplayName = ReadDisplayName(draftPath, tab);
        created.ArchivedAtMs = NowMs();

        // Reads the zip back from its temporary name, so a file that fails the check never carries
        // the ".zip" name.
        if (!VerifyArchiveFile(temporaryZip, created.Bytes, created.Sha256, token))
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Проверка сжатого архива не пройдена. Исходный текст сохранён."));
        Platform::ThrowIfCancellationRequested(token);
        Platform::MoveNoReplace(temporaryZip, zipPath);
        // Responsibility for cleanup passes from one name to the other: if the move throws, the
        // temporary file is deleted; if a later step fails before the index is replaced, the final
        // one is.
        temporaryZip.clear();
        finalZip = zipPath;
        // The zip's new name must be on disk before the index lists it, or a crash could leave an
        // entry without its file.
        Platform::SyncFolder(m_archiveDirectory);

        // Ids are collected first because erasing inside the loop would disturb the iteration. For
        // tab 7 closed at 1000, an older entry with the same pair goes, while tab 7 closed at 2000
        // stays.
        std::vector<QString> superseded;
        for (const DraftArchiveEntry& entry : entries) {
            if (entry.Tab && entry.Tab->Id == tab.Id && entry.ClosedAtMs == created.ClosedAtMs)
                superseded.push_back(entry.Id);
        }
        for (const QString& old : superseded)
            EraseById(entries, old);
        entries.insert(entries.begin(), created);
        ReplaceIndex(entries, token);
        finalZip.clear(); // listed now: kept whatever follows
        SyncIndexFolder();

        // Reached only once the folder sync has succeeded, so no index that a crash could bring
        // back still needs these zips.
        for (const QString& old : superseded)
            TryDelete(ArchivePath(old));
        return created;
    } catch (...) {
        if (!temporaryZip.isEmpty())
            TryDelete(temporaryZip);
        if (!finalZip.isEmpty())
            TryDelete(finalZip);
        throw;
    }
}

// ---- Restoring and previewing ------------------------------------------------------------

SessionTab DraftArchiveService::Restore(const DraftArchiveEntry& entry, const std::stop_token& token)
{
    const Platform::FolderSlot hold(m_folderKey, token);
    const EntryList entries = ReadIndex(token);
    // Only the id is looked up in the index. Length, hash and tab come from the caller's entry,
    // and the comparison after extraction catches a zip that does not match them.
    if (!FindById(entries, entry.Id))
        Platform::ThrowError(ErrorKind::FileNotFound, QStringLiteral("Черновик уже удалён из архива."));
    if (!entry.Tab)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Запись архива не содержит закрытый черновик."));

    const QString zipPath = ArchivePath(entry.Id);
    QString temporary = m_draftsDirectory + QStringLiteral("/restore-") + Platform::NewId32() + QStringLiteral(".tmp");
    try {
        const auto [bytes, sha256] = ExtractAndVerify(zipPath, temporary, entry.Bytes, token);
        // The length limit stops a text that is too long during extraction; this also catches one
        // that is too short. With Bytes = 100, byte 101 is refused there and a text of 99 bytes
        // fails here.
        if (bytes != entry.Bytes || !Platform::HexEqualsIgnoreCase(sha256, entry.Sha256))
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Архив повреждён или контрольная сумма не совпадает. Остальные черновики не затронуты."));

        const QString tabId = QString::number(entry.Tab->Id);
        QString name = QStringLiteral("closed-") + tabId + u'-' + sha256 + QStringLiteral(".txt");
        // The name is derived from tab and content, so restoring the same draft twice ends at one
        // file. If that file has since got other text, a new id goes into the name and the changed
        // file is kept.
        if (ArchivePathExists(m_draftsDirectory + u'/' + name)
            && !Platform::HexEqualsIgnoreCase(HashFile(m_draftsDirectory + u'/' + name, token), sha256))
            name = QStringLiteral("closed-") + tabId + u'-' + Platform::NewId32() + u'-' + sha256 + QStringLiteral(".txt");
        const QString target = m_draftsDirectory + u'/' + name;

        Platform::ThrowIfCancellationRequested(token);
        // An existing target holds the same text (checked above), so replacing it changes nothing.
        if (ArchivePathExists(target))
            Platform::MoveReplace(temporary, target);
        else
            Platform::MoveNoReplace(temporary, target);
        // From here on the file is the restored draft, so a failing folder sync must not delete
        // it.
        temporary.clear();
        Platform::SyncFolder(m_draftsDirectory);

        SessionTab restored = *entry.Tab;
        restored.DraftRef = QStringLiteral("standalone/") + name;
        restored.DraftSha256 = sha256;
        // Archive matches entries by close time, so with a fresh one a tab that is archived again
        // gets its own entry beside the old one.
        restored.ClosedAtMs = NowMs();
        return restored;
    } catch (...) {
        if (!temporary.isEmpty())
            TryDelete(temporary);
        throw;
    }
}

QString DraftArchiveService::ReadPreview(const DraftArchiveEntry& entry, const std::stop_token& token)
{
    const QString unexpected = QStringLiteral("Архив не содержит ожидаемый текст черновика.");
    DraftZipReader reader(ArchivePath(entry.Id));
    // The length is compared before any text is read, so a zip that does not fit its entry shows
    // no preview.
    if (!reader.OpenDraft() || reader.DraftLength() != entry.Bytes)
        Platform::ThrowError(ErrorKind::InvalidData, unexpected);
    // One byte more than the preview shows tells whether the text goes on.
    std::byte buffer[DocumentFiles::PreviewBytes + 1];
    std::size_t filled = 0;
    // One read may return less than asked for, so the loop goes on until the buffer is full or the
    // text ends; a short text leaves `filled` below the buffer size.
    while (filled < sizeof buffer) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t got = reader.Read(std::span(buffer).subspan(filled));
        if (got == 0)
            break;
        filled += got;
    }
    // The preview stops before the zip's checksum is reached, so a damaged stream shows
    // itself here as bytes that are not the UTF-8 the archive wrote: that is the archive's
    // damage, not a document's encoding.
    try {
        return DocumentFiles::DecodePreview(QByteArrayView(reinterpret_cast<const char*>(buffer), qsizetype(filled)),
                                            TextEncodingKind::Utf8, true);
    } catch (const Platform::Error& error) {
        // The strict decoder's refusal of a byte sequence is an argument error.
        if (error.Kind() != ErrorKind::Argument)
            throw;
        throw Platform::Error(ErrorKind::InvalidData, unexpected, std::current_exception());
    }
}

// ---- Removing and pruning ----------------------------------------------------------------

void DraftArchiveService::Remove(const DraftArchiveEntry& entry, const std::stop_token& token, bool strictDeletion)
{
    const Platform::FolderSlot hold(m_folderKey, token);
    const QString zipPath = ArchivePath(entry.Id);
    EntryList entries = ReadIndex(token);
    if (EraseById(entries, entry.Id) == 0)
        return;

    const QString mark = zipPath + QStringLiteral(".delete");
    bool marked = false;
    if (ArchivePathExists(zipPath)) {
        // Replacing is needed because an older mark may still be there: recovery leaves the mark
        // of a listed entry alone while its zip exists.
        Platform::MoveReplace(zipPath, mark);
        marked = true;
    }
    try {
        WriteIndex(entries, token);
    } catch (...) {
        // WriteIndex can also fail after its rename, when the index no longer lists the entry. The
        // zip then returns as an unlisted file, so the text is kept in that case too.
        MoveMarkBack(mark, zipPath);
        throw;
    }
    // The zip was already absent, so dropping the entry from the index was the whole removal.
    if (!marked)
        return;
    if (strictDeletion)
        Platform::RemoveFile(mark);
    else
        TryDelete(mark);
}

int DraftArchiveService::PruneExpired(int retentionDays, const std::stop_token& token)
{
    if (retentionDays < 1)
        return 0;
    const Platform::FolderSlot hold(m_folderKey, token);
    EntryList entries = ReadIndex(token);
    const std::size_t listedBefore = entries.size();

    // The product needs 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int holds. Even
    // the largest int of days fits, at about 1.86e17, and such a cutoff is then refused as out of
    // range.
    const std::int64_t cutoff = NowMs() - std::int64_t(retentionDays) * MillisecondsPerDay;
    if (!ValidTimestamp(cutoff))
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("retentionDays"),
                                QStringLiteral("Срок хранения выходит за пределы допустимых дат."));

    // A separate copy, because the loop below erases from `entries` while it walks the expired
    // ones.
    EntryList expired;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(expired),
                 [&](const DraftArchiveEntry& e) { return e.ArchivedAtMs <= cutoff; });

    std::vector<std::pair<QString, QString>> marks; // (zip, mark)
    for (const DraftArchiveEntry& entry : expired) {
        // A stop here leaves the marks made so far. The index on disk still lists their entries,
        // so the next ReadIndex moves them back.
        Platform::ThrowIfCancellationRequested(token);
        try {
            const QString zipPath = ArchivePath(entry.Id);
            if (ArchivePathExists(zipPath)) {
                const QString mark = zipPath + QStringLiteral(".delete");
                Platform::MoveReplace(zipPath, mark);
                marks.emplace_back(zipPath, mark);
            }
            // Also reached when the zip was already absent: there is nothing to mark, but the
            // entry still leaves the list.
            EraseById(entries, entry.Id);
        } catch (const Platform::Error& error) {
            if (IsMissingFileError(error))
                EraseById(entries, entry.Id);
            else if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
                throw;
            // Otherwise (locked, access denied) the entry stays listed until a later prune.
        }
    }

    // Counted from the list and not from `expired`, since entries that could not be renamed stay.
    // With 10 listed, 4 expired and 1 of those locked, 7 remain and the result is 3.
    const int removed = int(listedBefore - entries.size());
    if (removed == 0)
        return 0;
    try {
        WriteIndex(entries, token);
    } catch (...) {
        for (const auto& [zipPath, mark] : marks)
            MoveMarkBack(mark, zipPath);
        throw;
    }
    for (const auto& [zipPath, mark] : marks)
        TryDelete(mark);
    return removed;
}

// ---- Copying ---------------------------------------------------------------------------

void DraftArchiveService::CopyEntryTo(const DraftArchiveEntry* entry, DraftArchiveService* destination,
                                      const std::stop_token& token)
{
    if (!entry)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("entry"));
    if (!destination)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("destination"));

    QString copyPath;
    // A copy by value, because the index list and the slot are both gone when verification and
    // commit use it.
    DraftArchiveEntry listed;
    {
        // Only the source's lock while reading it; the destination's is taken by the
        // commit, so two archives copying into each other never wait on each other.
        const Platform::FolderSlot hold(m_folderKey, token);
        try {
            const EntryList entries = ReadIndex(token);
            const DraftArchiveEntry* found = FindById(entries, entry->Id);
            if (!found)
                Platform::ThrowError(ErrorKind::FileNotFound, QStringLiteral("Архивный черновик уже удалён."));
            // The caller's entry may come from an older listing. Once length and hash agree, the
            // index's own version is the one that is copied.
            if (found->Bytes != entry->Bytes || !Platform::HexEqualsIgnoreCase(found->Sha256, entry->Sha256))
                Platform::ThrowError(ErrorKind::InvalidData,
                                     QStringLiteral("Архивный черновик изменился после открытия списка."));
            if (!IsClosedDraftTab(found->Tab))
                Platform::ThrowError(ErrorKind::InvalidData,
                                     QStringLiteral("Запись архива не содержит закрытый черновик."));
            listed = *found;
            // The copy goes straight into the destination's folder, so the commit needs only a
            // rename there. The new id keeps the name unique, as that folder's slot is not held
            // yet.
            copyPath = destination->ArchiveDirectory() + QStringLiteral("/copy-") + Platform::NewId32()
                + QStringLiteral(".tmp");
            CopyFile(ArchivePath(listed.Id), copyPath, token);
        } catch (...) {
            if (!copyPath.isEmpty())
                TryDelete(copyPath);
            throw;
        }
    }

    try {
        // Runs after the source's slot is released and before the destination's is taken, so
        // neither archive is blocked while the copy is read through.
        if (!VerifyArchiveFile(copyPath, listed.Bytes, listed.Sha256, token))
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Копия архивного черновика не прошла проверку."));
        destination->CommitCopiedEntry(listed, copyPath, token);
    } catch (...) {
        // If the commit had already moved the file, this name no longer exists, and TryDelete
        // accepts that.
        TryDelete(copyPath);
        throw;
    }
    // The copy is still here when the commit found the same entry listed, or a matching zip in
    // place, and had no need to move it.
    if (ArchivePathExists(copyPath))
        TryDelete(copyPath);
}

void DraftArchiveService::CommitCopiedEntry(const DraftArchiveEntry& entry, const QString& copyPath,
                                            const std::stop_token& token)
{
    const Platform::FolderSlot hold(m_folderKey, token);
    const QString zipPath = ArchivePath(entry.Id);
    // The entry is written into this index as it is, so it must pass the index's own
    // validation: one bad entry would make the whole archive unreadable.
    if (!IsClosedDraftTab(entry.Tab) || entry.Bytes < 0 || !ValidTimestamp(entry.ClosedAtMs)
        || !ValidTimestamp(entry.ArchivedAtMs) || entry.Sha256.size() != 64
        || !std::all_of(entry.Sha256.begin(), entry.Sha256.end(),
                        [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()); }))
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Запись архива не содержит закрытый черновик."));

    EntryList entries = ReadIndex(token);
    if (const DraftArchiveEntry* existing = FindById(entries, entry.Id)) {
        // Copying an entry into its own archive normally ends here, with the index unchanged and
        // the copy left for CopyEntryTo to delete.
        if (SameArchiveContent(*existing, entry) && IsValidArchive(*existing, token))
            return;
        Platform::ThrowError(ErrorKind::InvalidData,
                             QStringLiteral("В целевом архиве уже есть другой черновик с таким идентификатором."));
    }

    if (!ArchivePathExists(zipPath)) {
        Platform::MoveNoReplace(copyPath, zipPath);
        Platform::SyncFolder(m_archiveDirectory);
    } else if (!IsValidArchive(entry, token)) {
        Platform::ThrowError(ErrorKind::InvalidData,
                             QStringLiteral("В целевом архиве уже есть файл с таким идентификатором."));
    }
    // The entry goes to the front but keeps its ArchivedAtMs, so pruning counts from the original
    // archiving: one that is 29 days old expires a day later under a retention of 30.
    entries.insert(entries.begin(), entry);
    WriteIndex(entries, token);
}

} // namespace Velkaris::Demo
