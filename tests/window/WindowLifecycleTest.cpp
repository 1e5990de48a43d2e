// A window's life: construction, opening with the restore, the session tick, closing and the
// catalogue clean-up after it, paths handed over and dropped.

#include "WindowTestSupport.h"

#include "storage/StorageService.h"
#include "storage/UserSettings.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using WorkTab = MainWindow::WorkTab;

// Key for a second window. A window made without a key gets "primary", so a different one is
// needed to give the second its own catalogue assignment and its own session storage.
const QString OtherKey = QStringLiteral("window:0123456789abcdef0123456789abcdef");

class WindowLifecycleTest : public WindowTest
{
};

// A window made before the program installed both ports is a wiring fault: the process ends
// with one line naming the missing installer, instead of running on with the window alone.
TEST(WindowPortsDeathTest, AWindowWithoutAPortEndsTheProcessNamingItsInstaller)
{
    // The threadsafe style runs the test binary again for the child process instead of carrying on
    // from a bare fork, so threads already running in the parent cannot upset the check. The child
    // repeats the steps below up to its death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* Name;
        bool Tabs;
        bool Sessions;
        const char* Missing;
    };
    // With both ports missing the message names DocumentTabs::Install, so the tabs port is the one
    // reported first.
    const Case cases[] = {
        {"neither", false, false, "DocumentTabs::Install"},
        {"sessions only", false, true, "DocumentTabs::Install"},
        {"tabs only", true, false, "WindowSessions::Install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both fakes go in first and the unwanted ones are then taken out with a null factory, so
        // each case differs from a working setup only in what it lacks.
        const auto calls = std::make_shared<PortCalls>();
        InstallFakePorts(calls);
        if (!c.Tabs)
            MainWindow::SetDocumentTabsFactory(nullptr);
        if (!c.Sessions)
            MainWindow::SetSessionsFactory(nullptr);
        // The constructor runs in a child process, so the parent never owns this window and has
        // nothing to delete. The text is matched as a pattern against the child's error output.
        EXPECT_DEATH(new MainWindow({}, nullptr, std::nullopt, std::nullopt, false, false),
                     std::string("a main window was made before ") + c.Missing);
        // This is a plain TEST without the fixture, and the parent survives each case, so the
        // factories have to be removed here or they would leak into the next round and later
        // tests.
        RemovePorts();
    }
}

// Handing the first window's session to the second constructor is what joins them. Construction
// alone enters a window in the session's list, in order of creation, and destruction takes it out
// again; neither window is shown or closed here.
TEST_F(WindowLifecycleTest, WindowsShareTheSessionTheFirstOneCreates)
{
    MainWindow* first = MakeWindow(false);
    MainWindow* second = new MainWindow({}, first->Session(), std::nullopt, OtherKey, false, false);
    EXPECT_EQ(first->WorkspaceId(), QStringLiteral("default"));
    EXPECT_EQ(first->WindowKey(), QStringLiteral("primary"));
    EXPECT_EQ(second->WindowKey(), OtherKey);
    EXPECT_EQ(first->Session(), second->Session());
    ASSERT_EQ(first->Session()->Windows.size(), 2);
    EXPECT_EQ(first->Session()->Windows[0], first);
    EXPECT_EQ(first->Session()->Windows[1], second);
    // Addresses are compared: the primary window keeps its session data in the main store itself,
    // while the other window uses a separate storage object.
    EXPECT_EQ(&first->SessionStorage(), &first->Store());
    EXPECT_NE(&second->SessionStorage(), &first->Store());
    EXPECT_EQ(first->ClosedTabs(), first->Session()->GetClosedTabs(first->Store()));
    delete second;
    EXPECT_EQ(first->Session()->Windows.size(), 1);
}

TEST_F(WindowLifecycleTest, WithoutRestoreTheWindowOpensAtOnce)
{
    MainWindow* window = MakeWindow(false);
    EXPECT_FALSE(window->IsOpened());
    EXPECT_FALSE(window->SessionTimer()->isActive());
    // No events are processed between this call and the checks, so without a restore the opening
    // and the start of the timer must both be finished when show() returns.
    window->show();
    EXPECT_TRUE(window->IsOpened());
    EXPECT_TRUE(window->SessionTimer()->isActive());
    EXPECT_EQ(window->SessionTimer()->interval(), 5000);
    EXPECT_TRUE(window->WrapMenuItem()->isChecked());
    EXPECT_FALSE(window->HomeShown());
    // Opening this way does not load the stored settings into the session.
    EXPECT_FALSE(window->Session()->SettingsLoaded);
}

TEST_F(WindowLifecycleTest, TheHomePageRefreshesOnlyAfterTenSeconds)
{
    MainWindow* window = MakeWindow();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    QDateTime now = start;
    // The lambda reads the variable by reference, so assigning it in the loop moves the window's
    // time. The clock must be replaced before the home page is shown, because the ten seconds are
    // counted from that moment.
    window->SetClock([&] { return now; });
    Wait(window->ShowHomeAsync());
    ASSERT_TRUE(window->HomeShown());
    int refreshes = 0;
    window->HomeRefresh = [&] { ++refreshes; };
    struct Step
    {
        qint64 atMs;
        int refreshes;
    };
    // The counts are running totals and the limit is strict. At 10,000 ms nothing happens, at
    // 10,001 the first refresh comes and becomes the new base; 20,001 is then exactly 10,000 later
    // and still too early, while 20,002 brings the second.
    for (const Step& step : {Step{5'000, 0}, Step{10'000, 0}, Step{10'001, 1}, Step{15'000, 1}, Step{20'001, 1},
                             Step{20'002, 2}}) {
        SCOPED_TRACE(step.atMs);
        now = start.addMSecs(step.atMs);
        window->SessionTick();
        EXPECT_EQ(refreshes, step.refreshes);
    }
}

TEST_F(WindowLifecycleTest, NoTickStartsASaveWhileOneHoldsTheSlot)
{
    MainWindow* window = MakeWindow();
    Demo::AsyncSlot& slot = window->Session()->SessionSaveGate();
    // Taking the slot by hand stands in for a save under way. The tick must then return false
    // instead of queueing another save, and true once the slot is free.
    ASSERT_TRUE(slot.TryWait());
    EXPECT_FALSE(window->SessionTick());
    slot.Release();
    EXPECT_TRUE(window->SessionTick());
    // The save started by the tick needs the event loop to finish; a count of 1 afterwards shows
    // that it gave the slot back.
    QCoreApplication::processEvents();
    EXPECT_EQ(slot.CurrentCount(), 1);
}

TEST_F(WindowLifecycleTest, ClosingRemovesTheCatalogueAssignmentUnlessItMustStay)
{
    struct Case
    {
        const char* name;
        bool primary;
        bool restartWithAssignment;
        bool assignmentKept;
    };
    // The last column is the expected result: an ordinary second window loses its assignment,
    // whereas the primary window and one closing for a restart keep theirs.
    for (const Case& c : {Case{"other window", false, false, false}, Case{"primary window", true, false, true},
                          Case{"other window closing for a restart", false, true, true}}) {
        SCOPED_TRACE(c.name);
        Demo::WorkspaceCatalogStore catalog(ProfileBase());
        const QString key = c.primary ? QStringLiteral("primary") : OtherKey;
        // The assignment is stored before the window exists, so that closing has an entry to
        // remove or keep.
        catalog.SetWindowWorkspace(QStringLiteral("default"), key, {});
        MainWindow* window = MakeWindow(true, nullptr, key);
        QPointer<MainWindow> guard(window);
        // Fetched now because the window is already destroyed when the session is examined below.
        auto session = window->Session();
        if (c.restartWithAssignment) {
            session->Catalog = std::make_shared<Demo::WorkspaceCatalog>(catalog.Load({}));
            window->SetRestartClosing(true);
        }
        ASSERT_TRUE(window->close());
        // close() returning true means only that the close was accepted. The guard turns null once
        // the window object is deleted, so the catalogue is read after that and not halfway
        // through the clean-up.
        ASSERT_TRUE(ProcessEventsUntil([&] { return guard.isNull(); }));
        const Demo::WorkspaceCatalog after = catalog.Load({});
        // The lookup gives a null pointer when the key has no entry, so this compares presence
        // with the expected flag.
        EXPECT_EQ(Demo::FindWindowAssignment(*after.WindowAssignments, key) != nullptr, c.assignmentKept);
        if (!c.assignmentKept) {
            ASSERT_TRUE(session->Catalog);
            // The catalogue held by the session must lose the entry as well, or it would disagree
            // with the stored one.
            EXPECT_EQ(Demo::FindWindowAssignment(*session->Catalog->WindowAssignments, key), nullptr);
        }
        EXPECT_TRUE(session->Windows.isEmpty());
    }
}

TEST_F(WindowLifecycleTest, DroppedLocalFilesOpenAndOtherItemsDoNot)
{
    MainWindow* window = MakeWindow();
    const QString local = WriteText(QStringLiteral("dropped.log"), "line\n");
    // The local file sits between two remote addresses, so an item that is skipped must not end
    // the handling of those after it.
    window->OnWindowDrop({QUrl(QStringLiteral("https://example.org/remote.txt")), QUrl::fromLocalFile(local),
                          QUrl(QStringLiteral("sftp://host/file.txt"))});
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->TabsById().empty(); }));
    // One more round of events gives a wrongly accepted item the chance to appear before the tabs
    // are counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(window->TabsById().size(), 1u);
    EXPECT_EQ(window->TabsInVisualOrder().front()->Path, local);

    // Only items without local files: nothing opens.
    window->OnWindowDrop({QUrl(QStringLiteral("https://example.org/other.txt"))});
    QCoreApplication::processEvents();
    EXPECT_EQ(window->TabsById().size(), 1u);
}

TEST_F(WindowLifecycleTest, ReceivedPathsOpenAfterAMinimisedWindowCameBack)
{
    MainWindow* window = MakeWindow();
    const QString a = WriteText(QStringLiteral("one.txt"), "1");
    const QString missing = m_files.File(QStringLiteral("missing.txt"));
    window->showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isMinimized(); }));
    // The missing file comes first to show that a failed path does not stop the next one. Both end
    // up in OpenedPaths in the given order, though only the existing file gets a tab. The true
    // flag asks for activation, which brings the window back from its minimised state.
    Wait(window->ReceivePathsAsync({missing, a}, true));
    EXPECT_FALSE(window->isMinimized());
    ASSERT_EQ(window->TabsById().size(), 1u);
    EXPECT_EQ(window->TabsInVisualOrder().front()->Path, a);
    EXPECT_EQ(window->OpenedPaths(), (QStringList{missing, a}));
    EXPECT_FALSE(window->StatusText().isEmpty()); // the missing file's message

    // Without activation a minimised window stays where it is; the same file is not opened twice.
    window->showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isMinimized(); }));
    Wait(window->ReceivePathsAsync({a}, false));
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(window->TabsById().size(), 1u);
}

// The session lists the windows as first, second, third, and the search prefers the latest entry
// that is shown, is not closing and is not the asking window. So the first gets the third once
// that is shown, and the third itself gets the second.
TEST_F(WindowLifecycleTest, FindOtherWindowTakesTheLastOpenOneThatIsNotClosing)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session(), OtherKey);
    MainWindow* third = MakeWindow(false, first->Session(), QStringLiteral("window:fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(first->FindOtherWindow(), second); // the third is not shown
    third->show();
    EXPECT_EQ(first->FindOtherWindow(), third);
    EXPECT_EQ(third->FindOtherWindow(), second);
    QPointer<MainWindow> gone(third);
    ASSERT_TRUE(third->close());
    // Asked before waiting for the deletion: a window that has accepted its close must be passed
    // over at once, even if its object still exists.
    EXPECT_EQ(first->FindOtherWindow(), second);
    ASSERT_TRUE(ProcessEventsUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(first->Session()->Windows.size(), 2);
}

} // namespace
} // namespace Velkaris::Testing
