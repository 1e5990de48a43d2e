/*
 * Loads a saved session through two small pointer files, each naming a checkpoint folder whose
 * manifest lists the tabs and their drafts. Loading tries the latest pointer, then the previous
 * one, and turns to the legacy import when neither pointer file exists and nothing failed. Each
 * outcome goes into one shared cache together with the pointer texts and file signatures, so a
 * later save or draft query can tell whether the disk still matches. When the chain is damaged, a
 * save first copies the pointers aside, then publishes its own checkpoint, and last moves the
 * damaged folders away; that order keeps the old chain reachable until the new one is in place.
 */
#include "storage/SessionCheckpointStore.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/DraftFiles.h"
#include "storage/LegacyProfileImport.h"
#include "storage/ProfileFiles.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/SessionRecords.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <map>
#include <set>
#include <span>
#include <unordered_set>

namespace Velkaris::Demo {

using Platform::ErrorKind;

// What the store remembers of the session it last loaded or saved.
struct SessionCheckpointStore::SessionCache
{
    // Can be empty after a load that found nothing usable, so an empty value alone does not mean
    // that no load has run; that is what taken tells.
    std::optional<SessionState> cached;
    // The first session cached while the chain was unavailable. Later failures do not replace it,
    // so a save or draft query can still find the tabs recovered at that time.
    std::optional<SessionState> fallback;
    // Pointer texts as read when the cache was filled. A missing file is stored as nullopt and
    // compares equal only to a file that is still missing.
    std::optional<QString> latestText;
    std::optional<QString> previousText;
    // Keyed by full path: the manifests both pointers name and the draft files of the cached
    // session.
    std::map<QString, FileSignature> signatures;
    bool taken = false; // a load or save has cached something
    // True only once the pointer texts and signatures were all collected; while false, the cached
    // session may still be set but has to be checked by a new load.
    bool valid = false;
    bool fromLatest = false;
    // Some part of the chain could not be read or validated, even if an older checkpoint was then
    // loaded in its place.
    bool unavailable = false;
    std::optional<QString> setAsideNotice;
};

namespace {

const QLatin1String CheckpointPrefixListed("checkpoint-");

// Pointer text comes from disk and is joined to the session folder to form a path, so both the
// prefix and the bare file name test must pass before it is used.
bool IsCheckpointName(const QString& text)
{
    return text.startsWith(CheckpointPrefixListed) && DraftFiles::IsBareFileName(text);
}

// Visits open tabs before closed ones and skips a list that is absent, so callers need no null
// checks of their own.
template <class Visit>
void ForEachTab(const SessionState& session, Visit&& visit)
{
    for (const auto* list : {session.Tabs.Get(), session.ClosedTabs.Get()}) {
        if (!list)
            continue;
        for (const SessionTab& tab : *list)
            visit(tab);
    }
}

// Pads to 16 lower-case hex digits so that names sort by time: 255 becomes 00000000000000ff and
// sorts before 256, 0000000000000100.
QString TicksHex(std::int64_t ticks)
{
    return QStringLiteral("%1").arg(quint64(ticks), 16, 16, QChar(u'0'));
}

} // namespace

SessionCheckpointStore::SessionCheckpointStore(QString sessionDirectory, QString draftsDirectory, QString profileBase,
                                               bool legacyImportDisabled)
    : m_sessionDirectory(std::move(sessionDirectory))
    , m_draftsDirectory(std::move(draftsDirectory))
    , m_profileBase(std::move(profileBase))
    , m_legacyImportDisabled(legacyImportDisabled)
{
}

std::shared_ptr<SessionCheckpointStore::SessionCache> SessionCheckpointStore::NewSessionCache()
{
    return std::make_shared<SessionCache>();
}

// Looks only for the pointer files, not at what they name, so a damaged checkpoint still counts as
// present. LoadSession relies on this to keep the legacy import away from it.
bool SessionCheckpointStore::HasSessionCheckpoint() const
{
    return QFileInfo(LatestPointerPath()).isFile() || QFileInfo(PreviousPointerPath()).isFile();
}

Platform::ByteRangeLock SessionCheckpointStore::AcquireSessionLock() const
{
    const QString path = m_sessionDirectory + QStringLiteral("/session.lock");
    std::optional<Platform::ByteRangeLock> lock = Platform::ByteRangeLock::TryAcquire(path);
    // One attempt without waiting: if the lock is not obtained, the caller gets a "would block"
    // error instead of a pause.
    if (!lock)
        throw Platform::ErrorFromErrno(EWOULDBLOCK, QStringLiteral("lock"), path);
    // The lock sits inside an optional, so it has to be moved out explicitly; a plain return of
    // *lock would ask for a copy.
    return std::move(*lock);
}

QString SessionCheckpointStore::LatestPointerPath() const
{
    return m_sessionDirectory + QStringLiteral("/latest.json");
}

QString SessionCheckpointStore::PreviousPointerPath() const
{
    return m_sessionDirectory + QStringLiteral("/previous.json");
}

bool SessionCheckpointStore::SessionUnavailable() const { return m_sessionCache->unavailable; }
// Refers into the shared cache, so the next CacheSession changes what the caller sees. A caller
// that goes on to load or save must take a copy first.
const std::optional<SessionState>& SessionCheckpointStore::CachedSession() const { return m_sessionCache->cached; }
bool SessionCheckpointStore::CachedFromLatest() const { return m_sessionCache->fromLatest; }
const std::optional<SessionState>& SessionCheckpointStore::FallbackSession() const { return m_sessionCache->fallback; }

// Keeps the cached session, the fallback and the unavailable flag. Clearing valid makes the next
// save reload from disk, and clearing fromLatest makes HasCommittedDraft answer false until then.
void SessionCheckpointStore::InvalidateSessionCache()
{
    m_sessionCache->valid = false;
    m_sessionCache->fromLatest = false;
}

// --- Reading checkpoints --------------------------------------------------------------------

std::optional<SessionState> SessionCheckpointStore::LoadLegacySession(const std::stop_token& token) const
{
    if (m_legacyImportDisabled)
        return std::nullopt;
    return LegacyProfileImport::LoadSession(m_profileBase, token);
}

std::optional<QString> SessionCheckpointStore::FindCheckpointManifest(const QString& pointerPath,
                                                                   const std::stop_token& token) const
{
    const std::optional<QString> name = SessionCheckpointStore::ReadPointerText(pointerPath, token);
    // A pointer that is absent and one with an unusable name both give nullopt here; LoadSession
    // tells them apart by checking whether the file exists.
    if (!name || !IsCheckpointName(*name))
        return std::nullopt;
    return m_sessionDirectory + u'/' + *name + QStringLiteral("/manifest.json");
}

std::optional<SessionState> SessionCheckpointStore::ReadSessionManifest(const QString& manifestPath,
                                                                     const std::stop_token& token)
{
    std::optional<SessionState> session = ProfileFiles::ReadJson(manifestPath, ProfileJsonDescriptions::SessionState(), token);
    // A manifest without an open tab list counts as no session, so callers may rely on Tabs being
    // set. ClosedTabs can still be absent.
    if (!session || !session->Tabs)
        return std::nullopt;
    return session;
}

std::optional<SessionState> SessionCheckpointStore::ReadCheckpoint(const QString& pointerPath,
                                                                const std::stop_token& token) const
{
    try {
        const std::optional<QString> manifest = FindCheckpointManifest(pointerPath, token);
        if (!manifest)
            return std::nullopt;
        return ReadSessionManifest(*manifest, token);
    } catch (const std::exception& error) {
        // Invalid content becomes "no checkpoint", while a read failure is passed on, because
        // LoadSession must record that the data may exist but could not be reached.
        if (IsInvalidCheckpointException(error) && !IsCheckpointReadFailure(error))
            return std::nullopt;
        throw;
    }
}

// --- Loading ------------------------------------------------------------------------------------

std::optional<SessionState> SessionCheckpointStore::LoadSession(const std::stop_token& token, const SessionCallback& callback)
{
    struct Candidate
    {
        QString path;
        bool latest;
    };
    // Order matters: the previous checkpoint is tried only after the latest one has given no
    // validated session.
    const Candidate candidates[] = {{LatestPointerPath(), true}, {PreviousPointerPath(), false}};
    bool unavailable = false;
    // Set only when the latest manifest was readable but its drafts did not validate; its tabs can
    // then still be searched for usable drafts.
    std::optional<SessionState> failedLatest;

    for (const Candidate& candidate : candidates) {
        std::optional<SessionState> validated;
        try {
            const std::optional<SessionState> session = ReadCheckpoint(candidate.path, token);
            if (!session) {
                // A latest pointer that exists but leads to no session is damage; a missing one is
                // not, since a new profile has none. An unusable previous pointer does not set the
                // flag here.
                if (candidate.latest && Platform::StatPath(candidate.path).Exists())
                    unavailable = true;
                continue;
            }
            Platform::ThrowIfCancellationRequested(token);
            // Runs before the drafts are validated, so the callback may see a session that is then
            // rejected, and it can run twice in one load, once for each candidate.
            if (callback)
                callback(*session);
            validated = ValidateSessionDrafts(*session, !candidate.latest, token);
            if (candidate.latest && !validated) {
                unavailable = true;
                failedLatest = session;
            }
        } catch (const std::exception& error) {
            // A read failure moves on to the next candidate and marks the chain unavailable; other
            // errors end the load without touching the cache.
            if (!IsCheckpointReadFailure(error))
                throw;
            unavailable = true;
            continue;
        }
        if (validated) {
            std::optional<SessionState> result = std::move(validated);
            // Reaching this with failedLatest set means the result came from the previous
            // checkpoint, so drafts that only the newer one knew are added back.
            if (failedLatest)
                result = RecoverOmittedDrafts(*result, *failedLatest, token);
            // If the latest checkpoint fails and the previous one loads, this caches the session
            // with fromLatest false and unavailable true, and the next save then treats the chain
            // as damaged.
            CacheSession(result, candidate.latest, unavailable);
            return result;
        }
    }

    std::optional<SessionState> result;
    // Old profile data is imported only when no pointer file exists and nothing failed; otherwise
    // it could take the place of a newer session that is merely unreadable. With a pointer left on
    // disk the empty result makes HasDamagedChain true.
    if (!unavailable && !HasSessionCheckpoint())
        result = LoadLegacySession(token);
    CacheSession(result, false, unavailable);
    return result;
}

// Starts from the ids already loaded and appends the failed session's missing tabs to the closed
// list, even those that were open. With tabs 1 and 2 loaded and 2 and 3 in the failed session,
// only 3 is added, and only if its draft is valid; the loaded version of 2 wins.
SessionState SessionCheckpointStore::RecoverOmittedDrafts(const SessionState& loaded, const SessionState& failedLatest,
                                                       const std::stop_token& token) const
{
    std::unordered_set<std::int64_t> ids;
    ForEachTab(loaded, [&](const SessionTab& tab) { ids.insert(tab.Id); });
    std::vector<SessionTab> closed = loaded.ClosedTabs ? *loaded.ClosedTabs : std::vector<SessionTab>{};

    for (const auto* list : {failedLatest.Tabs.Get(), failedLatest.ClosedTabs.Get()}) {
        if (!list)
            continue;
        for (const SessionTab& tab : *list) {
            Platform::ThrowIfCancellationRequested(token);
            if (ProfileFiles::IsBlank(tab.DraftRef) || ids.contains(tab.Id))
                continue;
            if (IsValidDraft(tab, token, false)) {
                // Recorded at once so that the same id in the failed session's closed list is not
                // added a second time.
                ids.insert(tab.Id);
                closed.push_back(tab);
            }
        }
    }
    return Platform::With(loaded, [&](SessionState& s) { s.ClosedTabs = std::move(closed); });
}

// --- Cache ----------------------------------------------------------------------------------------

SessionCheckpointStore::FileSignature SessionCheckpointStore::GetFileSignature(const QString& path)
{
    const Platform::FileInfo info = Platform::StatPath(path);
    // A missing file gets the default signature instead of an error, so a file that appears or
    // disappears later shows up as a change.
    if (!info.Exists() || info.kind == Platform::FileKind::Directory)
        return {};
    return {info.length, info.lastWriteTicks};
}

// Call this after each load or save. The session is stored first and marked valid only at the end,
// so a failure on the way leaves it usable but not confirmed against the disk.
void SessionCheckpointStore::CacheSession(const std::optional<SessionState>& session, bool cachedFromLatest, bool unavailable)
{
    SessionCache& cache = *m_sessionCache;
    cache.cached = session;
    cache.unavailable = unavailable;
    cache.valid = false;
    cache.fromLatest = cachedFromLatest;
    cache.taken = true;
    // No signatures are taken for a damaged chain: valid stays false, so each following save loads
    // again and may find the files readable.
    if (unavailable) {
        if (!cache.fallback)
            cache.fallback = session;
        return;
    }
    try {
        // An empty token, because the load or save has already finished and its cancellation
        // should not leave the snapshot half taken.
        const std::stop_token none;
        std::optional<QString> latestText = SessionCheckpointStore::ReadPointerText(LatestPointerPath(), none);
        std::optional<QString> previousText = SessionCheckpointStore::ReadPointerText(PreviousPointerPath(), none);
        std::set<QString> paths;
        for (const std::optional<QString>* text : {&latestText, &previousText}) {
            // Both manifests are watched, not just the one loaded, so a change to either
            // checkpoint leads to a reload.
            if (*text && IsCheckpointName(**text))
                paths.insert(m_sessionDirectory + u'/' + **text + QStringLiteral("/manifest.json"));
        }
        if (session) {
            ForEachTab(*session, [&](const SessionTab& tab) {
                if (!ProfileFiles::IsBlank(tab.DraftRef))
                    paths.insert(ResolveAnyDraftReference(*tab.DraftRef));
            });
        }
        std::map<QString, FileSignature> signatures;
        for (const QString& path : paths)
            signatures.emplace(path, GetFileSignature(path));
        // Moved in only after every file was examined, so the texts and signatures in the cache
        // belong to the same pass.
        cache.latestText = std::move(latestText);
        cache.previousText = std::move(previousText);
        cache.signatures = std::move(signatures);
        cache.valid = true;
    } catch (const std::exception& error) {
        // Failing to take the snapshot is not an error for the caller; the cost is a reload at the
        // next check.
        if (!IsInvalidCheckpointException(error))
            throw;
    }
}

// Compares the pointer texts first, then the length and write time of each recorded file, without
// reading manifests or hashing drafts. An expected read error counts as changed, which leads to a
// reload.
bool SessionCheckpointStore::CachedFilesAreUnchanged() const
{
    const SessionCache& cache = *m_sessionCache;
    if (!cache.valid)
        return false;
    try {
        const std::stop_token none;
        if (SessionCheckpointStore::ReadPointerText(LatestPointerPath(), none) != cache.latestText
            || SessionCheckpointStore::ReadPointerText(PreviousPointerPath(), none) != cache.previousText)
            return false;
        for (const auto& [path, signature] : cache.signatures) {
            if (GetFileSignature(path) != signature)
                return false;
        }
        return true;
    } catch (const std::exception& error) {
        if (IsInvalidCheckpointException(error))
            return false;
        throw;
    }
}

// --- Draft queries -----------------------------------------------------------------------------

bool SessionCheckpointStore::HasCommittedDraft(std::int64_t tabId, const QString& sha256) const
{
    const SessionCache& cache = *m_sessionCache;
    // A session from the previous checkpoint or the legacy import does not count as committed, nor
    // does a draft that only a closed tab holds.
    if (!cache.fromLatest || !cache.cached || !cache.cached->Tabs)
        return false;
    bool found = false;
    for (const SessionTab& tab : *cache.cached->Tabs) {
        if (tab.Id == tabId && tab.DraftRef && tab.DraftSha256 && Platform::HexEqualsIgnoreCase(*tab.DraftSha256, sha256)) {
            found = true;
            break;
        }
    }
    // The disk check comes last because it examines every recorded file; it is skipped when the
    // cache has no matching draft.
    return found && CachedFilesAreUnchanged();
}

// Without a draftRef, any draft of that tab matches. The answer comes from memory alone and does
// not show that the draft file still exists.
bool SessionCheckpointStore::HasFallbackDraft(std::int64_t tabId, const std::optional<QString>& draftRef) const
{
    const SessionCache& cache = *m_sessionCache;
    if (!cache.fallback)
        return false;
    bool found = false;
    ForEachTab(*cache.fallback, [&](const SessionTab& tab) {
        if (tab.Id == tabId && tab.DraftRef && (!draftRef || *draftRef == *tab.DraftRef))
            found = true;
    });
    return found;
}

// Returns the tab unchanged while its draft file is present and matches its hash. Otherwise it
// reloads the session, which also replaces the cache, and returns the stored tab with the same id
// and hash, whose draft reference may differ.
SessionTab SessionCheckpointStore::ResolveCurrentDraft(const SessionTab& tab, const std::stop_token& token)
{
    if (ProfileFiles::IsBlank(tab.DraftRef))
        return tab;
    try {
        const QString path = ResolveAnyDraftReference(*tab.DraftRef);
        if (Platform::StatPath(path).kind == Platform::FileKind::Regular) {
            // With no hash recorded there is nothing to compare, so the existence of a regular
            // file is enough.
            if (!tab.DraftSha256)
                return tab;
            if (Platform::HexEqualsIgnoreCase(DraftFiles::HashFile(path, token), *tab.DraftSha256))
                return tab;
        }
    } catch (const std::exception& error) {
        if (!IsInvalidCheckpointException(error))
            throw;
    }

    const std::optional<SessionState> session = LoadSession(token);
    // Without a hash a stored tab cannot be shown to hold the same text, so the search is skipped
    // and the call ends in the error below.
    if (session && tab.DraftSha256) {
        for (const auto* list : {session->Tabs.Get(), session->ClosedTabs.Get()}) {
            if (!list)
                continue;
            for (const SessionTab& candidate : *list) {
                if (candidate.Id == tab.Id && candidate.DraftSha256
                    && Platform::HexEqualsIgnoreCase(*candidate.DraftSha256, *tab.DraftSha256))
                    return candidate;
            }
        }
    }
    Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Черновик больше не доступен в сохранённых контрольных точках."));
}

// --- Setting a damaged chain aside --------------------------------------------------------------

bool SessionCheckpointStore::HasDamagedChain() const
{
    const SessionCache& cache = *m_sessionCache;
    // Before the first load or save nothing is known, so the answer is false. Afterwards, damage
    // means either a recorded failure or pointer files on disk with no session to show for them.
    return cache.taken && (cache.unavailable || (!cache.cached && HasSessionCheckpoint()));
}

namespace {

const QLatin1String DamagedPrefix("damaged-");
const QLatin1String PointerNames[] = {QLatin1String("latest.json"), QLatin1String("previous.json")};

// The "damaged-" folders of the session folder.
QStringList DamagedFolders(const QString& sessionDirectory)
{
    return QDir(sessionDirectory).entryList({QString(DamagedPrefix) + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// First half of setting a chain aside, run before the new pointers are written. It creates a
// "damaged-" folder, puts the pointer files there, links the drafts and returns the folder's path;
// FinishSetAside later reads those copies to learn which checkpoint folders to move.
QString SessionCheckpointStore::CopyDamagedPointersAside(const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    // A chain that loaded is never set aside, whoever asks.
    if (!HasDamagedChain())
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Сохранённый сеанс не повреждён."));

    // The checkpoint folders the pointer files name; a pointer that cannot be read names none
    // that can be told.
    QStringList folders;
    for (const QLatin1String pointer : PointerNames) {
        try {
            const std::optional<QString> name = SessionCheckpointStore::ReadPointerText(m_sessionDirectory + u'/' + pointer, token);
            // Both pointers may name the same checkpoint, as they do after a save that replaced a
            // damaged chain, so each folder is listed once.
            if (name && IsCheckpointName(*name) && !folders.contains(*name)
                && Platform::StatPath(m_sessionDirectory + u'/' + *name, false).Exists())
                folders.append(*name);
        } catch (const std::exception& error) {
            if (!IsInvalidCheckpointException(error))
                throw;
        }
    }

    std::int64_t ticks = Platform::UtcNowTicks();
    QString target;
    for (;;) {
        target = m_sessionDirectory + u'/' + DamagedPrefix + TicksHex(ticks);
        if (::mkdir(Platform::PathBytes(target).constData(), 0700) == 0)
            break;
        if (errno != EEXIST)
            Platform::ThrowErrno(errno, QStringLiteral("mkdir"), target);
        // A name already in use is stepped past by one tick, so an earlier damaged folder is never
        // reused or mixed with this one.
        ++ticks;
    }

    // Copies, not moves: the pointer files keep naming the damaged chain, which the next load
    // can still read part of, until "latest.json" names the new checkpoint. A pointer that is
    // not a plain file (a folder in its place) names nothing readable and would block the new
    // pointer's rename: it is moved instead.
    bool movedPointer = false;
    try {
        for (const QLatin1String pointer : PointerNames) {
            const QString path = m_sessionDirectory + u'/' + pointer;
            const Platform::FileInfo info = Platform::StatPath(path, false);
            if (!info.Exists())
                continue;
            if (info.kind != Platform::FileKind::Regular) {
                Platform::MoveNoReplace(path, target + u'/' + pointer);
                movedPointer = true;
                continue;
            }
            // Copied as raw bytes, so content that cannot be parsed is kept exactly as it was.
            const QByteArray bytes = ProfileFiles::ReadAllBytes(path, token);
            Platform::WriteNewFileThrough(target + u'/' + pointer,
                                          std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))));
        }
    } catch (...) {
        // Once a pointer has been moved, the target holds the only instance of it, so the folder
        // must stay. With copies alone the originals are still in place and the folder can go.
        if (!movedPointer)
            QDir(target).removeRecursively();
        throw;
    }

    // Pruning after the new checkpoint is published deletes drafts that only the damaged
    // checkpoints name; links beside them keep those bytes at no cost. Best effort: a draft
    // that cannot be linked is left where it is.
    const QString draftLinks = target + QStringLiteral("/drafts");
    bool linked = false;
    for (const QString& folder : folders) {
        try {
            const std::optional<SessionState> session =
                ReadSessionManifest(m_sessionDirectory + u'/' + folder + QStringLiteral("/manifest.json"), token);
            if (!session)
                continue;
            ForEachTab(*session, [&](const SessionTab& tab) {
                if (ProfileFiles::IsBlank(tab.DraftRef) || !tab.DraftRef->startsWith(QLatin1String("standalone/")))
                    return;
                // The backup sits beside the draft under the same name plus ".bak". Each is linked
                // on its own, so one survives when the other is gone.
                for (const QString& suffix : {QString(), QStringLiteral(".bak")}) {
                    try {
                        const QString source = ResolveAnyDraftReference(*tab.DraftRef + suffix);
                        if (Platform::StatPath(source, false).kind != Platform::FileKind::Regular)
                            continue;
                        Platform::CreateFolders(draftLinks, 0700);
                        // Only the last path component is kept: a source ending in
                        // standalone/a.txt is linked as drafts/a.txt.
                        const QString link = draftLinks + u'/' + source.mid(source.lastIndexOf(u'/') + 1);
                        // Both damaged manifests can name the same draft; the first link already
                        // holds its bytes.
                        if (!Platform::StatPath(link, false).Exists()) {
                            Platform::HardLink(source, link);
                            linked = true;
                        }
                    } catch (const Platform::Error&) {
                    }
                }
            });
        } catch (const std::exception& error) {
            if (!IsInvalidCheckpointException(error))
                throw;
        }
    }
    if (linked)
        Platform::SyncFolder(draftLinks);
    // Synced from the inside out, so the folder's contents reach the disk before the session
    // folder's entry for it, and all of it before the caller writes a new pointer.
    Platform::SyncFolder(target);
    Platform::SyncFolder(m_sessionDirectory);
    return target;
}

// Second half, run once the pointers name the new checkpoint. It goes through all "damaged-"
// folders, not just the newest, so a move that failed in an earlier save is tried again. The
// returned lower-case names are folders that still could not be moved, and the caller must not
// delete them.
std::set<QString> SessionCheckpointStore::FinishSetAside(const std::stop_token& token)
{
    std::set<QString> live;
    for (const QLatin1String pointer : PointerNames) {
        const QString path = m_sessionDirectory + u'/' + pointer;
        if (Platform::StatPath(path, false).kind != Platform::FileKind::Regular)
            continue;
        if (const std::optional<QString> name = SessionCheckpointStore::ReadPointerText(path, token))
            live.insert(name->toLower());
    }

    std::set<QString> waiting;
    for (const QString& damaged : DamagedFolders(m_sessionDirectory)) {
        const QString folder = m_sessionDirectory + u'/' + damaged;
        bool moved = false;
        for (const QLatin1String pointer : PointerNames) {
            Platform::ThrowIfCancellationRequested(token);
            const QString copy = folder + u'/' + pointer;
            if (Platform::StatPath(copy, false).kind != Platform::FileKind::Regular)
                continue;
            // Unreadable: which folders it names cannot be told, so the caller must not go on
            // deleting checkpoint folders.
            const std::optional<QString> name = SessionCheckpointStore::ReadPointerText(copy, token);
            // A checkpoint that a current pointer still names stays where it is, since moving it
            // would leave that pointer naming nothing.
            if (!name || !IsCheckpointName(*name) || live.contains(name->toLower()))
                continue;
            const QString source = m_sessionDirectory + u'/' + *name;
            // Usually the folder was already moved by an earlier pass, so there is nothing left to
            // do for it.
            if (Platform::StatPath(source, false).kind != Platform::FileKind::Directory)
                continue;
            try {
                Platform::MoveNoReplace(source, folder + u'/' + *name);
                moved = true;
            } catch (const Platform::Error& error) {
                if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
                    throw;
                // An I/O or access error does not fail the save, whose checkpoint is already
                // published; the name is reported so the folder is kept for the next attempt.
                waiting.insert(name->toLower());
            }
        }
        if (moved) {
            // Not durable yet means a crash may bring a folder back, where the next save
            // finds it again.
            try {
                Platform::SyncFolder(folder);
                Platform::SyncFolder(m_sessionDirectory);
            } catch (const Platform::Error& error) {
                if (!error.IsInputOutput() && error.Kind() != ErrorKind::AccessDenied)
                    throw;
            }
        }
    }
    return waiting;
}

void SessionCheckpointStore::NoteSetAside(const QString& folder)
{
    m_sessionCache->setAsideNotice = QStringLiteral("Повреждённые файлы сеанса перенесены в папку «%1».").arg(folder);
}

// Hands the notice over once: the exchange empties it, so a second call returns nullopt until
// another chain is set aside.
std::optional<QString> SessionCheckpointStore::TakeSetAsideNotice()
{
    return std::exchange(m_sessionCache->setAsideNotice, std::nullopt);
}

// A missing file gives nullopt, while an empty one gives an empty string, which IsCheckpointName
// then rejects. A leading UTF-8 byte order mark and outer white space are dropped, so a
// hand-edited "checkpoint-1" followed by a newline still reads as checkpoint-1.
std::optional<QString> SessionCheckpointStore::ReadPointerText(const QString& path, const std::stop_token& token)
{
    if (!Platform::StatPath(path).Exists())
        return std::nullopt;
    QByteArray bytes = ProfileFiles::ReadAllBytes(path, token);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes).trimmed();
}

} // namespace Velkaris::Demo
