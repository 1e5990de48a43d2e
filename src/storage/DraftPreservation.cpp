#include "storage/SessionCheckpointStore.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/DraftFiles.h"
#include "storage/ProfileFiles.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/SessionRecords.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

// Backups verified or written by this store: ".bak" path -> the signature it had then.
struct SessionCheckpointStore::DraftBackups
{
    std::map<QString, FileSignature> verified;
};

std::shared_ptr<SessionCheckpointStore::DraftBackups> SessionCheckpointStore::NewDraftBackups()
{
    return std::make_shared<DraftBackups>();
}

namespace {

const QLatin1String StandaloneDraftPrefix("standalone/");
const QLatin1String SessionDraftPrefix("session-");
const QLatin1String ClosedDraftPrefix("closed-");

QString DraftName(QLatin1String prefix, std::int64_t tabId, const QString& sha256)
{
    return prefix + QString::number(tabId) + u'-' + sha256 + QStringLiteral(".txt");
}

// The tab id of a draft file name after its prefix: the text up to the next "-" as a
// signed decimal number (white space around it allowed).
std::optional<std::int64_t> DraftTabId(const QString& name, qsizetype prefixLength)
{
    const qsizetype dash = name.indexOf(u'-', prefixLength);
    const QString digits = name.mid(prefixLength, dash < 0 ? -1 : dash - prefixLength).trimmed();
    bool ok = false;
    const qlonglong id = digits.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return std::int64_t(id);
}

// The names of the regular files and links directly in a folder.
std::vector<QString> ListFiles(const QString& folder)
{
    std::vector<QString> names;
    DIR* dir = ::opendir(Platform::PathBytes(folder).constData());
    if (!dir) {
        if (errno == ENOENT)
            return names;
        Platform::ThrowErrno(errno, QStringLiteral("list"), folder);
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// When a file's content or name last changed (the later of its write and change times), in
// UTC ticks: a closed draft moved to its name during a save counts from the move.
std::int64_t ChangeTicks(const QString& path)
{
    struct stat st {};
    if (::lstat(Platform::PathBytes(path).constData(), &st) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("stat"), path);
    return std::max(Platform::TicksFromTimespec(st.st_mtim), Platform::TicksFromTimespec(st.st_ctim));
}

} // namespace

std::int64_t SessionCheckpointStore::ChangedTicks(const QString& path)
{
    return ChangeTicks(path);
}

std::int64_t SessionCheckpointStore::LatestCheckpointTicks(const std::stop_token& token) const
{
    const std::optional<QString> manifest = FindCheckpointManifest(LatestPointerPath(), token);
    if (manifest) {
        try {
            return ChangeTicks(*manifest);
        } catch (const Error& error) {
            if (error.Kind() != ErrorKind::FileNotFound && error.Kind() != ErrorKind::DirectoryNotFound)
                throw;
        }
    }
    return std::numeric_limits<std::int64_t>::min();
}

std::int64_t SessionCheckpointStore::FileClockNowTicks()
{
    // File times come from the kernel's coarse clock, which may lag the fine one by one tick:
    // step back by that much so a file changed after this call never looks older.
    timespec now {};
    timespec resolution {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0)
        resolution = {0, 10'000'000};
    return Platform::TicksFromTimespec(now) - (std::int64_t(resolution.tv_sec) * 10'000'000 + resolution.tv_nsec / 100);
}

// --- Closed drafts ------------------------------------------------------------------------------

SessionTab SessionCheckpointStore::SaveClosedDraft(const SessionTab& tab, const QString& text, const std::stop_token& token)
{
    return SaveClosedDraft(tab, DraftReaderFactory([text] { return std::make_unique<StringDraftReader>(text); }),
                           token);
}

SessionTab SessionCheckpointStore::SaveClosedDraft(const SessionTab& tab, const DraftReaderFactory& openReader,
                                                const std::stop_token& token)
{
    if (!openReader)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("readerFactory"));
    const DraftStreamResult written = WriteDraftStream(m_draftsDirectory, tab.Id, openReader, true, token);
    const QString name = DraftName(ClosedDraftPrefix, tab.Id, written.Sha256);
    try {
        Platform::MoveReplace(written.TempPath, m_draftsDirectory + u'/' + name);
        Platform::SyncFolder(m_draftsDirectory);
    } catch (...) {
        Platform::TryRemoveFile(written.TempPath);
        throw;
    }
    return Platform::With(tab, [&](SessionTab& t) {
        t.DraftRef = StandaloneDraftPrefix + name;
        t.DraftSha256 = written.Sha256;
        t.LineCount = written.LineCount;
    });
}

SessionTab SessionCheckpointStore::AdoptEditedDraft(const SessionTab& tab, const QString& path, const QString& sha256)
{
    const QString name = DraftName(ClosedDraftPrefix, tab.Id, sha256);
    if (!DraftFiles::IsBareFileName(name))
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("sha256"));
    Platform::MoveReplace(path, m_draftsDirectory + u'/' + name);
    Platform::SyncFolder(m_draftsDirectory);
    return Platform::With(tab, [&](SessionTab& t) {
        t.DraftRef = StandaloneDraftPrefix + name;
        t.DraftSha256 = sha256;
    });
}

// --- Session drafts -------------------------------------------------------------------------------

std::pair<QString, QString> SessionCheckpointStore::MoveToStableDraft(const QString& temporaryPath, std::int64_t tabId,
                                                                   const QString& sha256,
                                                                   const std::stop_token& token) const
{
    Platform::ThrowIfCancellationRequested(token);
    const QString name = DraftName(SessionDraftPrefix, tabId, sha256);
    Platform::MoveReplace(temporaryPath, m_draftsDirectory + u'/' + name);
    return {StandaloneDraftPrefix + name, sha256};
}

SessionTab SessionCheckpointStore::PreserveDraftReference(const SessionTab& tab, const std::optional<SessionTab>& previous,
                                                       const std::stop_token& token) const
{
    if (ProfileFiles::IsBlank(tab.DraftRef))
        return tab;
    if (previous && previous->DraftRef && previous->DraftSha256 && tab.DraftSha256
        && *previous->DraftRef == *tab.DraftRef && Platform::HexEqualsIgnoreCase(*previous->DraftSha256, *tab.DraftSha256)
        && HasPrimaryDraft(tab))
        return tab;
    if (std::optional<SessionTab> own = TryPreserveDraft(tab, token))
        return *own;
    if (previous) {
        if (const std::optional<SessionTab> fallback = TryPreserveDraft(*previous, token)) {
            return Platform::With(tab, [&](SessionTab& t) {
                t.DraftRef = fallback->DraftRef;
                t.DraftSha256 = fallback->DraftSha256;
            });
        }
    }
    Platform::ThrowError(ErrorKind::InvalidData,
                         QStringLiteral("Не удалось сохранить черновик из текущей или резервной контрольной точки."));
}

void SessionCheckpointStore::EnsureBackupDraft(const SessionTab& tab, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    if (!HasPrimaryDraft(tab))
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("tab"));
    const SessionTab backupTab = Platform::With(tab, [](SessionTab& t) { *t.DraftRef += QStringLiteral(".bak"); });
    std::map<QString, FileSignature>& verified = m_draftBackups->verified;

    // The common case, every save: a backup this store verified or wrote, still a plain file
    // with the same signature. Its folder is the drafts folder (a bare name), so the full
    // reference check is needed only when something changed.
    const QString name = tab.DraftRef->mid(StandaloneDraftPrefix.size()) + QStringLiteral(".bak");
    if (DraftFiles::IsBareFileName(name)) {
        const QString known = m_draftsDirectory + u'/' + name;
        const auto entry = verified.find(known);
        if (entry != verified.end()) {
            const Platform::FileInfo info = Platform::StatPath(known, false);
            if (info.kind == Platform::FileKind::Regular && entry->second == FileSignature {info.length, info.lastWriteTicks})
                return;
        }
    }

    const QString backupPath = ResolveAnyDraftReference(*backupTab.DraftRef);
    const FileSignature signature = GetFileSignature(backupPath);
    if (signature != FileSignature {}) {
        const auto known = verified.find(backupPath);
        if (known != verified.end() && known->second == signature)
            return;
        if (IsValidDraft(backupTab, token, false)) {
            verified[backupPath] = signature;
            return;
        }
    }

    const QString draftPath = ResolveAnyDraftReference(*tab.DraftRef);
    const QString temporary = backupPath + u'.' + Platform::NewId32() + QStringLiteral(".tmp");
    try {
        Platform::UniqueFd in = Platform::OpenForRead(draftPath);
        Platform::UniqueFd out = Platform::CreateNew(temporary);
        // Hashing what is copied, in the same pass: the backup is exactly the bytes hashed.
        const QByteArray copied = Platform::Sha256::CopyFile(in.Get(), out.Get(), token);
        Platform::FlushToDisk(out.Get());
        out.Close();
        if (!Platform::HexEqualsIgnoreCase(Platform::ToHex(copied), *tab.DraftSha256))
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Черновик изменился во время создания резервной копии."));
        Platform::MoveReplace(temporary, backupPath);
        Platform::SyncFolder(m_draftsDirectory);
        verified[backupPath] = GetFileSignature(backupPath);
    } catch (...) {
        Platform::TryRemoveFile(temporary);
        throw;
    }
}

// --- Pruning ---------------------------------------------------------------------------------------

void SessionCheckpointStore::PruneUnreferencedDrafts(const QString& latestPointer, const QString& previousPointer,
                                                  const std::stop_token& token, const std::set<std::int64_t>* tabIds,
                                                  std::optional<std::int64_t> spareSinceTicks)
{
    PruneDrafts(latestPointer, previousPointer, {}, token, tabIds, spareSinceTicks);
}

void SessionCheckpointStore::PruneDrafts(const QString& latestPointer, const QString& previousPointer,
                                      const KnownManifests& known, const std::stop_token& token,
                                      const std::set<std::int64_t>* tabIds, std::optional<std::int64_t> spareSinceTicks)
{
    // An unreadable chain may still name drafts that no readable checkpoint does.
    if (SessionUnavailable())
        return;

    // File names compare case-sensitively here (see DEVELOPERS.md); everything kept is
    // collected before anything is deleted, and a read error stops the whole pruning.
    std::set<QString> kept;
    for (const QString& pointer : {latestPointer, previousPointer}) {
        const std::optional<QString> checkpoint = SessionCheckpointStore::ReadPointerText(pointer, token);
        if (!checkpoint || !checkpoint->startsWith(QLatin1String("checkpoint-")) || !DraftFiles::IsBareFileName(*checkpoint))
            continue;
        const QString manifest = m_sessionDirectory + u'/' + *checkpoint + QStringLiteral("/manifest.json");
        if (!Platform::StatPath(manifest).Exists())
            continue;
        std::optional<SessionState> read;
        const SessionState* state = nullptr;
        if (const auto entry = known.find(*checkpoint); entry != known.end()) {
            state = entry->second;
        } else {
            read = ProfileFiles::ReadJson(manifest, ProfileJsonDescriptions::SessionState(), token);
            state = read ? &*read : nullptr;
        }
        if (!state)
            continue;
        const bool previous = pointer == previousPointer;
        for (const auto* list : {state->Tabs.Get(), state->ClosedTabs.Get()}) {
            if (!list)
                continue;
            // Only "standalone/" references name files of the drafts folder (the others stay
            // below the session folder or the old profile), so the kept names are read off
            // the references without resolving them; a reference that would not resolve
            // keeps its file too, which is the safe side.
            for (const SessionTab& tab : *list) {
                if (!tab.DraftRef || !tab.DraftRef->startsWith(StandaloneDraftPrefix))
                    continue;
                const QString name = tab.DraftRef->mid(StandaloneDraftPrefix.size());
                if (!DraftFiles::IsBareFileName(name))
                    continue;
                kept.insert(name);
                if (previous && HasPrimaryDraft(tab))
                    kept.insert(name + QStringLiteral(".bak"));
            }
        }
    }

    const QString draftsPrefix = m_draftsDirectory + u'/';
    for (const QString& name : ListFiles(m_draftsDirectory)) {
        Platform::ThrowIfCancellationRequested(token);
        const bool closed = name.startsWith(ClosedDraftPrefix);
        if (!closed && !name.startsWith(SessionDraftPrefix))
            continue;
        const QString path = draftsPrefix + name;
        try {
            if (tabIds) {
                const std::optional<std::int64_t> id =
                    DraftTabId(name, closed ? ClosedDraftPrefix.size() : SessionDraftPrefix.size());
                if (!id || !tabIds->contains(*id))
                    continue;
                EnsureNoReparsePoints(path, m_draftsDirectory);
            }
            if (!path.startsWith(draftsPrefix) || kept.contains(name))
                continue;
            if (closed && spareSinceTicks && ChangeTicks(path) >= *spareSinceTicks)
                continue;
            Platform::RemoveFile(path);
            m_draftBackups->verified.erase(path);
        } catch (const Error& error) {
            if (error.Kind() == ErrorKind::FileNotFound)
                continue; // gone already
            if (tabIds || error.Kind() == ErrorKind::Cancelled)
                throw;
            if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
                throw;
        }
    }
}

} // namespace Velkaris::Demo
