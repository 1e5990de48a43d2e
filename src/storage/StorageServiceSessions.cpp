// The facade's session and draft operations: each is the SessionCheckpointStore operation of
// the same name.

#include "storage/StorageService.h"

#include "storage/SessionRecords.h"

namespace Velkaris::Demo {

// Answers for this data root, as m_sessions was constructed with its session and drafts folders.
bool StorageService::HasSessionCheckpoint() const
{
    return m_sessions.HasSessionCheckpoint();
}

// Static, and both paths come from the caller, so no data root is implied. There is no return
// value, so a refusal can reach the caller only as an exception.
void StorageService::EnsureNoReparsePoints(const QString& path, const QString& root)
{
    SessionCheckpointStore::EnsureNoReparsePoints(path, root);
}

// The lock object belongs to the caller and the facade keeps no hold on it. Keep it in a named
// variable for the whole protected step, as a discarded result is destroyed at the end of the
// calling statement.
Platform::ByteRangeLock StorageService::AcquireSessionLock() const
{
    return m_sessions.AcquireSessionLock();
}

// An empty optional and an empty string are different results here, so test the optional before
// using the text.
std::optional<QString> StorageService::ReadPointerText(const QString& path, const std::stop_token& token)
{
    return SessionCheckpointStore::ReadPointerText(path, token);
}

QString StorageService::LatestPointerPath() const
{
    return m_sessions.LatestPointerPath();
}

QString StorageService::PreviousPointerPath() const
{
    return m_sessions.PreviousPointerPath();
}

// The session itself is returned, not a future, so despite the name the caller waits until loading
// has ended. The same holds for the other Async operations here that return a value. Nothing is
// caught on the way, so errors reach the caller unchanged.
std::optional<SessionState> StorageService::LoadSessionAsync(const std::stop_token& token,
                                                             const SessionCallback& callback)
{
    return m_sessions.LoadSessionAsync(token, callback);
}

// Const, unlike LoadSessionAsync, so it can be called on a store that is only held as const.
std::optional<SessionState> StorageService::ReadCheckpointAsync(const QString& pointerPath,
                                                                const std::stop_token& token) const
{
    return m_sessions.ReadCheckpointAsync(pointerPath, token);
}

std::optional<QString> StorageService::FindCheckpointManifestAsync(const QString& pointerPath,
                                                                   const std::stop_token& token) const
{
    return m_sessions.FindCheckpointManifestAsync(pointerPath, token);
}

// Static: the manifest path alone says what to read, and no open store is needed.
std::optional<SessionState> StorageService::ReadSessionManifestAsync(const QString& manifestPath,
                                                                     const std::stop_token& token)
{
    return SessionCheckpointStore::ReadSessionManifestAsync(manifestPath, token);
}

// Both sessions have the same type, so the compiler does not notice swapped arguments: the loaded
// one comes first, the failed latest second. Neither is changed, and the outcome is the returned
// session.
SessionState StorageService::RecoverOmittedDraftsAsync(const SessionState& loaded, const SessionState& failedLatest,
                                                       const std::stop_token& token) const
{
    return m_sessions.RecoverOmittedDraftsAsync(loaded, failedLatest, token);
}

// The facade has no cache of its own: this state lives in m_sessions, so code that goes through
// Sessions() works on the same one. The two flags are adjacent bools, so their order needs care at
// the call.
void StorageService::CacheSession(const std::optional<SessionState>& session, bool cachedFromLatest, bool unavailable)
{
    m_sessions.CacheSession(session, cachedFromLatest, unavailable);
}

// The return type carries the class name because it stands before the point where the class scope
// begins.
StorageService::FileSignature StorageService::GetFileSignature(const QString& path)
{
    return SessionCheckpointStore::GetFileSignature(path);
}

bool StorageService::CachedFilesAreUnchanged() const
{
    return m_sessions.CachedFilesAreUnchanged();
}

bool StorageService::HasCommittedDraft(std::int64_t tabId, const QString& sha256) const
{
    return m_sessions.HasCommittedDraft(tabId, sha256);
}

// An absent draft reference is passed on as absent, not turned into an empty string.
bool StorageService::HasFallbackDraft(std::int64_t tabId, const std::optional<QString>& draftRef) const
{
    return m_sessions.HasFallbackDraft(tabId, draftRef);
}

// The tab passed in stays as it was, so the caller must go on with the returned one.
SessionTab StorageService::ResolveCurrentDraftAsync(const SessionTab& tab, const std::stop_token& token)
{
    return m_sessions.ResolveCurrentDraftAsync(tab, token);
}

bool StorageService::SessionUnavailable() const
{
    return m_sessions.SessionUnavailable();
}

// Returns a reference into m_sessions, not a copy. It must not outlive this store, and a caller
// that needs the value across later session operations should copy it.
const std::optional<SessionState>& StorageService::CachedSession() const
{
    return m_sessions.CachedSession();
}

bool StorageService::CachedFromLatest() const
{
    return m_sessions.CachedFromLatest();
}

// A reference like that of CachedSession(), with the same limit on its lifetime.
const std::optional<SessionState>& StorageService::FallbackSession() const
{
    return m_sessions.FallbackSession();
}

void StorageService::InvalidateSessionCache()
{
    m_sessions.InvalidateSessionCache();
}

bool StorageService::HasDamagedChain() const
{
    return m_sessions.HasDamagedChain();
}

QString StorageService::CopyDamagedPointersAsideAsync(const std::stop_token& token)
{
    return m_sessions.CopyDamagedPointersAsideAsync(token);
}

std::set<QString> StorageService::FinishSetAsideAsync(const std::stop_token& token)
{
    return m_sessions.FinishSetAsideAsync(token);
}

// Not const, so a caller holding a const store cannot take the notice.
std::optional<QString> StorageService::TakeSetAsideNotice()
{
    return m_sessions.TakeSetAsideNotice();
}

QString StorageService::ResolveAnyDraftReference(const QString& reference) const
{
    return m_sessions.ResolveAnyDraftReference(reference);
}

QString StorageService::ResolveCheckpointReference(const QString& reference) const
{
    return m_sessions.ResolveCheckpointReference(reference);
}

// The path is optional, so a caller must handle a tab that yields none before opening anything.
std::optional<QString> StorageService::GetDraftPath(const SessionTab& tab) const
{
    return m_sessions.GetDraftPath(tab);
}

std::int64_t StorageService::GetDraftLength(const SessionTab& tab) const
{
    return m_sessions.GetDraftLength(tab);
}

// The token comes before the unlimited flag here, and SessionCheckpointStore takes them in the
// same order.
std::optional<QString> StorageService::LoadDraftAsync(const SessionTab& tab, const std::stop_token& token,
                                                      bool unlimited) const
{
    return m_sessions.LoadDraftAsync(tab, token, unlimited);
}

bool StorageService::IsValidDraftAsync(const SessionTab& tab, const std::stop_token& token,
                                       bool throwReadFailures) const
{
    return m_sessions.IsValidDraftAsync(tab, token, throwReadFailures);
}

// Static, so it has only the tab record to go by and knows nothing of this store's folders.
bool StorageService::HasPrimaryDraft(const SessionTab& tab)
{
    return SessionCheckpointStore::HasPrimaryDraft(tab);
}

// The error is taken by reference to the base class, so a handler can pass whatever standard
// exception it caught and the derived type is kept for the check.
bool StorageService::IsInvalidCheckpointException(const std::exception& error)
{
    return SessionCheckpointStore::IsInvalidCheckpointException(error);
}

bool StorageService::IsCheckpointReadFailure(const std::exception& error)
{
    return SessionCheckpointStore::IsCheckpointReadFailure(error);
}

// A CR LF pair can be split between two runs, such as "a\r" and "\nb". The second call sees only
// the LF, so the flag is its one way to learn of the CR before it.
std::int32_t StorageService::CountDraftBreaks(QStringView run, bool previousEndedWithCr)
{
    return SessionCheckpointStore::CountDraftBreaks(run, previousEndedWithCr);
}

std::optional<SessionState> StorageService::ValidateSessionDraftsAsync(const SessionState& state, bool allowRepair,
                                                                       const std::stop_token& token) const
{
    return m_sessions.ValidateSessionDraftsAsync(state, allowRepair, token);
}

// Static, so the target folder is an argument and m_draftsDirectory is not used by itself. The
// text comes through a reader factory, not as one string.
StorageService::DraftStreamResult StorageService::WriteDraftStreamAsync(const QString& draftsDirectory,
                                                                        std::int64_t tabId,
                                                                        const DraftReaderFactory& openReader,
                                                                        bool countLines, const std::stop_token& token)
{
    return SessionCheckpointStore::WriteDraftStreamAsync(draftsDirectory, tabId, openReader, countLines, token);
}

// The result is optional, so the caller needs a path for a draft that could not be preserved.
std::optional<SessionTab> StorageService::TryPreserveDraftAsync(const SessionTab& tab,
                                                                const std::stop_token& token) const
{
    return m_sessions.TryPreserveDraftAsync(tab, token);
}

SessionState StorageService::SaveSessionWithDraftReadersAsync(const std::optional<SessionState>& state,
                                                              const DraftReaderMap& readers,
                                                              const std::stop_token& token, bool keepClosedTabs)
{
    return m_sessions.SaveSessionWithDraftReadersAsync(state, readers, token, keepClosedTabs);
}

// The list is taken by non-const reference, so the caller's own tabs can be changed. The readers
// are a pointer, so a call without them is written as null.
std::int32_t StorageService::TrimClosedBookmarks(std::vector<SessionTab>& closedTabs, const DraftReaderMap* readers)
{
    return SessionCheckpointStore::TrimClosedBookmarks(closedTabs, readers);
}

void StorageService::RemoveHistoryFromPreviousCheckpointAsync(std::int64_t tabId, bool includeOpenTabs,
                                                              const std::stop_token& token)
{
    m_sessions.RemoveHistoryFromPreviousCheckpointAsync(tabId, includeOpenTabs, token);
}

std::vector<SessionTab> StorageService::RemoveTabHistoryAsync(
                const std::set<std::int64_t>& tabIds, const std::function<bool(const SessionTab&)>& selectClosed,
                const std::stop_token& token)
{
    return m_sessions.RemoveTabHistoryAsync(tabIds, selectClosed, token);
}

// For text already in memory; the overload below takes a reader factory instead.
SessionTab StorageService::SaveClosedDraftAsync(const SessionTab& tab, const QString& text,
                                                const std::stop_token& token)
{
    return m_sessions.SaveClosedDraftAsync(tab, text, token);
}

SessionTab StorageService::SaveClosedDraftAsync(const SessionTab& tab, const DraftReaderFactory& openReader,
                                                const std::stop_token& token)
{
    return m_sessions.SaveClosedDraftAsync(tab, openReader, token);
}

// Path and hash are both strings, so swapping them would compile. The path goes first.
SessionTab StorageService::AdoptEditedDraft(const SessionTab& tab, const QString& path, const QString& sha256)
{
    return m_sessions.AdoptEditedDraft(tab, path, sha256);
}

// The pair's two strings carry no names, so their meaning follows the order SessionCheckpointStore
// returns them in.
std::pair<QString, QString> StorageService::MoveToStableDraftAsync(const QString& temporaryPath, std::int64_t tabId,
                                                                   const QString& sha256,
                                                                   const std::stop_token& token) const
{
    return m_sessions.MoveToStableDraftAsync(temporaryPath, tabId, sha256, token);
}

// Without an earlier version of the tab, previous is passed as an empty optional.
SessionTab StorageService::PreserveDraftReferenceAsync(const SessionTab& tab, const std::optional<SessionTab>& previous,
                                                       const std::stop_token& token) const
{
    return m_sessions.PreserveDraftReferenceAsync(tab, previous, token);
}

void StorageService::EnsureBackupDraftAsync(const SessionTab& tab, const std::stop_token& token)
{
    m_sessions.EnsureBackupDraftAsync(tab, token);
}

// The pointer files are given by the caller, latest first, and not looked up here. The tab ids are
// a plain pointer that may be null, and a set behind it must live until the call returns. The
// spare time is optional as well, and both are handed on untouched.
void StorageService::PruneUnreferencedDraftsAsync(const QString& latestPointer, const QString& previousPointer,
                                                  const std::stop_token& token, const std::set<std::int64_t>* tabIds,
                                                  std::optional<std::int64_t> spareSinceTicks)
{
    m_sessions.PruneUnreferencedDraftsAsync(latestPointer, previousPointer, token, tabIds, spareSinceTicks);
}

// Static, so a time can be taken without a store. It has the same integer type as the
// spareSinceTicks argument above.
std::int64_t StorageService::FileClockNowTicks()
{
    return SessionCheckpointStore::FileClockNowTicks();
}

std::int64_t StorageService::ChangedTicks(const QString& path)
{
    return SessionCheckpointStore::ChangedTicks(path);
}

} // namespace Velkaris::Demo
