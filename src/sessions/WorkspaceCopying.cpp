/*
 * Copies a stored session with its drafts from one workspace storage to another, and puts a
 * changed catalogue before the open windows. CopyWorkspaceAsync runs CopyWorkspaceSessionAsync
 * once for each target storage and then adds the archived drafts. The file work runs on the pool,
 * and the window may close meanwhile, so CopyWorkspaceAsync watches it through a QPointer. The
 * catalogue is shared through the session: PublishWorkspaceCatalog replaces it and refreshes the
 * windows, and PublishCreatedWorkspace ends there too.
 */
#include "sessions/WorkspaceCopying.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "platform/Utf8.h"
#include "sessions/SessionRestore.h"
#include "sessions/WindowSessions.h"
#include "storage/DraftArchive.h"
#include "storage/DraftFiles.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalogStore.h"
#include "window/WorkspaceSession.h"

#include <algorithm>

namespace Velkaris::Demo::WorkspaceCopying {

namespace {

// A copied draft: the source's file read when the writer first asks (on the pool) and
// decoded as strict UTF-8; a file that is not is an invalid-data error, never a changed text.
class CopiedDraftReader final : public DraftTextReader
{
public:
    explicit CopiedDraftReader(QString path) : m_path(std::move(path)) {}
    qsizetype Read(char16_t* buffer, qsizetype capacity) override
    {
        if (!m_loaded) {
            const QByteArray bytes = Platform::ReadWholeFile(m_path, std::stop_token());
            const char* at = bytes.constData();
            const char* end = at + bytes.size();
            while (at < end) {
                // The bytes are checked first because QString::fromUtf8 would quietly put
                // replacement characters in place of invalid ones.
                const int length = Platform::Utf8::ValidSequenceLength(at, end);
                if (length <= 0)
                    Platform::ThrowError(Platform::ErrorKind::InvalidData,
                                         QStringLiteral("Черновик не удалось прочитать: он не в UTF-8."));
                at += length;
            }
            m_text = QString::fromUtf8(bytes);
            m_loaded = true;
        }
        // Returns 0 once the text is used up: 10 units read with a capacity of 4 come as 4, 4, 2
        // and then 0.
        const qsizetype count = std::min(capacity, m_text.size() - m_offset);
        std::copy_n(reinterpret_cast<const char16_t*>(m_text.constData()) + m_offset, count, buffer);
        m_offset += count;
        return count;
    }

private:
    QString m_path;
    QString m_text;
    qsizetype m_offset = 0;
    bool m_loaded = false;
};

} // namespace

QCoro::Task<> EnsureCatalogAsync(MainWindow& window)
{
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    if (session->Catalog)
        co_return;
    auto catalog = std::make_shared<WorkspaceCatalog>();
    WorkspaceCatalogStore* store = &session->CatalogStore();
    const std::stop_token token = window.WindowToken();
    // The pool fills a separate object, which reaches the session only after a complete load; a
    // failed load leaves the session without a catalogue, so a later call tries again.
    auto load = [catalog, store, token] { *catalog = store->Load(token); };
    co_await Platform::RunOnPool(load);
    session->Catalog = catalog;
}

QCoro::Task<> CopyWorkspaceSessionAsync(MainWindow& window, StorageService& source, StorageService& target)
{
    if (&source == &target)
        co_return;
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // An unavailable source is refused here only while this window's checkpoints still hold views
    // for it; otherwise the load below makes its own check.
    if (session->UnavailableSessions.contains(StorageCacheKey(source)))
        if (WindowSessions* sessions = WindowSessions::Of(window))
            if (!sessions->Checkpoints().SessionViews(source, nullptr).empty())
                Platform::ThrowError(Platform::ErrorKind::InvalidData, UnavailableSourceMessage);
    const std::stop_token token = window.WindowToken();
    StorageService* from = &source;
    StorageService* to = &target;
    // Everything after the load runs on the pool: reading drafts and writing the copy.
    auto copy = [from, to, token] {
        const std::optional<SessionState> loaded = from->Sessions().LoadSession(token);
        // An empty result alone does not tell a storage that never had a session from one that
        // cannot be read. An existing checkpoint without a loaded session means the second, and
        // copying nothing would then hide a loss.
        if (from->Sessions().SessionUnavailable() || (!loaded && from->Sessions().HasSessionCheckpoint()))
            Platform::ThrowError(Platform::ErrorKind::InvalidData, SessionRestore::UnreadableStatus);
        if (!loaded)
            return;
        SessionCheckpointStore::DraftReaderMap readers;
        auto addReaders = [&readers, from](const Platform::Shared<std::vector<SessionTab>>& tabs) {
            if (!tabs)
                return;
            for (const SessionTab& tab : *tabs) {
                if (!tab.DraftRef || tab.DraftRef->trimmed().isEmpty())
                    continue;
                QString path;
                try {
                    path = from->Sessions().ResolveAnyDraftReference(*tab.DraftRef);
                } catch (const Platform::Error&) {
                    // A reference that does not resolve costs only that tab its reader; the rest
                    // of the session is still copied.
                    continue;
                }
                if (path.isEmpty())
                    continue;
                // The map holds a factory with its own copy of the path, so a draft is read only
                // when the store asks for it.
                readers[tab.Id] = [path] { return std::make_unique<CopiedDraftReader>(path); };
            }
        };
        addReaders(loaded->Tabs);
        addReaders(loaded->ClosedTabs);
        SessionState state = *loaded;
        // Readers are made only for open and closed tabs, so the copy must not name detached
        // drafts it has no text for.
        state.DetachedDrafts = {};
        to->Sessions().SaveSessionWithDraftReaders(state, readers, token);
    };
    co_await Platform::RunOnPool(copy);
}

QCoro::Task<> CopyWorkspaceAsync(MainWindow& window, QString newId, StorageService& sessionSource,
                                 std::vector<StorageService*> archiveSources)
{
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // The primary window gives one target, since its key is already in the list; a further window
    // gives two, "primary" and its own.
    std::vector<QString> keys{QStringLiteral("primary")};
    if (window.WindowKey() != keys.front())
        keys.push_back(window.WindowKey());
    std::vector<StorageService*> sources;
    // Callers may pass one storage twice, as primary and as own; without this its archive would be
    // copied twice into each target.
    for (StorageService* source : archiveSources)
        if (source && std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.push_back(source);
    const std::stop_token token = window.WindowToken();
    for (const QString& key : keys) {
        StorageService* target = &session->GetStorage(newId, key, false);
        QCoro::Task<> copy = CopyWorkspaceSessionAsync(window, sessionSource, *target);
        co_await std::move(copy);
        if (!self)
            co_return;
        auto archives = [sources, target, token] {
            for (StorageService* source : sources) {
                const auto entries = source->DraftArchive().GetEntries(token);
                for (const auto& entry : entries)
                    source->DraftArchive().CopyEntryTo(&entry, &target->DraftArchive(), token);
            }
        };
        co_await Platform::RunOnPool(archives);
        if (!self)
            co_return;
    }
}

void PublishWorkspaceCatalog(MainWindow& window, const WorkspaceCatalog& catalog)
{
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // A new object is set and the old one left as it was, so code that still holds the earlier
    // pointer goes on reading an unchanged list.
    session->Catalog = std::make_shared<WorkspaceCatalog>(catalog);
    // The loop runs over a copy, so a refresh that changes the session's list cannot upset it.
    const QList<QPointer<MainWindow>> windows = session->Windows;
    for (const QPointer<MainWindow>& each : windows)
        if (each && !each->IsClosed())
            each->RefreshWorkspaceButton();
}

void PublishCreatedWorkspace(MainWindow& window, const WorkspaceEntry& entry, const WorkspaceCatalog& catalog)
{
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // The session's catalogue comes first because it may have changed since the given one was
    // read; the given one serves only when none is loaded. The entry is appended only when its Id
    // is missing, so publishing twice adds no second row.
    WorkspaceCatalog current = session->Catalog ? *session->Catalog : catalog;
    bool listed = false;
    if (current.Workspaces)
        for (const WorkspaceEntry& each : *current.Workspaces)
            listed = listed || each.Id == entry.Id;
    if (!listed) {
        WorkspaceList list = current.Workspaces ? *current.Workspaces : WorkspaceList();
        list.push_back(entry);
        current.Workspaces = std::move(list);
    }
    PublishWorkspaceCatalog(window, current);
}

} // namespace Velkaris::Demo::WorkspaceCopying
