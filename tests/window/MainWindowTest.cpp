/*
 * Tests the window class without a fixture: how launch and received paths are listed, how a
 * minimised window comes back, and which other window of a shared session is picked. Window state
 * changes and deferred deletion need a running event loop, so the tests pump events until the
 * expected state appears.
 */
#include "window/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

// Tests the condition before the clock, so one that already holds succeeds without processing
// events. A timeout returns false.
bool ProcessEventsUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(MainWindowTest, LaunchPathsAreResolvedAgainstTheCurrentFolder)
{
    MainWindow window({QStringLiteral("a.txt"), QStringLiteral("/abs/b.log")});
    EXPECT_EQ(window.OpenedPaths(), (QStringList{QDir::currentPath() + QStringLiteral("/a.txt"), QStringLiteral("/abs/b.log")}));
    EXPECT_EQ(window.WorkspaceId(), QStringLiteral("default"));
    EXPECT_EQ(window.WindowKey(), QStringLiteral("primary"));
    EXPECT_EQ(window.Session()->Windows.size(), 1);
}

TEST(MainWindowTest, ReceivedPathsAreListedAndAMinimisedWindowComesBack)
{
    MainWindow window({});
    window.show();
    window.showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window.isMinimized(); }));
    auto task = window.ReceivePathsAsync({QStringLiteral("/x/one.txt"), QStringLiteral("/x/two.txt")}, true);
    // The task is complete on return, so the checks below need no event processing.
    EXPECT_TRUE(task.isReady());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.OpenedPaths(), (QStringList{"/x/one.txt", "/x/two.txt"}));

    // Without activation a minimised window stays where it is; an empty list opens nothing.
    window.showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window.isMinimized(); }));
    window.ReceivePathsAsync({}, false);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(window.OpenedPaths().size(), 2);
}

TEST(MainWindowTest, FindOtherWindowTakesTheLastOpenOneThatIsNotClosing)
{
    auto* first = new MainWindow({});
    // Passing the first window's session puts the windows in one list, which FindOtherWindow
    // searches.
    auto* second = new MainWindow({}, first->Session());
    auto* third = new MainWindow({}, first->Session());
    first->show();
    second->show();
    EXPECT_EQ(first->FindOtherWindow(), second); // the third is not shown
    third->show();
    EXPECT_EQ(first->FindOtherWindow(), third);
    // The asking window is skipped, so the third gets the second.
    EXPECT_EQ(third->FindOtherWindow(), second);

    bool closedSignal = false;
    QObject::connect(third, &MainWindow::Closed, [&] { closedSignal = true; });
    QPointer<MainWindow> gone(third);
    ASSERT_TRUE(third->close());
    EXPECT_TRUE(closedSignal);
    EXPECT_EQ(first->FindOtherWindow(), second);
    // close() emits Closed at once, but the object is destroyed later by the event loop; the list
    // then shrinks from 3 to 2.
    ASSERT_TRUE(ProcessEventsUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(first->Session()->Windows.size(), 2);
    second->hide();
    EXPECT_EQ(first->FindOtherWindow(), nullptr);
    delete second;
    delete first;
}

} // namespace
} // namespace Velkaris::Testing
