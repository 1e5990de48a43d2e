/*
 * Finds newer releases, announces them in the open windows and carries an accepted one through to
 * installation. The session holds what the windows share: the known release, the dismissed version
 * and the flags that admit one check and one update at a time; a child object of each window holds
 * the release its own notice shows. A timer tick, the startup check or the menu leads to
 * CheckUpdatesAsync, which hands a result worth showing to PresentUpdate for the open windows. A
 * click on the notice leads to HandleUpdateAsync, which asks, stages the archive, restarts through
 * the hand-over and disposes of the staging.
 */
#include "window/UpdateNotice.h"

#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "update/UpdateServicePort.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace Velkaris::Demo::UpdateNotice {

namespace {

std::shared_ptr<Update::UpdateServicePort>& NoticeService()
{
    static std::shared_ptr<Update::UpdateServicePort> service;
    return service;
}

// The window's part of the update state: the release its notice shows.
class NoticeWindowState : public QObject
{
public:
    explicit NoticeWindowState(QObject* parent) : QObject(parent)
    {
        // NoticeStateOf finds the object again by this name, so the two strings must stay equal;
        // otherwise each lookup would create a new, empty state.
        setObjectName(QStringLiteral("UpdateNoticeState"));
    }
    std::optional<UpdateRelease> Presented;
};

// Creates the state on first request as a Qt child, so it is deleted with the window. The
// const_cast lets read-only callers such as PresentedRelease trigger that.
NoticeWindowState& NoticeStateOf(const MainWindow& window)
{
    auto* state = window.findChild<NoticeWindowState*>(QStringLiteral("UpdateNoticeState"), Qt::FindDirectChildrenOnly);
    if (!state)
        state = new NoticeWindowState(const_cast<MainWindow*>(&window));
    return *state;
}

// Stricter than the filter in NoticeOpenWindows: a window that has begun to close no longer counts
// here, while there it still gets its notice updated.
bool NoticeWindowLive(const MainWindow* window)
{
    return window && !window->IsClosed() && !window->IsClosing();
}

std::vector<MainWindow*> NoticeOpenWindows(const MainWindow::WorkspaceSession& session)
{
    std::vector<MainWindow*> windows;
    for (const QPointer<MainWindow>& window : session.Windows)
        if (window && !window->IsClosed())
            windows.push_back(window.data());
    return windows;
}

// Runs a guarded command of a window that may be gone by the time it starts.
void NoticeRun(MainWindow& window, std::function<QCoro::Task<>(MainWindow*)> command)
{
    QPointer<MainWindow> self(&window);
    window.Run([self, command] () -> QCoro::Task<> {
        if (self)
            co_await command(self.data());
    });
}

} // namespace

void SetUpdateService(std::shared_ptr<Update::UpdateServicePort> service)
{
    NoticeService() = std::move(service);
}

Update::UpdateServicePort& Service()
{
    // The program's own service is built on the first call, and again on the first call after
    // SetUpdateService stored null.
    if (!NoticeService())
        NoticeService() = Update::MakeProgramUpdateService();
    return *NoticeService();
}

QString CurrentUpdateVersion()
{
    const QStringList parts = Update::UpdateService::ProgramVersion().split(u'.');
    QStringList three;
    for (int i = 0; i < 3; ++i)
        three.append(i < parts.size() && !parts[i].isEmpty() ? parts[i] : QStringLiteral("0"));
    return three.join(u'.');
}

QString ExecutablePath()
{
    const std::optional<QString> path = Platform::ExecutablePath();
    if (!path || path->isEmpty())
        Platform::ThrowError(Platform::ErrorKind::InputOutput, QStringLiteral("Путь программы недоступен."));
    return *path;
}

bool AutomaticUpdateChecksEnabled(const MainWindow& window)
{
    // Both values are read anew at each call, so a changed setting counts from the next check on.
    // A variable holding only spaces is treated as unset.
    return window.Session()->Settings.AutoCheckUpdates
           && qEnvironmentVariable("VELKARIS_PROFILE_DIR").trimmed().isEmpty();
}

std::optional<UpdateRelease> PresentedRelease(const MainWindow& window)
{
    return NoticeStateOf(window).Presented;
}

// Changes this one window and leaves the session alone. The release is stored even when the
// widgets are absent, because OpenUpdateNoticeAsync later reads it from there.
void UpdateNoticePresent(MainWindow& window, const std::optional<UpdateRelease>& release)
{
    NoticeStateOf(window).Presented = release;
    const QString text = release ? QStringLiteral("Обновление ") + release->Version : QString();
    if (window.UpdateNoticeText)
        window.UpdateNoticeText->SetText(text);
    if (window.UpdateNoticeDetails) {
        window.UpdateNoticeDetails->setAccessibleName(release ? text : QStringLiteral("Проверить обновления"));
        // A push button sizes itself by its own text, not by the row of glyph and label it holds.
        if (QLayout* row = window.UpdateNoticeDetails->layout())
            window.UpdateNoticeDetails->setMinimumWidth(row->sizeHint().width());
    }
    if (window.UpdateNotice)
        window.UpdateNotice->setVisible(release.has_value());
}

void PresentUpdate(MainWindow& window, const std::optional<UpdateRelease>& release)
{
    MainWindow::WorkspaceSession& session = *window.Session();
    session.KnownRelease = release;
    // With nothing to offer, the dismissal is forgotten too, so the same version is announced
    // again if a later check finds it.
    if (!release)
        session.DismissedUpdateVersion.reset();
    for (MainWindow* each : NoticeOpenWindows(session))
        UpdateNoticePresent(*each, release);
}

// Hides the notice in the open windows but keeps KnownRelease. The remembered version keeps
// automatic checks and ShowKnownUpdate quiet about it, while a different version still gets
// through.
void DismissUpdateNotice(MainWindow& window)
{
    MainWindow::WorkspaceSession& session = *window.Session();
    if (session.KnownRelease)
        session.DismissedUpdateVersion = session.KnownRelease->Version;
    for (MainWindow* each : NoticeOpenWindows(session))
        UpdateNoticePresent(*each, std::nullopt);
}

QCoro::Task<> CheckUpdatesAsync(MainWindow* target, bool manual)
{
    QPointer<MainWindow> window(target);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window->Session();
    // Nothing suspends between this test and setting the flag below, so a second check started
    // from the same thread cannot slip in between.
    if (session->UpdateCheckRunning || session->UpdateRunning)
        co_return;
    if (!manual && !AutomaticUpdateChecksEnabled(*window))
        co_return;
    session->UpdateCheckRunning = true;
    struct Clear
    {
        std::shared_ptr<MainWindow::WorkspaceSession> Session;
        // Runs on every way out, early returns and rethrown errors included, so the flag cannot
        // stay set and block later checks. The shared pointer keeps the session alive until then,
        // even if the window is gone.
        ~Clear() { Session->UpdateCheckRunning = false; }
    } clear{session};
    if (manual)
        window->SetStatus(CheckingStatus);
    std::optional<UpdateRelease> release;
    try {
        QCoro::Task<std::optional<UpdateRelease>> check =
            Service().CheckLatestAsync(CurrentUpdateVersion(), window->WindowToken());
        release = co_await std::move(check);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const bool cancelled = Platform::KindOf(error) == Platform::ErrorKind::Cancelled;
        // An automatic check ends quietly when cancelled or on an error that IsUserError accepts.
        // Other errors, and each error of a manual check, go on to the caller.
        if (!manual && (cancelled || MainWindow::IsUserError(error)))
            co_return;
        std::rethrow_exception(error);
    }
    if (!NoticeWindowLive(window))
        co_return;
    // The setting may have been switched off while the request was running.
    if (!manual && !AutomaticUpdateChecksEnabled(*window))
        co_return;
    if (manual) {
        // Asking by hand overrides an earlier dismissal, so a dismissed version is shown again.
        session->DismissedUpdateVersion.reset();
        PresentUpdate(*window, release);
    } else if (!release) {
        PresentUpdate(*window, std::nullopt);
    } else if (session->DismissedUpdateVersion && release->Version == *session->DismissedUpdateVersion) {
        // Recorded without raising the notice. With 1.4.0 dismissed, finding 1.4.0 ends here,
        // while 1.5.0 goes to the branch below.
        session->KnownRelease = release;
    } else {
        PresentUpdate(*window, release);
    }
    // The status is replaced only while it still shows the checking text, so a message set in the
    // meantime is kept.
    if (manual && window->StatusText() == CheckingStatus)
        window->SetStatus(release ? QString() : NothingFoundStatus);
}

void AutomaticUpdateTick(MainWindow::WorkspaceSession& session)
{
    std::vector<MainWindow*> candidates;
    for (const QPointer<MainWindow>& window : session.Windows)
        if (window && NoticeWindowLive(window.data()) && window->IsOpened())
            candidates.push_back(window.data());
    // One window is enough, since the result reaches the others through the session. Those behind
    // the primary window keep their order and stand in when it is not available.
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](MainWindow* window) { return window->WindowKey() == QStringLiteral("primary"); });
    if (candidates.empty())
        return;
    NoticeRun(*candidates.front(), [](MainWindow* window) { return CheckUpdatesAsync(window, false); });
}

void UpdateNoticeDetailsClicked(MainWindow& window)
{
    NoticeRun(window, [](MainWindow* target) { return OpenUpdateNoticeAsync(target); });
}

QCoro::Task<> OpenUpdateNoticeAsync(MainWindow* window)
{
    // Uses the release this window shows, not the session's KnownRelease, so nothing opens once
    // the notice was dismissed.
    const std::optional<UpdateRelease> release = PresentedRelease(*window);
    if (!release)
        co_return;
    QCoro::Task<> handle = HandleUpdateAsync(window, *release);
    co_await std::move(handle);
}

QCoro::Task<> ShowReleaseHistoryAsync(MainWindow* window)
{
    QCoro::Task<bool> dialog = ShowUpdateDialogAsync(window, std::nullopt);
    co_await std::move(dialog);
}

QCoro::Task<> HandleUpdateAsync(MainWindow* target, UpdateRelease release)
{
    QPointer<MainWindow> window(target);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window->Session();
    if (session->UpdateRunning)
        co_return;
    session->UpdateRunning = true;
    struct Finish
    {
        std::shared_ptr<MainWindow::WorkspaceSession> Session;
        QPointer<MainWindow> Window;
        // Runs on every exit, errors included, and clears the flag that holds back both updates
        // and checks. After a refusal the notice stays hidden, because DismissUpdateNotice has
        // emptied the presented release.
        ~Finish()
        {
            Session->UpdateRunning = false;
            // The notice comes back when the update ended without a restart.
            if (NoticeWindowLive(Window) && Window->UpdateNotice)
                Window->UpdateNotice->setVisible(PresentedRelease(*Window).has_value());
        }
    } finish{session, window};

    QCoro::Task<bool> ask = ShowUpdateDialogAsync(window.data(), release);
    const bool install = co_await std::move(ask);
    if (!window)
        co_return;
    if (!install) {
        DismissUpdateNotice(*window);
        co_return;
    }
    // Only hidden: the presented release stays stored, which lets Finish show the notice again.
    if (window->UpdateNotice)
        window->UpdateNotice->hide();
    window->SetStatus(DownloadingStatus);
    // Fetched before staging, so an unknown path fails while there is still nothing to dispose of.
    const QString executable = ExecutablePath();
    Update::UpdateServicePort& service = Service();
    QCoro::Task<std::shared_ptr<Update::StagedUpdate>> stage =
        service.StageAsync(release, executable, window->WindowToken());
    const std::shared_ptr<Update::StagedUpdate> staged = co_await std::move(stage);
    // A catch handler cannot co_await, so the error is kept here, the staging is disposed of, and
    // only then is the error thrown on.
    std::exception_ptr failure;
    try {
        // If the window went away during staging, the restart is skipped and control goes straight
        // to the disposal.
        if (window) {
            const std::stop_token token = window->WindowToken();
            std::function<QCoro::Task<>()> handOver = [&service, staged, executable, token] {
                return service.ApplyStagedAsync(staged, executable, token);
            };
            QCoro::Task<> restart = RestartForUpdateAsync(window.data(), handOver);
            co_await std::move(restart);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever happened, a staging folder not handed to the helper goes.
    QCoro::Task<> dispose = service.DisposeAsync(staged);
    co_await std::move(dispose);
    if (failure)
        std::rethrow_exception(failure);
}

void InstallUpdateCommands(MainWindow& window)
{
    // The property marks a window that already has its commands. A second pass would add the menu
    // again and connect the buttons twice, so one click would run two commands.
    if (window.property("velkarisUpdateCommands").toBool())
        return;
    window.setProperty("velkarisUpdateCommands", true);
    QPointer<MainWindow> self(&window);
    auto* check = new QAction(QStringLiteral("Проверить обновления…"), &window);
    check->setObjectName(QStringLiteral("CheckUpdatesCommand"));
    QObject::connect(check, &QAction::triggered, &window, [self] {
        if (self)
            NoticeRun(*self, [](MainWindow* target) { return CheckUpdatesAsync(target, true); });
    });
    auto* history = new QAction(QStringLiteral("История выпусков…"), &window);
    history->setObjectName(QStringLiteral("ReleaseHistoryCommand"));
    QObject::connect(history, &QAction::triggered, &window, [self] {
        if (self)
            NoticeRun(*self, [](MainWindow* target) { return ShowReleaseHistoryAsync(target); });
    });
    QMenu* group = MainWindow::MenuGroup(QStringLiteral("Обновления"), {check, history}, &window);
    group->setObjectName(QStringLiteral("UpdatesMenu"));
    window.AddToolsMenuEntry(7, group->menuAction());
    if (window.UpdateNoticeDetails)
        QObject::connect(window.UpdateNoticeDetails, &QPushButton::clicked, &window, [self] {
            if (self)
                UpdateNoticeDetailsClicked(*self);
        });
    if (window.UpdateNoticeDismiss)
        QObject::connect(window.UpdateNoticeDismiss, &QPushButton::clicked, &window, [self] {
            if (self)
                DismissUpdateNotice(*self);
        });
}

} // namespace Velkaris::Demo::UpdateNotice

namespace Velkaris::Demo {

void MainWindow::ShowKnownUpdate()
{
    const WorkspaceSession& session = *m_session;
    // An absent dismissed version compares unequal to every version, so a known release is shown
    // unless exactly that version was dismissed.
    if (session.KnownRelease && session.KnownRelease->Version != session.DismissedUpdateVersion)
        UpdateNotice::UpdateNoticePresent(*this, session.KnownRelease);
    else
        UpdateNotice::UpdateNoticePresent(*this, std::nullopt);
}

void MainWindow::SynchronizeAutomaticUpdateTimer(bool checkNow, bool force)
{
    WorkspaceSession& session = *m_session;
    if (!UpdateNotice::AutomaticUpdateChecksEnabled(*this)) {
        if (session.AutomaticUpdateTimer) {
            session.AutomaticUpdateTimer->stop();
            session.AutomaticUpdateTimer->deleteLater();
            // Cleared at once, so a later call creates a new timer; deleteLater destroys the old
            // one only when control is back in the event loop.
            session.AutomaticUpdateTimer = nullptr;
        }
        return;
    }
    if (!session.AutomaticUpdateTimer) {
        // Owned by no window: it outlives whichever window created it.
        auto* timer = new QTimer();
        timer->setInterval(UpdateNotice::CheckIntervalMs);
        // Held weakly, so the timer does not keep the session alive.
        const std::weak_ptr<WorkspaceSession> weak = m_session;
        QObject::connect(timer, &QTimer::timeout, timer, [weak] {
            if (const std::shared_ptr<WorkspaceSession> shared = weak.lock())
                UpdateNotice::AutomaticUpdateTick(*shared);
        });
        session.AutomaticUpdateTimer = timer;
        timer->start();
    }
    // The flag allows one startup check per session, whichever window asks first, and force skips
    // that limit. With checks disabled the method has returned above, so the startup check is
    // still due once they are enabled.
    if (checkNow && (force || !session.StartupUpdateCheckDone)) {
        session.StartupUpdateCheckDone = true;
        QPointer<MainWindow> self(this);
        Run([self]() -> QCoro::Task<> {
            if (self)
                co_await UpdateNotice::CheckUpdatesAsync(self.data(), false);
        });
    }
}

} // namespace Velkaris::Demo
