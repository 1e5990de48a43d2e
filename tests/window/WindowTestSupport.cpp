/*
 * Gives window tests a temporary profile and fake ports, and undoes both afterwards. The
 * constructor sets VELKARIS_PROFILE_DIR before a test can make a window; the destructor deletes
 * leftover windows before it removes the ports and puts the old value back. A shown window
 * finishes opening through the event loop, so waiting means serving events until a condition
 * holds.
 */
#include "WindowTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

namespace Velkaris::Testing {

bool ProcessEventsUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The condition is tested first, so one that already holds succeeds even with a limit of
        // 0.
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

WindowTest::WindowTest() : m_savedProfile(qgetenv("VELKARIS_PROFILE_DIR"))
{
    qputenv("VELKARIS_PROFILE_DIR", m_profile.Path().toUtf8());
    InstallFakePorts(m_portCalls);
}

WindowTest::~WindowTest()
{
    // Deleting a window deletes other top-level widgets (its parked group hosts) too.
    QList<QPointer<Demo::MainWindow>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Demo::MainWindow*>(widget))
            windows.append(window);
    // The pointer is null if the window went with an earlier one, and deleting null does nothing.
    for (const QPointer<Demo::MainWindow>& window : windows)
        delete window.data();
    QCoreApplication::processEvents();
    RemovePorts();
    qputenv("VELKARIS_PROFILE_DIR", m_savedProfile);
}

Demo::MainWindow* WindowTest::MakeWindow(bool show, std::shared_ptr<Demo::MainWindow::WorkspaceSession> session,
                                         std::optional<QString> windowKey)
{
    auto* window = new Demo::MainWindow({}, std::move(session), std::nullopt, std::move(windowKey), false, false);
    if (show) {
        window->show();
        EXPECT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));
    }
    return window;
}

QString WindowTest::WriteText(const QString& name, const QByteArray& bytes)
{
    const QString path = m_files.File(name);
    WriteFileBytes(path, bytes);
    return path;
}

} // namespace Velkaris::Testing
