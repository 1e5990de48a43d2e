#pragma once

#include "sessions/SessionCapture.h"
#include "storage/StorageService.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Velkaris::Demo {

class WindowSessions;

// Writes the session checkpoints of one window: every storage the window touches gets one
// checkpoint holding the tabs of every window and cached workspace view on it, written only
// when its fingerprint changed (or when forced), with unsaved texts streamed from document
// snapshots and unchanged drafts reused.
class CheckpointSaving
{
public:
    explicit CheckpointSaving(WindowSessions& owner);

    using View = std::pair<MainWindow*, SessionCapture::WorkspaceViewState>;
    using DraftReaderMap = SessionCheckpointStore::DraftReaderMap;

    // Saves every storage this window touches. `excluded` is a window whose views stay out of
    // the checkpoint of this window's own storage (a closing window whose tabs moved to the
    // closed-tab list); `forgotten` a closed tab being removed from the history.
    QCoro::Task<> SaveWorkspaceSessionAsync(MainWindow* excluded, std::optional<SessionTab> forgotten);
    // The views that belong to a storage: open windows' shown workspaces ("primary" windows
    // first), then their cached views.
    std::vector<View> SessionViews(StorageService& storage, const MainWindow* excluded) const;
    // Writes one checkpoint of the storage from the views; none when nothing changed and
    // neither `force` nor a forgotten tab asks for a write. Runs under SessionSaveGate, which
    // the caller holds.
    QCoro::Task<std::optional<SessionState>> SaveSessionViewsAsync(StorageService& storage, std::vector<View> views,
                                                                   std::optional<SessionTab> forgotten, bool force,
                                                                   std::vector<SessionTab> extraClosedTabs,
                                                                   DraftReaderMap readers);
    // The record last written for the tab's unsaved text while it is still current: the same
    // document at the same revision.
    std::optional<SessionTab> FindSavedLiveDraft(const MainWindow::WorkTab& tab) const;
    // Whether the window works on the empty window's storage and this is it: its closed-tab
    // history is then kept whole.
    bool PreserveEmptyHistory(const StorageService& storage) const;

    // The closed tabs as last saved while the window showed the empty start.
    std::optional<std::vector<SessionTab>> EmptyStartHistory;

    // How a checkpoint reaches the storage; tests put a double here. None: the storage's own
    // SaveSessionWithDraftReaders. Runs on the pool.
    using Writer = std::function<SessionState(StorageService& storage, const SessionState& state,
                                              const DraftReaderMap& readers, const std::stop_token& token,
                                              bool keepClosedTabs)>;
    static void SetWriter(Writer writer);

private:
    // A tab whose text the storage does not hold yet.
    bool HasUnheldWork(StorageService& storage, const MainWindow::WorkTab& tab) const;

    WindowSessions& m_owner;
};

} // namespace Velkaris::Demo
