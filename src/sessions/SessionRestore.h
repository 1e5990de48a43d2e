#pragma once

#include "storage/SessionRecords.h"
#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>

#include <chrono>
#include <optional>
#include <set>

namespace Velkaris::Demo {

class StorageService;
class WindowSessions;

// Brings a window's last session checkpoint back when it opens: the workspace it shows, its
// text appearance, its closed-tab history and its tabs, deferred, in their tab-group tree.
// A checkpoint that cannot be read is left as it is; the window starts empty and saves new
// work into a fresh chain (the damaged one is set aside by the first save).
class SessionRestore
{
public:
    explicit SessionRestore(WindowSessions& owner) : m_owner(owner) {}

    static inline const QString UnreadableStatus =
        QStringLiteral("Сохранённое рабочее пространство не удалось прочитать. Его файлы оставлены без изменений.");
    static inline const QString PreviousCheckpointStatus =
        QStringLiteral("Последний снимок не удалось прочитать полностью. Открыт предыдущий, файлы оставлены без "
                       "изменений. Сохраните нужные черновики в отдельные файлы.");
    static inline const QString EmptyStartFailedPrefix = QStringLiteral("Черновики пустого окна не удалось прочитать. ");

    QCoro::Task<> RestoreSessionAsync();
    // Called by the storage (on its pool thread) with each checkpoint it read, before it
    // checks the drafts: the first one is mounted at once (on the UI thread, through its
    // event dispatcher) and painted, waited for at most `PendingPaintWait`.
    static void ShowPendingSessionOf(const QPointer<MainWindow>& window, QObject* uiDispatcher,
                                     const SessionState& state);
    static constexpr std::chrono::milliseconds PendingPaintWait{500};
    // The UI thread's part: mounts the first state it is given, pending.
    void ShowPendingSession(const SessionState& state);
    // Replaces the window's restored tabs with deferred tabs of the state; tabs the window
    // had before stay, after them, in the active group.
    void MountSessionTabs(const SessionState& state, bool pending);
    // Loads the tab a mounted session left selected, under the window's guard, with the focus
    // (`duringSwitch`: also while the window switches workspace). False when the window went.
    QCoro::Task<bool> LoadMountedSelectionAsync(bool duringSwitch);
    MainWindow::GroupPtr RestoreLayout(const WorkspaceLayout& layout);
    void AddEmptyStartupHistory(const SessionState& state);
    // An untitled tab whose draft holds nothing (or that has no draft): not worth restoring.
    static bool IsKnownEmptyUntitledDraft(const SessionTab& tab, const StorageService& storage);
    // The ids of the tabs that are such drafts (on the pool: it stats draft files).
    static std::set<std::int64_t> EmptyUntitledIds(const StorageService& storage, const std::vector<SessionTab>& tabs);
    // Drops the window's closed tabs that are known empty untitled drafts (read on the pool).
    // False when the window went meanwhile.
    QCoro::Task<bool> DropEmptyClosedDraftsAsync(StorageService* storage);
    // Appends a loaded checkpoint's closed tabs that are not empty untitled drafts to the
    // window's list, trimmed. False when the window went meanwhile.
    QCoro::Task<bool> AddLoadedClosedTabsAsync(StorageService* storage, std::vector<SessionTab> closed);
    // The ids of `tabs` whose untitled drafts hold nothing; none when the window went away
    // while the pool measured them.
    QCoro::Task<std::optional<std::set<std::int64_t>>> EmptyUntitledIdsAsync(StorageService* storage,
                                                                             std::vector<SessionTab> tabs);

    // Seams filled by later work (the draft archive, detached drafts); no-ops until then.
    QCoro::Task<> LoadArchivedHistoryAsync();
    void RestoreDetachedDraftTracking(StorageService& storage, const QString& workspaceId, const SessionState& state);

    // The state mounted before the storage validated its drafts; none once the load ended.
    std::optional<SessionState> PendingSession;
    // The empty start keeps its whole closed-tab history (set once, for the window's life).
    bool KeepHistory = false;

private:
    WindowSessions& m_owner;
};

} // namespace Velkaris::Demo
