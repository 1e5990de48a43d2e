// The application object and its launch queue, with real main windows, in this process;
// one test hands a request over from a real second start of the program.

#include "StartupProcess.h"
#include "common/ManualCaps.h"
#include "common/TestSupport.h"

#include "platform/Errors.h"
#include "platform/StartupWork.h"
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "startup/LaunchQueue.h"
#include "startup/SingleInstanceCoordinator.h"
#include "app/App.h"
#include "window/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <chrono>

namespace Velkaris::Testing {
namespace {

using namespace std::chrono_literals;
using Demo::App;
using Demo::LaunchQueue;
using Demo::LaunchRequest;
using Demo::MainWindow;

bool ProcessEventsUntil(const std::function<bool()>& done, int milliseconds = 60'000)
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

LaunchRequest Request(const QString& folder, const QStringList& paths, bool activate = true)
{
    return LaunchRequest(folder, paths, activate);
}

class StartupAppTest : public ::testing::Test
{
protected:
    // Main windows open the profile: each test gets a fresh one, never the user's.
    StartupAppTest() : m_savedProfile(qgetenv("VELKARIS_PROFILE_DIR"))
    {
        qputenv("VELKARIS_PROFILE_DIR", m_profile.Path().toUtf8());
        m_app.SetQuitWhenLastWindowCloses(false);
    }
    ~StartupAppTest() override
    {
        // Deleting a window also deletes other top-level widgets it owns.
        QList<QPointer<MainWindow>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<MainWindow*>(widget))
                windows.append(window);
        for (const QPointer<MainWindow>& window : windows)
            delete window.data();
        qputenv("VELKARIS_PROFILE_DIR", m_savedProfile);
    }

    void Forward(const LaunchRequest& request) { m_queue.Forward(request, {}); }

    TempFolder m_profile;
    QByteArray m_savedProfile;
    LaunchQueue m_queue;
    App m_app{m_queue};
};

TEST_F(StartupAppTest, RequestsSentBeforeTheFirstWindowAreServedInOrderWhenItOpens)
{
    Forward(Request(QStringLiteral("/work"), {QStringLiteral("a.txt")}));
    Forward(Request(QStringLiteral("/other"), {QStringLiteral("../b.log"), QStringLiteral("/abs/c.md")}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_queue.IsEmpty());

    MainWindow* window = m_app.OnFrameworkInitializationCompleted({});
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->OpenedPaths().size() == 3; }));
    EXPECT_EQ(window->OpenedPaths(), (QStringList{"/work/a.txt", "/b.log", "/abs/c.md"}));
    EXPECT_TRUE(m_queue.IsEmpty());
}

TEST_F(StartupAppTest, LastActivatedWindowReceivesAndTheOtherTakesOverWhenItCloses)
{
    MainWindow* first = m_app.OnFrameworkInitializationCompleted({});
    auto* second = new MainWindow({}, first->Session(), std::nullopt, QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    // Handed to the application the way a window opened by another one is.
    MainWindow::WindowCreatedHandler()(second);
    second->show();
    // Opening or activating makes a window the target: let both openings finish, then
    // activate the second.
    ASSERT_TRUE(ProcessEventsUntil([&] { return first->IsOpened() && second->IsOpened(); }));
    first->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return first->isActiveWindow(); }));
    second->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return second->isActiveWindow(); }));

    Forward(Request(QStringLiteral("/w"), {QStringLiteral("one.txt")}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return second->OpenedPaths() == QStringList{"/w/one.txt"}; }));
    // A window becomes the target again when its opening finishes: let both finish first.
    ASSERT_TRUE(ProcessEventsUntil([&] { return first->IsOpened() && second->IsOpened(); }));

    // Activating the first window makes it the target.
    first->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return first->isActiveWindow(); }));
    Forward(Request(QStringLiteral("/w"), {QStringLiteral("two.txt")}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return first->OpenedPaths() == QStringList{"/w/two.txt"}; }));

    // Closing the target hands queued requests to the remaining window.
    QPointer<MainWindow> closing(first);
    // The close writes the session first and ends the window after it.
    first->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return closing.isNull() || !closing->isVisible(); }));
    Forward(Request(QStringLiteral("/w"), {QStringLiteral("three.txt")}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return second->OpenedPaths().size() == 2; }));
    EXPECT_EQ(second->OpenedPaths().last(), QStringLiteral("/w/three.txt"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return closing.isNull(); }));
}

TEST_F(StartupAppTest, HiddenTargetKeepsRequestsUntilAWindowOpens)
{
    MainWindow* window = m_app.OnFrameworkInitializationCompleted({});
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isVisible(); }));
    window->hide();
    Forward(Request(QStringLiteral("/w"), {QStringLiteral("kept.txt")}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_queue.IsEmpty());
    window->show();
    // A drain runs with the next request, or when a tracked window opens.
    Forward(Request(QStringLiteral("/w"), {}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_queue.IsEmpty(); }));
    EXPECT_EQ(window->OpenedPaths(), QStringList{"/w/kept.txt"});
}

TEST_F(StartupAppTest, AcknowledgedRequestsGetANewWindowWhenTheLastOneCloses)
{
    m_app.SetQuitWhenLastWindowCloses(true);
    QList<MainWindow*> created;
    QObject::connect(&m_app, &App::WindowCreated, [&](MainWindow* window) { created.append(window); });
    MainWindow* window = m_app.OnFrameworkInitializationCompleted({});
    // A close asked for while the window restores its session waits for the restore.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));

    // A request arrives while the window is closing: it is queued, not yet drained.
    m_queue.Forward(Request(QStringLiteral("/late"), {QStringLiteral("x.txt")}), {});
    window->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return created.size() == 2; }));
    MainWindow* rescue = created.last();
    ASSERT_TRUE(ProcessEventsUntil([&] { return rescue->OpenedPaths() == QStringList{"/late/x.txt"}; }));
    // A window closes only once its opening (the session restore) has finished.
    ASSERT_TRUE(ProcessEventsUntil([&] { return rescue->IsOpened(); }));
    // The queue still accepts: a later start's files reach the open window.
    m_queue.Forward(Request(QStringLiteral("/later"), {QStringLiteral("y.txt")}), {});
    ASSERT_TRUE(ProcessEventsUntil([&] { return rescue->OpenedPaths().contains(QStringLiteral("/later/y.txt")); }));

    // With nothing waiting, closing the last window ends accepting: later starts are refused.
    bool closed = false; // told after the application has seen the close
    QObject::connect(rescue, &MainWindow::Closed, [&closed] { closed = true; });
    rescue->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return closed; }));
    EXPECT_THROW(m_queue.Forward(Request(QStringLiteral("/w"), {}), {}), Demo::Platform::Error);
    EXPECT_EQ(created.size(), 2);
}

TEST_F(StartupAppTest, SecondStartOfTheProgramDeliversAbsolutePathsOfItsFolder)
{
    TempFolder temp;
    const QString base = temp.File(QStringLiteral("profile"));
    const QString root = base + QStringLiteral("/zeth-demo");
    QDir().mkpath(root);
    const QString runtime = temp.File(QStringLiteral("run"));
    QDir().mkdir(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString folder = temp.File(QStringLiteral("work/sub"));
    QDir().mkpath(folder);

    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    Demo::SingleInstanceStart primary =
        Demo::StartSingleInstance(root, Request(QDir::currentPath(), {}), m_queue.Callback(), stderr);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    ASSERT_TRUE(primary.Coordinator);
    MainWindow* window = m_app.OnFrameworkInitializationCompleted({});

    StartupProcess second(ProgramPath(), {QStringLiteral("a.txt"), QStringLiteral("../b.log")}, folder,
                          {{"VELKARIS_PROFILE_DIR", base.toUtf8()}, {"XDG_RUNTIME_DIR", runtime.toUtf8()}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(second.WaitExit(ProgramWait), std::optional<int>(0)) << second.Errors().toStdString();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->OpenedPaths().size() == 2; }));
    EXPECT_EQ(window->OpenedPaths(), (QStringList{folder + QStringLiteral("/a.txt"), temp.File(QStringLiteral("work/b.log"))}));
    primary.Coordinator->Dispose();
}

TEST_F(StartupAppTest, FirstWindowTakesTheApplicationLook)
{
    m_app.Initialize();
    // Other tests of this binary may have switched the theme: start from the first one.
    Demo::FocusTheme::Apply(Demo::AppTheme::Focus);
    Demo::ApplicationStyleSheet::RefreshPalette();
    MainWindow* window = m_app.OnFrameworkInitializationCompleted({QStringLiteral("/x/a.txt")});
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isVisible(); }));
    const QImage image = window->grab().toImage();
    // Written beside the tests so a reviewer can look at it.
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/startup-main-window.png"));
    EXPECT_TRUE(Demo::ApplicationStyleSheet::IsInstalled());
    // The window draws its own one-pixel frame in the chrome colour.
    EXPECT_EQ(image.pixelColor(0, image.height() / 2).rgb(), Demo::FocusTheme::State().Chrome.Color().rgb());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(StartupAppTest, AStartWithFilesPaintsItsFirstFrameOnceItHasOpenedThem)
{
    // The window's first expose is kept until the files it was started with are open, so
    // its first frame shows them rather than an empty window followed by a second frame.
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("a.txt"));
    WriteFileBytes(path, "alpha\n");
    m_app.Initialize();
    // The hold's cap fires only at the end, so however slow the open, the frame waits for it.
    const ManualCaps caps;
    bool opened = false;
    bool firstFrame = false;
    bool openedAtFirstFrame = false;
    QString titleAtFirstFrame;
    MainWindow* window = nullptr;
    QObject::connect(&m_app, &App::FirstFrameShown, &m_app, [&] {
        firstFrame = true;
        openedAtFirstFrame = opened;
        titleAtFirstFrame = window ? window->windowTitle() : QString();
    });
    window = m_app.OnFrameworkInitializationCompleted({path});
    QObject::connect(window, &MainWindow::Opened, window, [&] { opened = true; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return firstFrame; }));
    EXPECT_FALSE(Demo::Program::FirstFrameHeld());
    EXPECT_TRUE(openedAtFirstFrame) << "the first frame came before the file was open";
    EXPECT_TRUE(titleAtFirstFrame.contains(QStringLiteral("a.txt"))) << titleAtFirstFrame.toStdString();
}

} // namespace
} // namespace Velkaris::Testing
