/*
 * Keeps the list of archived drafts for one data root: reads, checks, repairs and replaces the
 * JSON index, and supplies the file helpers that archiving, restoring and removal build on.
 * ReadIndex is the way in: ParseIndex turns the bytes into entries or refuses the index as a
 * whole, then RecoverDeleteTransactions settles removals that were cut short. WriteIndex is the
 * way out, a replacement by rename followed by a folder sync. Both rely on the folder slot being
 * held; GetEntries takes it itself. The list from GetEntries or from a replaced index is also
 * published as an unchanging snapshot behind its own mutex.
 */
#include "storage/DraftArchive.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "platform/FolderSlots.h"
#include "storage/ProfileJsonDescriptions.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include <fcntl.h>

namespace Velkaris::Demo {

using Platform::ErrorKind;
using Platform::JsonTypeInfo;
using Platform::Property;

// ---- Records ---------------------------------------------------------------------------

const JsonTypeInfo<DraftArchiveEntry>& JsonTypeInfoFor(std::type_identity<DraftArchiveEntry>)
{
    // Built on first use and only once, even when several threads arrive together, so the returned
    // reference stays valid for later callers.
    static const JsonTypeInfo<DraftArchiveEntry> info("DraftArchiveEntry", {
        Property<&DraftArchiveEntry::Id>("id", "Id"),
        Property<&DraftArchiveEntry::Tab>("tab", "Tab"),
        Property<&DraftArchiveEntry::ClosedAtMs>("closed_at_ms", "ClosedAtMs"),
        Property<&DraftArchiveEntry::Bytes>("bytes", "Bytes"),
        Property<&DraftArchiveEntry::Sha256>("sha256", "Sha256"),
        Property<&DraftArchiveEntry::DisplayName>("display_name", "DisplayName"),
        Property<&DraftArchiveEntry::ArchivedAtMs>("archived_at_ms", "ArchivedAtMs"),
    });
    return info;
}

const JsonTypeInfo<DraftArchiveIndex>& JsonTypeInfoFor(std::type_identity<DraftArchiveIndex>)
{
    // ParseIndex looks for the literal "entries" by hand instead of using this table, so the two
    // spellings must stay equal or a written index could not be read back.
    static const JsonTypeInfo<DraftArchiveIndex> info("DraftArchiveIndex", {
        Property<&DraftArchiveIndex::Entries>("entries", "Entries"),
    });
    return info;
}

VELKARIS_DEFINE_RECORD_OPERATIONS(DraftArchiveEntry)
VELKARIS_DEFINE_RECORD_OPERATIONS(DraftArchiveIndex)

namespace {

constexpr std::int64_t MinTimestampMs = -62'135'596'800'000LL;
// Both bounds are themselves valid: 253402300799999 passes ValidTimestamp and 253402300800000 does
// not.
constexpr std::int64_t MaxTimestampMs = 253'402'300'799'999LL;
// Upper limit of one read in CopyFile; a file of 150,000 bytes takes at least three reads with
// data (65,536 + 65,536 + 18,928) and one more that reports the end.
constexpr std::size_t BufferSize = 65'536;

const QString& CorruptIndexMessage()
{
    static const QString message = QStringLiteral("Индекс архива черновиков повреждён. Файлы архива не удалены.");
    return message;
}

// Every refusal of the index carries the same message; `inner` keeps the parser's own error when
// there is one and is null for a failed check.
[[noreturn]] void RefuseIndex(std::exception_ptr inner = {})
{
    throw Platform::Error(ErrorKind::InvalidData, CorruptIndexMessage(), inner);
}

// RecoverDeleteTransactions passes the id of each listed entry to ArchivePath, which throws on a
// malformed one, so the id has to be checked before an entry gets into a list.
bool IsValidEntry(const DraftArchiveEntry& entry)
{
    return entry.Tab && !entry.Tab->Path && Platform::IsHexText(entry.Id, 32) && entry.Bytes >= 0
        && Platform::IsHexText(entry.Sha256, 64) && DraftArchiveService::ValidTimestamp(entry.ClosedAtMs)
        && DraftArchiveService::ValidTimestamp(entry.ArchivedAtMs);
}

// The index document: one object whose "entries" is an array of entry objects. A `null`
// element is refused here (the generic list reader would drop it).
DraftArchiveService::EntryList ParseIndex(const QByteArray& bytes)
{
    DraftArchiveService::EntryList entries;
    try {
        const Platform::JsonValue root = Platform::ParseJson(bytes, Platform::JsonWriter::MaxDepth);
        if (root.kind != Platform::JsonValue::Kind::Object)
            RefuseIndex();
        const Platform::JsonValue* list = nullptr;
        for (const Platform::JsonMember& member : root.members) {
            if (member.name == "entries")
                list = &member.value; // the last of repeated names counts, as for any record
        }
        // A missing or null "entries" refuses the index instead of counting as an empty list;
        // otherwise the recovery step would take every deletion mark for unlisted and delete it.
        if (!list || list->kind != Platform::JsonValue::Kind::Array)
            RefuseIndex();
        entries.reserve(list->items.size());
        const auto& info = JsonTypeInfoFor(std::type_identity<DraftArchiveEntry>{});
        for (const Platform::JsonValue& item : list->items) {
            if (item.kind != Platform::JsonValue::Kind::Object)
                RefuseIndex();
            // The result is dereferenced without a test, which is why the object check has to come
            // first.
            DraftArchiveEntry entry = *Platform::ReadJsonElement(item, info);
            if (!IsValidEntry(entry))
                RefuseIndex();
            // Ids that differ only in letter case count as repeated, though lookups elsewhere
            // compare them exactly. Each entry is compared with all earlier ones, so four entries
            // cost 0 + 1 + 2 + 3 = 6 comparisons.
            for (const DraftArchiveEntry& earlier : entries) {
                if (earlier.Id.compare(entry.Id, Qt::CaseInsensitive) == 0)
                    RefuseIndex();
            }
            entries.push_back(std::move(entry));
        }
    } catch (const Platform::Error& error) {
        // Only parser errors are translated. A RefuseIndex from inside the block also lands here,
        // but its kind is InvalidData, so it goes on unchanged and is not wrapped a second time.
        if (error.Kind() == ErrorKind::Json)
            RefuseIndex(std::current_exception());
        throw;
    }
    return entries;
}

} // namespace

// ---- Construction ----------------------------------------------------------------------

DraftArchiveService::DraftArchiveService(const QString& dataRoot)
    : m_archiveDirectory(dataRoot + QStringLiteral("/drafts-archive")),
      m_draftsDirectory(dataRoot + QStringLiteral("/drafts")),
      m_indexPath(m_archiveDirectory + QStringLiteral("/index.json")),
      m_lastListed(std::make_shared<const EntryList>())
{
    Platform::CreateFolders(m_archiveDirectory);
    Platform::CreateFolders(m_draftsDirectory);
    // The folder exists now, so its canonical path can be taken.
    m_folderKey = Platform::FolderSlot::KeyOf(m_archiveDirectory);
}

// The caller shares ownership of the snapshot. A later SetLastListed swaps the pointer and leaves
// the old list alone, so it can be read without the mutex.
std::shared_ptr<const DraftArchiveService::EntryList> DraftArchiveService::LastListedEntries() const
{
    std::lock_guard guard(m_lastListedMutex);
    return m_lastListed;
}

void DraftArchiveService::SetLastListed(const EntryList& entries)
{
    // The copy is made before the lock is taken, so readers wait only for a pointer swap and not
    // for the copying of a long list.
    auto snapshot = std::make_shared<const EntryList>(entries);
    std::lock_guard guard(m_lastListedMutex);
    m_lastListed = std::move(snapshot);
}

std::int64_t DraftArchiveService::NowMs() const
{
    // An unset std::function tests false, so the system clock is used until SetClock supplies
    // another one.
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- Helpers ---------------------------------------------------------------------------

QString DraftArchiveService::ArchivePath(const QString& id) const
{
    // The check comes before the id becomes part of a path: text with a separator or of another
    // length cannot name a file outside the archive folder.
    if (!Platform::IsHexText(id, 32))
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Недопустимый идентификатор архива."));
    return m_archiveDirectory + u'/' + id + QStringLiteral(".zip");
}

bool DraftArchiveService::ValidTimestamp(std::int64_t milliseconds)
{
    return milliseconds >= MinTimestampMs && milliseconds <= MaxTimestampMs;
}

bool DraftArchiveService::IsValidArchive(const DraftArchiveEntry& entry, const std::stop_token& token) const
{
    try {
        const QString zipPath = ArchivePath(entry.Id);
        if (!Platform::StatPath(zipPath).Exists())
            return false;
        return VerifyArchiveFile(zipPath, entry.Bytes, entry.Sha256, token);
    } catch (const Platform::Error& error) {
        // These kinds mean that the zip cannot be used, which is an answer here. Other kinds go to
        // the caller and are not reported as a bad archive.
        if (error.IsInputOutput() || error.Kind() == ErrorKind::InvalidData || error.Kind() == ErrorKind::AccessDenied)
            return false;
        throw;
    }
}

QString DraftArchiveService::HashFile(const QString& path, const std::stop_token& token)
{
    return Platform::ToHex(Platform::Sha256::HashFile(path, token));
}

void DraftArchiveService::TryDelete(const QString& path)
{
    try {
        Platform::RemoveFile(path);
    } catch (const Platform::Error& error) {
        // Only these kinds are swallowed; the others still reach the caller, also when the call is
        // part of a cleanup.
        if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
            throw;
    }
}

// A failure or a stop in the middle leaves the partial destination behind; removing it is the
// caller's task, as CopyEntryTo does.
void DraftArchiveService::CopyFile(const QString& source, const QString& destination, const std::stop_token& token)
{
    Platform::UniqueFd in = Platform::OpenForRead(source);
    // Offset 0 with length 0 covers the file to its end. This is only a hint for read-ahead, so
    // its result is not looked at.
    posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Platform::UniqueFd out = Platform::CreateNew(destination);
    std::vector<std::byte> buffer(BufferSize);
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t got = Platform::ReadSome(in.Get(), buffer);
        // Zero bytes mean the end of the file; an empty source therefore gives an empty
        // destination and no error.
        if (got == 0)
            break;
        Platform::WriteAll(out.Get(), std::span<const std::byte>(buffer.data(), got));
    }
    Platform::FlushToDisk(out.Get());
    out.Close();
}

bool DraftArchiveService::SameArchiveContent(const DraftArchiveEntry& a, const DraftArchiveEntry& b)
{
    // QString treats a null and an empty string as equal, so nullness is compared separately from
    // the text.
    if (a.Id != b.Id || a.ClosedAtMs != b.ClosedAtMs || a.ArchivedAtMs != b.ArchivedAtMs || a.Bytes != b.Bytes
        || !Platform::HexEqualsIgnoreCase(a.Sha256, b.Sha256) || a.DisplayName.isNull() != b.DisplayName.isNull()
        || a.DisplayName != b.DisplayName)
        return false;
    if (a.Tab.has_value() != b.Tab.has_value())
        return false;
    if (!a.Tab)
        return true;
    // Comparing the serialized tabs covers each field the description writes, so a field added
    // there is taken into account without a change here.
    const auto& info = ProfileJsonDescriptions::SessionTab();
    return Platform::SerializeJson(*a.Tab, info) == Platform::SerializeJson(*b.Tab, info);
}

QString DraftArchiveService::ReadDisplayName(const QString& draftPath, const SessionTab& tab)
{
    constexpr qsizetype MaxLength = 40;
    Platform::UniqueFd fd = Platform::OpenForRead(draftPath);
    // Enough for the label in each encoding handled below: 40 code units need at most 160 bytes,
    // plus a mark of up to 4. A character cut at the end of a full buffer lies beyond the label.
    char buffer[1024];
    const std::size_t got = Platform::ReadFull(fd.Get(), std::as_writable_bytes(std::span(buffer)));
    const QByteArrayView bytes(buffer, qsizetype(got));

    // A byte-order mark selects its decoding and is not part of the text; UTF-32 LE is
    // tested before UTF-16 LE, whose mark it begins with.
    auto encoding = QStringConverter::Utf8;
    qsizetype skip = 0;
    if (bytes.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4))) {
        encoding = QStringConverter::Utf32LE;
        skip = 4;
    } else if (bytes.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4))) {
        encoding = QStringConverter::Utf32BE;
        skip = 4;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        skip = 2;
    }
    // Lenient: invalid bytes become U+FFFD. A later U+FEFF is text, not a mark.
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes.sliced(skip));

    QString name;
    for (QChar c : text) {
        // The limit counts QChars, and a line break ends the label earlier. A draft that starts
        // with a line break gives an empty name and goes to the fallback below.
        if (c == u'\r' || c == u'\n' || name.size() == MaxLength)
            break;
        name += c;
    }
    if (name.isEmpty()) {
        // A name that is present but null becomes an empty, non-null string; the fixed label is
        // used only when the tab has no UntitledName at all.
        if (tab.UntitledName)
            return tab.UntitledName->isNull() ? QStringLiteral("") : *tab.UntitledName;
        return QStringLiteral("Без имени");
    }
    return name;
}

// ---- Index -----------------------------------------------------------------------------

DraftArchiveService::EntryList DraftArchiveService::ReadIndex(const std::stop_token& token)
{
    // No index means an empty list, and recovery is skipped too: without a list nothing tells
    // which marks may go.
    if (!Platform::StatPath(m_indexPath, false).Exists())
        return {};
    // Parsing comes before recovery, so a refused index throws while the files in the folder are
    // still untouched.
    EntryList entries = ParseIndex(Platform::ReadWholeFile(m_indexPath, token));
    RecoverDeleteTransactions(entries);
    return entries;
}

void DraftArchiveService::RecoverDeleteTransactions(const EntryList& entries)
{
    std::vector<QString> listed;
    listed.reserve(entries.size());
    for (const DraftArchiveEntry& entry : entries) {
        listed.push_back(entry.Id);
        const QString zipPath = ArchivePath(entry.Id);
        // With the zip in place there is nothing to move back. A mark beside it is left alone too,
        // because the second pass skips listed ids.
        if (Platform::StatPath(zipPath, false).Exists())
            continue;
        const QString mark = zipPath + QStringLiteral(".delete");
        if (!Platform::StatPath(mark, false).Exists())
            continue;
        // If the move fails, the mark stays, since its entry is listed, and the next read tries
        // again.
        try {
            Platform::MoveNoReplace(mark, zipPath);
        } catch (const Platform::Error& error) {
            if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
                throw;
        }
    }

    const QString suffix = QStringLiteral(".zip.delete");
    const QStringList marks = QDir(m_archiveDirectory)
                                  .entryList({QStringLiteral("*.zip.delete")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : marks) {
        if (!name.endsWith(suffix))
            continue; // the name filter ignores case; marks are written in lower case
        // The suffix has 11 characters, so a 43-character name gives a 32-character stem. The stem
        // is compared exactly with the listed ids, and a mark whose stem is not an id at all is
        // deleted as well.
        const QString stem = name.left(name.size() - suffix.size());
        if (std::find(listed.begin(), listed.end(), stem) == listed.end())
            TryDelete(m_archiveDirectory + u'/' + name);
    }
}

void DraftArchiveService::WriteIndex(const EntryList& entries, const std::stop_token& token)
{
    ReplaceIndex(entries, token);
    SyncIndexFolder();
}

void DraftArchiveService::ReplaceIndex(const EntryList& entries, const std::stop_token& token)
{
    // The temporary file is in the index's own folder, so the final rename stays within one file
    // system; the new id keeps attempts from sharing a name.
    const QString temporary = m_indexPath + QStringLiteral(".tmp-") + Platform::NewId32();
    // True only while the temporary file exists under its own name, so the handler deletes nothing
    // that this call did not create.
    bool created = false;
    try {
        Platform::ThrowIfCancellationRequested(token);
        DraftArchiveIndex index;
        index.Entries = entries;
        const QByteArray bytes = Platform::SerializeJson(index, JsonTypeInfoFor(std::type_identity<DraftArchiveIndex>{}),
                                                         16'384);
        Platform::UniqueFd fd = Platform::CreateNew(temporary);
        created = true;
        Platform::WriteAll(fd.Get(), bytes);
        // The content must be on disk before the rename; otherwise a crash could leave the index
        // name on an incomplete file.
        Platform::FlushToDisk(fd.Get());
        fd.Close();
        // The last point at which a stop request still leaves the old index in place.
        Platform::ThrowIfCancellationRequested(token);
        Platform::MoveReplace(temporary, m_indexPath);
        created = false;
    } catch (...) {
        if (created)
            TryDelete(temporary);
        throw;
    }
    // Reached only after the rename, so a failed write keeps the earlier snapshot. A later failure
    // of the folder sync does not take the new one back.
    SetLastListed(entries);
}

void DraftArchiveService::SyncIndexFolder()
{
    // Until the folder is synced a crash may bring the old index back, which still lists
    // the zips the caller is about to delete: a failure here must stop the caller first.
    Platform::SyncFolder(m_archiveDirectory);
}

// ---- Listing ---------------------------------------------------------------------------

DraftArchiveService::EntryList DraftArchiveService::GetEntries(const std::stop_token& token)
{
    const Platform::FolderSlot hold(m_folderKey, token);
    EntryList entries = ReadIndex(token);
    SetLastListed(entries);
    return entries;
}

} // namespace Velkaris::Demo
