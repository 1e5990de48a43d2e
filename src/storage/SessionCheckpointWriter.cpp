#include "storage/SessionCheckpointStore.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/DraftFiles.h"
#include "storage/ProfileFiles.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/SessionRecords.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

namespace {

const QLatin1String CheckpointPrefix("checkpoint-");

// "checkpoint-" + UTC ticks (16 lower-case hex digits) + "-" + 32 lower-case hex digits:
// names sort by creation time.
QString NewCheckpointName()
{
    return CheckpointPrefix + QStringLiteral("%1").arg(quint64(Platform::UtcNowTicks()), 16, 16, QChar(u'0')) + u'-'
        + Platform::NewId32().toLower();
}

// The checkpoint folders of the session folder, newest first (ordinal order of names).
std::vector<QString> CheckpointFolders(const QString& sessionDirectory)
{
    std::vector<QString> names;
    DIR* dir = ::opendir(Platform::PathBytes(sessionDirectory).constData());
    if (!dir)
        Platform::ThrowErrno(errno, QStringLiteral("list"), sessionDirectory);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.startsWith(CheckpointPrefix))
            continue;
        if (entry->d_type == DT_DIR
            || (entry->d_type == DT_UNKNOWN
                && Platform::StatPath(sessionDirectory + u'/' + name, false).kind == Platform::FileKind::Directory))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return b < a; });
    return names;
}

// Removes a folder with everything in it; links inside are removed, never followed.
void RemoveCheckpointFolder(const QString& folder)
{
    if (!QDir(folder).removeRecursively())
        Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Не удалось удалить папку %1.").arg(folder));
}

// Removes the checkpoint folders neither pointer file names, apart from those of a damaged
// chain still waiting to be moved aside. Names compare ignoring case; while the pointers name
// fewer than two folders, the newest others are kept to make up two. A folder that cannot be
// removed is left for the next save.
void RemoveUnnamedCheckpoints(const QString& sessionDirectory, std::initializer_list<QString> pointers,
                              const std::set<QString>& setAside, const std::stop_token& token)
{
    std::set<QString> keep;
    for (const QString& pointer : pointers) {
        const std::optional<QString> name = SessionCheckpointStore::ReadPointerText(pointer, token);
        if (name && name->startsWith(CheckpointPrefix) && DraftFiles::IsBareFileName(*name))
            keep.insert(name->toLower());
    }
    for (const QString& name : CheckpointFolders(sessionDirectory)) {
        Platform::ThrowIfCancellationRequested(token);
        if (setAside.contains(name.toLower()))
            continue; // a damaged checkpoint still waiting to be moved aside
        if (keep.size() >= 2 && !keep.contains(name.toLower())) {
            try {
                RemoveCheckpointFolder(sessionDirectory + u'/' + name);
            } catch (const Error& error) {
                if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
                    throw;
            }
        }
        keep.insert(name.toLower());
    }
}

} // namespace

SessionState SessionCheckpointStore::SaveSessionWithDraftReaders(const std::optional<SessionState>& state,
                                                              const DraftReaderMap& readers,
                                                              const std::stop_token& token, bool keepClosedTabs)
{
    if (!state)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("state"));
    const std::int64_t started = FileClockNowTicks();
    const Platform::ByteRangeLock lock = AcquireSessionLock();

    // The session this save follows: the cached one while none of its files changed, else
    // whatever is on disk now.
    if (!CachedFilesAreUnchanged() || (!CachedSession() && HasSessionCheckpoint()))
        LoadSession(token);
    // A chain that cannot be read is never written over. It stays where the next load looks
    // for it until the new checkpoint is complete and published; only then are its folders
    // moved aside (below).
    const bool damagedChain = HasDamagedChain();
    const std::optional<SessionState> startedFrom = damagedChain && !CachedSession() ? FallbackSession() : CachedSession();
    const bool startedFromLatest = CachedFromLatest();
    std::map<std::int64_t, SessionTab> previousDrafts;
    if (startedFrom) {
        for (const auto* list : {startedFrom->Tabs.Get(), startedFrom->ClosedTabs.Get()}) {
            if (!list)
                continue;
            for (const SessionTab& tab : *list) {
                if (!ProfileFiles::IsBlank(tab.DraftRef))
                    previousDrafts.try_emplace(tab.Id, tab);
            }
        }
    }
    const auto previousOf = [&](std::int64_t id) -> std::optional<SessionTab> {
        const auto found = previousDrafts.find(id);
        return found == previousDrafts.end() ? std::nullopt : std::optional<SessionTab>(found->second);
    };

    const QString checkpointName = NewCheckpointName();
    const QString checkpoint = m_sessionDirectory + u'/' + checkpointName;
    if (::mkdir(Platform::PathBytes(checkpoint).constData(), 0700) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("mkdir"), checkpoint);

    bool committed = false;
    QString setAside; // the damaged chain's new folder, once its pointers are copied there
    SessionState written;
    std::optional<QString> latestText; // the name "previous.json" now holds, when written
    try {
        // Fresh drafts: streamed into the new folder, then either dropped in favour of the
        // identical draft the tab already has, or moved to the tab's stable name.
        std::map<std::int64_t, std::pair<QString, QString>> fresh;
        bool moved = false;
        for (const auto& [id, openReader] : readers) {
            Platform::ThrowIfCancellationRequested(token);
            const DraftStreamResult stream = WriteDraftStream(checkpoint, id, openReader, false, token);
            const std::optional<SessionTab> previous = previousOf(id);
            if (previous && previous->DraftRef && previous->DraftSha256
                && Platform::HexEqualsIgnoreCase(*previous->DraftSha256, stream.Sha256)
                && previous->DraftRef->startsWith(QStringLiteral("standalone/session-") + QString::number(id) + u'-')) {
                Platform::RemoveFile(stream.TempPath);
                fresh[id] = {*previous->DraftRef, *previous->DraftSha256};
            } else {
                fresh[id] = MoveToStableDraft(stream.TempPath, id, stream.Sha256, token);
                moved = true;
            }
        }

        const auto settle = [&](const std::vector<SessionTab>& tabs) {
            std::vector<SessionTab> out;
            out.reserve(tabs.size());
            for (const SessionTab& tab : tabs) {
                Platform::ThrowIfCancellationRequested(token);
                const auto draft = fresh.find(tab.Id);
                if (draft != fresh.end()) {
                    out.push_back(Platform::With(tab, [&](SessionTab& t) {
                        t.DraftRef = draft->second.first;
                        t.DraftSha256 = draft->second.second;
                    }));
                } else {
                    out.push_back(PreserveDraftReference(tab, previousOf(tab.Id), token));
                }
            }
            return out;
        };
        std::vector<SessionTab> open = settle(state->Tabs ? *state->Tabs : std::vector<SessionTab>{});
        std::vector<SessionTab> closed = state->ClosedTabs ? *state->ClosedTabs : std::vector<SessionTab>{};
        if (!keepClosedTabs)
            TrimClosedBookmarks(closed, &readers);
        closed = settle(closed);
        written = Platform::With(*state, [&](SessionState& s) {
            s.Tabs = std::move(open);
            s.ClosedTabs = std::move(closed);
        });

        // Everything the new checkpoint names reaches the disk before a pointer names it.
        {
            const QString manifest = checkpoint + QStringLiteral("/manifest.json");
            Platform::UniqueFd out = Platform::CreateNew(manifest);
            Platform::WriteAll(out.Get(), Platform::SerializeJson(written, ProfileJsonDescriptions::SessionState()));
            Platform::FlushToDisk(out.Get());
            out.Close();
        }
        Platform::SyncFolder(checkpoint);
        if (moved)
            Platform::SyncFolder(m_draftsDirectory);

        if (damagedChain)
            setAside = CopyDamagedPointersAside(token);
        const QString latestPointer = LatestPointerPath();
        const bool writePrevious = !damagedChain && startedFromLatest && Platform::StatPath(latestPointer).Exists();
        // The new folder's own entry in the session folder; when "previous.json" is written,
        // its atomic write syncs that folder anyway before "latest.json" is touched.
        if (!writePrevious)
            Platform::SyncFolder(m_sessionDirectory);
        if (writePrevious) {
            // The checkpoint that becomes the previous one shares these drafts with the new
            // one; a verified copy lets it be loaded even if the shared file is damaged later.
            for (const auto* list : {written.Tabs.Get(), written.ClosedTabs.Get()}) {
                for (const SessionTab& tab : *list) {
                    const std::optional<SessionTab> previous = previousOf(tab.Id);
                    if (HasPrimaryDraft(tab) && previous && previous->DraftRef == tab.DraftRef)
                        EnsureBackupDraft(tab, token);
                }
            }
            latestText = SessionCheckpointStore::ReadPointerText(latestPointer, token);
            ProfileFiles::AtomicWrite(PreviousPointerPath(), latestText.value_or(QString()).toUtf8(), token);
        }
        Platform::ThrowIfCancellationRequested(token);
        ProfileFiles::AtomicWrite(latestPointer, checkpointName.toUtf8(), token);
        committed = true;
    } catch (...) {
        // The pointer write can fail after its move (syncing the folder): then "latest.json"
        // names the new checkpoint already and the folder must stay.
        bool named = committed;
        if (!named) {
            try {
                named = SessionCheckpointStore::ReadPointerText(LatestPointerPath(), std::stop_token()) == checkpointName;
            } catch (...) {
                named = true; // unknown: keep what may be named
            }
        }
        if (!named) {
            try {
                RemoveCheckpointFolder(checkpoint);
            } catch (...) {
            }
        }
        throw;
    }

    if (damagedChain) {
        // The damaged pointer stops naming a checkpoint that is about to move away.
        ProfileFiles::AtomicWrite(PreviousPointerPath(), checkpointName.toUtf8(), token);
        NoteSetAside(setAside);
    }
    const std::set<QString> waiting = FinishSetAside(token);
    RemoveUnnamedCheckpoints(m_sessionDirectory, {LatestPointerPath(), PreviousPointerPath()}, waiting, token);

    // The manifest just written, and the one the save started from (loaded or cached from
    // "latest.json" with its signature unchanged), are known without reading them back.
    KnownManifests known = {{checkpointName, &written}};
    if (latestText && startedFrom)
        known.emplace(*latestText, &*startedFrom);
    PruneDrafts(LatestPointerPath(), PreviousPointerPath(), known, token, nullptr, started);
    CacheSession(written, true, false);
    return written;
}

} // namespace Velkaris::Demo
