#pragma once

#include "sessions/SessionCapture.h"
#include "window/AsyncSemaphore.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Velkaris::Demo {

class WindowSessions;

// A window shows one workspace at a time. Switching replaces its tabs, tree, closed tabs,
// theme and size with another workspace's; the workspace it leaves stays loaded as a cached
// view, so that coming back is immediate and later checkpoints of that workspace still hold
// its tabs.
//
// The question about modified files is asked before the session's workspace gate is taken:
// a window closing elsewhere waits for that gate without a token, and must never wait for a
// dialog of this window. Once the gate is held the refusals run again and the answer applies
// to the files modified at that moment.
//
// The catalogue's record of the window's workspace is written once the new workspace shows
// (after the paints then pending), still under the workspace gate: the window is usable
// meanwhile, a further switch or a close waits for the write, and the left workspace's
// checkpoint is on disk before the catalogue names the new one (a crash in between restarts
// on the left workspace, saved).
class WorkspaceSwitching
{
public:
    explicit WorkspaceSwitching(WindowSessions& owner);
    ~WorkspaceSwitching();
    WorkspaceSwitching(const WorkspaceSwitching&) = delete;
    WorkspaceSwitching& operator=(const WorkspaceSwitching&) = delete;

    // The pseudo workspace of the empty window (only the "primary" window shows it).
    static inline const QString EmptyWindowId = QStringLiteral("window:fffffffffffffffffffffffffffffff0");
    static inline const QString BusyStatus =
        QStringLiteral("Дождитесь завершения закрытия или загрузки вкладки перед переключением пространства.");
    static inline const QString NotFoundMessage = QStringLiteral("Рабочее пространство не найдено.");
    static inline const QString UnavailableStatus =
        QStringLiteral("Сеанс недоступен для записи. Перезапустите приложение после восстановления доступа.");
    static inline const QString QuestionTitle = QStringLiteral("Переключить рабочее пространство?");

    // Every switch starts here (a catalogue id or the empty window's id).
    QCoro::Task<> SwitchWorkspaceAsync(QString targetId);
    QCoro::Task<> EnterEmptyStartupAsync() { return SwitchWorkspaceAsync(EmptyWindowId); }

    // Drops every window's cached view of the workspace (releasing its tabs) and every
    // per-storage record the session keeps for it.
    static void ForgetCachedWorkspaceViews(MainWindow::WorkspaceSession& session, const QString& workspaceId);

    // The tabs of every cached view, and those views' storages.
    std::vector<MainWindow::WorkTab*> CachedTabs() const;
    std::vector<const StorageService*> CachedStorages() const;
    // Releases the cached views' tabs (the window closes or the workspace was deleted).
    void ReleaseCachedView(const QString& workspaceId);
    void ReleaseAll();

    // The modified file tabs a switch would ask about, in id order.
    std::vector<MainWindow::WorkTab*> ModifiedTabs() const;

private:
    enum class Answer { Save, Drafts, Cancel };
    enum class Refusal { None, Nothing, Busy };
    Refusal Refuse(const QString& targetId) const;
    QString CurrentId() const;
    QCoro::Task<Answer> AskAsync(int count);
    QCoro::Task<> SwitchCoreAsync(QString targetId);
    // Writes the window's assignment to the workspace, then releases the gate.
    QCoro::Task<> RecordAssignmentAsync(AsyncSemaphoreGuard gate, QString workspaceId);
    void LeaveTree();

    WindowSessions& m_owner;
    // The tab maps of the cached views (the views point at them).
    std::map<QString, std::unique_ptr<SessionCapture::TabMap>> m_cachedTabs;
    // The workspace the running switch has assigned in the session's catalogue and the
    // catalogue file has still to record.
    std::optional<QString> m_unrecordedAssignment;
};

} // namespace Velkaris::Demo
