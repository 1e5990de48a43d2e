#pragma once

#include "platform/StartupWork.h"

#include "startup/LaunchPipe.h"
#include "startup/LaunchQueue.h"
#include "window/MainWindow.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace Velkaris::Demo {

// The application object: opens the first main window and hands the launches that later
// starts forward through the launch pipe to the main window opened or activated last, on
// the UI thread, one at a time and only while that window is open. A request that was
// acknowledged is always served: when the last window closes while requests wait, a new
// window opens for them; otherwise the application ends.
class App : public QObject
{
    Q_OBJECT

public:
    explicit App(LaunchQueue& queue = LaunchQueue::Process(), QObject* parent = nullptr);
    ~App() override;

    // The request callback the entry point gives the single-instance coordinator: queues the
    // request in the process's queue (pool thread) and posts a drain.
    static LaunchPipe::RequestCallback Forward();

    // Sets up the application-wide look before any window exists.
    void Initialize();
    // Creates, tracks and shows the first main window for the process's arguments.
    MainWindow* OnFrameworkInitializationCompleted(const QStringList& arguments);

    // Starts a drain of the queue into the launch target; returns at once.
    void DrainRequests();

    // Whether the application quits once no tracked window is left (tests turn it off).
    void SetQuitWhenLastWindowCloses(bool quit) { m_quitWhenLastWindowCloses = quit; }
    // The end asked from outside (SIGTERM, SIGINT): later starts are refused, every window is
    // captured into its checkpoint without a question (Termination) and the application ends,
    // with exit code 0 unless a checkpoint could not be written. A second request changes
    // nothing.
    void Terminate();

Q_SIGNALS:
    // A window was opened by the application object itself (the first one, or one for
    // requests that arrived after the last window closed).
    void WindowCreated(Velkaris::Demo::MainWindow* window);
    // The first window's first frame is on screen (once per application object). Work that
    // need not precede that frame starts here.
    void FirstFrameShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Follows a main window: it becomes the launch target when it opens or is activated;
    // when the target closes, the last other open window takes over.
    void TrackWindow(MainWindow* window);
    QCoro::Task<> DrainAsync(QPointer<MainWindow> window);
    QCoro::Task<> TerminateAsync();
    void OnWindowClosed(MainWindow* window);
    MainWindow* OpenWindow(const QStringList& arguments);
    void ReleaseWhenOpened(MainWindow* window, Program::StartupHold& hold);
    void HoldFirstFrame(MainWindow* window);

    LaunchQueue& m_queue;
    QPointer<MainWindow> m_target;
    QList<QPointer<MainWindow>> m_tracked;
    bool m_draining = false;
    bool m_quitWhenLastWindowCloses = true;
    bool m_terminating = false;
    bool m_firstFrameShown = false;
    Program::StartupHold m_startupHold;
    // While the first window waits for the views it opens, its first expose is kept here and
    // handed on once they are ready.
    bool m_firstFrameHeld = false;
    bool m_heldExpose = false;
    Program::StartupHold m_frameHold;
};

} // namespace Velkaris::Demo
